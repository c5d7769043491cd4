// The journal of in-place updates: what it saves, its rollback after a run
// that died (a forked child that ends without clean-up), torn entries, a
// journal that cannot be written, and the commit's order.
#include <gtest/gtest.h>

#include <cerrno>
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
    int32_t position, count;
  };
  // The entries of the journal as stored (the checksums are the rollback's
  // business).
  std::vector<Entry> journal_entries() {
    const std::string j = read_file(board.file("filesbbs.jnl"));
    std::vector<Entry> entries;
    for (size_t at = 48; at + 16 <= j.size();) {
      const uint8_t *e = reinterpret_cast<const uint8_t *>(j.data() + at);
      Entry entry{e[0], get_i32(e + 4), get_i32(e + 8)};
      entries.push_back(entry);
      at += 16 + static_cast<size_t>(entry.count);
    }
    return entries;
  }

  boardgen::TempBoard board;
  std::vector<int32_t> positions;
  std::string dat_before, ndx_before;
};

TEST_F(JournalTest, RunThatDiedIsRolledBackToTheExactBytes) {
  run_update_and_die();
  ASSERT_TRUE(std::filesystem::exists(board.file("filesbbs.jnl")));
  ASSERT_NE(read_file(board.file("filesbbs.dat")), dat_before);
  ASSERT_NE(read_file(board.file("filesbbs.ndx")), ndx_before);
  std::string out;
  EXPECT_EQ(roll_back(&out), 1);
  EXPECT_EQ(out, "rolled back an interrupted run of GORVA\n");
  expect_as_before();
  EXPECT_EQ(roll_back(&out), 0);
  EXPECT_EQ(out, "");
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
    EXPECT_EQ(out, nth == 1 ? "" : "rolled back an interrupted run of GORVA\n");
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
    env.log.clear();
    commit_update();
    seek_exact(filesbbs_fh, positions[2], "seek");
    ASSERT_EQ(hwrite(filesbbs_fh, "Y", 1), 1);
  }
  const std::string dir = std::filesystem::path(board.path).filename().string();
  EXPECT_EQ(env.log,
            (std::vector<std::string>{"fsync filesbbs.jnl", "fsync filesbbs.dat",
                                      "fsync filesbbs.ndx", "close filesbbs.jnl",
                                      "unlink filesbbs.jnl", "fsync " + dir, "close " + dir}));
  EXPECT_FALSE(std::filesystem::exists(board.file("filesbbs.jnl")));
  EXPECT_FALSE(update_running());
  close_files();
  std::string out;
  EXPECT_EQ(roll_back(&out), 0);
  std::string dat = read_file(board.file("filesbbs.dat"));
  EXPECT_EQ(dat[positions[1]], 'X');
  EXPECT_EQ(dat[positions[2]], 'Y');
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
  ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.jnl"), journal.substr(0, 48)));
  EXPECT_EQ(roll_back(&out), 1);
  EXPECT_EQ(out, "rolled back an interrupted run of GORVA\n");
  EXPECT_EQ(read_file(board.file("filesbbs.dat")).size(), dat_before.size());
  EXPECT_EQ(read_file(board.file("filesbbs.ndx")).size(), ndx_before.size());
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
