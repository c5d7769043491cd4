// Entering one file into an area: the area's defaults from SYSFILE.DAT,
// retiring an older entry of the same name (or the entries a Replaces mask
// names), and appending the new record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dos.h"
#include "echo.h"
#include "echo_text.h"
#include "run_log.h"
#include "safe_update.h"

// Set by take_upload_stamp and copied into the records that catalogue_file_gorva fills, so files
// entered after one call share one stamp.
uint16_t upload_date = 0;
uint16_t upload_time = 0;
// Written by find_duplicate just before it returns 1 and read by retire_entry, so retire_entry
// must follow a successful find_duplicate for the same name.
int32_t duplicate_position = 0;

namespace {

constexpr uint8_t DEFAULT_PRIVILEGE = 16;
constexpr int AFILE_FLAGS = 24;  // offset of the flags word in afile

// Reads the 64-byte afile at `position` of filesbbs.dat. Returns false when
// nothing was read; a short read is fatal.
bool read_afile(int32_t position, uint8_t bytes[AFILE_SIZE]) {
  seek_exact(filesbbs_fh, position, "seek failed");
  int got = hread(filesbbs_fh, bytes, AFILE_SIZE);
  if (got == 0) return false;
  if (got != AFILE_SIZE) {
    if (got > 0) errno = EIO;  // the file ends inside the record
    fatal_errno("data file read error");
  }
  return true;
}

bool not_found(int result) { return result == CB_NOT_FOUND || result == CB_END; }

// Marks the record at `position` deleted and removes its key `name`.
void retire_record(int32_t position, const char *name) {
  // The flag is set in the raw bytes and not through a decoded Afile, so the other bytes go back
  // exactly as they were read.
  uint8_t bytes[AFILE_SIZE];
  if (!read_afile(position, bytes)) return;
  bytes[AFILE_FLAGS] |= AF_DELETED;
  // Reading has moved the file position past the record, so it must go back before the write.
  seek_exact(filesbbs_fh, position, "seek failed");
  write_exact(filesbbs_fh, bytes, AFILE_SIZE, "data file write error");
  // One name can have several keys, so the position picks the one that leads to this record.
  if (cbdelete(filesbbs_ndx, name, static_cast<uint16_t>(std::strlen(name)), position) != 1) {
    cbt_report();
    abnormal_end();
  }
}

const char *shown(const char *text) { return text != nullptr ? text : "(null)"; }

void print_verbose_block(const FileEntry *rec) {
  const Afile *a = rec->afile;
  std::printf("file %s", a->name);
  std::printf("  %8ld ", static_cast<long>(a->size));
  // DOS packed fields: the date 23652 is 46 << 9 | 3 << 5 | 4 and prints as 03-04-126, the year
  // counted from 1900. Seconds are stored halved.
  std::printf("  %02d-%02d-%02d  %02d:%02d:%02d\n", (a->date >> 5) & 0x0F, a->date & 0x1F,
              (a->date >> 9) + 80, a->time >> 11, (a->time >> 5) & 0x3F, (a->time & 0x1F) * 2);
  std::printf("=>%s\n", shown(rec->descr));
  std::printf("uploader is %s\n", shown(rec->upld));
  std::printf("area is %u\n", static_cast<unsigned>(a->area));
}

// Retires an older live entry of the record's name in its area, or says
// that the record is new; `look` false skips the search.
void replace_or_add(const FileEntry *rec, bool look, const EchoOptions &opt) {
  const Afile *a = rec->afile;
  if (look && find_duplicate(a->area, a->name) == 1) {
    std::printf("area %u - changing `%s' file info\n", static_cast<unsigned>(a->area), a->name);
    retire_entry(a->name);
  } else if (!opt.quiet) {
    std::printf("area %u - adding %s\n", static_cast<unsigned>(a->area), a->name);
  }
}

}  // namespace

void take_upload_stamp() { pack_date_time(&upload_date, &upload_time); }

void area_defaults(uint16_t area, Afile *afile) {
  // Set first, so that a missing key, an index error or a short SYSFILE.DAT record leaves these
  // values in place.
  afile->privilege = DEFAULT_PRIVILEGE;
  afile->keys = 0;
  char key[8];
  // Keys are five digits with leading zeros, such as 00007 for area 7; the largest area number,
  // 65535, still fits.
  std::snprintf(key, sizeof key, "%05u", static_cast<unsigned>(area));
  int32_t item = 0;
  int result = cbfind(number_fdx, key, 5, &item);
  if (result == CB_FOUND) {
    seek_exact(sysfile_fh, item, "seek failed");
    uint8_t fixed[SYSFILE_FIXED];
    if (hread(sysfile_fh, fixed, SYSFILE_FIXED) == SYSFILE_FIXED) {
      afile->privilege = fixed[SYSFILE_PRIVILEGE];
      // The low byte is stored first: 78 56 34 12 becomes 0x12345678.
      afile->keys = static_cast<uint32_t>(fixed[SYSFILE_KEYS]) |
                    static_cast<uint32_t>(fixed[SYSFILE_KEYS + 1]) << 8 |
                    static_cast<uint32_t>(fixed[SYSFILE_KEYS + 2]) << 16 |
                    static_cast<uint32_t>(fixed[SYSFILE_KEYS + 3]) << 24;
    }
  } else if (!not_found(result)) {
    cbt_report();
  }
}

