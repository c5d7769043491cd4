/*
 * Checks the code page, JSON and console forms of byte strings and the decoding of packed dates,
 * times and flag words against fixed results; the tests share no state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fdbtool.h"

namespace {

TEST(FdbtoolTexts, Cp437BecomesTheCharactersADosScreenShows) {
  const struct {
    std::string bytes, utf8;
  } cases[] = {
      {"plain ASCII ~", "plain ASCII ~"},
      {"\xC9\xCD\xBB\xBA\xC8\xBC", "╔═╗║╚╝"},
      {"\xDA\xC4\xBF\xB3\xC0\xD9\xC5", "┌─┐│└┘┼"},
      {"\xB0\xB1\xB2\xDB", "░▒▓█"},
      {"\x80\x81\x82\x9A\xE1\xF9\xFF", "ÇüéÜß∙\u00A0"},
      {"\x01\x10\x16\x7F", "☺►▬⌂"},
      {"a\tb", "a\tb"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto &c : cases) EXPECT_EQ(cp437_to_utf8(c.bytes), c.utf8) << c.bytes;
}

TEST(FdbtoolTexts, EveryByteHasItsOwnCharacter) {
  // A set drops equal strings, so 256 entries mean that no two bytes share a character, the tab
  // included although it bypasses the table.
  std::set<std::string> seen;
  for (int b = 0; b < 256; ++b) seen.insert(cp437_to_utf8(std::string(1, static_cast<char>(b))));
  EXPECT_EQ(seen.size(), 256u);
}

TEST(FdbtoolTexts, JsonStringsKeepEveryByte) {
  EXPECT_EQ(json_string("say \"hi\" \\ \t"), "\"say \\\"hi\\\" \\\\ \\t\"");
  EXPECT_EQ(json_string(std::string("-FILE:\0", 7)), "\"-FILE:\\u0000\"");
  EXPECT_EQ(json_string("\xC4\x0D"), "\"─♪\"");
}

TEST(FdbtoolTexts, ShownTextEndsAtTheFirstZeroByte) {
  EXPECT_EQ(shown_text(std::string("-FILE:\0", 7)), "-FILE:");
  EXPECT_EQ(console_text("\xC4", false), "\xC4");
  EXPECT_EQ(console_text(std::string("\xC4\0x", 3), true), "─");
}

TEST(FdbtoolTexts, DatesTimesAndFlags) {
  EXPECT_EQ(date_text(0), "1980-00-00");
  EXPECT_EQ(date_text(static_cast<uint16_t>(2 + 32 * 4 + 512 * 16)), "1996-04-02");
  // Fields are not range-checked: all bits set give 1980 + 127, month 15 and day 31.
  EXPECT_EQ(date_text(0xFFFF), "2107-15-31");
  EXPECT_EQ(time_text(static_cast<uint16_t>(29 + 32 * 59 + 2048 * 23)), "23:59:58");
  // 0191h is bits 0, 4, 7 and 8; bit 8 has no name and comes out in hex.
  EXPECT_EQ(joined(record_flag_words(0x0191), " "), "file missing deleted 0100h");
  EXPECT_EQ(joined(record_flag_words(0x04), " "), "0004h");
  EXPECT_EQ(joined(area_flag_words(0x03), ","), "at-comment,insert-rec");
  EXPECT_EQ(joined(area_flag_words(0), " "), "none");
}

}  // namespace
