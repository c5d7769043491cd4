/*
 * Checks the CRC and the name rules on literal inputs, with no file or board behind them.
 */
#include <gtest/gtest.h>

#include "gorva.h"

namespace {

TEST(GorvaReceivedFile, Crc32) {
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  // The second call takes the first result as its start, the way a file is summed chunk by chunk.
  uint32_t split = crc32_update(crc32_update(0, "1234", 4), "56789", 5);
  EXPECT_EQ(split, 0xCBF43926u);
}

TEST(GorvaReceivedFile, NamesThatHoldAPath) {
  for (const char *name : {"..\\X.ZIP", "A/B", "C:X.ZIP", ".", "..", "\\"})
    EXPECT_TRUE(name_holds_path(name)) << name;
  for (const char *name : {"X.ZIP", "...", ".X", "A..B"}) EXPECT_FALSE(name_holds_path(name)) << name;
  for (const char *name : {"*.*", "A?.ZIP", "*"}) EXPECT_TRUE(name_holds_wildcard(name)) << name;
  EXPECT_FALSE(name_holds_wildcard("A.ZIP"));
}

}  // namespace
