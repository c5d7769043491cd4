#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "boardgen.h"
#include "cbtree.h"
#include "coding.h"
#include "dos.h"

using namespace boardgen;

namespace {

const uint8_t *u8(const std::string &s, size_t at = 0) {
  return reinterpret_cast<const uint8_t *>(s.data() + at);
}

TEST(Sysfile, RecordLayout) {
  Area a;
  a.number = 42;
  a.name = "Files";
  a.second = "2nd";
  a.downpath = "C:\\BBS\\FILES\\";
  a.privilege = 20;
  a.keys = 0x80000003u;
  a.extra = "xy";
  Area fixed;
  fixed.number = 7;
  fixed.fixed_only = true;
  fixed.downpath = "C:\\X";
  std::vector<int32_t> offsets;
  std::string bytes = sysfile_bytes({a, fixed}, &offsets);
  size_t first_len = 126 + 5 + 3 + 13 + 2;
  ASSERT_EQ(bytes.size(), first_len + 126);
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, static_cast<int32_t>(first_len)}));
  EXPECT_EQ(get_u16(u8(bytes, 32)), 42);
  EXPECT_EQ(get_u16(u8(bytes, 36)), first_len);
  EXPECT_EQ(bytes[38], 20);
  EXPECT_EQ(static_cast<uint32_t>(get_i32(u8(bytes, 54))), 0x80000003u);
  EXPECT_EQ(bytes[82], 5);
  EXPECT_EQ(bytes[83], 3);
  EXPECT_EQ(bytes[84], 13);
  EXPECT_EQ(bytes.substr(126, first_len - 126), "Files2ndC:\\BBS\\FILES\\xy");
  EXPECT_EQ(bytes.substr(0, 32), std::string(32, '\0'));  // unused bytes zero
  EXPECT_EQ(get_u16(u8(bytes, first_len + 32)), 7);
  EXPECT_EQ(get_u16(u8(bytes, first_len + 36)), 126);
  EXPECT_EQ(bytes[first_len + 84], 4);  // the length byte, but no string
}

