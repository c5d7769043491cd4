// The journal of in-place updates: what it saves, that no change reaches a
// file before its entry is on the device, its rollback after a run that
// died (a forked child that ends without clean-up), torn and damaged
// entries, journals that belong to other files or to a live run, files
// past 2 GiB, a journal that cannot be written, and the commit's order.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boardgen.h"
#include "coding.h"
#include "dos.h"
#include "dos_env.h"
#include "filedb.h"
#include "lru.h"
#include "safe_update.h"
#include "test_util.h"
#include "testsupport.h"

namespace {

using boardgen::make_record;
using boardgen::read_file;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(system_path, sizeof system_path, "%s/", board.path.c_str());
    std::vector<boardgen::Record> records;
    for (int area = 1; area <= 3; ++area) {
      records.push_back(make_record(static_cast<uint16_t>(area), "", AF_COMMENT, "Area"));
      for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%d%03d.ZIP", area, i);
        records.push_back(make_record(static_cast<uint16_t>(area), name, AF_FILE, "A file"));
      }
    }
    ASSERT_TRUE(boardgen::write_database(board.path, records, &positions));
    dat_before = read_file(board.file("filesbbs.dat"));
    ndx_before = read_file(board.file("filesbbs.ndx"));
  }
  void TearDown() override { release_area_table(); }

  // Opens the two data files (the B-tree library set up), as a tool does.
  void open_files() {
    ASSERT_EQ(cbinit(0, 0), 1);
    filesbbs_fh = dos_open(board.file("filesbbs.dat").c_str(), DOS_READWRITE);
    filesbbs_ndx = cbopen(board.file("filesbbs.ndx").c_str(), nullptr);
    ASSERT_GT(filesbbs_fh, 0);
    ASSERT_NE(filesbbs_ndx, nullptr);
  }
  void close_files() {
    hclose(filesbbs_fh);
    filesbbs_fh = 0;
    cbclose(filesbbs_ndx);
    filesbbs_ndx = nullptr;
    cbexit();
  }
  // An update of every kind of change: records added to each area (new
  // blocks, splits, links of existing records), a record's flags patched in
  // place, the index written back.
  static void change_everything(const std::vector<int32_t> &positions) {
    Afile afile{};
    FileEntry entry{filesbbs_fh, &afile, nullptr, nullptr, nullptr};
    for (int i = 0; i < 60; ++i) {
      afile = Afile{};
      afile.area = static_cast<uint16_t>(1 + i % 3);
      std::snprintf(afile.name, sizeof afile.name, "N%04d.ZIP", i);
      afile.flags = AF_FILE;
      add_record(&entry);
    }
    uint8_t bytes[AFILE_SIZE];
    seek_exact(filesbbs_fh, positions[5], "seek");
    hread(filesbbs_fh, bytes, AFILE_SIZE);
    bytes[AF_FLAGS] |= AF_DELETED;
    seek_exact(filesbbs_fh, positions[5], "seek");
    hwrite(filesbbs_fh, bytes, AFILE_SIZE);
    cbflush(filesbbs_ndx);
  }
  // Runs `body` in a child that ends without any clean-up (a process that
  // dies), with `env` (if any) installed. Returns its exit status.
  int in_dying_child(const std::function<void()> &body, DosEnv *env = nullptr) {
    return testsupport::status_in_child([&] {
      if (env != nullptr) dos_set_env(env);
      body();
    });
  }
  void run_update_and_die(DosEnv *env = nullptr) {
    const std::vector<int32_t> pos = positions;
    ASSERT_EQ(in_dying_child(
                  [&] {
                    open_files();
                    begin_update("GORVA");
                    change_everything(pos);
                  },
                  env),
              0);
  }
  int roll_back(std::string *out) {
    testing::internal::CaptureStdout();
    const int result = roll_back_update();
    *out = testing::internal::GetCapturedStdout();
    return result;
  }
  void expect_as_before() {
    EXPECT_TRUE(read_file(board.file("filesbbs.dat")) == dat_before);
    EXPECT_TRUE(read_file(board.file("filesbbs.ndx")) == ndx_before);
    EXPECT_FALSE(std::filesystem::exists(board.file("filesbbs.jnl")));
  }

  struct Entry {
    int file;
    int64_t position;
    int32_t count;
    size_t at;  // where the entry lies in the journal
  };
  // The entries of the journal as stored (the checksums are the rollback's
  // business): a 320-byte header, then entries of a 24-byte head, the
  // bytes and a 4-byte checksum.
  static constexpr size_t kHeader = 320;
  std::vector<Entry> journal_entries() {
    const std::string j = read_file(board.file("filesbbs.jnl"));
    std::vector<Entry> entries;
    for (size_t at = kHeader; at + 28 <= j.size();) {
      const uint8_t *e = reinterpret_cast<const uint8_t *>(j.data() + at);
      Entry entry{e[4], get_i64(e + 8), get_i32(e + 16), at};
      entries.push_back(entry);
      at += 28 + static_cast<size_t>(entry.count);
    }
    return entries;
  }
  // The first place of `file` from `from` on that no entry saved (the
  // fingerprint covers the start and end of each file; saved places stand
  // in for what a run changed).
  size_t unsaved(int file, size_t from) {
    const std::vector<Entry> entries = journal_entries();
    for (size_t at = from;; ++at) {
      bool saved = false;
      for (const Entry &e : entries)
        saved |= e.file == file && static_cast<int64_t>(at) >= e.position &&
                 static_cast<int64_t>(at) < e.position + e.count;
      if (!saved) return at;
    }
  }
  // What the rollback says after the first line: the places and lengths.
  std::string rolled_back(const std::string &program, size_t places, const std::string &dat,
                          const std::string &ndx) {
    return "rolled back an interrupted run of " + program + "\nput back " +
           std::to_string(places) + " saved place" + (places == 1 ? "" : "s") +
           "; filesbbs.dat " + dat + ", filesbbs.ndx " + ndx + "\n";
  }
  static std::string cut(size_t from, size_t to) {
    return "cut from " + std::to_string(from) + " to " + std::to_string(to) + " bytes";
  }

  boardgen::TempBoard board;
  std::vector<int32_t> positions;
  std::string dat_before, ndx_before;
};

