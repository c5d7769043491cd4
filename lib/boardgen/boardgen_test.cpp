/*
 * Checks the board builder from both ends: byte layouts are compared with offsets and literals
 * written out by hand, and files made by the writers are read back through the builder's own
 * readers, the B-tree library or the DOS layer. Tests that touch the disk work inside a TempBoard,
 * whose directory goes when the fixture leaves its scope. Expected index items come from the
 * offsets or positions the writers report, so an index is checked against the file it points into.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "boardgen.h"
#include "cbtree.h"
#include "coding.h"
#include "dos.h"

using namespace boardgen;

namespace {

// Views the string's bytes from `at` on without a copy, for the get_* decoders. The pointer is
// good only while the string lives unchanged.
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
  // 126 fixed bytes, then 5 for the name, 3 for the second string, 13 for the path and 2 extra
  // bytes: 149, which is also where the fixed-only record starts.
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
  // The strings lie back to back without terminators, so only the length bytes at 82 to 84 can
  // split them. The extra bytes are counted in the record length alone.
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
  // write_board does not hand out the record offsets, so the same bytes are built again to get
  // them.
  sysfile_bytes({a, b, c}, &offsets);
  EXPECT_EQ(read_file(board.file("SYSFILE.DAT")), sysfile_bytes({a, b, c}));
  bool ok = false;
  std::vector<KeyItem> keys = read_index(board.file("number.fdx"), &ok);
  ASSERT_TRUE(ok);
  // The zero-padded keys make text order equal number order, so area 3 comes before area 42
  // although it was given second. Area 9 opted out and has no key.
  EXPECT_EQ(keys, (std::vector<KeyItem>{{"00003", offsets[1]}, {"00042", offsets[0]}}));
  // The library is started only here because write_index sets it up and ends it by itself; from
  // now on this test owns it and must call cbexit.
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
  // 300 entries over 7 names give 42 or 43 duplicates of each. Items fall from 1000 to 701, so
  // equal keys are supplied in the opposite order to the one expected back.
  for (int i = 0; i < 300; ++i) pairs.push_back({"NAME" + std::to_string(i % 7) + ".ZIP", 1000 - i});
  ASSERT_TRUE(write_index(board.file("x.ndx"), pairs));
  bool ok = false;
  std::vector<KeyItem> back = read_index(board.file("x.ndx"), &ok);
  ASSERT_TRUE(ok);
  // Equal keys are expected in ascending item order, whatever order they were supplied in.
  std::sort(pairs.begin(), pairs.end(), [](const KeyItem &x, const KeyItem &y) {
    return x.key != y.key ? x.key < y.key : x.item < y.item;
  });
  EXPECT_EQ(back, pairs);
}

TEST(Board, DamagedIndexIsReportedNotCrashed) {
  TempBoard board;
  ASSERT_TRUE(write_index(board.file("x.ndx"), {{"A", 1}, {"B", 2}}));
  std::string bytes = read_file(board.file("x.ndx"));
  // Each case trips a different check in read_index: no control data to take a block size from, a
  // leaf that runs past the end of the file, an unusable block size, and an entry pointing out of
  // its block.
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in the leaf", bytes.substr(0, 600)},
      {"block size 1", std::string("\x01\x00", 2) + bytes.substr(2)},
      {"entry key outside", [&] {
         std::string b = bytes;
         // With 512-byte blocks the only leaf, block 1, starts at byte 512. The two bytes make the
         // little-endian offset 7FFFh, far beyond the block's end.
         b[512 + 16] = '\xff';  // first entry's key offset
         b[512 + 17] = '\x7f';
         return b;
       }()},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(write_file(board.file("bad.ndx"), c.bytes));
    // Starts as true so that a reader that never set it would fail the check.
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
  // The string starts at 796 + 10 = 806; the path's 7 characters and its zero add 8, giving 814
  // bytes.
  ASSERT_EQ(bytes.size(), 806u + 8);
  EXPECT_EQ(bytes[0], 18);
  EXPECT_EQ(get_i16(u8(bytes, 548)), 10);
  // The count of 8 keeps the final zero in the expected string, which would otherwise stop before
  // it.
  EXPECT_EQ(bytes.substr(806), std::string("C:\\BBS\\\0", 8));
  // Below the full 814 bytes the size cuts the file, here before the string even begins.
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
  // A record takes 64 fixed bytes plus its texts, so the positions are 0, 78 and 149.
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 64 + 5 + 7 + 2, 64 + 5 + 7 + 2 + 64 + 7}));
  bool ok = false;
  std::vector<Record> back = read_records(board.file("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_STREQ(back[0].afile.name, "A.ZIP");
  // The test never set this length; write_records derived it from the text.
  EXPECT_EQ(back[0].afile.descr_len, 5);
  EXPECT_EQ(back[0].altpath, "C:\\ALT\\");
  EXPECT_EQ(back[0].upld, "Me");
  EXPECT_EQ(back[1].position, positions[1]);
  EXPECT_EQ(back[1].afile.link, 5);
  EXPECT_EQ(back[1].descr, "comment");
  std::string end = record_bytes(end_record());
  std::string expected(64, '\0');
  // The area FFFEh is stored low byte first; the privilege sits at 15 and the flags at 24.
  expected[0] = '\xfe';
  expected[1] = '\xff';
  expected[15] = '\xe0';
  expected[24] = '\x80';
  EXPECT_EQ(end, expected);
  EXPECT_EQ(read_record_at(board.file("filesbbs.dat"), positions[1]).descr, "comment");

  // A record cut short stops the walk.
  std::string bytes = read_file(board.file("filesbbs.dat"));
  // Ten bytes less cuts into the 64-byte end record, so the two records before it are still
  // returned.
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
  // Two entries, so that reading back the second one also checks the 18-byte step between them.
  ASSERT_TRUE(write_area_index(board.file("filesbbs.adx"), {e, e}));
  EXPECT_EQ(read_file(board.file("filesbbs.adx")).size(), 36u);
  std::vector<numb_idx> back = read_area_index(board.file("filesbbs.adx"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].insert_rec, 704);
  EXPECT_EQ(back[1].flags, 3);
}

TEST(Records, FreshDatabaseFromRecords) {
  TempBoard board;
  // Area 3 comes before area 1, which tells order of first appearance from number order in the
  // area index.
  std::vector<Record> records = {make_record(3, "", AF_COMMENT, "Area three"),
                                 make_record(3, "A.ZIP", AF_FILE), make_record(1, "B.ZIP", AF_FILE),
                                 make_record(1, "", AF_COMMENT, "Area one")};
  std::vector<int32_t> at;
  ASSERT_TRUE(write_database(board.path, records, &at));
  ASSERT_EQ(at.size(), 4u);
  bool ok = false;
  std::vector<Record> back = read_records(board.file("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  // The fifth record is the end record added by write_database; `at` leaves it out and has four
  // positions.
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

TEST(Disk, FilesWithSizesAndTimesAsTheDosLayerSeesThem) {
  TempBoard board;
  ASSERT_TRUE(make_files(board.file("files"), {{"ONE.ZIP", 1234, local_time(2001, 2, 3, 4, 5, 6)},
                                              {"two.txt", 0, 0}}));
  DosFindData found;
  DosFind search;
  ASSERT_EQ(dos_findfirst((board.file("files") + "/ONE.ZIP").c_str(), &found, &search), 0);
  EXPECT_EQ(found.size, 1234);
  EXPECT_EQ(found.date, pack_date(2001, 2, 3));
  // DOS time counts seconds in steps of two, so the even 6 survives the round trip exactly.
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
    // The inner scope makes the destructor run before the checks below, which need the copied path
    // because the fixture is gone by then.
    TempBoard board;
    path = board.path;
    ASSERT_TRUE(make_dir(board.file("a/b")));
    ASSERT_TRUE(write_file(board.file("a/b/c"), "x"));
    EXPECT_EQ(board.system_dir(), path + "/");
  }
  // TempBoard leaves the path empty when it cannot create its directory; the existence check alone
  // would not show that.
  EXPECT_FALSE(path.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
