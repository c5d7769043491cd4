// DASKO's copy of an area's records into the new data file.
//
// An old area is its block (the records from `first` on that carry the
// area's number) and the chains of later additions that hang off it. The
// block is copied in its order; the chain from the first non-zero link of
// the block (the extension position) follows either directly behind the
// area's insertion record (the first comment beginning with ">"), shown as
// "%5u insert   \r", or behind the block, shown as "%5u extended \r":
//
//   old file:  A(->D) B C ... D(0)        new file:  A B C D        (extended)
//   old file:  A B(">",->D) C ... D(0)    new file:  A B D C        (insert)
//
// Deleted records (80h) are dropped, their links still count. Every record
// written has link 0. Without /q files are looked up again (a star name is
// expanded afresh and its old expanded entries are dropped); chain records
// are copied as they are. An expanded entry that only the walk of the old
// file found (its star name may be what damage hid) and that no star name
// of the turn matches is not dropped: it comes at the end of the turn as a
// file record. A new area's records come from its FILES.BBS.
//
// Damage: the old file is read only where the survey noted a record. A
// block ends at the first position that holds no record of the area ("no
// record at %lX for area %u" when no record starts there at all); a chain
// ends at a link past the end, at a record of another area (area 0 counts
// as the current area's), at a position where no record starts, or when it
// comes back to a position it followed. No record is written twice. The
// area's live records that none of this reached follow in file order,
// handled as block records (recover_area).
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "dasko.h"
#include "dos.h"

namespace {

bool link_is_broken(int32_t link) {
  // A negative link is as broken as one past the end.
  return static_cast<uint32_t>(link) >= static_cast<uint32_t>(old_dat_end);
}

void report_past_eof(int32_t link) {
  printf("\nfound extend file posit %lX for area %u past EOF\n", shown_position(link), area_turn.number);
}

char *copy_text(const char *text, size_t length) {
  char *copy = static_cast<char *>(checked_malloc(static_cast<uint16_t>(length + 2)));
  if (copy == nullptr) out_of_memory();
  memset(copy, 0, length + 2);
  memcpy(copy, text, length);
  return copy;
}

void replace_uploader(const char *text, uint8_t length) {
  if (current_record.upld != nullptr) checked_free(current_record.upld);
  current_record.upld = length != 0 ? copy_text(text, length) : nullptr;
  current_afile.upld_len = length;
}

// What a star name's record holds when it is written; each of its expanded
// entries starts from it before taking over its own old data, so that one
// entry's old data never passes on to the next.
struct StarData {
  uint32_t keys;
  uint16_t upload_date;
  uint16_t upload_time;
  int16_t download_count;
  std::string upld;
};
StarData star;

// An old expanded entry is made anew by the look-up of its star name (if
// its file is still there). One of the block goes with its block's star
// name, as the board's own listing would have it. One that only the walk
// found is dropped only when a star name of its area that matches it goes
// to the look-up in the same turn; one that meets no such star name before
// it waits for the end of the turn, and is kept then, if none came, as a
// file record.
std::vector<std::string> turn_star_names;  // the star names looked up this turn
std::vector<int32_t> waiting_entries;      // recovered ones' old positions, in the order met

// The latest star name first: a block holds a star name's entries right
// behind it.
bool made_anew(const char *name) {
  for (auto pattern = turn_star_names.rbegin(); pattern != turn_star_names.rend(); ++pattern)
    if (dos_wildcard_match(pattern->c_str(), name)) return true;
  return false;
}

// The writer of the look-up and of a new area's listing. The context is the
// ListingArea of a new area (whose privilege an "@" comment raises), or null.
void look_up_write(FileEntry *, void *context) {
  if (context != nullptr) {
    const ListingArea *listing = static_cast<const ListingArea *>(context);
    if (listing->privilege != area_turn.current_privilege) {
      area_turn.current_privilege = listing->privilege;
      area_turn.raised_privilege = listing->privilege;
    }
  }
  const Afile &a = current_afile;
  if (a.flags & AF_WILDCARD) {
    ++reindex_stats.star_names;
    star = StarData{a.keys, a.upload_date, a.upload_time, a.download_count,
                    std::string(current_record.upld ? current_record.upld : "", a.upld_len)};
  }
  if (a.flags & AF_EXPANDED) ++reindex_stats.expanded;
  write_reindexed_record();
}

void before_expanded(FileEntry *, void *) {
  Afile &a = current_afile;
  a.keys = star.keys;
  a.upload_date = star.upload_date;
  a.upload_time = star.upload_time;
  a.download_count = star.download_count;
  replace_uploader(star.upld.data(), static_cast<uint8_t>(star.upld.size()));
  take_over_expanded(area_turn.number, a.name);
}

ListingWriter look_up_writer(void *context) {
  ListingWriter writer{};
  writer.write = look_up_write;
  writer.before_expanded = before_expanded;
  writer.context = context;
  return writer;
}

// A comment loses its path and uploader; "@" and ">" mark the area.
void comment_in_block() {
  Afile &a = current_afile;
  if (current_record.altpath != nullptr) checked_free(current_record.altpath);
  current_record.altpath = nullptr;
  a.altpath_len = 0;
  replace_uploader(nullptr, 0);
  numb_idx &entry = area_turn.entry;
  if (current_record.descr[0] == '@') {
    entry.flags |= NUMB_HAS_AT_COMMENT;
    if (area_turn.current_privilege < AT_COMMENT_PRIVILEGE) {
      area_turn.current_privilege = AT_COMMENT_PRIVILEGE;
      area_turn.raised_privilege = AT_COMMENT_PRIVILEGE;
    }
  }
  if (!(entry.flags & NUMB_HAS_INSERT_REC) && current_record.descr[0] == '>') {
    entry.flags |= NUMB_HAS_INSERT_REC;
    entry.insert_rec = new_dat_end;
  }
}

// A live record of the block, or one recovered for it from old position
// `recovered_at` (-1 for a block record), its link handled: written,
// looked up again, or, as an expanded entry, left to its star name's
// look-up.
void copy_block_record(int32_t recovered_at) {
  Afile &a = current_afile;
  a.link = 0;
  if ((a.flags & AF_COMMENT) && a.descr_len != 0) comment_in_block();
  if (reindex_options.quick)
    write_reindexed_record();
  else if (a.flags & AF_EXPANDED) {
    if (recovered_at != -1 && !made_anew(a.name)) waiting_entries.push_back(recovered_at);
  }
  else if (a.flags & (AF_FILE | AF_WILDCARD)) {
    if (a.flags & AF_WILDCARD) turn_star_names.emplace_back(a.name);
    file_look_up();
  }
  else
    write_reindexed_record();
}

// True when the chain of the current area goes on at p: a live record of
// the area or of area 0, or a deleted record. Otherwise says why it ends.
bool chain_goes_on(int32_t p) {
  const uint16_t area = area_turn.number;
  if (noted_as(p, area) != NotedKind::none || noted_as(p, 0) == NotedKind::live) return true;
  const int owner = noted_area_at(p);
  if (owner >= 0)
    printf("\nfound extend file posit %lX for area %u in area %d\n", shown_position(p), area, owner);
  else
    printf("\nfound extend file posit %lX for area %u not at a record\n", shown_position(p), area);
  return false;
}

// The link of the record at p, which the chain read before.
int32_t link_at(int32_t p) {
  if (read_old_record(p, &current_record) != 0) return 0;
  return current_afile.link;
}

// The first position that the chain from `start` comes back to, its loop
// being `length` records long: the position where a walker from `start`
// meets one `length` records ahead of it.
int32_t loop_entry(int32_t start, int64_t length) {
  int32_t ahead = start;
  for (int64_t i = 0; i < length; ++i) ahead = link_at(ahead);
  int32_t behind = start;
  while (behind != ahead) {
    behind = link_at(behind);
    ahead = link_at(ahead);
  }
  return behind;
}

}  // namespace

