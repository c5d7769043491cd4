/*
 * Checks keyword_lookup on the tic.cfg table and on small local tables: prefix matches, table
 * order, a table holding only its end entry, and the assertion on an empty token.
 */
#include <gtest/gtest.h>

#include "echo.h"

namespace {

TEST(EchoKeyword, TicTablePrefixMatching) {
  struct Case {
    const char *token;
    int expected;
  } cases[] = {
      {"in", TIC_KW_IN},      {"Inbound", TIC_KW_IN},   {"IN", TIC_KW_IN},
      {"area", TIC_KW_AREA},  {"AREA", TIC_KW_AREA},    {"Areas", TIC_KW_AREA},
      {"flea", TIC_KW_FLEA},  {"FLEAS", TIC_KW_FLEA},   {"local", TIC_KW_LOCAL},
      {"LOCALLY", TIC_KW_LOCAL}, {"ar", -1},            {"i", -1},
      {"loca", -1},           {"fle", -1},              {"xarea", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(keyword_lookup(c.token, tic_keywords), c.expected) << c.token;
}

TEST(EchoKeyword, FirstMatchInTableOrderWins) {
  const Keyword table[] = {{"file", 4}, {"filename", 8}, {"f", 1}, {nullptr, 0}};
  // "Filename" also begins with "filename", but entry 1 is reached first; "fx" fails "file" at its
  // second character and falls through to entry 3.
  EXPECT_EQ(keyword_lookup("Filename", table), 1);
  EXPECT_EQ(keyword_lookup("fx", table), 3);
  const Keyword empty[] = {{nullptr, 0}};
  EXPECT_EQ(keyword_lookup("area", empty), -1);
}

TEST(EchoKeywordDeathTest, EmptyTokenIsAnAssertion) {
  EXPECT_EXIT(keyword_lookup("", tic_keywords), testing::ExitedWithCode(3),
              "Assertion failed: \\*token != '\\\\0'");
}

}  // namespace
