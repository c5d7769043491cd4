// DASKO where records' bytes are gone: every record that the old name
// index or area index names and the new database does not hold counts
// among those not kept, the status is 1, /v lists the files by name, and
// `fdbtool check` of the old board counts the same.
//
// The board: generated, 3 areas x 60 files, converted by MIRVANE with its
// orphans, then 60 files imported by GORVA, whose records hang on chains
// behind the end record.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tool_test_util.h"

namespace {

using boardgen::Record;

GeneratedBoard &chained_board() {
  static GeneratedBoard board(1, 60, true, false);
  return board;
}

// The positions the old indexes name: every key of filesbbs.ndx, and each
// area's `first` and insertion record.
std::set<int32_t> named_positions(const GeneratedBoard &board) {
  std::set<int32_t> named;
  for (const boardgen::KeyItem &k : boardgen::read_index(board.bbs("filesbbs.ndx"))) named.insert(k.item);
  for (const numb_idx &e : boardgen::read_area_index(board.bbs("filesbbs.adx"))) {
    named.insert(e.first);
    if (e.flags & NUMB_HAS_INSERT_REC) named.insert(e.insert_rec);
  }
  return named;
}

TEST(DaskoLosses, BytesGoneAreCountedWithStatusOne) {
  const GeneratedBoard &board = chained_board();
  ASSERT_TRUE(board.ok);
  const std::string sound = boardgen::read_file(board.bbs("filesbbs.dat"));
  int32_t end_record = -1;
  for (const Record &r : board.sound)
    if (r.afile.area == END_RECORD_AREA && end_record < 0) end_record = r.position;
  ASSERT_GT(end_record, 0);
  int behind = 0;  // live records behind the end record: GORVA's
  for (const Record &r : board.sound) behind += r.position > end_record && !(r.afile.flags & AF_DELETED);
  ASSERT_EQ(behind, 60);
  const int named = static_cast<int>(named_positions(board).size());
  int flipped_at = -1;  // a file record inside area 2's block
  for (const Record &r : board.sound)
    if (r.afile.area == 2 && (r.afile.flags & AF_FILE) && r.position < end_record && flipped_at < 0 &&
        r.position > board.sound[0].position + 4096)
      flipped_at = r.position;
  ASSERT_GT(flipped_at, 0);

  struct Case {
    const char *what;
    std::string dat;
    int not_kept;
    size_t files_listed;  // lines of /v
  };
  std::string flipped = sound;
  flipped[flipped_at] = 77;  // area 77, which no table knows
  const Case cases[] = {
      {"cut behind the end record", sound.substr(0, static_cast<size_t>(end_record) + AFILE_SIZE), behind, 60},
      {"emptied", "", named, static_cast<size_t>(boardgen::read_index(board.bbs("filesbbs.ndx")).size())},
      {"one area number flipped in mid-block", flipped, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    boardgen::TempBoard trial;
    ASSERT_TRUE(board.copy_system(trial.path));
    ASSERT_TRUE(boardgen::write_file(trial.file("bbs/filesbbs.dat"), c.dat));
    EXPECT_EQ(fdbtool_check(trial.path).lost, c.not_kept);
    const testsupport::ToolResult r = testsupport::run_tool(testsupport::tool_path("dasko"), {"/q", "/o", "/v"},
                                                            "", trial.path, GeneratedBoard::env(trial.path));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(records_not_kept(r.out), c.not_kept) << r.out;
    size_t listed = 0;
    for (size_t at = r.out.find(" records could not be kept\n"); at != std::string::npos;) {
      at = r.out.find("\n\t", at);
      if (at == std::string::npos) break;
      ++listed;
      ++at;
    }
    EXPECT_EQ(listed, c.files_listed) << r.out;
    EXPECT_EQ(testsupport::rebuilt_database_problem(trial.file("bbs")), "");
  }
}

}  // namespace
