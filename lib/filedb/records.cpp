// The records of filesbbs.dat: decoding and encoding the afile part,
// opening the database set, reading a record, walking an area's chain and
// adding a record to an area. Formats: see filedb.h.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "coding.h"
#include "dos.h"
#include "filedb.h"
#include "safe_update.h"

CbTree *number_fdx = nullptr;
int filesbbs_fh = 0;
CbTree *filesbbs_ndx = nullptr;

// The last record of each chain that add_record has extended in this
// process, by the data file's handle and the chain's first position: the next addition to the same
// area walks on from there instead of from the area's first record, so a
// run that adds n records to one area reads n records, not n * n / 2. The
// records between the first and the remembered one are never relinked (only
// a chain's last record or an insertion record gets a new link), so the walk
// ends where the whole walk would. Cleared whenever the database set is
// opened or closed.
static std::map<std::pair<int, int32_t>, int32_t> chain_tails;

void afile_decode(const uint8_t bytes[AFILE_SIZE], Afile *a) {
  a->area = get_u16(bytes + AF_AREA);
  std::memcpy(a->name, bytes + AF_NAME, sizeof a->name);
  a->name[sizeof a->name - 1] = '\0';  // a name has at most 12 characters
  a->privilege = bytes[AF_PRIVILEGE];
  a->size = get_i32(bytes + AF_SIZE);
  a->date = get_u16(bytes + AF_DATE);
  a->time = get_u16(bytes + AF_TIME);
  a->flags = get_u16(bytes + AF_FLAGS);
  a->keys = static_cast<uint32_t>(get_i32(bytes + AF_KEYS));
  a->upload_date = get_u16(bytes + AF_UPLOAD_DATE);
  a->upload_time = get_u16(bytes + AF_UPLOAD_TIME);
  a->download_count = get_i16(bytes + AF_DOWNLOADS);
  a->descr_len = get_u16(bytes + AF_DESCR_LEN);
  a->altpath_len = bytes[AF_ALTPATH_LEN];
  a->upld_len = bytes[AF_UPLD_LEN];
  a->link = get_i32(bytes + AF_LINK);
  std::memcpy(a->unused, bytes + AF_UNUSED, sizeof a->unused);
}

void afile_encode(const Afile *a, uint8_t bytes[AFILE_SIZE]) {
  put_u16(bytes + AF_AREA, a->area);
  std::memcpy(bytes + AF_NAME, a->name, sizeof a->name);
  bytes[AF_PRIVILEGE] = a->privilege;
  put_i32(bytes + AF_SIZE, a->size);
  put_u16(bytes + AF_DATE, a->date);
  put_u16(bytes + AF_TIME, a->time);
  put_u16(bytes + AF_FLAGS, a->flags);
  put_i32(bytes + AF_KEYS, static_cast<int32_t>(a->keys));
  put_u16(bytes + AF_UPLOAD_DATE, a->upload_date);
  put_u16(bytes + AF_UPLOAD_TIME, a->upload_time);
  put_i16(bytes + AF_DOWNLOADS, a->download_count);
  put_u16(bytes + AF_DESCR_LEN, a->descr_len);
  bytes[AF_ALTPATH_LEN] = a->altpath_len;
  bytes[AF_UPLD_LEN] = a->upld_len;
  put_i32(bytes + AF_LINK, a->link);
  std::memcpy(bytes + AF_UNUSED, a->unused, sizeof a->unused);
}

void end_record_encode(uint8_t bytes[AFILE_SIZE]) {
  Afile end{};
  end.area = END_RECORD_AREA;
  end.privilege = END_RECORD_PRIVILEGE;
  end.flags = AF_DELETED;
  afile_encode(&end, bytes);
}

void pack_date_time(uint16_t *date, uint16_t *time) {
  dos_pack_time(static_cast<int64_t>(std::time(nullptr)), date, time);
}

// ---- Opening the database set -----------------------------------------------

std::string database_name(const char *file) {
  std::string name = std::string(system_path) + file;
  capitalize_words(name.data());
  heap_check();
  return name;
}

void open_board_files() {
  if (cbinit(0, 0) != 1) {
    cbt_report();
    abnormal_end();
  }
  std::string name = database_name("sysfile.dat");
  if (sysfile_fh == 0) {  // get_area_number may have opened it already
    int fh = hopen(name.c_str(), DOS_READ);
    if (fh == -1) fatal_open_error(name.c_str());
    sysfile_fh = fh;
  }
  // The board's own index: opened read-only, so that nothing this run
  // holds is ever written over a number.fdx that the board replaced.
  name = database_name("number.fdx");
  number_fdx = cbopen_readonly(name.c_str(), nullptr);
  if (number_fdx == nullptr) {
    std::printf("Unable to open `%s'\n", name.c_str());
    cbt_report();
    abnormal_end();
  }
}

