// The converter's record writer: every record of the listing reader, the
// orphan search and the placeholders goes through here and is written at
// the end of filesbbs.dat.
//
// Fields filled in (the reader set name, flags, size, date, time and the
// texts): download count (counter rule), area, the three lengths,
// privilege (the area's current one), keys, and for file records the upload
// date and time (= file date and time). Link and bytes 44-63 stay 0.
//
// A comment that holds the uploader text is merged into the file record
// written directly before it in the same area: that record, the last one
// of the data file, is written again at its own position with the name as
// its uploader. A name shorter than the uploader the record has already
// would leave bytes of the old one behind the record, so such a comment is
// written as a comment, as is one with no file record directly before it.
//
// Records go through the buffered sink conv.out, in one write per many
// records; reads of records written earlier (the merge, the orphan search)
// write the buffer first and go through the window conv.in. The data file
// changes in place only where a merge writes a record again: the window is
// dropped there.
#include <cstring>

#include "converter.h"
#include "dos.h"

namespace {

constexpr uint16_t KIND_OF_WILDCARD = AF_WILDCARD | AF_EXPANDED;

uint16_t text_length(const char *text) {
  return static_cast<uint16_t>(text != nullptr ? strlen(text) : 0);
}

bool merge_target_present(const char *name) {
  return conv.last_file_pos >= 0 && conv.last_file_pos == conv.last_written_pos &&
         strlen(name) >= conv.last_file_upld_len;
}

// Writes the previous file record again with `name` as its uploader (in
// place of the one it may have).
void merge_uploader(FileEntry *entry, char *name) {
  const int32_t pos = conv.last_file_pos;
  if (read_written(pos, entry) != 0) fatal("data file read error\n");
  if (entry->upld != nullptr) checked_free(entry->upld);
  entry->upld = name;
  entry->afile->upld_len = static_cast<uint8_t>(text_length(name));
  // The record is the last of the file and grows or keeps its length: the
  // data file goes on behind its new end. Its old bytes may be in the
  // window of the records read back.
  source_reset(&conv.in);
  sink_begin(&conv.out, conv.datfh, pos);
  sink_put_record(&conv.out, entry);
  conv.last_file_upld_len = entry->afile->upld_len;
  checked_free(entry->upld);
  entry->upld = nullptr;
}

void insert_name(const Afile *a, int32_t pos) {
  ++conv.stats.files;
  if (cbinsert(conv.ndx, a->name, text_length(a->name), pos, 1) != 1) cbt_report();
  if (conv.stats.files % 100 == 0 && cbflush(conv.ndx) != 1) cbt_report();
}

void store_record(FileEntry *entry, int16_t count) {
  Afile *a = entry->afile;
  const int32_t pos = data_end();
  ++conv.stats.records;
  if ((a->flags & (AF_FILE | AF_MISSING)) == (AF_FILE | AF_MISSING)) ++conv.stats.missing;
  if (count > 0) ++conv.stats.with_counts;

  a->download_count = count;
  a->area = conv.area.number;
  a->descr_len = text_length(entry->descr);
  a->altpath_len = static_cast<uint8_t>(text_length(entry->altpath));
  a->upld_len = static_cast<uint8_t>(text_length(entry->upld));
  a->privilege = conv.area.privilege;
  a->keys = conv.area.keys;
  if (a->flags & AF_FILE) {
    a->upload_date = a->date;
    a->upload_time = a->time;
  }
  a->link = 0;
  memset(a->unused, 0, sizeof a->unused);
  if (a->flags & AF_COMMENT) {
    a->altpath_len = 0;
    a->upld_len = 0;
    if (entry->descr != nullptr && entry->descr[0] == '@') conv.numb.flags |= NUMB_HAS_AT_COMMENT;
    if (entry->descr != nullptr && entry->descr[0] == '>' &&
        !(conv.numb.flags & NUMB_HAS_INSERT_REC)) {
      conv.numb.flags |= NUMB_HAS_INSERT_REC;
      conv.numb.insert_rec = pos;
    }
  }
  sink_put_record(&conv.out, entry);

  conv.last_written_pos = pos;
  if (a->flags & AF_FILE) {
    conv.last_file_pos = pos;
    conv.last_file_upld_len = a->upld_len;
    insert_name(a, pos);
  }
}

// After a record: the uploader goes, and the description too unless the
// expanded entries of the same line still share it.
void clear_texts(FileEntry *entry) {
  if (entry->upld != nullptr) checked_free(entry->upld);
  entry->upld = nullptr;
  if (!(entry->afile->flags & KIND_OF_WILDCARD) && entry->descr != nullptr) {
    checked_free(entry->descr);
    entry->descr = nullptr;
  }
}

void writer_write(FileEntry *entry, void *) { write_converted_record(entry); }
void writer_opened(const char *listing_path, void *) {
  write_batch_lines(listing_path, conv.area.number);
}
void writer_skipped(void *) { conv.last_written_pos = -1; }
void writer_finished(void *) {
  if (conv.options.include_orphans) find_orphans();
}

}  // namespace

int32_t data_end() { return sink_end(&conv.out); }

void flush_records() {
  sink_flush(&conv.out);
  if (hseek(conv.datfh, 0, DOS_SEEK_END) == -1) fatal_errno("seek end failed");
}

int read_written(int32_t position, FileEntry *entry) {
  if (sink_holds(&conv.out, position)) sink_flush(&conv.out);
  return source_read_record(&conv.in, conv.datfh, position, entry);
}

const ListingWriter converter_writer = {writer_write,   nullptr,         writer_opened,
                                        writer_skipped, writer_finished, nullptr};

void start_area_records() {
  conv.last_file_pos = -1;
  conv.last_written_pos = -1;
  conv.last_file_upld_len = 0;
}

void write_converted_record(FileEntry *entry) {
  const ConverterOptions *options = &conv.options;
  const uint16_t flags = entry->afile->flags;
  const bool plain_file = (flags & AF_FILE) && !(flags & KIND_OF_WILDCARD);
  int16_t count = 0;
  char *stored = entry->descr;
  if (options->counter_open != 0 && plain_file && entry->descr != nullptr &&
      entry->descr[0] != '\0')
    stored = take_download_count(entry->descr, options, &count);

  char *name = nullptr;
  if (options->uploader_text != nullptr && !(flags & KIND_OF_WILDCARD) && entry->descr != nullptr)
    name = take_uploader(entry->descr, options->uploader_text);
  if (stored != entry->descr) memmove(entry->descr, stored, strlen(stored) + 1);

  if (name != nullptr && (flags & AF_COMMENT)) {
    if (merge_target_present(name)) {
      ++conv.stats.with_uploader;
      merge_uploader(entry, name);
      clear_texts(entry);
      return;
    }
    checked_free(name);
    name = nullptr;
  }
  if (name != nullptr) {
    ++conv.stats.with_uploader;
    entry->upld = name;
  }
  if (flags & AF_COMMENT) ++conv.stats.comments;
  store_record(entry, count);
  clear_texts(entry);
}

void write_placeholder() {
  FileEntry *entry = &conv.entry;
  free_strings(entry);
  *entry->afile = Afile{};
  entry->afile->flags = AF_COMMENT;
  static const char placeholder[] = "-FILE:";
  entry->descr = static_cast<char *>(checked_malloc(sizeof placeholder));
  if (entry->descr == nullptr) out_of_memory();
  memcpy(entry->descr, placeholder, sizeof placeholder);
  store_record(entry, 0);
  free_strings(entry);
}