// With the held writes gone with the run (it never committed), and with
// every one of them in the files (a hold limit of 0 writes each at once,
// after a sync of the journal).
TEST_F(JournalTest, RunThatDiedIsRolledBackToTheExactBytes) {
  for (int64_t limit : {int64_t{-1}, int64_t{0}}) {
    SCOPED_TRACE(limit);
    set_journal_hold_limit(limit);
    run_update_and_die();
    set_journal_hold_limit(-1);
    ASSERT_TRUE(std::filesystem::exists(board.file("filesbbs.jnl")));
    const std::string dat = read_file(board.file("filesbbs.dat"));
    const std::string ndx = read_file(board.file("filesbbs.ndx"));
    ASSERT_GT(dat.size(), dat_before.size());
    ASSERT_GT(ndx.size(), ndx_before.size());
    // Below the start lengths only the writes that went out changed bytes.
    EXPECT_EQ(dat.compare(0, dat_before.size(), dat_before) == 0, limit != 0);
    EXPECT_EQ(ndx.compare(0, ndx_before.size(), ndx_before) == 0, limit != 0);
    const size_t places = journal_entries().size();
    std::string out;
    EXPECT_EQ(roll_back(&out), 1);
    EXPECT_EQ(out, rolled_back("GORVA", places, cut(dat.size(), dat_before.size()),
                               cut(ndx.size(), ndx_before.size())));
    expect_as_before();
    EXPECT_EQ(roll_back(&out), 0);
    EXPECT_EQ(out, "");
  }
}

