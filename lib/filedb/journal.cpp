// The journal of an in-place update (NIDREL's catalogue step, GORVA's run):
// the old bytes of every place the update changes in filesbbs.dat and
// filesbbs.ndx, on the device before any change of those places is, so
// that a run that dies half-way, or a machine that loses its power, can be
// undone. The layout of filesbbs.jnl is in journal_format.h; the rollback
// is in rollback.cpp.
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
//   stops the run there, before anything has changed. The writer holds an
//   exclusive lock on the journal until it is gone, so that no other run
//   takes a journal for a dead run's while its writer lives.
// - Journal before write, durably: a write below a file's start length
//   first gets its entry written to the journal (the write watch runs
//   before the write), and is then held in memory by the DOS layer (every
//   read of the handle sees it) instead of reaching the file. Held writes
//   go out only after one sync of the journal has made every entry written
//   so far durable: at the commit, or when more than the hold limit is
//   held. Writes behind the start lengths go straight to the files. So
//   however the run ends, and whatever part of its unsynced writes a power
//   loss keeps, a changed place of either file has its old bytes on the
//   device, and a run costs two syncs of the journal (its header and the
//   commit) and one more for every time the hold limit is reached.
// - Commit: the caller flushes filesbbs.ndx; the journal is forced, the
//   held writes go out, then both files are forced to the device; then the
//   journal is removed (while still locked) and the directory committed:
//   from here no recovery rolls the update back.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "coding.h"
#include "dos.h"
#include "filedb.h"
#include "journal_format.h"
#include "safe_update.h"

