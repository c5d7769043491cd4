// The rollback of an in-place update that did not commit (the layout of
// filesbbs.jnl is in journal_format.h, the rules of the update that wrote
// it in journal.cpp).
//
// Invariants the rollback keeps:
// - A journal is applied only to the files it was written for: both files
//   there, neither shorter than its start length, and their bytes, with
//   the saved ones laid over them, those of the header's fingerprints.
//   Any other journal is set aside as filesbbs.jnx and nothing is changed.
// - A journal whose writer still holds its lock is never touched.
// - Every whole entry is applied, wherever it lies: an entry with damaged
//   bytes is passed over by its head's count, damage in a head by looking
//   for the next valid head. Applying saved bytes again is harmless, so a
//   rollback that is itself interrupted is simply done again.
// - The journal goes (while still locked) only after both files are back
//   to their start lengths with the saved bytes, on the storage device.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coding.h"
#include "dos.h"
#include "filedb.h"
#include "journal_format.h"
#include "run_log.h"
#include "safe_update.h"

namespace {

// The header of the journal before this version: 48 bytes, its checksum
// at 44 over the bytes before it.
constexpr uint16_t kOldJournalVersion = 1;
constexpr int kOldHeaderSize = 48, kOldHeaderSumAt = 44;

struct SavedPlace {
  int file;
  int64_t position;
  int32_t count;
  const uint8_t *bytes;  // in the journal's bytes
};

struct Journal {
  std::vector<uint8_t> bytes;
  char program[DB_PROGRAM_MAX + 1] = {};
  int64_t start[kJournalFiles] = {};
  uint32_t seed = 0;
  std::vector<SavedPlace> places;
  std::vector<SavedPlace> damaged_places;  // of entries whose head is whole
  int damaged = 0;  // damaged entries (or stretches) with whole entries behind them
};

[[noreturn]] void fatal_rollback(const std::string &name) {
  fatal_file_error("cannot roll back", name.c_str());
}

std::string file_name(int file) { return database_name(kJournalFileNames[file]); }

// The journal's bytes; fatal when they cannot be read.
std::vector<uint8_t> read_all(int fh, const std::string &name) {
  const int64_t size = dos_seek64(fh, 0, DOS_SEEK_END);
  if (size == -1) fatal_rollback(name);
  if (size > INT32_MAX) {
    errno = EFBIG;
    fatal_rollback(name);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const int32_t got = dos_pread(fh, bytes.data(), static_cast<uint32_t>(size), 0);
  if (got != size) {
    if (got >= 0) errno = EIO;  // cut short, not a system failure
    fatal_rollback(name);
  }
  return bytes;
}

bool header_sum_holds(const std::vector<uint8_t> &j, int size, int sum_at) {
  return j.size() >= static_cast<size_t>(size) &&
         static_cast<uint32_t>(get_i32(j.data() + sum_at)) == journal_checksum(0, j.data(), sum_at);
}

enum class Header { incomplete, other_version, current };

Header read_header(Journal *j) {
  const std::vector<uint8_t> &b = j->bytes;
  if (b.size() < sizeof kJournalMagic || std::memcmp(b.data(), kJournalMagic, sizeof kJournalMagic) != 0)
    return Header::incomplete;
  const uint16_t version = b.size() >= 10 ? get_u16(b.data() + kJhVersionAt) : 0;
  if (version == kOldJournalVersion && header_sum_holds(b, kOldHeaderSize, kOldHeaderSumAt)) {
    std::memcpy(j->program, b.data() + kJhProgramAt, DB_PROGRAM_MAX);
    return Header::other_version;
  }
  if (version != kJournalVersion || !header_sum_holds(b, kJournalHeaderSize, kJhSumAt))
    return Header::incomplete;
  std::memcpy(j->program, b.data() + kJhProgramAt, DB_PROGRAM_MAX);
  for (int i = 0; i < kJournalFiles; ++i) j->start[i] = get_i64(b.data() + kJhLengthAt + 8 * i);
  j->seed = static_cast<uint32_t>(get_i32(b.data() + kJhSumAt));
  return Header::current;
}

// The saved place whose valid head starts at `at`, or false.
bool valid_head(const Journal &j, size_t at, SavedPlace *place) {
  const std::vector<uint8_t> &b = j.bytes;
  if (b.size() - at < static_cast<size_t>(kEntryHeadSize + kEntryTailSize)) return false;
  const uint8_t *e = b.data() + at;
  if (std::memcmp(e, kEntryMark, sizeof kEntryMark) != 0 ||
      static_cast<uint32_t>(get_i32(e + kJeHeadSumAt)) != journal_checksum(j.seed, e, kJeHeadSumAt))
    return false;
  place->file = e[kJeFileAt];
  place->position = get_i64(e + kJePositionAt);
  place->count = get_i32(e + kJeCountAt);
  place->bytes = e + kEntryHeadSize;
  return place->file < kJournalFiles && place->count >= 1 && place->position >= 0 &&
         place->count <= j.start[place->file] &&
         place->position <= j.start[place->file] - place->count &&
         static_cast<size_t>(place->count) <= b.size() - at - kEntryHeadSize - kEntryTailSize;
}

// Collects every whole entry. Damage that no whole entry follows is the
// torn last write of a run that died, not counted as damage.
void read_entries(Journal *j) {
  const std::vector<uint8_t> &b = j->bytes;
  int pending = 0;
  bool in_damage = false;
  for (size_t at = kJournalHeaderSize; at < b.size();) {
    SavedPlace place;
    if (!valid_head(*j, at, &place)) {
      if (!in_damage) ++pending;
      in_damage = true;
      ++at;
      continue;
    }
    in_damage = false;
    const size_t end = at + kEntryHeadSize + place.count;
    if (static_cast<uint32_t>(get_i32(b.data() + end)) ==
        journal_checksum(j->seed, b.data() + at, end - at)) {
      j->places.push_back(place);
      j->damaged += pending;
      pending = 0;
    } else {
      ++pending;
      j->damaged_places.push_back(place);
    }
    at = end + kEntryTailSize;
  }
}

// Why the open file `file` (fh, -1 when missing) is not the one the
// journal was written for; nullptr when it is.
const char *not_the_file(const Journal &j, int file, int fh) {
  static std::string why;
  const std::string name = kJournalFileNames[file];
  // Only a journal made by hand has a valid header that says so.
  if (j.start[file] < 0) return (why = "it names a negative length of " + name).c_str();
  if (fh == -1) return (why = name + " is missing").c_str();
  const int64_t length = dos_seek64(fh, 0, DOS_SEEK_END);
  if (length == -1) fatal_rollback(file_name(file));
  if (length < j.start[file]) return (why = name + " is shorter than when that run began").c_str();
  const FingerprintSpans spans = fingerprint_spans(j.start[file]);
  std::vector<uint8_t> span;
  for (int s = 0; s < 2; ++s) {
    if (!read_fingerprint_span(fh, j.start[file], s, &span)) fatal_rollback(file_name(file));
    const int64_t first = spans.at[s], end = first + spans.count[s];
    for (const SavedPlace &p : j.places) {
      const int64_t lo = std::max(p.position, first), hi = std::min(p.position + p.count, end);
      if (p.file == file && lo < hi)
        std::memcpy(span.data() + (lo - first), p.bytes + (lo - p.position),
                    static_cast<size_t>(hi - lo));
    }
    for (int64_t at = first, k = 0; at < end; at += kFingerprintSector, ++k) {
      const int64_t n = std::min<int64_t>(kFingerprintSector, end - at);
      bool damaged = false;
      for (const SavedPlace &p : j.damaged_places)
        damaged |= p.file == file && p.position < at + n && at < p.position + p.count;
      const uint32_t want = static_cast<uint32_t>(
          get_i32(j.bytes.data() + fingerprint_at(file, s, static_cast<int>(k))));
      if (!damaged &&
          journal_checksum(0, span.data() + (at - first), static_cast<size_t>(n)) != want)
        return (why = name + " does not hold the bytes that run began with").c_str();
    }
  }
  return nullptr;
}

// Renames the journal filesbbs.jnx, in place of an older one, and says so.
void set_aside(const Journal &j, const std::string &name, const char *why) {
  const std::string kept = database_name("filesbbs.jnx");
  if (dos_exists(kept.c_str()) && dos_delete(kept.c_str()) != 0) fatal_rollback(kept);
  if (dos_rename(name.c_str(), kept.c_str()) != 0 || dos_commit_dir(kept.c_str()) != 0)
    fatal_rollback(name);
  const char *program = j.program[0] != '\0' ? j.program : "an unknown program";
  std::printf("the journal of an interrupted run of %s was not written for these files (%s): set "
              "aside as `%s'\n",
              program, why, kept.c_str());
  log_event("journal-set-aside", {{"program", program}, {"why", why}});
}

// "cut from 9184 to 8800 bytes" or "left at 8800 bytes".
std::string length_change(int64_t before, int64_t after) {
  char text[80];
  if (before > after)
    std::snprintf(text, sizeof text, "cut from %lld to %lld bytes", static_cast<long long>(before),
                  static_cast<long long>(after));
  else
    std::snprintf(text, sizeof text, "left at %lld bytes", static_cast<long long>(after));
  return text;
}

// Stops the run: the journal's writer still holds it.
[[noreturn]] void still_writing(int jfh, const std::string &name) {
  Journal j;
  j.bytes = read_all(jfh, name);
  read_header(&j);
  const int pid = j.bytes.size() >= static_cast<size_t>(kJhPidAt + 4)
                      ? get_i32(j.bytes.data() + kJhPidAt) : 0;
  fatal("%s (pid %d) is still writing `%s'\n", j.program[0] != '\0' ? j.program : "another run",
        pid, name.c_str());
}

// The journal, open and locked by this run, or -1 when there is none. The
// lock comes before any byte is read, and is had on the file that the name
// still leads to: a writer that commits meanwhile removes the journal it
// held, and bytes read before the lock could be those of an update that
// is already whole.
int open_locked(const std::string &name) {
  for (;;) {
    if (!dos_exists(name.c_str())) return -1;
    const int jfh = dos_open(name.c_str(), DOS_READWRITE);
    if (jfh == -1 && errno == ENOENT) continue;
    if (jfh == -1) fatal_rollback(name);
    if (dos_lock(jfh, DOS_LOCK_EXCLUSIVE) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
      still_writing(jfh, name);
    errno = 0;
    DosNamedFile named;
    if (dos_name_open_file(jfh, name.c_str(), &named)) return jfh;
    if (errno != 0 && errno != ENOENT) fatal_rollback(name);
    dos_close(jfh);
  }
}

}  // namespace

bool update_left_uncommitted() {
  const std::string name = database_name("filesbbs.jnl");
  if (!dos_exists(name.c_str())) return false;
  const int fh = dos_open(name.c_str(), DOS_READ);
  if (fh == -1) fatal_rollback(name);
  Journal j;
  j.bytes = read_all(fh, name);
  dos_close(fh);
  return read_header(&j) != Header::incomplete;
}

int roll_back_update() {
  const std::string name = database_name("filesbbs.jnl");
  const int jfh = open_locked(name);
  if (jfh == -1) return 0;
  Journal j;
  j.bytes = read_all(jfh, name);
  const Header header = read_header(&j);
  if (header == Header::incomplete) {
    // Left before anything changed.
    if (dos_delete(name.c_str()) != 0 || dos_commit_dir(name.c_str()) != 0) fatal_rollback(name);
    dos_close(jfh);
    return 0;
  }
  if (header == Header::other_version) {
    set_aside(j, name, "it is of another version");
    dos_close(jfh);
    return 0;
  }
  read_entries(&j);

  int fhs[kJournalFiles];
  const char *why = nullptr;
  for (int i = 0; i < kJournalFiles; ++i) {
    fhs[i] = dos_open(file_name(i).c_str(), DOS_READWRITE);
    if (fhs[i] == -1 && errno != ENOENT) fatal_rollback(file_name(i));
    if (why == nullptr) why = not_the_file(j, i, fhs[i]);
  }
  if (why != nullptr) {
    for (int fh : fhs)
      if (fh != -1) dos_close(fh);
    set_aside(j, name, why);
    dos_close(jfh);
    return 0;
  }

  for (const SavedPlace &p : j.places) {
    const int32_t put = dos_pwrite64(fhs[p.file], p.bytes, static_cast<uint32_t>(p.count), p.position);
    if (put != p.count) {
      if (put >= 0) errno = ENOSPC;  // stored fewer bytes without an error
      fatal_rollback(file_name(p.file));
    }
  }
  std::string lengths[kJournalFiles];
  for (int i = 0; i < kJournalFiles; ++i) {
    const int64_t end = dos_seek64(fhs[i], 0, DOS_SEEK_END);
    if (end == -1 || (end > j.start[i] && dos_truncate64(fhs[i], j.start[i]) != 0) ||
        dos_commit(fhs[i]) != 0)
      fatal_rollback(file_name(i));
    dos_close(fhs[i]);
    lengths[i] = length_change(end, j.start[i]);
  }
  if (dos_delete(name.c_str()) != 0 || dos_commit_dir(name.c_str()) != 0) fatal_rollback(name);
  dos_close(jfh);
  std::printf("rolled back an interrupted run of %s\n", j.program);
  std::printf("put back %zu saved place%s; filesbbs.dat %s, filesbbs.ndx %s\n", j.places.size(),
              j.places.size() == 1 ? "" : "s", lengths[0].c_str(), lengths[1].c_str());
  if (j.damaged > 0)
    std::printf("passed over %d damaged %s of the journal\n", j.damaged,
                j.damaged == 1 ? "entry" : "entries");
  return 1;
}