// Journal before write: every write of either file below its start length
// reaches the file only after the journal was forced following the
// entry's write, with the index cache on and off.
class OrderEnv : public DosEnvWrapper {
 public:
  std::vector<std::string> log;  // "entry", "sync", "change dat 123"
  int open(const char *p, int f, int m) override {
    const int fd = DosEnvWrapper::open(p, f, m);
    if (fd >= 0) names_[fd] = std::filesystem::path(p).filename().string();
    return fd;
  }
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override {
    note(fd, o);
    return DosEnvWrapper::pwrite(fd, b, n, o);
  }
  ssize_t write(int fd, const void *b, size_t n) override {
    note(fd, DosEnvWrapper::seek(fd, 0, SEEK_CUR));
    return DosEnvWrapper::write(fd, b, n);
  }
  int fsync(int fd) override {
    if (names_[fd] == "filesbbs.jnl") log.push_back("sync");
    return DosEnvWrapper::fsync(fd);
  }
  int64_t starts[2] = {0, 0};

 private:
  void note(int fd, int64_t at) {
    const std::string &name = names_[fd];
    if (name == "filesbbs.jnl" && at >= 320) log.push_back("entry");
    for (int i = 0; i < 2; ++i)
      if (name == (i == 0 ? "filesbbs.dat" : "filesbbs.ndx") && at < starts[i])
        log.push_back("change");
  }
  std::map<int, std::string> names_;
};

TEST_F(JournalTest, NoChangeReachesAFileBeforeItsEntryIsOnTheDevice) {
  for (size_t cache : {size_t{8} << 20, size_t{0}}) {
    for (int64_t limit : {int64_t{-1}, int64_t{1024}}) {
      SCOPED_TRACE(std::to_string(cache) + " " + std::to_string(limit));
      ASSERT_EQ(lru_cache_set_limit(cache), 1);
      set_journal_hold_limit(limit);
      OrderEnv env;
      env.starts[0] = static_cast<int64_t>(dat_before.size());
      env.starts[1] = static_cast<int64_t>(ndx_before.size());
      {
        DosEnvGuard guard(&env);
        open_files();
        begin_update("GORVA");
        change_everything(positions);
        commit_update();
        close_files();
      }
      set_journal_hold_limit(-1);
      lru_cache_set_limit(size_t{8} << 20);
      int changes = 0, syncs = 0;
      bool entry_unsynced = false;
      for (const std::string &step : env.log) {
        if (step == "entry") entry_unsynced = true;
        if (step == "sync") {
          entry_unsynced = false;
          ++syncs;
        }
        if (step == "change") {
          ++changes;
          EXPECT_FALSE(entry_unsynced) << "a change before the sync of its entry";
        }
      }
      EXPECT_GE(changes, 4);  // three chains' first links and a flag at least
      // The header's sync and the commit's, and with a small limit one for
      // every time it was reached.
      if (limit < 0) {
        EXPECT_EQ(syncs, 2);
      } else {
        EXPECT_GT(syncs, 2);
      }
      std::printf("index cache %zu, hold limit %lld: %d changes, %d journal syncs\n", cache,
                  static_cast<long long>(limit), changes, syncs);
      // Committed: the next update starts from the new bytes.
      std::string out;
      EXPECT_EQ(roll_back(&out), 0);
      dat_before = read_file(board.file("filesbbs.dat"));
      ndx_before = read_file(board.file("filesbbs.ndx"));
    }
  }
}

// Each place is saved once, and only what lay in the files at the start.
TEST_F(JournalTest, PlacesAreSavedOnceAndOnlyBelowTheStartLengths) {
  run_update_and_die();
  const std::vector<Entry> entries = journal_entries();
  ASSERT_FALSE(entries.empty());
  const int32_t lengths[2] = {static_cast<int32_t>(dat_before.size()),
                              static_cast<int32_t>(ndx_before.size())};
  bool both_files[2] = {false, false};
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry &a = entries[i];
    ASSERT_TRUE(a.file == 0 || a.file == 1);
    both_files[a.file] = true;
    EXPECT_GE(a.count, 1);
    EXPECT_LE(a.position + a.count, lengths[a.file]);
    for (size_t k = 0; k < i; ++k) {
      const Entry &b = entries[k];
      EXPECT_FALSE(a.file == b.file && a.position < b.position + b.count &&
                   b.position < a.position + a.count)
          << "entries " << k << " and " << i << " overlap";
    }
  }
  EXPECT_TRUE(both_files[0] && both_files[1]);
}

