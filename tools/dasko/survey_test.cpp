// The survey of the old data file: which positions it notes, what it says
// where it cannot read on, and what it counts as not kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_board.h"

namespace {

using boardgen::make_record;
using boardgen::Record;

class SurveyTest : public DaskoBoard {
 protected:
  // Five records of area 1 (the third deleted), one of area 2, the end
  // record; each with a description. Positions in `at`, bytes in `whole`.
  void SetUp() override {
    std::vector<Record> r;
    for (int i = 0; i < 5; ++i) r.push_back(make_record(1, "A.ZIP", AF_FILE, "record " + std::to_string(i)));
    r[2].afile.flags |= AF_DELETED;
    r.push_back(make_record(2, "", AF_COMMENT, "other area"));
    r.push_back(boardgen::end_record());
    ASSERT_TRUE(boardgen::write_board(board.path, {board_area(1), board_area(2)}));
    ASSERT_TRUE(boardgen::write_records(board.file("filesbbs.dat"), r, &at));
    whole = boardgen::read_file(board.file("filesbbs.dat"));
  }
  // Opens the board with `bytes` as filesbbs.dat; returns what the survey
  // printed.
  std::string survey(const std::string &bytes) {
    EXPECT_TRUE(boardgen::write_file(board.file("filesbbs.dat"), bytes));
    testing::internal::CaptureStdout();
    open();
    return testing::internal::GetCapturedStdout();
  }
  // For each position: "L" a live record of area 1, "l" of area 2, "D" a
  // deleted record, "-" nothing noted.
  static std::string kinds(const std::vector<int32_t> &positions) {
    std::string out;
    for (int32_t p : positions) {
      if (noted_as(p, 1) == NotedKind::live)
        out += 'L';
      else if (noted_as(p, 2) == NotedKind::live)
        out += 'l';
      else
        out += noted_as(p, 1) == NotedKind::deleted ? 'D' : '-';
    }
    return out;
  }