TEST(Board, NumberFdxFindsEachAreaRecord) {
  TempBoard board;
  Area a, b, c;
  a.number = 42;
  a.downpath = "C:\\A\\";
  b.number = 3;
  b.name = "B";
  c.number = 9;
  c.in_number_fdx = false;
  ASSERT_TRUE(write_board(board.path, {a, b, c}));
  std::vector<int32_t> offsets;
  sysfile_bytes({a, b, c}, &offsets);
  EXPECT_EQ(read_file(board.file("SYSFILE.DAT")), sysfile_bytes({a, b, c}));
  bool ok = false;
  std::vector<KeyItem> keys = read_index(board.file("number.fdx"), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(keys, (std::vector<KeyItem>{{"00003", offsets[1]}, {"00042", offsets[0]}}));
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbopen(board.file("number.fdx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  int32_t item = -1;
  EXPECT_EQ(cbfind(t, "00042", 5, &item), CB_FOUND);
  EXPECT_EQ(item, offsets[0]);
  EXPECT_NE(cbfind(t, "00009", 5, &item), CB_FOUND);
  EXPECT_EQ(cbcheck(t, nullptr), 1);
  EXPECT_EQ(cbclose(t), 1);
  EXPECT_EQ(cbexit(), 1);
}

TEST(Board, IndexWithManyDuplicatesReadsBackInOrder) {
  TempBoard board;
  std::vector<KeyItem> pairs;
  for (int i = 0; i < 300; ++i) pairs.push_back({"NAME" + std::to_string(i % 7) + ".ZIP", 1000 - i});
  ASSERT_TRUE(write_index(board.file("x.ndx"), pairs));
  bool ok = false;
  std::vector<KeyItem> back = read_index(board.file("x.ndx"), &ok);
  ASSERT_TRUE(ok);
  std::sort(pairs.begin(), pairs.end(), [](const KeyItem &x, const KeyItem &y) {
    return x.key != y.key ? x.key < y.key : x.item < y.item;
  });
  EXPECT_EQ(back, pairs);
}

TEST(Board, DamagedIndexIsReportedNotCrashed) {
  TempBoard board;
  ASSERT_TRUE(write_index(board.file("x.ndx"), {{"A", 1}, {"B", 2}}));
  std::string bytes = read_file(board.file("x.ndx"));
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in the leaf", bytes.substr(0, 600)},
      {"block size 1", std::string("\x01\x00", 2) + bytes.substr(2)},
      {"entry key outside", [&] {
         std::string b = bytes;
         b[512 + 16] = '\xff';  // first entry's key offset
         b[512 + 17] = '\x7f';
         return b;
       }()},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(write_file(board.file("bad.ndx"), c.bytes));
    bool ok = true;
    read_index(board.file("bad.ndx"), &ok);
    EXPECT_FALSE(ok) << c.what;
  }
  bool ok = true;
  read_index(board.file("missing.ndx"), &ok);
  EXPECT_FALSE(ok);
}

TEST(Prm, Layout) {
  Prm p;
  p.string_offset = 10;
  p.system_path = "C:\\BBS\\";
  std::string bytes = prm_bytes(p);
  ASSERT_EQ(bytes.size(), 806u + 8);
  EXPECT_EQ(bytes[0], 18);
  EXPECT_EQ(get_i16(u8(bytes, 548)), 10);
  EXPECT_EQ(bytes.substr(806), std::string("C:\\BBS\\\0", 8));
  p.size = 700;
  EXPECT_EQ(prm_bytes(p).size(), 700u);
}

TEST(Records, WriteAndReadBack) {
  TempBoard board;
  Record a = make_record(1, "A.ZIP", AF_FILE, "descr");
  a.altpath = "C:\\ALT\\";
  a.upld = "Me";
  a.afile.size = 99;
  Record c = make_record(1, "", AF_COMMENT, "comment", 5);
  std::vector<int32_t> positions;
  ASSERT_TRUE(write_records(board.file("filesbbs.dat"), {a, c, end_record()}, &positions));
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 64 + 5 + 7 + 2, 64 + 5 + 7 + 2 + 64 + 7}));
  bool ok = false;
  std::vector<Record> back = read_records(board.file("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_STREQ(back[0].afile.name, "A.ZIP");
  EXPECT_EQ(back[0].afile.descr_len, 5);
  EXPECT_EQ(back[0].altpath, "C:\\ALT\\");
  EXPECT_EQ(back[0].upld, "Me");
  EXPECT_EQ(back[1].position, positions[1]);
  EXPECT_EQ(back[1].afile.link, 5);
  EXPECT_EQ(back[1].descr, "comment");
  std::string end = record_bytes(end_record());
  std::string expected(64, '\0');
  expected[0] = '\xfe';
  expected[1] = '\xff';
  expected[15] = '\xe0';
  expected[24] = '\x80';
  EXPECT_EQ(end, expected);
  EXPECT_EQ(read_record_at(board.file("filesbbs.dat"), positions[1]).descr, "comment");

  // A record cut short stops the walk.
  std::string bytes = read_file(board.file("filesbbs.dat"));
  ASSERT_TRUE(write_file(board.file("cut.dat"), bytes.substr(0, bytes.size() - 10)));
  back = read_records(board.file("cut.dat"), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(back.size(), 2u);
}

TEST(Records, AreaIndexRoundTrip) {
  TempBoard board;
  numb_idx e{};
  e.area = 12;
  e.first = 640;
  e.flags = 3;
  e.insert_rec = 704;
  ASSERT_TRUE(write_area_index(board.file("filesbbs.adx"), {e, e}));
  EXPECT_EQ(read_file(board.file("filesbbs.adx")).size(), 36u);
  std::vector<numb_idx> back = read_area_index(board.file("filesbbs.adx"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].insert_rec, 704);
  EXPECT_EQ(back[1].flags, 3);
}

TEST(Records, FreshDatabaseFromRecords) {
  TempBoard board;
  std::vector<Record> records = {make_record(3, "", AF_COMMENT, "Area three"),
                                 make_record(3, "A.ZIP", AF_FILE), make_record(1, "B.ZIP", AF_FILE),
                                 make_record(1, "", AF_COMMENT, "Area one")};
  std::vector<int32_t> at;
  ASSERT_TRUE(write_database(board.path, records, &at));
  ASSERT_EQ(at.size(), 4u);
  bool ok = false;
  std::vector<Record> back = read_records(board.file("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[4].afile.area, END_RECORD_AREA);
  std::vector<numb_idx> index = read_area_index(board.file("filesbbs.adx"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].area, 3);
  EXPECT_EQ(index[0].first, at[0]);
  EXPECT_EQ(index[1].area, 1);
  EXPECT_EQ(index[1].first, at[2]);
  std::vector<KeyItem> keys = read_index(board.file("filesbbs.ndx"), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(keys, (std::vector<KeyItem>{{"A.ZIP", at[1]}, {"B.ZIP", at[2]}}));
}

TEST(Records, RebuiltDatabaseCheckNamesTheFirstProblem) {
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
  linked[1].afile.link = 64 + 3;
  deleted[0].afile.flags |= AF_DELETED;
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
    for (int i : c.keys) keys.push_back({records[i].afile.name, at[i]});
    ASSERT_TRUE(write_index(board.file("filesbbs.ndx"), keys));
    EXPECT_EQ(rebuilt_database_problem(board.path), c.problem);
  }
}

TEST(Disk, FilesWithSizesAndTimesAsTheDosLayerSeesThem) {
  TempBoard board;
  ASSERT_TRUE(make_files(board.file("files"), {{"ONE.ZIP", 1234, local_time(2001, 2, 3, 4, 5, 6)},
                                              {"two.txt", 0, 0}}));
  DosFindData found;
  DosFind search;
  ASSERT_EQ(dos_findfirst((board.file("files") + "/ONE.ZIP").c_str(), &found, &search), 0);
  EXPECT_EQ(found.size, 1234);
  EXPECT_EQ(found.date, pack_date(2001, 2, 3));
  EXPECT_EQ(found.time, pack_time(4, 5, 6));
  EXPECT_EQ(std::filesystem::file_size(board.file("files/two.txt")), 0u);
}

TEST(Disk, ListingWithCrLf) {
  TempBoard board;
  ASSERT_TRUE(write_listing(board.file("FILES.BBS"), {"A.ZIP  first", "-- comment"}, true));
  EXPECT_EQ(read_file(board.file("FILES.BBS")), "A.ZIP  first\r\n-- comment\r\n\x1a");
}

TEST(Fixtures, TempBoardIsRemoved) {
  std::string path;
  {
    TempBoard board;
    path = board.path;
    ASSERT_TRUE(make_dir(board.file("a/b")));
    ASSERT_TRUE(write_file(board.file("a/b/c"), "x"));
    EXPECT_EQ(board.system_dir(), path + "/");
  }
  EXPECT_FALSE(path.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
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
  EXPECT_EQ(std::getenv("QAVO_BOARDGEN_TEST"), nullptr);
}

TEST(RunTool, OutputErrorStatusStdinCwdAndEnvironment) {
  TempBoard board;
  ScopedEnv inherited("QAVO_BOARDGEN_GONE", "still here");
  ToolResult r = run_tool("/bin/sh",
                          {"-c",
                           "read line; echo \"got $line in $(basename \"$PWD\") $WHO\"; "
                           "echo \"${QAVO_BOARDGEN_GONE:-unset}\" >&2; exit 7"},
                          "it's me\n", board.path, {{"WHO", "a b"}, {"-QAVO_BOARDGEN_GONE", ""}});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "got it's me in " + std::filesystem::path(board.path).filename().string() +
                       " a b\n");
  EXPECT_EQ(r.err, "unset\n");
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
    ASSERT_TRUE(write_file(bbs("filesbbs.dat"), dat) && write_file(bbs("filesbbs.adx"), adx) &&
                write_file(bbs("filesbbs.ndx"), ndx));
  }
}

TEST_F(LiveBoardCheck, SwapStatesOfOneGenerationOrAMarkedSwap) {
  const std::string dir = board.path + "/bbs";
  const Generation old_gen = read_generation(dir);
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
  ASSERT_TRUE(write_file(bbs("filesbbs.nd$"), "new n"));  // a work file cut short
  EXPECT_FALSE(swap_state_sound(dir, old_gen, new_gen, &why));
  EXPECT_EQ(why, "filesbbs.nd$ is not complete");
}

}  // namespace