// A process that dies in the middle of writing the journal leaves a torn
// last entry (or header); the change it was to protect never happened, and
// the rollback takes every whole entry and ignores the rest.
class TearingEnv : public DosEnvWrapper {
 public:
  static constexpr int kTorn = 7;
  explicit TearingEnv(int nth) : nth_(nth) {}
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override {
    if (++count_ == nth_) {
      DosEnvWrapper::pwrite(fd, b, n / 2, o);
      std::_Exit(kTorn);
    }
    return DosEnvWrapper::pwrite(fd, b, n, o);
  }

 private:
  int nth_, count_ = 0;
};

TEST_F(JournalTest, TornJournalWriteIsIgnored) {
  const std::vector<int32_t> pos = positions;
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE(nth);
    TearingEnv env(nth);
    const int status = in_dying_child(
        [&] {
          open_files();
          begin_update("GORVA");
          change_everything(pos);
        },
        &env);
    std::string out;
    EXPECT_EQ(roll_back(&out), nth == 1 ? 0 : 1);  // a torn header: nothing had changed
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              nth == 1 ? "" : "rolled back an interrupted run of GORVA\n");
    EXPECT_EQ(out.find("damaged"), std::string::npos) << out;  // a torn end is no damage
    expect_as_before();
    if (status != TearingEnv::kTorn) {
      EXPECT_EQ(status, 0);
      break;
    }
  }
  EXPECT_GT(nth, 5);  // the header and several entries were torn
}

TEST_F(JournalTest, JournalThatCannotBeStartedStopsTheRun) {
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_WRITE, 1, ENOSPC);  // the journal's header
  EXPECT_FATAL(
      {
        DosEnvGuard guard(&env);
        open_files();
        begin_update("GORVA");
      },
      "cannot write `" + database_name("filesbbs.jnl") + "'\n",
      std::string("^No space left on device\n") + kTermination);
  std::string out;
  EXPECT_EQ(roll_back(&out), 0);  // its header never got there: nothing to undo
  EXPECT_EQ(out, "");
  expect_as_before();
}

// An entry that cannot be written refuses the change it was to save; a
// write behind the start length needs no entry.
TEST_F(JournalTest, EntryThatCannotBeWrittenRefusesTheChange) {
  FaultInjectingEnv env;
  const int32_t at = positions[1], end = static_cast<int32_t>(dat_before.size());
  EXPECT_EQ(in_dying_child(
                [&] {
                  open_files();
                  begin_update("GORVA");
                  seek_exact(filesbbs_fh, end, "seek");
                  if (hwrite(filesbbs_fh, "tail", 4) != 4) std::_Exit(11);
                  env.fail(DOS_FAULT_WRITE, 1, EIO);
                  seek_exact(filesbbs_fh, at, "seek");
                  if (hwrite(filesbbs_fh, "X", 1) != -1 || errno != EIO) std::_Exit(12);
                  if (env.injected(DOS_FAULT_WRITE) != 1) std::_Exit(13);
                },
                &env),
            0);
  EXPECT_EQ(read_file(board.file("filesbbs.dat")), dat_before + "tail");
  std::string out;
  EXPECT_EQ(roll_back(&out), 1);
  expect_as_before();
}

