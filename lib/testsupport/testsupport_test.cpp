/*
 * Exercises the test support library itself: the two database checks, the swap state check, the
 * environment guard and the tool runner. The database tests run tables of cases that break a sound
 * database in one place and compare the whole message, so rewording a message or reordering the
 * checks can show up here. Damage is done to real files in temporary boards, built record by
 * record in the first test and by write_live_board in the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "boardgen.h"
#include "coding.h"
#include "testsupport.h"

using namespace boardgen;
using namespace testsupport;

namespace {

TEST(Records, RebuiltDatabaseCheckNamesTheFirstProblem) {
  // The records lie at 0, 67 and 131: the fixed part takes 64 bytes and the text of the comment
  // record three more. Area 1 therefore owns 0 and 67, and area 2 starts at 131.
  const std::vector<Record> sound = {make_record(1, "", AF_COMMENT, "one"), make_record(1, "A.ZIP", AF_FILE),
                                     make_record(2, "B.ZIP", AF_FILE)};
  struct Case {
    const char *what;
    std::vector<Record> records;  // before the end record
    bool ends;                    // the end record closes the file
    std::vector<int> index;       // the areas of filesbbs.adx
    std::vector<int> keys;        // records with a name key
    std::string problem;
  };
  std::vector<Record> linked = sound, deleted = sound;
  // A link other than 0 is enough to fail; 67 is also the record's own position, and that position
  // is what the message gives.
  linked[1].afile.link = 64 + 3;
  deleted[0].afile.flags |= AF_DELETED;
  // Each broken case passes the checks that run before the one it aims at. With only area 1
  // indexed, the walk takes the records at 0 and 67, has no entry left for 131 and reports it
  // before the name index is read.
  const Case cases[] = {
      {"sound", sound, true, {1, 2}, {1, 2}, ""},
      {"a link", linked, true, {1, 2}, {1, 2}, "a link at 67"},
      {"a deleted record", deleted, true, {1, 2}, {1, 2}, "a deleted record at 0"},
      {"no end record", sound, false, {1, 2}, {1, 2}, "filesbbs.dat does not end with the end record"},
      {"areas out of order", sound, true, {2, 1}, {1, 2}, "filesbbs.adx is not in ascending order"},
      {"a record outside every block", sound, true, {1}, {1, 2}, "a record outside every block at 131"},
      {"a key missing", sound, true, {1, 2}, {2}, "filesbbs.ndx does not hold exactly the file records' names"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    std::vector<Record> records = c.records;
    if (c.ends) records.push_back(end_record());
    std::vector<int32_t> at;
    ASSERT_TRUE(write_records(board.file("filesbbs.dat"), records, &at));
    // Indexed by area number, so slot 0 is a filler. The order in c.index can then change without
    // moving the start of a block.
    const int32_t firsts[] = {0, 0, at[2]};
    std::vector<numb_idx> index;
    for (int area : c.index) {
      numb_idx e{};
      e.area = static_cast<uint16_t>(area);
      e.first = firsts[area];
      index.push_back(e);
    }
    ASSERT_TRUE(write_area_index(board.file("filesbbs.adx"), index));
    std::vector<KeyItem> keys;
    // The numbers in c.keys index records and at alike; 0 is left out in each case because a
    // comment record has no name key.
    for (int i : c.keys) keys.push_back({records[i].afile.name, at[i]});
    ASSERT_TRUE(write_index(board.file("filesbbs.ndx"), keys));
    EXPECT_EQ(rebuilt_database_problem(board.path), c.problem);
  }
}

TEST(Fixtures, ScopedEnvRestores) {
  {
    ScopedEnv set("QAVO_BOARDGEN_TEST", "one");
    EXPECT_STREQ(std::getenv("QAVO_BOARDGEN_TEST"), "one");
    {
      ScopedEnv unset("QAVO_BOARDGEN_TEST", nullptr);
      EXPECT_EQ(std::getenv("QAVO_BOARDGEN_TEST"), nullptr);
    }
    EXPECT_STREQ(std::getenv("QAVO_BOARDGEN_TEST"), "one");
  }
  // Holds only if the variable was not set when the test program started, since the outer guard
  // restores whatever it found.
  EXPECT_EQ(std::getenv("QAVO_BOARDGEN_TEST"), nullptr);
}

TEST(RunTool, OutputErrorStatusStdinCwdAndEnvironment) {
  TempBoard board;
  ScopedEnv inherited("QAVO_BOARDGEN_GONE", "still here");
  // The script's quotes and $ signs must reach the inner sh untouched, and WHO holds a space, so
  // wrong quoting would change the output. QAVO_BOARDGEN_GONE is set in this process, so "unset"
  // shows that the child's copy was removed.
  ToolResult r = run_tool("/bin/sh",
                          {"-c",
                           "read line; echo \"got $line in $(basename \"$PWD\") $WHO\"; "
                           "echo \"${QAVO_BOARDGEN_GONE:-unset}\" >&2; exit 7"},
                          "it's me\n", board.path, {{"WHO", "a b"}, {"-QAVO_BOARDGEN_GONE", ""}});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "got it's me in " + std::filesystem::path(board.path).filename().string() +
                       " a b\n");
  EXPECT_EQ(r.err, "unset\n");
  // Only the last 20 characters are compared, the length of /tools/nidrel/nidrel, because what
  // precedes them depends on QAVO_BINARY_DIR.
  EXPECT_EQ(tool_path("nidrel").substr(tool_path("nidrel").size() - 20), "/tools/nidrel/nidrel");
}

}  // namespace

namespace {

// ---- The structure check and the swap states ---------------------------------

class LiveBoardCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(write_live_board(board.path)); }
  std::string bbs(const std::string &name) const { return board.path + "/bbs/" + name; }
  // Patches `bytes` into filesbbs.dat at the position of the record `index`
  // plus `offset`.
  void patch_record(size_t index, size_t offset, const std::string &bytes) {
    std::string dat = read_file(bbs("filesbbs.dat"));
    const std::vector<Record> records = read_records(bbs("filesbbs.dat"));
    // The new bytes replace as many old ones, so no later record moves and positions read before
    // the damage still hold. index must be below the number of records.
    dat.replace(static_cast<size_t>(records[index].position) + offset, bytes.size(), bytes);
    ASSERT_TRUE(write_file(bbs("filesbbs.dat"), dat));
  }
  static std::string le32(int32_t v) {
    std::string s(4, '\0');
    put_i32(reinterpret_cast<uint8_t *>(s.data()), v);
    return s;
  }
  TempBoard board;
};

TEST_F(LiveBoardCheck, SoundBoardPassesAndEachDamageIsNamed) {
  std::string why;
  ASSERT_TRUE(check_database(board.path + "/bbs", &why)) << why;
  EXPECT_EQ(live_entries(bbs("filesbbs.dat")).count("1 A3.ZIP"), 1u);
  EXPECT_EQ(live_entries(bbs("filesbbs.dat")).count("2 : Two's files"), 1u);
  const std::vector<Record> records = read_records(bbs("filesbbs.dat"));
  const std::string dat = read_file(bbs("filesbbs.dat")), adx = read_file(bbs("filesbbs.adx")),
                    ndx = read_file(bbs("filesbbs.ndx"));
  struct Case {
    const char *what;
    std::function<void()> damage;
    std::string why;
  } cases[] = {
      {"record cut short",
       [&] { ASSERT_TRUE(write_file(bbs("filesbbs.dat"), dat.substr(0, dat.size() - 10))); },
       "filesbbs.dat: a record is cut short"},
      {"retired record keeps its key",
       [&] { patch_record(2, AF_FLAGS, std::string(1, char(AF_FILE | AF_DELETED))); },
       "filesbbs.ndx does not hold exactly the live file records"},
      {"link into a record", [&] { patch_record(3, AF_LINK, le32(records[4].position + 1)); },
       "a link of record " + std::to_string(records[3].position) + " leads to no record"},
      {"chain that comes back", [&] { patch_record(8, AF_LINK, le32(records[8].position)); },
       "area 2: a chain comes back"},
      {"chain into the block", [&] { patch_record(7, AF_LINK, le32(records[8].position)); },
       "record " + std::to_string(records[8].position) + " is reached twice"},
      {"chain into another area", [&] { patch_record(0, AF_LINK, le32(records[9].position)); },
       "area 1: its chain reaches record " + std::to_string(records[9].position) +
           " of another area"},
      {"record of no area",
       [&] { patch_record(1, AF_AREA, std::string("\x03\x00", 2)); },
       "live record " + std::to_string(records[1].position) + " belongs to no area"},
      {"first in another area",
       [&] {
         // The first entry, that of area 1, is pointed at record 8, which belongs to area 2.
         std::string a = adx;
         a.replace(NUMB_FIRST, 4, le32(records[8].position));
         ASSERT_TRUE(write_file(bbs("filesbbs.adx"), a));
       },
       "area 1: `first' is no record of the area"},
      {"index node damaged",
       [&] {
         std::string n = ndx;
         n[512 + 2] = '\x7F';  // the entry count of the root leaf
         ASSERT_TRUE(write_file(bbs("filesbbs.ndx"), n));
       },
       "filesbbs.ndx: the leaf walk fails"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    why.clear();
    EXPECT_FALSE(check_database(board.path + "/bbs", &why));
    EXPECT_EQ(why, c.why);
    // All three files are restored whichever one the case damaged; a failed write ends the test,
    // since the next case would otherwise start from old damage.
    ASSERT_TRUE(write_file(bbs("filesbbs.dat"), dat) && write_file(bbs("filesbbs.adx"), adx) &&
                write_file(bbs("filesbbs.ndx"), ndx));
  }
}

TEST_F(LiveBoardCheck, SwapStatesOfOneGenerationOrAMarkedSwap) {
  const std::string dir = board.path + "/bbs";
  const Generation old_gen = read_generation(dir);
  // These bytes need not form a database, as the swap check only compares contents.
  const Generation new_gen = {"new dat", "new adx", "new ndx"};
  std::string why;
  EXPECT_TRUE(swap_state_sound(dir, old_gen, new_gen, &why)) << why;
  // The data file swapped, the others not: sound only under the marker.
  ASSERT_TRUE(write_file(bbs("filesbbs.old"), old_gen.dat) &&
              write_file(bbs("filesbbs.dat"), new_gen.dat) &&
              write_file(bbs("filesbbs.ad$"), new_gen.adx) &&
              write_file(bbs("filesbbs.nd$"), new_gen.ndx));
  EXPECT_FALSE(swap_state_sound(dir, old_gen, new_gen, &why));
  EXPECT_EQ(why, "without a swap marker the files are no one generation");
  ASSERT_TRUE(write_file(bbs("filesbbs.swp"), "DASKO\n"));
  EXPECT_TRUE(swap_state_sound(dir, old_gen, new_gen, &why)) << why;
  // The current index is still the old one, so its work file must hold all seven bytes of "new
  // ndx"; with five the swap could not be finished, marker or not.
  ASSERT_TRUE(write_file(bbs("filesbbs.nd$"), "new n"));  // a work file cut short
  EXPECT_FALSE(swap_state_sound(dir, old_gen, new_gen, &why));
  EXPECT_EQ(why, "filesbbs.nd$ is not complete");
}

}  // namespace
