/*
 * Compares the code page 437 upper-case map with a table over all 256 byte values, then checks the
 * fixed answer of the heap check.
 */
#include "dos.h"

#include <gtest/gtest.h>

TEST(DosCountry, Cp437UpperCaseMap) {
  DosCaseMap map = dos_country_case_map();
  ASSERT_NE(nullptr, map);
  const unsigned char pairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                    {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
  int mapped = 0;
  for (int c = 0; c < 256; ++c) {
    unsigned char expect = static_cast<unsigned char>(c);
    for (const auto &p : pairs) {
      if (p[0] == c) expect = p[1];
    }
    EXPECT_EQ(expect, map(static_cast<unsigned char>(c))) << c;
    // Counts bytes that change: 0x81 becomes 0x9A and counts, 0x41 stays and does not.
    mapped += map(static_cast<unsigned char>(c)) != c;
  }
  EXPECT_EQ(8, mapped);
}

TEST(DosHeap, HostAllocatorReportsOk) {
  EXPECT_EQ(DOS_HEAP_OK, dos_heap_check());
  dos_heap_fill(0);
  EXPECT_EQ(DOS_HEAP_OK, dos_heap_check());
}
