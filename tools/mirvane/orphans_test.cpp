// The orphan search on a scratch database: which directory entries become
// orphan records, and the fatal end when the name index cannot be flushed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "boardgen.h"
#include "converter.h"
#include "dos.h"
#include "dos_env.h"
#include "mirvane_test_util.h"

namespace fs = std::filesystem;

namespace {

// The comparison takes the whole name and its case, so a shorter name, a longer one and the
// lower-case spelling all count as ordinary files.
TEST(Orphans, ExcludedNames) {
  for (const char *name : {"FILES.BBS", "FILES.BAK", "LFILE.DAT", "DIR.BAK", "DIR.BBS"})
    EXPECT_TRUE(excluded_name(name)) << name;
  for (const char *name : {"FILES.BB", "DIR.BBSX", "files.bbs", "FOO.ZIP"})
    EXPECT_FALSE(excluded_name(name)) << name;
}

class OrphanTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // area would be started on a data file or index that was never opened.
    if (HasFatalFailure()) return;
    fs::create_directories(board.file("files"));
    // find_orphans appends "*.*" straight to this path, so it has to end in a separator.
    downpath_ = board.file("files") + "/";
    start_area_records();
  }
  // The content is the file's own name, which makes the size predictable: B.ZIP holds 5 bytes.
  void disk_file(const std::string &name) { std::ofstream(board.file("files/" + name)) << name; }
  // A file record of `area` as the listing gave it.
  void listed(uint16_t area, const char *name) {
    // The area stays set after the call, so the last listed() decides which area find_orphans
    // searches. It points into downpath_, which must not change meanwhile.
    conv.area = ListingArea{area, downpath_.c_str(), 10, 0};
    free_strings(&conv.entry);
    conv.afile = Afile{};
    conv.afile.flags = AF_FILE | AF_MISSING;
    strcpy(conv.afile.name, name);
    write_converted_record(&conv.entry);
  }

  std::string downpath_;
};

TEST_F(OrphanTest, FilesNotListedInThisAreaBecomeOrphans) {
  for (const char *name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "FILES.BBS"}) disk_file(name);
  listed(3, "B.ZIP");
  listed(3, "C.ZIP");
  listed(4, "C.ZIP");
  listed(4, "D.ZIP");
  listed(4, "A.ZIP");
  testing::internal::CaptureStdout();
  find_orphans();  // area 4
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "looking for orphans");
  const auto records = boardgen::read_records(board.file("filesbbs.dat"));
  // Five listed records and one orphan. B.ZIP is listed in area 3 only; C.ZIP has a key in both
  // areas, and its area 4 record is enough to make it described.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(std::string(records[5].afile.name), "B.ZIP");
  EXPECT_EQ(records[5].afile.flags, AF_FILE | AF_ORPHAN);
  EXPECT_EQ(records[5].afile.area, 4);
  EXPECT_EQ(records[5].afile.size, 5);
  EXPECT_EQ(conv.stats.orphans, 1);
  // The orphan has no texts, so its record is just AFILE_SIZE long and the final flush leaves the
  // handle right behind it.
  EXPECT_EQ(hseek(conv.datfh, 0, DOS_SEEK_CUR), records[5].position + AFILE_SIZE);
}

TEST_F(OrphanTest, EmptyDirectoryAddsNothing) {
  testing::internal::CaptureStdout();
  conv.area = ListingArea{4, downpath_.c_str(), 10, 0};
  find_orphans();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "looking for orphans");
  EXPECT_EQ(conv.stats.records, 0);
}

TEST_F(OrphanTest, NameIndexThatCannotBeFlushedIsFatal) {
  // With no file found, find_orphans would return before it reaches the index flush.
  disk_file("A.ZIP");
  listed(4, "B.ZIP");
  EXPECT_EXIT(
      {
        FaultInjectingEnv env;
        DosEnvGuard guard(&env);
        env.fail(DOS_FAULT_WRITE, 1, ENOSPC, true);
        find_orphans();
      },
      // The B-tree report's reason, then the fatal end: no record write was tried.
      ::testing::ExitedWithCode(3), "^No space left on device\nabnormal program termination\n$");
}

}  // namespace
