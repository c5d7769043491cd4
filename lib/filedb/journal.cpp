// The journal of an in-place update (NIDREL's catalogue step, GORVA's run):
// the old bytes of every place the update changes in filesbbs.dat and
// filesbbs.ndx, so that a run that dies half-way can be undone.
//
// filesbbs.jnl (integers little-endian):
//
//   header, 48 bytes
//   | Offset | Size | Field                                                  |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 8    | magic "QAVOJNL" and 1Ah                                |
//   | 8      | 2    | version, 1                                             |
//   | 10     | 2    | zero                                                   |
//   | 12     | 16   | program that wrote it, zero-padded                     |
//   | 28     | 4    | length of filesbbs.dat when the update began           |
//   | 32     | 4    | length of filesbbs.ndx when the update began           |
//   | 36     | 4    | process id of the writer                               |
//   | 40     | 4    | zero                                                   |
//   | 44     | 4    | checksum of bytes 0-43                                 |
//
//   entries, back to back from offset 48, each
//   | Offset | Size | Field                                                  |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 1    | file: 0 filesbbs.dat, 1 filesbbs.ndx                   |
//   | 1      | 3    | zero                                                   |
//   | 4      | 4    | position of the saved bytes in that file               |
//   | 8      | 4    | their count n (1 or more)                              |
//   | 12     | n    | the bytes as they were before the update changed them  |
//   | 12 + n | 4    | checksum of bytes 0 .. 11 + n, seeded with the header's|
//
// Checksums are 32-bit FNV-1a. An entry is valid when its file is 0 or 1,
// its bytes lie below that file's start length and its checksum matches;
// the first entry that is not valid ends the journal (a torn last entry,
// or bytes of a journal that an earlier update left behind the end).
//
// Rules of the update:
// - Only bytes below a file's start length are saved: everything behind it
//   was written by the update itself, and a rollback cuts it off.
// - Each place is saved once (the saved ranges of each file are kept as a
//   set of intervals); a later write to it changes nothing that needs
//   saving again.
// - The journal is created when the update begins, its header forced to
//   the device and the directory committed: the start lengths are on the
//   device before any byte of the update. A journal that cannot be written
//   stops the run there, before anything has changed.
// - A write that changes bytes worth saving goes on only after their entry
//   is written to the journal (the write watch runs before the write). A
//   process that dies, however, leaves every entry behind it: the system
//   keeps what a dead process wrote.
// - Commit: the caller flushes filesbbs.ndx; the journal is forced to the
//   device, then both files; then the journal is removed and the directory
//   committed: from here no recovery rolls the update back.
// - Entries are not forced one by one: a sync before each overwrite would
//   cost one device round trip per place changed. After a power loss in
//   the middle of an update, the rollback is therefore complete unless the
//   system had already written a changed page of a database file to the
//   device while the journal page with its old bytes was still in memory.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "coding.h"
#include "dos.h"
#include "filedb.h"
#include "safe_update.h"