void reindex_area(int32_t first) {
  dos_heap_fill(0);  // the host allocator cannot fill its free heap: no effect
  Afile &a = current_afile;
  current_record.datfh = filesbbs_fh;
  const uint16_t area = area_turn.number;
  int32_t p = first;
  int32_t extension = 0;
  for (;;) {
    const NotedKind kind = noted_as(p, area);
    if (kind == NotedKind::none) {
      // The end of the file, or a record of another area, ends a block.
      if (p != old_dat_end && noted_area_at(p) < 0) printf("\nno record at %lX for area %u\n", shown_position(p), area);
      break;
    }
    const int32_t at = p;
    if (read_old_record(p, &current_record) != 0) break;
    p += record_size(a);
    if (a.area != area) break;
    if (kind == NotedKind::live && !take_noted(at, area)) continue;  // a chain of this turn wrote it
    if (extension == 0 && a.link != 0) {
      extension = a.link;
      if (link_is_broken(extension)) {
        report_past_eof(extension);
        extension = 0;
      }
    }
    if (a.flags & AF_DELETED) continue;
    copy_block_record(-1);
    if ((area_turn.entry.flags & NUMB_HAS_INSERT_REC) && extension != 0) {
      printf("%5u insert   \r", area);
      follow_chain(extension);
      extension = 0;
    }
  }
  if (extension != 0) {
    printf("%5u extended \r", area);
    follow_chain(extension);
  }
  free_strings(&current_record);
}

