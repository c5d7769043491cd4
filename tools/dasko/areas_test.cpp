// The two area lists: SYSFILE.DAT's, the rebuilt one, and an area's record.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_board.h"

namespace {

using boardgen::Area;
using boardgen::make_record;
using boardgen::Record;

using AreaListTest = DaskoBoard;

TEST_F(AreaListTest, SysfileAreasAreSortedAndEachNumberComesOnce) {
  // The records come as areas 5, 1, 300, 1, so the sorted insert has to move 1 ahead of 5 and pass
  // over the second 1. Area 300 does not fit in one byte, so both bytes of the number must be
  // read.
  build({board_area(5, "C:\\F5\\"), board_area(1, "", 0, 0, true),
         board_area(300, "C:\\F300\\"),
         board_area(1, "C:\\TWICE\\", 0, 0, false, false)},
        {make_record(1, "", AF_COMMENT, "x")});
  open();
  std::vector<uint16_t> areas;
  testing::internal::CaptureStdout();
  read_sysfile_areas(&areas);
  // The printed count is of records read, 4 here, though the list keeps only three numbers.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "    4 areas found in sysfile.dat\n");
  EXPECT_EQ(areas, (std::vector<uint16_t>{1, 5, 300}));
}

TEST_F(AreaListTest, AreaRecordGivesDirectoryListingPrivilegeAndKeys) {
  Area current_dir = board_area(11, "", 70, 4);
  current_dir.name = "Eleven";  // a variable part whose downpath is empty
  build({board_area(7, "c:\\bbs\\files7\\", 40, 0x81),
         board_area(8, "", 50, 9, true),
         board_area(9, "C:\\F9\\", 60, 3, false, false), current_dir},
        {make_record(7, "", AF_COMMENT, "x")});
  open();
  struct Case {
    uint16_t area;
    const char *downpath, *listing;
    uint8_t privilege;
    uint32_t keys;
  };
  // Area 7 shows that only the listing path is upper-cased. Area 8 has no variable part, so it
  // gets no directory, yet its privilege and keys still come from the fixed part. Areas 9 and 10
  // are not found through number.fdx and keep the defaults 16 and 0, although SYSFILE.DAT does
  // hold a record for 9.
  const Case cases[] = {{7, "c:\\bbs\\files7\\", "C:\\BBS\\FILES7\\FILES.BBS", 40, 0x81},
                        {8, "", "", 50, 9},
                        {9, "", "", 16, 0},
                        {10, "", "", 16, 0},
                        {11, "", "FILES.BBS", 70, 4}};  // the current directory
  for (const Case &c : cases) {
    SCOPED_TRACE(c.area);
    // Starting from zero, the 16 expected for areas 9 and 10 can only have been set by the lookup
    // itself.
    area_turn = AreaTurn{};
    lookup_area_record(c.area);
    EXPECT_STREQ(area_turn.downpath, c.downpath);
    EXPECT_STREQ(area_turn.listing, c.listing);
    EXPECT_EQ(area_turn.sys_privilege, c.privilege);
    EXPECT_EQ(area_turn.current_privilege, c.privilege);
    EXPECT_EQ(area_turn.sys_keys, c.keys);
    // The listing tells whether there is a directory, the downpath does not: areas 8 and 11 both
    // have an empty one, but only 11 has a directory.
    EXPECT_EQ(area_turn.has_directory, c.listing[0] != '\0');
  }
}

TEST_F(AreaListTest, RebuiltListStartsAnEntryWhereTheAreaNumberRises) {
  std::vector<int32_t> at;
  // The area numbers run 1, 1, 3, 7, 7, 2, 9. The scan ends at the 2 because it is below 7, so the
  // 9 behind it gets no entry even though it is higher.
  build({board_area(1)},
        {make_record(1, "", AF_COMMENT, "a"), make_record(1, "A.ZIP", AF_FILE, "b"),
         make_record(3, "", AF_COMMENT, "c"), make_record(7, "", AF_COMMENT, "d"),
         make_record(7, "", AF_COMMENT, "e"), make_record(2, "", AF_COMMENT, "lower: the end"),
         make_record(9, "", AF_COMMENT, "never seen")},
        &at);
  open();
  std::vector<numb_idx> list;
  testing::internal::CaptureStdout();
  // The count is taken before the closing FFFFh entry is appended, hence 3 areas but a list of 4.
  EXPECT_EQ(rebuild_area_list(&list), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "searching area:\n    1\r    3\r    7\r");
  ASSERT_EQ(list.size(), 4u);
  const uint16_t areas[] = {1, 3, 7, 0xFFFF};
  const int32_t firsts[] = {0, at[2], at[3], 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].area, areas[i]);
    EXPECT_EQ(list[i].first, firsts[i]);
    EXPECT_EQ(list[i].flags, 0);
    EXPECT_EQ(list[i].insert_rec, 0);
  }
}

// An empty file is fatal, unlike a damaged first record, which only leaves the list empty; the
// heading is already printed by then.
TEST_F(AreaListTest, EmptyDataFileCannotGiveAnAreaList) {
  build({board_area(1)}, {});
  open();
  std::vector<numb_idx> list;
  EXPECT_EQ(dies([&] { rebuild_area_list(&list); }, "^abnormal program termination\n$"),
            "searching area:\nunable to read filesbbs.dat\n");
}

}  // namespace

namespace {

TEST_F(AreaListTest, FailedAreaIndexWriteIsFatal) {
  build({board_area(1, "X:\\NONE\\")}, {make_record(1, "", AF_COMMENT, "x")});
  open();
  // The closing FFFFh entry is not part of the count, so the merge is given 1. Area 1 is in both
  // lists and takes the re-index path from position 0.
  const std::vector<numb_idx> old{numb_idx{1, 0, 0, 0, 0, 0}, numb_idx{0xFFFF, 0, 0, 0, 0, 0}};
  const std::string out = dies(
      [&] {
        FaultInjectingEnv env;
        env.fail(DOS_FAULT_WRITE, 2, ENOSPC);  // the area's records in one write, then the entry
        DosEnvGuard guard(&env);
        reconcile_areas(old.data(), 1);
      },
      "^write numb_idx: No space left on device\nabnormal program termination\n$");
  EXPECT_EQ(out, "    1 areas found in sysfile.dat\nprocessing area:\n    1          \r");
}

}  // namespace