void open_data_files() {
  chain_tails.clear();
  std::string name = database_name("filesbbs.dat");
  int fh = dos_open(name.c_str(), DOS_READWRITE);
  if (fh == -1) fatal_file_error("Unable to open", name.c_str());
  filesbbs_fh = fh;
  name = database_name("filesbbs.ndx");
  filesbbs_ndx = cbopen(name.c_str(), nullptr);
  if (filesbbs_ndx == nullptr) {
    std::printf("Unable to open `%s'\n", name.c_str());
    cbt_report();
    abnormal_end();
  }
}

void open_database() {
  open_board_files();
  open_data_files();
}

namespace {

// One step of a closing sequence: a tree that cannot be written back is
// reported and the sequence goes on, so that everything else is still
// closed; `sound` remembers it.
void close_step(int result, bool *sound) {
  if (result != 1) {
    cbt_report();
    *sound = false;
  }
}

// Writes filesbbs.ndx back and, when that worked, ends a running update:
// only an index that is whole on disk may lose its journal.
void flush_and_commit(bool *sound) {
  close_step(cbflush(filesbbs_ndx), sound);
  if (*sound && update_running()) commit_update();
}

}  // namespace

int close_data_files() {
  chain_tails.clear();
  bool sound = true;
  flush_and_commit(&sound);
  hclose(filesbbs_fh);
  filesbbs_fh = 0;
  close_step(cbclose(filesbbs_ndx), &sound);
  filesbbs_ndx = nullptr;
  return sound ? 0 : -1;
}

int close_database() {
  chain_tails.clear();
  bool sound = true;
  const bool data_open = filesbbs_ndx != nullptr;
  if (data_open) flush_and_commit(&sound);
  close_step(cbflush(number_fdx), &sound);
  std::fflush(nullptr);
  hclose(sysfile_fh);
  sysfile_fh = 0;
  if (data_open) {
    hclose(filesbbs_fh);
    filesbbs_fh = 0;
    close_step(cbclose(filesbbs_ndx), &sound);
    filesbbs_ndx = nullptr;
  }
  close_step(cbclose(number_fdx), &sound);
  number_fdx = nullptr;
  close_step(cbexit(), &sound);
  return sound ? 0 : -1;
}

// ---- Reading ------------------------------------------------------------------

void seek_exact(int fh, int32_t position, const char *what) {
  // -1 is also the failure result of hseek: a negative position (a damaged
  // link or index item) must not pass as reached.
  if (position < 0) {
    errno = EINVAL;
    fatal_errno(what);
  }
  if (hseek(fh, position, DOS_SEEK_SET) != position) fatal_errno(what);
}

void read_exact(int fh, void *buf, uint16_t count, const char *what) {
  int got = hread(fh, buf, count);
  if (got == count) return;
  if (got >= 0) errno = EIO;  // cut short, not a system failure
  fatal_errno(what);
}

void write_exact(int fh, const void *buf, uint16_t count, const char *what) {
  int put = hwrite(fh, buf, count);
  if (put == count) return;
  if (put >= 0) errno = ENOSPC;  // stored fewer bytes without an error
  fatal_errno(what);
}

char *new_record_text(uint16_t length) {
  // The largest length that leaves room for the two zero bytes: 65533.
  if (length > AF_DESCR_MAX) {
    errno = EIO;
    fatal_errno("data file read error");
  }
  char *text = static_cast<char *>(checked_malloc(static_cast<uint16_t>(length + 2)));
  if (text == nullptr) out_of_memory();
  std::memset(text, 0, length + 2);
  return text;
}

// A text of `length` bytes read at the current position into *slot, with
// two zero bytes behind it. The entry holds the text from the moment it
// exists, so that a stop while it is read leaves nothing without an owner.
static void read_text(int datfh, uint16_t length, char **slot) {
  FILEDB_ASSERT(datfh != 0);
  char *text = new_record_text(length);
  *slot = text;
  read_exact(datfh, text, length, "data file read error");
}

int read_record(int32_t position, FileEntry *aaf) {
  FILEDB_ASSERT(aaf != NULL);
  FILEDB_ASSERT(aaf->afile != NULL);
  free_strings(aaf);
  // Checked before the first seek, not only before a text is read: handle 0
  // is standard input.
  int datfh = aaf->datfh;
  FILEDB_ASSERT(datfh != 0);
  seek_exact(datfh, position, "seek failed");
  uint8_t bytes[AFILE_SIZE];
  int got = hread(datfh, bytes, AFILE_SIZE);
  if (got == 0) return -1;
  if (got != AFILE_SIZE) {
    if (got > 0) errno = EIO;
    fatal_errno("data file read error");
  }
  afile_decode(bytes, aaf->afile);
  if (aaf->afile->descr_len != 0) read_text(datfh, aaf->afile->descr_len, &aaf->descr);
  if (aaf->afile->altpath_len != 0) read_text(datfh, aaf->afile->altpath_len, &aaf->altpath);
  if (aaf->afile->upld_len != 0) read_text(datfh, aaf->afile->upld_len, &aaf->upld);
  return 0;
}