int find_duplicate(uint16_t area, const char *name) {
  int32_t item = 0;
  int result = cbfind(filesbbs_ndx, name, static_cast<uint16_t>(std::strlen(name)), &item);
  if (result != CB_FOUND) {
    if (!not_found(result)) cbt_report();
    return 0;
  }
  // Entries of the name in other areas, or deleted ones, are stepped over. The walk stops at a
  // record with a different name, because cbnext runs on into the keys of the next name.
  for (;;) {
    uint8_t bytes[AFILE_SIZE];
    if (!read_afile(item, bytes)) return 0;
    Afile stored;
    afile_decode(bytes, &stored);
    if (!ascii_equal(stored.name, name)) return 0;
    if (stored.area == area && (stored.flags & AF_DELETED) == 0) {
      duplicate_position = item;
      return 1;
    }
    result = cbnext(filesbbs_ndx, &item);
    if (result != 1) {
      if (!not_found(result)) cbt_report();
      return 0;
    }
  }
}

void retire_entry(const char *name) { retire_record(duplicate_position, name); }

int retire_matching(uint16_t area, const char *mask, const char *by) {
  // Keys sort by their bytes with ASCII case folded, so every name that
  // the mask can match lies in one run of keys from its fixed beginning.
  const std::string prefix(mask, std::strcspn(mask, "*?"));
  const char *first = prefix.empty() ? "\x01" : prefix.c_str();
  int32_t item = 0;
  int result = cbfind(filesbbs_ndx, first, static_cast<uint16_t>(std::strlen(first)), &item);
  std::vector<char> key(cbbufsize() + 1u);
  std::vector<std::pair<int32_t, std::string>> matching;
  // CB_NOT_FOUND does not end the search: no key need equal the prefix itself, and the cursor then
  // stands at the next higher key. The 1 comes from cbnext on later rounds.
  while (result == CB_FOUND || result == CB_NOT_FOUND || result == 1) {
    uint16_t length = 0;
    if (cbkey(filesbbs_ndx, key.data(), &length) != 1) {
      result = -1;
      break;
    }
    const std::string name(key.data(), length);
    if (!ascii_equal_n(name.c_str(), prefix.c_str(), prefix.size())) break;
    uint8_t bytes[AFILE_SIZE];
    Afile stored;
    if (dos_wildcard_match(mask, name.c_str()) && read_afile(item, bytes)) {
      afile_decode(bytes, &stored);
      if (stored.area == area && (stored.flags & AF_DELETED) == 0 && ascii_equal(stored.name, name.c_str()))
        matching.emplace_back(item, name);
    }
    result = cbnext(filesbbs_ndx, &item);
  }
  if (result != CB_END && result != 1 && result != CB_FOUND && result != CB_NOT_FOUND) cbt_report();
  // Retiring waits until the walk is over, since deleting keys would change the index under the
  // cursor that cbnext moves.
  for (const auto &[position, name] : matching) {
    retire_record(position, name.c_str());
    log_event("retired", {{"file", name}, {"area", log_number(area)}, {"by", by}});
  }
  return static_cast<int>(matching.size());
}

// Returns 1 when the record was added and -1 when it was refused. The strings of rec are freed
// either way; descr is copied and stays the caller's.
int catalogue_file_nidrel(FileEntry *rec, const char *descr, const EchoOptions &opt) {
  if (descr != nullptr && *descr != '\0') {
    if (rec->descr != nullptr) checked_free(rec->descr);
    rec->descr = copy_text(descr);
  }
  if (opt.verbose) print_verbose_block(rec);
  if (rec->afile->area == TIC_UNKNOWN_AREA || rec->afile->name[0] == '\0') {
    std::printf("unknown area - can't update\n");
    free_strings(rec);
    return -1;
  }
  check_database_lock();
  // The older entry goes before the new one is added; otherwise the new record would itself be a
  // live entry that the search could find.
  replace_or_add(rec, true, opt);
  add_record(rec);
  free_strings(rec);
  return 1;
}

int catalogue_file_gorva(FileEntry *rec, uint16_t area, int tic_index, const EchoOptions &opt,
                         const std::vector<std::string> *replaces) {
  FILEDB_ASSERT(tic_index >= 0 && tic_index < tic_area_count);
  Afile *a = rec->afile;
  // The name is appended without a separator, so tic_inbound has to end in one.
  std::string path = tic_inbound != nullptr ? tic_inbound : "";
  path += a->name;
  DosFindData found;
  DosFind search;
  if (dos_findfirst(path.c_str(), &found, &search) != 0) {
    std::printf("ERROR - file `%s' not found - skipping\n", path.c_str());
    free_strings(rec);
    return 0;
  }
  area_defaults(area, a);
  a->area = area;
  a->flags = AF_FILE;
  a->size = found.size;
  a->date = found.date;
  a->time = found.time;
  a->upload_date = upload_date;
  a->upload_time = upload_time;
  if (opt.verbose) print_verbose_block(rec);
  check_database_lock();
  replace_or_add(rec, opt.no_duplicates || tic_areas[tic_index].flag != 0, opt);
  // The masks are applied before add_record, so a mask that also matches the new file's name
  // cannot retire the new record.
  if (replaces != nullptr)
    for (const std::string &mask : *replaces) retire_matching(area, mask.c_str(), a->name);
  add_record(rec);
  free_strings(rec);
  return 1;
}