// Commit: the journal, then both files on the device, before the journal
// goes; later writes are not watched any more.
TEST_F(JournalTest, CommitForcesJournalAndFilesBeforeTheJournalGoes) {
  LoggingEnv env;
  {
    DosEnvGuard guard(&env);
    open_files();
    begin_update("NIDREL");
    seek_exact(filesbbs_fh, positions[1], "seek");
    ASSERT_EQ(hwrite(filesbbs_fh, "X", 1), 1);
    EXPECT_EQ(read_file(board.file("filesbbs.dat")), dat_before);  // held until the commit
    char seen = 0;
    seek_exact(filesbbs_fh, positions[1], "seek");
    ASSERT_EQ(hread(filesbbs_fh, &seen, 1), 1);
    EXPECT_EQ(seen, 'X');  // but the run reads what it wrote
    env.log.clear();
    commit_update();
    seek_exact(filesbbs_fh, positions[2], "seek");
    ASSERT_EQ(hwrite(filesbbs_fh, "Y", 1), 1);
  }
  const std::string dir = std::filesystem::path(board.path).filename().string();
  EXPECT_EQ(env.log,
            (std::vector<std::string>{"fsync filesbbs.jnl", "fsync filesbbs.dat",
                                      "fsync filesbbs.ndx", "unlink filesbbs.jnl",
                                      "close filesbbs.jnl", "fsync " + dir, "close " + dir}));
  EXPECT_FALSE(std::filesystem::exists(board.file("filesbbs.jnl")));
  EXPECT_FALSE(update_running());
  close_files();
  std::string out;
  EXPECT_EQ(roll_back(&out), 0);
  std::string dat = read_file(board.file("filesbbs.dat"));
  EXPECT_EQ(dat[positions[1]], 'X');
  EXPECT_EQ(dat[positions[2]], 'Y');
}

// The closing sequence writes filesbbs.ndx (its control record included)
// only under the journal: once the journal is gone, closing the index
// writes nothing more.
TEST_F(JournalTest, IndexIsNotWrittenOnceTheJournalIsGone) {
  class AfterCommitEnv : public DosEnvWrapper {
   public:
    int open(const char *p, int f, int m) override {
      const int fd = DosEnvWrapper::open(p, f, m);
      if (fd >= 0) names_[fd] = std::filesystem::path(p).filename().string();
      return fd;
    }
    ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override {
      if (names_[fd] == "filesbbs.ndx") (committed ? late : before) += 1;
      return DosEnvWrapper::pwrite(fd, b, n, o);
    }
    int unlink(const char *p) override {
      if (std::filesystem::path(p).filename() == "filesbbs.jnl") committed = true;
      return DosEnvWrapper::unlink(p);
    }
    bool committed = false;
    int before = 0, late = 0;

   private:
    std::map<int, std::string> names_;
  } env;
  {
    DosEnvGuard guard(&env);
    open_files();
    begin_update("NIDREL");
    change_everything(positions);
    EXPECT_EQ(close_data_files(), 0);
    cbexit();
  }
  EXPECT_TRUE(env.committed);
  EXPECT_GT(env.before, 0);
  EXPECT_EQ(env.late, 0);
}

TEST_F(JournalTest, UpdateWithoutWritesLeavesNoJournal) {
  open_files();
  begin_update("GORVA");
  EXPECT_TRUE(std::filesystem::exists(board.file("filesbbs.jnl")));
  commit_update();
  close_files();
  EXPECT_FALSE(std::filesystem::exists(board.file("filesbbs.jnl")));
  std::string out;
  EXPECT_EQ(roll_back(&out), 0);
  expect_as_before();
}

// A journal without a whole header was left before anything changed; one
// whose header is whole but holds no entry still cuts what the run
// appended.
TEST_F(JournalTest, HeaderDecidesWhetherThereIsAnythingToRollBack) {
  ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.jnl"), "QAVOJNL\x1a garbage"));
  std::string out;
  EXPECT_EQ(roll_back(&out), 0);
  EXPECT_EQ(out, "");
  expect_as_before();

  run_update_and_die();
  const std::string journal = read_file(board.file("filesbbs.jnl"));
  const size_t dat_size = read_file(board.file("filesbbs.dat")).size();
  const size_t ndx_size = read_file(board.file("filesbbs.ndx")).size();
  ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.jnl"), journal.substr(0, kHeader)));
  EXPECT_EQ(roll_back(&out), 1);
  EXPECT_EQ(out, rolled_back("GORVA", 0, cut(dat_size, dat_before.size()),
                             cut(ndx_size, ndx_before.size())));
  EXPECT_EQ(read_file(board.file("filesbbs.dat")).size(), dat_before.size());
  EXPECT_EQ(read_file(board.file("filesbbs.ndx")).size(), ndx_before.size());
}