namespace {

constexpr char kMagic[8] = {'Q', 'A', 'V', 'O', 'J', 'N', 'L', '\x1A'};
constexpr uint16_t kVersion = 1;
constexpr int kHeaderSize = 48;
constexpr int kProgramAt = 12, kDatLengthAt = 28, kNdxLengthAt = 32, kPidAt = 36, kHeaderSumAt = 44;
constexpr int kEntryHead = 12, kEntryTail = 4;
constexpr int kFileAt = 0, kPositionAt = 4, kCountAt = 8;
constexpr int kFiles = 2;
constexpr const char *kFileNames[kFiles] = {"filesbbs.dat", "filesbbs.ndx"};

uint32_t checksum(uint32_t seed, const uint8_t *bytes, size_t count) {
  uint32_t h = 2166136261u ^ seed;
  for (size_t i = 0; i < count; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

// One watched file of the running update.
struct WatchedFile {
  int index;  // 0 filesbbs.dat, 1 filesbbs.ndx
  int fh;
  int32_t start_length;
  std::map<int32_t, int32_t> saved;  // saved ranges [first, end), disjoint, not touching
};

struct Update {
  bool running = false;
  char program[DB_PROGRAM_MAX + 1] = {};
  WatchedFile files[kFiles];
  int journal_fh = -1;  // open while an update runs
  int32_t journal_end = 0;
  uint32_t seed = 0;  // the header's checksum
};
Update update;

std::string journal_name() { return database_name("filesbbs.jnl"); }

// Creates the journal with its header, forced to the device with its
// directory entry; a journal that cannot be written stops the run, which
// has changed nothing yet.
void create_journal() {
  std::string name = journal_name();
  int fh = dos_create(name.c_str());
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  put_u16(header + sizeof kMagic, kVersion);
  std::memcpy(header + kProgramAt, update.program, std::strlen(update.program));
  put_i32(header + kDatLengthAt, update.files[0].start_length);
  put_i32(header + kNdxLengthAt, update.files[1].start_length);
  put_i32(header + kPidAt, dos_process_id());
  uint32_t sum = checksum(0, header, kHeaderSumAt);
  put_i32(header + kHeaderSumAt, static_cast<int32_t>(sum));
  int32_t put = fh == -1 ? -1 : dos_pwrite(fh, header, kHeaderSize, 0);
  if (put >= 0 && put != kHeaderSize) errno = ENOSPC;
  if (put != kHeaderSize || dos_commit(fh) != 0 || dos_commit_dir(name.c_str()) != 0)
    fatal_file_error("cannot write", name.c_str());
  update.journal_fh = fh;
  update.journal_end = kHeaderSize;
  update.seed = sum;
}

// Appends the entry of `count` bytes at `position` of the file, read from
// the file as they are now. The end moves only when the whole entry is
// written, so a torn entry is overwritten by the next one.
int append_entry(const WatchedFile &file, int32_t position, int32_t count) {
  std::vector<uint8_t> entry(kEntryHead + count + kEntryTail);
  entry[kFileAt] = static_cast<uint8_t>(file.index);
  put_i32(entry.data() + kPositionAt, position);
  put_i32(entry.data() + kCountAt, count);
  int32_t got =
      dos_pread(file.fh, entry.data() + kEntryHead, static_cast<uint32_t>(count), position);
  if (got != count) {
    if (got >= 0) errno = EIO;
    return -1;
  }
  uint32_t sum = checksum(update.seed, entry.data(), kEntryHead + count);
  put_i32(entry.data() + kEntryHead + count, static_cast<int32_t>(sum));
  int32_t size = static_cast<int32_t>(entry.size());
  int32_t put =
      dos_pwrite(update.journal_fh, entry.data(), static_cast<uint32_t>(size), update.journal_end);
  if (put != size) {
    if (put >= 0) errno = ENOSPC;
    return -1;
  }
  update.journal_end += size;
  return 0;
}

// Saves what the write [offset, offset + count) would change below the
// file's start length and has not been saved yet.
int save_old_bytes(WatchedFile *file, int32_t offset, uint32_t count) {
  int32_t end =
      static_cast<int32_t>(std::min<int64_t>(int64_t{offset} + count, file->start_length));
  auto &saved = file->saved;
  // The gaps between the saved ranges that meet [offset, end).
  std::vector<std::pair<int32_t, int32_t>> gaps;
  int32_t at = offset;
  auto it = saved.upper_bound(offset);
  if (it != saved.begin() && std::prev(it)->second > offset) --it;
  for (; at < end && it != saved.end() && it->first < end; ++it) {
    if (it->first > at) gaps.emplace_back(at, it->first);
    at = std::max(at, it->second);
  }
  if (at < end) gaps.emplace_back(at, end);
  if (gaps.empty()) return 0;

  for (const auto &[first, last] : gaps)
    if (append_entry(*file, first, last - first) != 0) return -1;
  // Merge [offset, end) into the set: it is now saved throughout.
  int32_t lo = offset, hi = end;
  it = saved.lower_bound(lo);
  if (it != saved.begin() && std::prev(it)->second >= lo) --it;
  while (it != saved.end() && it->first <= hi) {
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->second);
    it = saved.erase(it);
  }
  saved.emplace(lo, hi);
  return 0;
}

// The write watch of both files: the journal first, then the write.
int journal_watch(int, int32_t offset, uint32_t count, void *context) {
  WatchedFile *file = static_cast<WatchedFile *>(context);
  if (offset >= file->start_length || count == 0) return 0;
  return save_old_bytes(file, offset, count);
}

int32_t file_end(int fh) {
  int32_t end = dos_seek(fh, 0, DOS_SEEK_END);
  if (end == -1) fatal_errno("seek end failed");
  return end;
}

// ---- Rollback -----------------------------------------------------------------

[[noreturn]] void fatal_rollback(const std::string &name) {
  fatal_file_error("cannot roll back", name.c_str());
}

// The journal's bytes; fatal when it cannot be read.
std::vector<uint8_t> read_journal(const std::string &name) {
  int fh = dos_open(name.c_str(), DOS_READ);
  if (fh == -1) fatal_rollback(name);
  int32_t size = dos_seek(fh, 0, DOS_SEEK_END);
  if (size == -1) fatal_rollback(name);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const int32_t got = dos_pread(fh, bytes.data(), static_cast<uint32_t>(size), 0);
  if (got != size) {
    if (got >= 0) errno = EIO;  // cut short, not a system failure
    fatal_rollback(name);
  }
  dos_close(fh);
  return bytes;
}

bool header_valid(const std::vector<uint8_t> &j) {
  return j.size() >= static_cast<size_t>(kHeaderSize) &&
         std::memcmp(j.data(), kMagic, sizeof kMagic) == 0 &&
         get_u16(j.data() + sizeof kMagic) == kVersion &&
         static_cast<uint32_t>(get_i32(j.data() + kHeaderSumAt)) ==
             checksum(0, j.data(), kHeaderSumAt);
}

void remove_journal(const std::string &name) {
  if (dos_delete(name.c_str()) != 0 || dos_commit_dir(name.c_str()) != 0) fatal_rollback(name);
}

}  // namespace

void begin_update(const char *program) {
  FILEDB_ASSERT(!update.running);
  FILEDB_ASSERT(filesbbs_fh != 0 && filesbbs_ndx != nullptr);
  std::snprintf(update.program, sizeof update.program, "%s", program);
  const int handles[kFiles] = {filesbbs_fh, cbhandle(filesbbs_ndx)};
  for (int i = 0; i < kFiles; ++i) {
    WatchedFile &file = update.files[i];
    file.index = i;
    file.fh = handles[i];
    file.start_length = file_end(handles[i]);
    file.saved.clear();
    dos_watch_writes(file.fh, journal_watch, &file);
  }
  create_journal();
  update.running = true;
}

bool update_running() { return update.running; }

void commit_update() {
  FILEDB_ASSERT(update.running);
  for (WatchedFile &file : update.files) dos_watch_writes(file.fh, nullptr, nullptr);
  update.running = false;
  if (dos_commit(update.journal_fh) != 0) fatal_file_error("cannot flush", journal_name().c_str());
  for (const WatchedFile &file : update.files) {
    if (dos_commit(file.fh) != 0)
      fatal_file_error("cannot flush", database_name(kFileNames[file.index]).c_str());
  }
  // Once the journal's removal is on the device no recovery can undo the
  // update. A journal that cannot be removed is emptied instead: an empty
  // journal rolls nothing back.
  std::string name = journal_name();
  dos_close(update.journal_fh);
  update.journal_fh = -1;
  if (dos_delete(name.c_str()) != 0) {
    int fh = dos_open(name.c_str(), DOS_READWRITE);
    if (fh == -1 || dos_truncate(fh, 0) != 0 || dos_commit(fh) != 0)
      fatal_file_error("cannot delete", name.c_str());
    dos_close(fh);
  }
  if (dos_commit_dir(name.c_str()) != 0) fatal_file_error("cannot flush", name.c_str());
}

int roll_back_update() {
  std::string name = journal_name();
  if (!dos_exists(name.c_str())) return 0;
  std::vector<uint8_t> j = read_journal(name);
  if (!header_valid(j)) {
    remove_journal(name);  // left before anything changed
    return 0;
  }
  char program[DB_PROGRAM_MAX + 1] = {};
  std::memcpy(program, j.data() + kProgramAt, DB_PROGRAM_MAX);
  const int32_t start[kFiles] = {get_i32(j.data() + kDatLengthAt),
                                 get_i32(j.data() + kNdxLengthAt)};
  const uint32_t seed = static_cast<uint32_t>(get_i32(j.data() + kHeaderSumAt));

  int fhs[kFiles];
  for (int i = 0; i < kFiles; ++i) {
    fhs[i] = dos_open(database_name(kFileNames[i]).c_str(), DOS_READWRITE);
    if (fhs[i] == -1 && errno != ENOENT) fatal_rollback(database_name(kFileNames[i]));
  }
  size_t at = kHeaderSize;
  while (j.size() - at >= static_cast<size_t>(kEntryHead + kEntryTail)) {
    const uint8_t *e = j.data() + at;
    int file = e[kFileAt];
    int32_t position = get_i32(e + kPositionAt);
    int32_t count = get_i32(e + kCountAt);
    if (file >= kFiles || count < 1 || position < 0 || position > start[file] - count ||
        static_cast<size_t>(count) > j.size() - at - kEntryHead - kEntryTail ||
        static_cast<uint32_t>(get_i32(e + kEntryHead + count)) !=
            checksum(seed, e, kEntryHead + count))
      break;
    if (fhs[file] != -1) {
      const int32_t put =
          dos_pwrite(fhs[file], e + kEntryHead, static_cast<uint32_t>(count), position);
      if (put != count) {
        if (put >= 0) errno = ENOSPC;  // stored fewer bytes without an error
        fatal_rollback(database_name(kFileNames[file]));
      }
    }
    at += kEntryHead + count + kEntryTail;
  }
  for (int i = 0; i < kFiles; ++i) {
    if (fhs[i] == -1) continue;
    int32_t end = dos_seek(fhs[i], 0, DOS_SEEK_END);
    if (end == -1 || (end > start[i] && dos_truncate(fhs[i], start[i]) != 0) ||
        dos_commit(fhs[i]) != 0)
      fatal_rollback(database_name(kFileNames[i]));
    dos_close(fhs[i]);
  }
  remove_journal(name);
  std::printf("rolled back an interrupted run of %s\n", program);
  return 1;
}