  std::vector<int32_t> at;
  std::string whole;
};

TEST_F(SurveyTest, DamageIsPassedOverAndCounted) {
  struct Case {
    const char *what;
    std::string bytes;
    std::string printed;
    int shifted_from;   // records from here on lie 3 bytes further
    std::string kinds;  // of the seven records
    int not_kept;
  };
  auto with = [&](int32_t offset, const std::string &replacement, size_t replaced) {
    std::string b = whole;
    b.replace(static_cast<size_t>(offset), replaced, replacement);
    return b;
  };
  auto stretch = [](int32_t from, int32_t to) {
    return "\ndamaged records in filesbbs.dat from " + hex(from) + " to " + hex(to) + "\n";
  };
  const std::string longer("\x0F", 1);  // a description of 8 bytes said to be 15
  const Case cases[] = {
      {"sound", whole, "", 7, "LLDLLlD", 0},
      {"a length that reaches into the next record", with(at[1] + AF_DESCR_LEN, longer, 1),
       stretch(at[1], at[2]), 7, "L-DLLlD", 1},
      {"a deleted record's length", with(at[2] + AF_DESCR_LEN, longer, 1), stretch(at[2], at[3]), 7,
       "LL-LLlD", 0},
      {"bytes between two records", with(at[4], "xyz", 0), stretch(at[4], at[4] + 3), 4, "LLDLLlD", 0},
      {"an afile of zero bytes", with(at[3], std::string(64, '\0'), 64), stretch(at[3], at[4]), 7,
       "LLD-LlD", 1},
      {"the end record cut short", whole.substr(0, whole.size() - 10),
       "\nrecord at " + hex(at[6]) + " of filesbbs.dat cut short by its end\n", 7, "LLDLLl-", 0},
      {"the end record cut to its first byte", whole.substr(0, static_cast<size_t>(at[6] + 1)),
       "\nrecord at " + hex(at[6]) + " of filesbbs.dat cut short by its end\n", 7, "LLDLLl-", 0},
      {"a live record's afile cut short", whole.substr(0, static_cast<size_t>(at[5] + 20)),
       "\nrecord at " + hex(at[5]) + " of filesbbs.dat cut short by its end\n", 7, "LLDLL--", 1},
      {"two records whose lengths reach into the next",
       with(at[3] + AF_DESCR_LEN, longer, 1).replace(static_cast<size_t>(at[0] + AF_DESCR_LEN), 1, longer),
       stretch(at[0], at[1]) + stretch(at[3], at[4]), 7, "-LD-LlD", 2},
      {"the last live record cut in its text", whole.substr(0, static_cast<size_t>(at[6] - 2)),
       "\nrecord at " + hex(at[5]) + " of filesbbs.dat cut short by its end\n", 7, "LLDLL--", 1},
      {"garbage to the end", whole.substr(0, static_cast<size_t>(at[5])) + std::string(100, '\x7F'),
       "\nfilesbbs.dat unreadable from " + hex(at[5]) + " to its end\n", 7, "LLDLL--", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(survey(c.bytes), c.printed);
    std::vector<int32_t> positions = at;
    for (size_t i = static_cast<size_t>(c.shifted_from); i < positions.size(); ++i) positions[i] += 3;
    EXPECT_EQ(kinds(positions), c.kinds);
    EXPECT_EQ(reindex_stats.not_kept, c.not_kept);
    TearDown();
  }
}

TEST_F(SurveyTest, ReachedRecordsAreTakenOnceAndTheRestComeInFileOrder) {
  EXPECT_EQ(survey(whole), "");
  EXPECT_TRUE(take_noted(at[3], 1));
  EXPECT_FALSE(take_noted(at[3], 1));
  EXPECT_FALSE(take_noted(at[3], 2));  // not a record of area 2
  EXPECT_FALSE(take_noted(at[2], 1));  // deleted: never live
  EXPECT_EQ(noted_area_at(at[5]), 2);
  EXPECT_EQ(noted_area_at(at[6]), END_RECORD_AREA);
  EXPECT_EQ(noted_area_at(at[1] + 1), -1);
  EXPECT_TRUE(has_noted_records(2));
  EXPECT_FALSE(has_noted_records(3));
  uint32_t cursor = 0;
  std::vector<int32_t> rest;
  for (int32_t p; (p = next_unreached(1, &cursor)) != -1;) rest.push_back(p);
  EXPECT_EQ(rest, (std::vector<int32_t>{at[0], at[1], at[4]}));
}

// Most of a record's afile cut out: the record before it is kept, though
// its last byte and what is left of the cut afile read as a plausible
// afile from which no way goes on.
TEST_F(SurveyTest, TheRecordBeforeACutAfileIsKept) {
  std::string bytes = whole;
  bytes.erase(static_cast<size_t>(at[4]), 49);
  const int32_t next = at[5] - 49;
  EXPECT_EQ(survey(bytes), "\ndamaged records in filesbbs.dat from " + hex(at[4]) + " to " + hex(next) + "\n");
  EXPECT_EQ(kinds({at[0], at[1], at[2], at[3], next}), "LLDLl");
}

// A board of kRecords records of area 1, 75 bytes each, and the end
// record, with the records from kFirstLost to kFirstLost + kLost replaced
// by random bytes, of which about one in `zero_in` is zero (none: as many
// as chance gives).
class GarbageTest : public DaskoBoard {
 protected:
  static constexpr int kRecords = 14000;
  static constexpr int kFirstLost = 100;
  static constexpr int kLost = 13500;  // about 1 MB
  void make(uint32_t zero_in = 0) {
    std::vector<Record> r;
    for (int i = 0; i < kRecords; ++i) {
      char text[16];
      snprintf(text, sizeof text, "record %04d", i % 10000);
      r.push_back(make_record(1, "A.ZIP", AF_FILE, text));
    }
    r.push_back(boardgen::end_record());
    build({board_area(1)}, r, &at);
    std::string bytes = boardgen::read_file(board.file("filesbbs.dat"));
    std::mt19937 random(20240611);
    for (int32_t p = at[kFirstLost]; p < at[kFirstLost + kLost]; ++p) {
      const uint32_t value = random();
      bytes[p] = static_cast<char>(zero_in != 0 && (value >> 8) % zero_in == 0 ? 0 : value);
    }
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.dat"), bytes));
  }
  std::vector<int32_t> at;
};

TEST_F(GarbageTest, LostRecordsAreCountedByTheSizeOfTheGarbage) {
  make();
  testing::internal::CaptureStdout();
  open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\ndamaged records in filesbbs.dat from " + hex(at[kFirstLost]) +
                                                        " to " + hex(at[kFirstLost + kLost]) + "\n");
  EXPECT_NEAR(reindex_stats.not_kept, kLost, kLost / 50);
  std::vector<int32_t> kept;
  uint32_t cursor = 0;
  for (int32_t p; (p = next_unreached(1, &cursor)) != -1;) kept.push_back(p);
  std::vector<int32_t> intact(at.begin(), at.begin() + kFirstLost);
  intact.insert(intact.end(), at.begin() + kFirstLost + kLost, at.end() - 1);
  EXPECT_EQ(kept, intact);
}

// Counts the bytes read by positional reads.
class ReadCounter : public DosEnvWrapper {
 public:
  ssize_t pread(int fd, void *b, size_t n, int64_t o) override {
    const ssize_t got = DosEnvWrapper::pread(fd, b, n, o);
    if (got > 0) bytes += got;
    return got;
  }
  int64_t bytes = 0;
};

// The search for the next record after garbage moves on byte by byte. Each
// of the survey's two walks reads the file about once, and once more the
// window where a repair begins; not a window per plausible afile.
TEST_F(GarbageTest, GarbageIsReadAWindowAtATime) {
  make(2);  // many plausible afiles
  testing::internal::CaptureStdout();
  open();
  ReadCounter counter;
  {
    DosEnvGuard guard(&counter);
    survey_old_data(nullptr, 0);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_LT(counter.bytes, 4 * int64_t{old_dat_end});
}

// Lengths made longer on one to three records close together, at random, on
// a board of records of many sizes: every other record is noted where it
// lies, none of the damaged ones, and each damaged one is counted.
TEST_F(DaskoBoard, RandomLongerLengthsLoseOnlyTheirOwnRecords) {
  constexpr int kRecords = 60;
  std::mt19937 random(7);
  std::vector<Record> r;
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = "F" + std::to_string(i) + ".ZIP";
    r.push_back(make_record(static_cast<uint16_t>(1 + i % 3), name.c_str(), AF_FILE,
                            "descr " + std::string(random() % 30, static_cast<char>('a' + i % 26))));
    if (i % 4 == 0) r.back().upld = "Uploader" + std::to_string(i);
    if (i % 5 == 0) r.back().altpath = "C:\\ALT\\";
  }
  r.push_back(boardgen::end_record());
  std::vector<int32_t> at;
  build({board_area(1), board_area(2), board_area(3)}, r, &at);
  const std::string sound = boardgen::read_file(board.file("filesbbs.dat"));
  for (int trial = 0; trial < 300; ++trial) {
    std::string bytes = sound;
    std::set<int> damaged;
    const int first = static_cast<int>(random() % (kRecords - 10));
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) damaged.insert(first + static_cast<int>(random() % 8));
    std::string what;
    for (const int i : damaged) {
      const int field = static_cast<int>(random() % 3);
      const int offset = at[i] + (field == 0 ? AF_DESCR_LEN : field == 1 ? AF_ALTPATH_LEN : AF_UPLD_LEN);
      const uint8_t more = static_cast<uint8_t>(1 + random() % 40);
      bytes[offset] = static_cast<char>(static_cast<uint8_t>(bytes[offset]) + more);
      if (field == 0 && static_cast<uint8_t>(bytes[offset]) < more) ++bytes[offset + 1];
      what += " " + std::to_string(i) + "+" + std::to_string(more) + "@" + std::to_string(field);
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ":" + what);
    ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.dat"), bytes));
    testing::internal::CaptureStdout();
    open();
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < kRecords; ++i)
      EXPECT_EQ(noted_as(at[i], r[i].afile.area) == NotedKind::live, damaged.count(i) == 0) << i;
    EXPECT_EQ(reindex_stats.not_kept, static_cast<int>(damaged.size()));
    TearDown();
    if (HasFailure()) break;
  }
}

}  // namespace