void free_strings(FileEntry *aaf) {
  FILEDB_ASSERT(aaf != NULL);
  FILEDB_ASSERT(aaf->afile != NULL);
  char **texts[] = {&aaf->descr, &aaf->altpath, &aaf->upld};
  for (char **text : texts) {
    if (*text != nullptr) {
      checked_free(*text);
      *text = nullptr;
    }
  }
}

bool afile_plausible(const uint8_t raw[AFILE_SIZE]) {
  const uint16_t flags = get_u16(raw + AF_FLAGS);
  const uint16_t kinds = AF_FILE | AF_COMMENT | AF_WILDCARD | AF_DELETED;
  return (flags & 0xFF00) == 0 && (flags & AF_UNUSED_FLAG) == 0 && (flags & kinds) != 0 &&
         std::memchr(raw + AF_NAME, '\0', AF_NAME_MAX + 1) != nullptr &&
         get_u16(raw + AF_DESCR_LEN) <= AF_DESCR_MAX;
}

int32_t stored_record_size(const uint8_t raw[AFILE_SIZE]) {
  return AFILE_SIZE + get_u16(raw + AF_DESCR_LEN) + raw[AF_ALTPATH_LEN] + raw[AF_UPLD_LEN];
}

void check_room_for_record(int64_t position, int64_t size) {
  if (position + size > INT32_MAX) fatal("filesbbs.dat is full (2 GiB): run DASKO to compact it\n");
}

int32_t addressable_end(int fh) {
  const int64_t end = dos_seek64(fh, 0, DOS_SEEK_END);
  if (end == -1) fatal_errno("seek end failed");
  return static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
}

// ---- Chains -------------------------------------------------------------------

// Reads the 64 bytes at `position` into `raw` when a whole record can lie
// there: the position inside a file of `size` bytes, a plausible afile, and
// texts that end inside the file. A failed move is fatal with the report
// `seek_what`, a failed read (not a short one) with `read_what` when given.
static bool read_whole_record(int datfh, int32_t position, int32_t size, uint8_t raw[AFILE_SIZE],
                              const char *seek_what, const char *read_what) {
  if (position < 0 || position > size - AFILE_SIZE) return false;
  seek_exact(datfh, position, seek_what);
  const int got = hread(datfh, raw, AFILE_SIZE);
  if (got == -1 && read_what != nullptr) fatal_errno(read_what);
  return got == AFILE_SIZE && afile_plausible(raw) && stored_record_size(raw) <= size - position;
}

// Follows the chain from `first` to its last record and leaves that
// record's 64 bytes, as stored, in `raw`; its position, or -1 when a record
// of the chain cannot be read whole, belongs to another area than `area`
// (area 0 counts as every area's; -1: any area will do), or the chain comes
// back to a position already visited (it would never end).
static int32_t chain_end(int32_t first, uint8_t raw[AFILE_SIZE], int datfh, int32_t size,
                         int area) {
  std::set<int32_t> visited;
  int32_t position = first;
  for (;;) {
    if (!visited.insert(position).second) return -1;
    if (!read_whole_record(datfh, position, size, raw, "seek failed", nullptr)) return -1;
    const uint16_t owner = get_u16(raw + AF_AREA);
    if (area >= 0 && owner != area && owner != 0) return -1;
    int32_t link = get_i32(raw + AF_LINK);
    if (link == 0) return position;
    position = link;
  }
}

int32_t get_last_link(int32_t first, Afile *lastl, int datfh) {
  FILEDB_ASSERT(lastl != NULL);
  FILEDB_ASSERT(datfh != 0);
  const int32_t size = addressable_end(datfh);
  uint8_t raw[AFILE_SIZE];
  int32_t position = chain_end(first, raw, datfh, size, -1);
  if (position != -1) afile_decode(raw, lastl);
  return position;
}