namespace {

// The held bytes beyond which the journal is forced and they go out.
constexpr int64_t kDefaultHoldLimit = int64_t{8} << 20;
int64_t hold_limit = kDefaultHoldLimit;

// One watched file of the running update.
struct WatchedFile {
  int index;  // 0 filesbbs.dat, 1 filesbbs.ndx
  int fh;
  int64_t start_length;
  std::map<int64_t, int64_t> saved;  // saved ranges [first, end), disjoint, not touching
};

struct Update {
  bool running = false;
  char program[DB_PROGRAM_MAX + 1] = {};
  WatchedFile files[kJournalFiles];
  int journal_fh = -1;  // open (and locked) while an update runs
  int64_t journal_end = 0;
  uint32_t seed = 0;      // the header's checksum
  bool unsynced = false;  // entries written since the journal was last forced
};
Update update;

std::string journal_name() { return database_name("filesbbs.jnl"); }

// Puts the checksums of the sectors of both spans of the file into the
// header.
void put_fingerprint(const WatchedFile &file, uint8_t *header) {
  std::vector<uint8_t> span;
  for (int s = 0; s < 2; ++s) {
    if (!read_fingerprint_span(file.fh, file.start_length, s, &span))
      fatal_file_error("cannot read", database_name(kJournalFileNames[file.index]).c_str());
    for (size_t at = 0, k = 0; at < span.size(); at += kFingerprintSector, ++k) {
      const size_t n = std::min<size_t>(kFingerprintSector, span.size() - at);
      put_i32(header + fingerprint_at(file.index, s, static_cast<int>(k)),
              static_cast<int32_t>(journal_checksum(0, span.data() + at, n)));
    }
  }
}

// Creates the journal and locks it before anything goes in, on the file
// that the name still leads to once the lock is had: a rollback that ran
// beside this run (the board's lock defeated) may have found the new file
// empty, taken it for one left before anything changed and removed it, so
// it is created again then; one that holds it is waited for as the board's
// lock is. A lock that the file system cannot take leaves only the board's
// lock to keep other runs out; the update goes on. The handle, or -1.
int create_locked(const std::string &name) {
  const int32_t wait_ms =
      static_cast<int32_t>(std::min<int64_t>(int64_t{lock_wait_seconds()} * 1000, INT32_MAX));
  for (;;) {
    const int fh = dos_create(name.c_str());
    if (fh == -1) return -1;
    if (dos_lock(fh, DOS_LOCK_EXCLUSIVE) != 0 && errno == EWOULDBLOCK &&
        dos_lock_wait(fh, DOS_LOCK_EXCLUSIVE, wait_ms) != 0 && errno == EWOULDBLOCK) {
      dos_close(fh);
      errno = EWOULDBLOCK;
      return -1;
    }
    errno = 0;
    DosNamedFile named;
    if (dos_name_open_file(fh, name.c_str(), &named)) return fh;
    const int err = errno;
    dos_close(fh);
    if (err != 0 && err != ENOENT) {
      errno = err;
      return -1;
    }
  }
}

// Creates the journal with its header, forced to the device with its
// directory entry; a journal that cannot be written stops the run, which
// has changed nothing yet.
void create_journal() {
  std::string name = journal_name();
  uint8_t header[kJournalHeaderSize] = {};
  std::memcpy(header, kJournalMagic, sizeof kJournalMagic);
  put_u16(header + kJhVersionAt, kJournalVersion);
  std::memcpy(header + kJhProgramAt, update.program, std::strlen(update.program));
  put_i32(header + kJhPidAt, dos_process_id());
  for (const WatchedFile &file : update.files) {
    put_i64(header + kJhLengthAt + 8 * file.index, file.start_length);
    put_fingerprint(file, header);
  }
  uint32_t sum = journal_checksum(0, header, kJhSumAt);
  put_i32(header + kJhSumAt, static_cast<int32_t>(sum));
  const int fh = create_locked(name);
  int32_t put = fh == -1 ? -1 : dos_pwrite(fh, header, kJournalHeaderSize, 0);
  if (put >= 0 && put != kJournalHeaderSize) errno = ENOSPC;
  if (put != kJournalHeaderSize || dos_commit(fh) != 0 || dos_commit_dir(name.c_str()) != 0)
    fatal_file_error("cannot write", name.c_str());
  update.journal_fh = fh;
  update.journal_end = kJournalHeaderSize;
  update.seed = sum;
  update.unsynced = false;
}

// Appends the entry of `count` bytes at `position` of the file, read from
// the file as they are now. The end moves only when the whole entry is
// written, so a torn entry is overwritten by the next one.
int append_entry(const WatchedFile &file, int64_t position, int64_t count) {
  std::vector<uint8_t> entry(kEntryHeadSize + count + kEntryTailSize);
  uint8_t *e = entry.data();
  std::memcpy(e, kEntryMark, sizeof kEntryMark);
  e[kJeFileAt] = static_cast<uint8_t>(file.index);
  put_i64(e + kJePositionAt, position);
  put_i32(e + kJeCountAt, static_cast<int32_t>(count));
  put_i32(e + kJeHeadSumAt, static_cast<int32_t>(journal_checksum(update.seed, e, kJeHeadSumAt)));
  int32_t got = dos_pread64(file.fh, e + kEntryHeadSize, static_cast<uint32_t>(count), position);
  if (got != count) {
    if (got >= 0) errno = EIO;
    return -1;
  }
  uint32_t sum = journal_checksum(update.seed, e, kEntryHeadSize + count);
  put_i32(e + kEntryHeadSize + count, static_cast<int32_t>(sum));
  int32_t size = static_cast<int32_t>(entry.size());
  int32_t put = dos_pwrite64(update.journal_fh, e, static_cast<uint32_t>(size), update.journal_end);
  if (put != size) {
    if (put >= 0) errno = ENOSPC;
    return -1;
  }
  update.journal_end += size;
  update.unsynced = true;
  return 0;
}

// Saves what the write [offset, offset + count) would change and has not
// been saved yet; the caller keeps the write below the start length.
int save_old_bytes(WatchedFile *file, int64_t offset, int64_t count) {
  const int64_t end = offset + count;
  auto &saved = file->saved;
  // The gaps between the saved ranges that meet [offset, end).
  std::vector<std::pair<int64_t, int64_t>> gaps;
  int64_t at = offset;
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
  int64_t lo = offset, hi = end;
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

// Forces the journal when entries were written since it last was.
int force_journal() {
  if (!update.unsynced) return 0;
  if (dos_commit(update.journal_fh) != 0) return -1;
  update.unsynced = false;
  return 0;
}

// Once the journal holds every entry durably, the held writes may go.
int write_held() {
  if (force_journal() != 0) return -1;
  for (const WatchedFile &file : update.files)
    if (dos_write_held(file.fh) != 0) return -1;
  return 0;
}

// The write watch of both files: the entry first, then the write is held
// (what lies below the start length) or goes on to the file (the rest).
int32_t journal_watch(int, int64_t offset, uint32_t count, void *context) {
  WatchedFile *file = static_cast<WatchedFile *>(context);
  if (offset >= file->start_length || count == 0) return 0;
  const int64_t held = std::min<int64_t>(count, file->start_length - offset);
  if (save_old_bytes(file, offset, held) != 0) return -1;
  int64_t holding = held;
  for (const WatchedFile &f : update.files) holding += dos_held_bytes(f.fh);
  if (holding > hold_limit && write_held() != 0) return -1;
  return static_cast<int32_t>(held);
}

int64_t file_end(int fh) {
  int64_t end = dos_seek64(fh, 0, DOS_SEEK_END);
  if (end == -1) fatal_errno("seek end failed");
  return end;
}

}  // namespace

bool read_fingerprint_span(int fh, int64_t length, int span, std::vector<uint8_t> *out) {
  const FingerprintSpans spans = fingerprint_spans(length);
  out->assign(static_cast<size_t>(spans.count[span]), 0);
  const int32_t got =
      dos_pread64(fh, out->data(), static_cast<uint32_t>(spans.count[span]), spans.at[span]);
  if (got != spans.count[span]) {
    if (got >= 0) errno = EIO;
    return false;
  }
  return true;
}

void set_journal_hold_limit(int64_t bytes) { hold_limit = bytes < 0 ? kDefaultHoldLimit : bytes; }

void begin_update(const char *program) {
  FILEDB_ASSERT(!update.running);
  FILEDB_ASSERT(filesbbs_fh != 0 && filesbbs_ndx != nullptr);
  std::snprintf(update.program, sizeof update.program, "%s", program);
  const int handles[kJournalFiles] = {filesbbs_fh, cbhandle(filesbbs_ndx)};
  for (int i = 0; i < kJournalFiles; ++i) {
    WatchedFile &file = update.files[i];
    file.index = i;
    file.fh = handles[i];
    file.start_length = file_end(handles[i]);
    file.saved.clear();
  }
  create_journal();
  for (WatchedFile &file : update.files) dos_watch_writes(file.fh, journal_watch, &file);
  update.running = true;
}

bool update_running() { return update.running; }

void commit_update() {
  FILEDB_ASSERT(update.running);
  for (WatchedFile &file : update.files) dos_watch_writes(file.fh, nullptr, nullptr);
  update.running = false;
  std::string name = journal_name();
  if (force_journal() != 0) fatal_file_error("cannot flush", name.c_str());
  for (const WatchedFile &file : update.files) {
    const std::string file_name = database_name(kJournalFileNames[file.index]);
    if (dos_write_held(file.fh) != 0) fatal_file_error("cannot write", file_name.c_str());
    if (dos_commit(file.fh) != 0) fatal_file_error("cannot flush", file_name.c_str());
  }
  // Once the journal's removal is on the device no recovery can undo the
  // update. It is removed while its lock is still held, so no other run
  // can take it for a dead run's in between. A journal that cannot be
  // removed is emptied instead: an empty journal rolls nothing back.
  if (dos_delete(name.c_str()) != 0 &&
      (dos_truncate(update.journal_fh, 0) != 0 || dos_commit(update.journal_fh) != 0))
    fatal_file_error("cannot delete", name.c_str());
  dos_close(update.journal_fh);
  update.journal_fh = -1;
  if (dos_commit_dir(name.c_str()) != 0) fatal_file_error("cannot flush", name.c_str());
}