void follow_chain(int32_t p) {
  Afile &a = current_afile;
  current_record.datfh = filesbbs_fh;
  const int32_t start = p;
  // A chain comes back when a link meets the mark, a position it passed;
  // the mark moves on to the chain's position after 1, 2, 4, ... steps,
  // so a loop is met within a few rounds of it and nothing is held per
  // record (Brent's cycle detection).
  int32_t mark = p;
  int64_t steps = 0;
  int64_t round = 1;
  while (!link_is_broken(p)) {
    if (!chain_goes_on(p)) return;
    const int32_t at = p;
    if (read_old_record(p, &current_record) != 0) return;
    p = a.link;
    a.link = 0;
    if (!(a.flags & AF_DELETED) && take_noted(at, a.area)) write_reindexed_record();
    ++steps;
    if (p == mark) {
      printf("duplicate file pointer found %lX\n", shown_position(loop_entry(start, steps)));
      ++reindex_stats.broken_chains;
      return;
    }
    if (steps == round) {
      mark = p;
      round *= 2;
      steps = 0;
    }
    if (p == 0) return;
  }
  report_past_eof(p);
}

void recover_area() {
  current_record.datfh = filesbbs_fh;
  uint32_t cursor = 0;
  for (int32_t p; (p = next_unreached(area_turn.number, &cursor)) != -1;) {
    take_noted(p, area_turn.number);
    if (read_old_record(p, &current_record) != 0) break;
    const int32_t written = reindex_stats.records;
    copy_block_record(p);
    if (reindex_stats.records != written) ++reindex_stats.recovered;
  }
  for (const int32_t p : waiting_entries) {
    if (read_old_record(p, &current_record) != 0 || made_anew(current_afile.name)) continue;
    current_afile.flags &= static_cast<uint16_t>(~AF_EXPANDED);
    current_afile.link = 0;
    const int32_t written = reindex_stats.records;
    file_look_up();
    if (reindex_stats.records != written) ++reindex_stats.recovered;
  }
  waiting_entries.clear();
  free_strings(&current_record);
}

void start_records_turn() {
  turn_star_names.clear();
  waiting_entries.clear();
}

void file_look_up() {
  Afile &a = current_afile;
  char name[LISTING_NAME_MAX + 1] = {};
  memcpy(name, a.name, strnlen(a.name, LISTING_NAME_MAX));
  const bool has_path = current_record.altpath != nullptr && current_record.altpath[0] != '\0';
  if (!has_path && !area_turn.has_directory) {
    // No directory to search: the area's record is missing or has no
    // variable part.
    a.flags = AF_FILE | AF_MISSING;
    a.size = 0;
    a.date = 0;
    a.time = 0;
    look_up_write(&current_record, nullptr);
    return;
  }
  const ListingWriter writer = look_up_writer(nullptr);
  find_listed_file(area_turn.downpath, name, &current_record, &writer);
}

void take_over_expanded(uint16_t area, const char *name) {
  if (filesbbs_ndx == nullptr) return;
  int32_t item = 0;
  int result = cbfind(filesbbs_ndx, name, static_cast<uint16_t>(strlen(name)), &item);
  if (result != CB_FOUND) {
    if (result != CB_NOT_FOUND && result != CB_END) cbt_report();
    return;
  }
  Afile old{};
  FileEntry entry{filesbbs_fh, &old, nullptr, nullptr, nullptr};
  // An item of a damaged index may point anywhere: only noted records are
  // read.
  while (noted_area_at(item) >= 0 && read_old_record(item, &entry) == 0 &&
         strcasecmp(old.name, name) == 0) {
    if (old.area == area && !(old.flags & AF_DELETED)) {
      Afile &a = current_afile;
      a.keys = old.keys;
      a.upload_date = old.upload_date;
      a.upload_time = old.upload_time;
      a.download_count = old.download_count;
      if (old.upld_len != 0) replace_uploader(entry.upld, old.upld_len);
      break;
    }
    result = cbnext(filesbbs_ndx, &item);
    if (result != 1) {
      if (result != CB_END && result != CB_NOT_FOUND && result != CB_FOUND) cbt_report();
      break;
    }
  }
  free_strings(&entry);
}

void convert_new_area() {
  ListingArea listing{area_turn.number, area_turn.downpath, area_turn.current_privilege,
                      area_turn.sys_keys};
  current_record.datfh = filesbbs_fh;
  const ListingWriter writer = look_up_writer(&listing);
  read_listing(&listing, area_turn.listing, &reindexer_rules, &writer, &current_record);
}

void write_placeholder_if_empty() {
  if (new_dat_end != area_turn.entry.first) return;
  static const char text[] = "-FILE:";  // stored with its terminator: 7 bytes
  free_strings(&current_record);
  current_afile = Afile{};
  current_afile.area = area_turn.number;
  current_afile.flags = AF_COMMENT;
  current_afile.descr_len = sizeof text;
  current_record.descr = copy_text(text, sizeof text);
  write_reindexed_record();
  free_strings(&current_record);
}
