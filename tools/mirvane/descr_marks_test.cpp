// The download counter and uploader rules on single descriptions.
#include <gtest/gtest.h>

#include <string>

#include "converter.h"

namespace {

// One description with its delimiters, the count expected from it and the text that must remain to
// be stored.
struct CounterCase {
  bool at_start;
  char open, close;
  const char *descr;
  int16_t count;
  const char *stored;
};

TEST(DownloadCounter, Table) {
  // A count wraps at 16 bits: 70000 - 65536 gives 4464, and 40000, being above 32767, reads as
  // 40000 - 65536 = -25536.
  const CounterCase cases[] = {
      {true, '(', ')', "(12) Good file", 12, "Good file"},
      {true, '(', ')', "Good file", 0, "Good file"},
      {true, '(', ')', "Good (3 file", 0, "Good (3 file"},
      {true, '(', ')', "x) y (5", 5, "y (5"},             // order is not checked
      {true, '[', ']', "[ +7]   Text", 7, "Text"},
      {true, '[', ']', "[-2] Text", -2, "Text"},
      {true, '[', ']', "[abc] Text", 0, "Text"},
      {true, '[', ']', "[70000] Text", 4464, "Text"},     // low 16 bits
      {true, '[', ']', "[40000] Text", -25536, "Text"},
      {false, '[', ']', "Good file [7]", 7, "Good file "},
      {false, '[', ']', "[1] Good [2] file [3]", 3, "[1] Good [2] file "},
      {false, '[', ']', "Good file", 0, "Good file"},
      {false, '(', ')', "(4)", 4, ""},
  };
  for (const CounterCase &c : cases) {
    SCOPED_TRACE(c.descr);
    ConverterOptions options{true, c.at_start, static_cast<unsigned char>(c.open),
                             static_cast<unsigned char>(c.close), nullptr};
    // A counter at the end is cut off by writing a NUL into the text, so each case works on its
    // own copy; the result points into that copy.
    std::string buffer = c.descr;
    // A start value that no case expects shows that a zero count is really written.
    int16_t count = -99;
    const char *stored = take_download_count(buffer.data(), &options, &count);
    EXPECT_EQ(count, c.count);
    EXPECT_STREQ(stored, c.stored);
  }
}

TEST(DownloadCounter, ParseCount) {
  EXPECT_EQ(parse_count(" \t 42x"), 42);
  EXPECT_EQ(parse_count("+"), 0);
  EXPECT_EQ(parse_count(""), 0);
  // 65536 has already wrapped to 0 when the sign is applied.
  EXPECT_EQ(parse_count("-65536"), 0);
}

TEST(Uploader, TakesTheNameAfterTheText) {
  char *name = take_uploader("Nice tool Uploaded by  John Doe", "Uploaded by");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "John Doe");
  checked_free(name);
  // The search heeds case, and a miss returns null, so there is nothing to free.
  EXPECT_EQ(take_uploader("Nice tool uploaded by John", "Uploaded by"), nullptr);
}

TEST(Uploader, NameIsBoundedAt255) {
  const std::string descr = "By: " + std::string(400, 'n');
  char *name = take_uploader(descr.c_str(), "By:");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), std::string(255, 'n'));
  checked_free(name);
}

}  // namespace
