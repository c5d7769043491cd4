// The checks of an afile (judge_header): which check each kind of bad
// field fails, and the first byte at which it shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "boardgen.h"
#include "coding.h"
#include "data_walk.h"

namespace {

// Cuts the texts off the encoded record, since judge_header is given only the afile's bytes.
std::string afile_of(const boardgen::Record &r) { return boardgen::record_bytes(r).substr(0, AFILE_SIZE); }

// Every row damages a fresh copy of one sound afile. The expected offset is where the bytes read
// so far can no longer begin a sound afile, which may lie behind the damaged field.
TEST(RecordCheck, EachBadFieldFailsItsCheckAtItsFirstTellingByte) {
  // Two areas that differ in both bytes, stored low byte first. 0x0105 fails at byte 0, as no area
  // has low byte 05; 0x0202 shares 02 with 0x0102, so only its high byte at offset 1 tells.
  KnownAreas areas;
  known_areas_clear(&areas, false);
  known_areas_add(&areas, 1);
  known_areas_add(&areas, 0x0102);
  boardgen::Record file = boardgen::make_record(1, "A.ZIP", AF_FILE, "text");
  file.afile.date = boardgen::pack_date(1996, 4, 2);
  // The latest time the format can hold: seconds are stored halved, so 58 becomes 29.
  file.afile.time = boardgen::pack_time(23, 59, 58);
  struct Case {
    const char *what;
    std::function<void(std::string &)> change;
    uint8_t failed;
    // Offset from the start of the afile, or -1 when nothing fails.
    int fail_at;
  };
  auto put16 = [](std::string &b, int at, uint16_t v) { put_u16(reinterpret_cast<uint8_t *>(&b[at]), v); };
  // Month 13 of day 2 is 2 + 32 * 13 = 01A2h. The low byte A2h could still belong to month 5, so
  // the failure shows at AF_DATE + 1. A missing name is wrong only for some kinds of record, so it
  // shows at the flags.
  const Case cases[] = {
      {"a sound file record", [](std::string &) {}, 0, -1},
      {"an area whose low byte no area has", [&](std::string &b) { put16(b, AF_AREA, 0x0105); }, CHECK_AREA, 0},
      {"an area whose low byte one has", [&](std::string &b) { put16(b, AF_AREA, 0x0202); }, CHECK_AREA, 1},
      {"area FFFFh", [&](std::string &b) { put16(b, AF_AREA, 0xFFFF); }, CHECK_AREA, 0},
      {"a name without its zero", [](std::string &b) { b.replace(AF_NAME, 13, "ABCDEFGHIJKLM"); }, CHECK_NAME,
       AF_NAME + 12},
      {"a control byte in the name", [](std::string &b) { b[AF_NAME + 1] = 0x05; }, CHECK_NAME, AF_NAME + 1},
      {"a backslash in the name", [](std::string &b) { b[AF_NAME + 1] = '\\'; }, CHECK_NAME, AF_NAME + 1},
      {"a file without a name", [](std::string &b) { b[AF_NAME] = 0; }, CHECK_NAME, AF_FLAGS},
      {"a wildcard in a found file's name", [](std::string &b) { b[AF_NAME] = '*'; }, CHECK_NAME, AF_FLAGS},
      {"a comment with a name", [&](std::string &b) { put16(b, AF_FLAGS, AF_COMMENT); }, CHECK_NAME, AF_FLAGS},
      {"a flag no tool stores", [&](std::string &b) { put16(b, AF_FLAGS, AF_FILE | AF_UNUSED_FLAG); }, CHECK_FLAGS,
       AF_FLAGS},
      {"flags with a high byte", [&](std::string &b) { put16(b, AF_FLAGS, 0x0101); }, CHECK_FLAGS, AF_FLAGS + 1},
      {"month 13", [&](std::string &b) { put16(b, AF_DATE, 2 + 32 * 13); }, CHECK_DATES, AF_DATE + 1},
      {"day 0 of a date", [&](std::string &b) { put16(b, AF_UPLOAD_DATE, 32 * 4); }, CHECK_DATES, AF_UPLOAD_DATE},
      {"62 seconds", [&](std::string &b) { put16(b, AF_TIME, 31); }, CHECK_DATES, AF_TIME},
      {"hour 24", [&](std::string &b) { put16(b, AF_UPLOAD_TIME, 24 * 2048); }, CHECK_DATES, AF_UPLOAD_TIME + 1},
      {"a description of 65535 bytes", [&](std::string &b) { put16(b, AF_DESCR_LEN, 0xFFFF); }, CHECK_LENGTH,
       AF_DESCR_LEN + 1},
      {"a reserved byte", [](std::string &b) { b[AF_UNUSED + 7] = 1; }, CHECK_RESERVED, AF_UNUSED + 7},
      {"area FFFEh not deleted", [&](std::string &b) { put16(b, AF_AREA, END_RECORD_AREA); }, CHECK_FLAGS,
       AF_FLAGS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = afile_of(file);
    c.change(bytes);
    HeaderVerdict v;
    judge_header(reinterpret_cast<const uint8_t *>(bytes.data()), AFILE_SIZE, &areas, &v);
    EXPECT_EQ(v.failed, c.failed);
    EXPECT_EQ(v.fail_at, c.fail_at);
    // A single bad field must count once and set off no second check.
    EXPECT_EQ(v.failures, c.failed == 0 ? 0 : 1);
  }
}

TEST(RecordCheck, EndRecordPrefixAndTexts) {
  KnownAreas any;
  // With true, area 1 passes below although no area was added.
  known_areas_clear(&any, true);
  const std::string end = afile_of(boardgen::end_record());
  HeaderVerdict v;
  judge_header(reinterpret_cast<const uint8_t *>(end.data()), AFILE_SIZE, &any, &v);
  EXPECT_TRUE(v.end_record);
  // The end record carries the deleted flag as well, so both marks are expected together.
  EXPECT_TRUE(v.deleted);
  // The first 30 bytes of a sound afile: nothing shows yet.
  const std::string file = afile_of(boardgen::make_record(1, "A.ZIP", AF_FILE, "text"));
  judge_header(reinterpret_cast<const uint8_t *>(file.data()), 30, &any, &v);
  EXPECT_EQ(v.fail_at, -1);
  // Texts: none may hold a zero byte but the placeholder's terminator.
  const std::string placeholder = boardgen::record_bytes(boardgen::make_record(1, "", AF_COMMENT, std::string("-FILE:\0", 7)));
  // The explicit length keeps the zero inside; without it the string would stop at "a" and hold no
  // zero byte.
  const std::string zero_inside = boardgen::record_bytes(boardgen::make_record(1, "", AF_COMMENT, std::string("a\0b", 3)));
  // Ends in a zero byte like the placeholder but differs in one character, so a final zero alone
  // is not enough.
  const std::string other_end = boardgen::record_bytes(boardgen::make_record(1, "", AF_COMMENT, std::string("-FILE!\0", 7)));
  auto valid = [](const std::string &r) {
    return record_valid(reinterpret_cast<const uint8_t *>(r.data()), static_cast<int64_t>(r.size()));
  };
  EXPECT_TRUE(valid(placeholder));
  EXPECT_FALSE(valid(zero_inside));
  EXPECT_FALSE(valid(other_end));
  // An ordinary text is stored without a terminator; its length field bounds it.
  EXPECT_TRUE(valid(boardgen::record_bytes(boardgen::make_record(1, "A.ZIP", AF_FILE, "text"))));
}

}  // namespace