// The record behind which add_record links a new record of the entry's
// area in a data file of `size` bytes, its 64 bytes as stored left in
// `pred`; -1 when there is none. Every position written through is checked
// first: the insertion record must be a whole record of the area, else the
// new record goes behind the area's chain, whose every record must be a
// whole record of the area (or of area 0). The new record, at `size`,
// becomes the chain's remembered last record.
static int32_t predecessor(int datfh, const numb_idx *entry, int32_t size, uint8_t pred[AFILE_SIZE]) {
  if (entry->flags & NUMB_HAS_INSERT_REC) {
    const int32_t at = entry->insert_rec;
    if (read_whole_record(datfh, at, size, pred, "seek insert_rec failed", "read insert_rec failed") &&
        get_u16(pred + AF_AREA) == entry->area) {
      return at;
    }
    std::printf("area %u - no insertion record at %lX - adding behind the chain\n",
                static_cast<unsigned>(entry->area), static_cast<unsigned long>(static_cast<uint32_t>(at)));
  }
  const std::pair<int, int32_t> chain{datfh, entry->first};
  auto known = chain_tails.find(chain);
  int32_t at = -1;
  if (known != chain_tails.end()) at = chain_end(known->second, pred, datfh, size, entry->area);
  if (at == -1) at = chain_end(entry->first, pred, datfh, size, entry->area);
  if (at != -1) chain_tails[chain] = size;
  return at;
}

// ---- Adding -------------------------------------------------------------------

// Length of a text of the entry, 0 when it is absent.
static size_t text_length(const char *text) { return text == nullptr ? 0 : std::strlen(text); }

int add_record(FileEntry *aaf) {
  FILEDB_ASSERT(aaf != NULL);
  FILEDB_ASSERT(aaf->afile != NULL);
  Afile *af = aaf->afile;
  if (aaf->datfh == 0) fatal("data file not open\n");
  // Every length must fit its field, or every later record would be
  // misread: refuse what cannot be stored before anything is changed.
  size_t descr_len = text_length(aaf->descr);
  size_t altpath_len = text_length(aaf->altpath);
  if (descr_len > AF_DESCR_MAX) {
    fatal("description of %zu characters is longer than %d\n", descr_len, AF_DESCR_MAX);
  }
  if (altpath_len > AF_TEXT8_MAX) {
    fatal("alternate path `%s' is longer than %d characters\n", aaf->altpath, AF_TEXT8_MAX);
  }
  if (text_length(aaf->upld) > AF_TEXT8_MAX) aaf->upld[AF_TEXT8_MAX] = '\0';
  size_t upld_len = text_length(aaf->upld);

  const int64_t end = dos_seek64(aaf->datfh, 0, DOS_SEEK_END);
  if (end == -1) fatal_errno("seek end failed");
  check_room_for_record(end, static_cast<int64_t>(AFILE_SIZE + descr_len + altpath_len + upld_len));
  const int32_t position = static_cast<int32_t>(end);
  numb_idx *entry = find_area(af->area);
  if (entry == nullptr) fatal("area %d not found\n", af->area);

  // The predecessor is kept as stored: only its link changes, so bytes that
  // another program left behind its name's terminator survive the update.
  uint8_t pred[AFILE_SIZE];
  const int32_t pred_position = predecessor(aaf->datfh, entry, position, pred);
  if (pred_position == -1) fatal("get_last_link() failed\n");

  // The predecessor is linked to the new record before the record exists.
  seek_exact(aaf->datfh, pred_position, "seek current failed");
  af->link = get_i32(pred + AF_LINK);
  put_i32(pred + AF_LINK, position);
  write_exact(aaf->datfh, pred, AFILE_SIZE, "update afile");

  if ((entry->flags & NUMB_HAS_AT_COMMENT) && !(entry->flags & NUMB_HAS_INSERT_REC) &&
      af->privilege < AT_COMMENT_PRIVILEGE) {
    af->privilege = AT_COMMENT_PRIVILEGE;
  }
  af->descr_len = static_cast<uint16_t>(descr_len);
  af->altpath_len = static_cast<uint8_t>(altpath_len);
  af->upld_len = static_cast<uint8_t>(upld_len);

  seek_exact(aaf->datfh, position, "end seek failed");
  uint8_t bytes[AFILE_SIZE];
  afile_encode(af, bytes);
  write_exact(aaf->datfh, bytes, AFILE_SIZE, "write afile");
  if (descr_len != 0) write_exact(aaf->datfh, aaf->descr, af->descr_len, "write descr");
  if (altpath_len != 0) write_exact(aaf->datfh, aaf->altpath, af->altpath_len, "write altpath");
  if (upld_len != 0) write_exact(aaf->datfh, aaf->upld, af->upld_len, "write upld");

  if (af->flags & AF_FILE) {
    char key[AF_NAME_MAX + 1] = {};
    std::memcpy(key, af->name, AF_NAME_MAX);
    if (cbinsert(filesbbs_ndx, key, static_cast<uint16_t>(std::strlen(key)), position, 1) != 1) {
      cbt_report();
      abnormal_end();
    }
  }
  return 0;
}
