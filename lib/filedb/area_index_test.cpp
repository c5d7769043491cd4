/*
 * Pins the byte layout of an index entry and the life of the area table that load_area_index keeps
 * for the process. The fixture puts filesbbs.adx on a temporary board, and the tests load it
 * directly or through find_area, which loads on first use. The table is global state: after a
 * successful load the file is ignored until release_area_table, while a failed load leaves nothing
 * behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boardgen.h"
#include "dos_env.h"
#include "filedb.h"

namespace {

numb_idx entry(uint16_t area, int32_t first, uint16_t flags = 0, int32_t insert_rec = 0) {
  numb_idx e{};
  e.area = area;
  e.privilege = 10;
  // Highest and lowest bit set, so the trip through the signed put_i32 and get_i32 would reveal a
  // damaged sign bit.
  e.keys = 0x80000001u;
  e.first = first;
  e.insert_rec = insert_rec;
  e.flags = flags;
  return e;
}

// Numbers are stored low byte first: 0x1234 becomes 34 12. Byte 3 belongs to no field and is zero
// because the encoder clears the buffer first.
TEST(NumbIdx, EncodesTheEighteenBytes) {
  numb_idx e = entry(0x1234, 0x01020304, 0x0003, 0x0A0B0C0D);
  uint8_t bytes[NUMB_IDX_SIZE];
  numb_idx_encode(&e, bytes);
  const uint8_t expected[NUMB_IDX_SIZE] = {0x34, 0x12, 10,   0,    0x01, 0,    0,    0x80, 0x04,
                                           0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x03, 0x00};
  EXPECT_EQ(std::memcmp(bytes, expected, NUMB_IDX_SIZE), 0);
  numb_idx back;
  numb_idx_decode(bytes, &back);
  EXPECT_EQ(back.area, e.area);
  EXPECT_EQ(back.privilege, e.privilege);
  EXPECT_EQ(back.keys, e.keys);
  EXPECT_EQ(back.first, e.first);
  EXPECT_EQ(back.insert_rec, e.insert_rec);
  EXPECT_EQ(back.flags, e.flags);
}

class AreaTable : public testing::Test {
 protected:
  boardgen::TempBoard board;
  std::string adx = board.file("filesbbs.adx");
  void SetUp() override { std::strcpy(system_path, board.system_dir().c_str()); }
  void TearDown() override {
    // Without this the next test would be handed this test's table.
    release_area_table();
    system_path[0] = '\0';
  }
  int load(std::string *printed, numb_idx **table = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int n = load_area_index(table);
    *printed = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return n;
  }
};

TEST_F(AreaTable, ThirtySevenBytesLoadTwoAreasSorted) {
  std::string bytes;
  for (numb_idx e : {entry(9, 900), entry(3, 300)}) {
    uint8_t raw[NUMB_IDX_SIZE];
    numb_idx_encode(&e, raw);
    bytes.append(reinterpret_cast<char *>(raw), NUMB_IDX_SIZE);
  }
  // 37 / 18 gives 2 whole entries and the odd byte is dropped. The table has a third slot for the
  // end mark.
  ASSERT_TRUE(boardgen::write_file(adx, bytes + "x"));  // 37 bytes
  std::string printed;
  numb_idx *table = nullptr;
  ASSERT_EQ(load(&printed, &table), 2);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(table[0].area, 3);
  EXPECT_EQ(table[0].first, 300);
  EXPECT_EQ(table[1].area, 9);
  EXPECT_EQ(table[2].area, 0xFFFF);  // terminator
  EXPECT_EQ(find_area(9), &table[1]);
  EXPECT_EQ(find_area(4), nullptr);
}

TEST_F(AreaTable, EmptyIndexIsUnreadableAndKeepsNoTable) {
  ASSERT_TRUE(boardgen::write_file(adx, ""));
  std::string printed;
  // For a size of zero the reader skips hread and takes the result as 0, which leads to the
  // unreadable message.
  EXPECT_EQ(load(&printed), 0);
  EXPECT_EQ(printed, "unable to read `" + board.system_dir() + "filesbbs.adx'\n");
  EXPECT_EQ(find_area(1), nullptr);
  // A failed load leaves no table: the next call reads the file again.
  ASSERT_TRUE(boardgen::write_area_index(adx, {entry(1, 0)}));
  EXPECT_EQ(load(&printed), 1);
  ASSERT_NE(find_area(1), nullptr);
}

TEST_F(AreaTable, MissingIndex) {
  std::string printed;
  EXPECT_EQ(load(&printed), 0);
  EXPECT_EQ(printed, "unable to locate " + board.system_dir() + "filesbbs.adx\n");
}

TEST_F(AreaTable, IndexThatCannotBeOpened) {
  ASSERT_TRUE(boardgen::write_area_index(adx, {entry(1, 0)}));
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  // The size query has to succeed and the open to fail: a file without a size gives the locate
  // message instead.
  env.fail(DOS_FAULT_OPEN, 1, EACCES);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_area_index(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "unable to open `" + board.system_dir() + "filesbbs.adx'\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Permission denied\n");
  EXPECT_EQ(env.injected(DOS_FAULT_OPEN), 1);
}

// 0xFFFF is also the end mark of find_area's loop. Sorting puts such an entry last, so it is
// counted among the 3 yet hides no other area.
TEST_F(AreaTable, AreaFFFFIsNeverFound) {
  ASSERT_TRUE(boardgen::write_area_index(adx, {entry(0xFFFF, 64), entry(2, 0), entry(0, 128)}));
  std::string printed;
  ASSERT_EQ(load(&printed), 3);
  EXPECT_EQ(find_area(0xFFFF), nullptr);
  ASSERT_NE(find_area(0), nullptr);
  EXPECT_EQ(find_area(0)->first, 128);
  ASSERT_NE(find_area(2), nullptr);
}

TEST_F(AreaTable, LoadedOncePerProcess) {
  ASSERT_TRUE(boardgen::write_area_index(adx, {entry(5, 0)}));
  ASSERT_NE(find_area(5), nullptr);  // loads on first use
  ASSERT_TRUE(boardgen::write_area_index(adx, {entry(6, 0), entry(7, 0)}));
  std::string printed;
  // Still 1 and not 2, as the rewritten file is not looked at.
  EXPECT_EQ(load(&printed), 1);
  EXPECT_EQ(find_area(6), nullptr);
}

}  // namespace