// A journal is applied only to the files it was written for. One from
// another board, or left beside files restored from a backup, or of
// another version, is set aside as filesbbs.jnx (in place of an older
// one) and nothing is changed.
TEST_F(JournalTest, JournalOfOtherFilesIsSetAsideNeverApplied) {
  struct Case {
    const char *what;
    std::function<void()> change;  // the files beside the journal
    const char *why;
  };
  const Case cases[] = {
      {"another board's files", [this] {
         boardgen::TempBoard other;
         std::vector<boardgen::Record> records = {make_record(1, "", AF_COMMENT, "Elsewhere")};
         ASSERT_TRUE(boardgen::write_database(other.path, records));
         for (const char *f : {"filesbbs.dat", "filesbbs.ndx"})
           std::filesystem::copy_file(other.file(f), board.file(f),
                                      std::filesystem::copy_options::overwrite_existing);
       }, "filesbbs.dat is shorter than when that run began"},
      {"a data file of the same length from a backup", [this] {
         std::string dat = dat_before;
         dat[unsaved(0, 0)] ^= 1;  // at the start: another generation
         ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.dat"), dat));
         ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.ndx"), ndx_before));
       }, "filesbbs.dat does not hold the bytes that run began with"},
      {"an index rebuilt meanwhile", [this] {
         std::string ndx = read_file(board.file("filesbbs.ndx"));
         ndx[unsaved(1, 0)] ^= 1;
         ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.ndx"), ndx));
       }, "filesbbs.ndx does not hold the bytes that run began with"},
      {"no index", [this] {
         std::filesystem::remove(board.file("filesbbs.ndx"));
       }, "filesbbs.ndx is missing"},
      {"a header that names a negative length", [this] {
         std::string j = read_file(board.file("filesbbs.jnl"));
         uint8_t *b = reinterpret_cast<uint8_t *>(j.data());
         put_i64(b + 32, -1);
         uint32_t h = 2166136261u;
         for (int i = 0; i < 316; ++i) h = (h ^ b[i]) * 16777619u;
         put_i32(b + 316, static_cast<int32_t>(h));
         ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.jnl"), j));
       }, "it names a negative length of filesbbs.dat"},
      {"a journal of the version before", [this] {
         std::string old(48, '\0');
         old.replace(0, 8, "QAVOJNL\x1a");
         old[8] = 1;
         old.replace(12, 5, "GORVA");
         uint8_t *b = reinterpret_cast<uint8_t *>(old.data());
         uint32_t h = 2166136261u;
         for (int i = 0; i < 44; ++i) h = (h ^ b[i]) * 16777619u;
         put_i32(b + 44, static_cast<int32_t>(h));
         ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.jnl"), old + "entries"));
       }, "it is of another version"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.jnx"), "an older one"));
    run_update_and_die();
    c.change();
    const std::string journal = read_file(board.file("filesbbs.jnl"));
    const std::string dat = read_file(board.file("filesbbs.dat"));
    const std::string ndx = read_file(board.file("filesbbs.ndx"));
    std::string out;
    EXPECT_EQ(roll_back(&out), 0);
    EXPECT_EQ(out, std::string("the journal of an interrupted run of GORVA was not written for "
                               "these files (") + c.why + "): set aside as `" +
                       database_name("filesbbs.jnx") + "'\n");
    EXPECT_FALSE(std::filesystem::exists(board.file("filesbbs.jnl")));
    EXPECT_TRUE(read_file(board.file("filesbbs.jnx")) == journal);
    EXPECT_TRUE(read_file(board.file("filesbbs.dat")) == dat);
    EXPECT_TRUE(read_file(board.file("filesbbs.ndx")) == ndx);
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.dat"), dat_before));
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.ndx"), ndx_before));
  }
}

// Damage between whole entries loses only the damaged entry: every whole
// entry behind it is applied, and the rollback says what it passed over.
// Damaged bytes (a bad block) in the journal of a run that wrote each
// change through at once (hold limit 0): only that entry's place keeps
// its change. A damaged head (a sector that a power loss did not keep) in
// a run whose changes were still held: the next head is found, and the
// files are as before.
TEST_F(JournalTest, DamagedEntryIsPassedOverAndTheEntriesBehindItApplied) {
  for (bool in_head : {false, true}) {
    SCOPED_TRACE(in_head ? "head" : "bytes");
    set_journal_hold_limit(in_head ? -1 : 0);
    run_update_and_die();
    set_journal_hold_limit(-1);
    const std::vector<Entry> entries = journal_entries();
    ASSERT_GT(entries.size(), 6u);
    const Entry &hit = entries[entries.size() / 2];
    std::string journal = read_file(board.file("filesbbs.jnl"));
    journal[hit.at + (in_head ? 9 : 24)] ^= 0x55;
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.jnl"), journal));
    const std::string changed = read_file(hit.file == 0 ? board.file("filesbbs.dat")
                                                        : board.file("filesbbs.ndx"));
    std::string out;
    EXPECT_EQ(roll_back(&out), 1);
    EXPECT_NE(out.find("put back " + std::to_string(entries.size() - 1) + " saved places;"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\npassed over 1 damaged entry of the journal\n"), std::string::npos)
        << out;
    // Everything is as before but the damaged entry's place.
    std::string want[2] = {dat_before, ndx_before};
    if (!in_head)
      want[hit.file].replace(static_cast<size_t>(hit.position), hit.count,
                             changed.substr(static_cast<size_t>(hit.position), hit.count));
    EXPECT_EQ(want[hit.file] == (hit.file == 0 ? dat_before : ndx_before), in_head);
    EXPECT_TRUE(read_file(board.file("filesbbs.dat")) == want[0]);
    EXPECT_TRUE(read_file(board.file("filesbbs.ndx")) == want[1]);
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.dat"), dat_before));
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.ndx"), ndx_before));
  }
}

// The journal of a run that still goes on (its writer holds the journal's
// lock, as when a second run got past a defeated board lock) is never
// rolled back: the run that found it stops, touching nothing.
TEST_F(JournalTest, JournalOfALiveRunIsNeverRolledBack) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer == 0) {
    open_files();
    begin_update("GORVA");
    change_everything(positions);
    char c = 1;
    if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) != 1) std::_Exit(1);
    std::_Exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const std::string journal = read_file(board.file("filesbbs.jnl"));
  const std::string dat = read_file(board.file("filesbbs.dat"));
  EXPECT_FATAL(roll_back_update(),
               "GORVA (pid " + std::to_string(writer) + ") is still writing `" +
                   database_name("filesbbs.jnl") + "'\n",
               std::string("^") + kTermination);
  EXPECT_TRUE(read_file(board.file("filesbbs.jnl")) == journal);
  EXPECT_TRUE(read_file(board.file("filesbbs.dat")) == dat);
  ASSERT_EQ(write(release[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  std::string out;
  EXPECT_EQ(roll_back(&out), 1);  // its writer gone, the run is rolled back
  expect_as_before();
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// The journal's lock decides, not what was read before it: a run whose
// writer commits (and removes the journal) just before the rollback gets
// the lock has nothing to roll back, and its changes stay.
TEST_F(JournalTest, JournalRemovedBeforeItsLockIsHadIsNotApplied) {
  set_journal_hold_limit(0);  // every change in the files, as after a commit
  run_update_and_die();
  set_journal_hold_limit(-1);
  const std::string dat = read_file(board.file("filesbbs.dat"));
  const std::string ndx = read_file(board.file("filesbbs.ndx"));
  // The writer's commit removes the journal the moment the rollback asks
  // for its lock.
  class CommitAtLockEnv : public DosEnvWrapper {
   public:
    explicit CommitAtLockEnv(std::string journal) : journal_(std::move(journal)) {}
    int lock(int fd, int type) override {
      if (type == DOS_LOCK_EXCLUSIVE && !committed && std::filesystem::exists(journal_)) {
        committed = true;
        std::filesystem::remove(journal_);
      }
      return DosEnvWrapper::lock(fd, type);
    }
    bool committed = false;

   private:
    std::string journal_;
  } env(board.file("filesbbs.jnl"));
  std::string out;
  {
    DosEnvGuard guard(&env);
    EXPECT_EQ(roll_back(&out), 0);
  }
  EXPECT_TRUE(env.committed);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(read_file(board.file("filesbbs.dat")) == dat);
  EXPECT_TRUE(read_file(board.file("filesbbs.ndx")) == ndx);
}

// A rollback beside a run that is just starting (the board's lock
// defeated) may find the new journal still empty, take it for one left
// before anything changed, and remove it: before the lock is had (`busy`
// false), or while it holds the lock that the new run asks for. The new
// run's journal is then the one the name leads to all the same, and its
// changes are rolled back after it dies.
class RollbackBesideEnv : public DosEnvWrapper {
 public:
  explicit RollbackBesideEnv(bool busy) : busy_(busy) {}
  int open(const char *p, int f, int m) override {
    const int fd = DosEnvWrapper::open(p, f, m);
    if (fd >= 0 && std::filesystem::path(p).filename() == "filesbbs.jnl") {
      journal_ = p;
      journal_fd_ = fd;
    }
    return fd;
  }
  int lock(int fd, int type) override {
    if (fd == journal_fd_ && !removed_) {
      if (!busy_) remove_journal();
      if (busy_ && !refused_) {
        refused_ = true;
        errno = EWOULDBLOCK;
        return -1;
      }
    }
    return DosEnvWrapper::lock(fd, type);
  }
  int lock_wait(int fd, int type, int64_t timeout_ms) override {
    if (fd == journal_fd_ && refused_) remove_journal();
    return DosEnvWrapper::lock_wait(fd, type, timeout_ms);
  }
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override {
    if (fd == journal_fd_ && refused_) remove_journal();
    return DosEnvWrapper::pwrite(fd, b, n, o);
  }

 private:
  void remove_journal() {
    if (removed_) return;
    removed_ = true;
    std::filesystem::remove(journal_);
  }
  bool busy_, refused_ = false, removed_ = false;
  std::string journal_;
  int journal_fd_ = -1;
};

TEST_F(JournalTest, JournalRemovedAsTheRunBeginsIsMadeAgain) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "removed while the rollback held it" : "removed before the lock");
    RollbackBesideEnv env(busy);
    run_update_and_die(&env);
    std::string out;
    EXPECT_EQ(roll_back(&out), 1);
    expect_as_before();
  }
}

// A data file that a dead run left past 2^31 - 1 bytes (sparse) is cut
// back with 64-bit positions.
TEST_F(JournalTest, FilePastTwoGigabytesIsCutBack) {
  const int64_t far = int64_t{INT32_MAX} + 100;
  ASSERT_EQ(in_dying_child([&] {
              open_files();
              begin_update("GORVA");
              if (dos_truncate64(filesbbs_fh, far) != 0) std::_Exit(11);
            }),
            0);
  std::string out;
  EXPECT_EQ(roll_back(&out), 1);
  EXPECT_EQ(out, rolled_back("GORVA", 0, cut(static_cast<size_t>(far), dat_before.size()),
                             "left at " + std::to_string(ndx_before.size()) + " bytes"));
  expect_as_before();
}

TEST_F(JournalTest, RollbackThatCannotWriteStops) {
  run_update_and_die();
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_WRITE, 1, EIO);
  EXPECT_FATAL(
      {
        DosEnvGuard guard(&env);
        roll_back_update();
      },
      "cannot roll back `" + database_name("filesbbs.dat") + "'\n",
      std::string("^Input/output error\n") + kTermination);
  std::string out;
  EXPECT_EQ(roll_back(&out), 1);  // the journal stayed for the next try
  expect_as_before();
}

}  // namespace
