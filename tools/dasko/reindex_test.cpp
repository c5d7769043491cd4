// Chains, the record writer and the placeholder, on a temporary board.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "test_board.h"

// The heap bytes that operator new has handed out and not taken back, and
// their peak, so that a test sees what a call holds at once. Replaces every
// global operator new and delete of this test program but the aligned ones
// (which keep their own pairs): each block carries its size in front.
namespace heap_watch {
constexpr size_t kHeader = alignof(std::max_align_t);
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
// The bytes held at the peak since the last call beyond those held then.
int64_t peak_since(int64_t *base) {
  const int64_t held = peak.load() - *base;
  *base = live.load();
  peak.store(*base);
  return held;
}
void *take(size_t n) noexcept {
  if (n > SIZE_MAX - kHeader) return nullptr;  // the header would wrap the size
  char *block = static_cast<char *>(std::malloc(n + kHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t *>(block) = n;
  const int64_t now = live += static_cast<int64_t>(n);
  for (int64_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return block + kHeader;
}
void give_back(void *p) noexcept {
  if (p == nullptr) return;
  char *block = static_cast<char *>(p) - kHeader;
  live -= static_cast<int64_t>(*reinterpret_cast<size_t *>(block));
  std::free(block);
}
void *take_or_throw(size_t n) {
  void *p = take(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace heap_watch

void *operator new(size_t n) { return heap_watch::take_or_throw(n); }
void *operator new[](size_t n) { return heap_watch::take_or_throw(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return heap_watch::take(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return heap_watch::take(n); }
void operator delete(void *p) noexcept { heap_watch::give_back(p); }
void operator delete[](void *p) noexcept { heap_watch::give_back(p); }
void operator delete(void *p, size_t) noexcept { heap_watch::give_back(p); }
void operator delete[](void *p, size_t) noexcept { heap_watch::give_back(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { heap_watch::give_back(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { heap_watch::give_back(p); }

namespace {

using boardgen::Area;
using boardgen::make_record;
using boardgen::Record;

class ChainTest : public DaskoBoard {
 protected:
  // Area 1: one block record, the end record, then `length` chained
  // comments c1 .. cN; the last one links back to comment c<k> for
  // last_index_or_minus = k, or ends the chain (link 0) for -1.
  void build_chain(int length, int32_t last_index_or_minus) {
    std::vector<Record> records{make_record(1, "A.ZIP", AF_FILE), boardgen::end_record()};
    for (int i = 1; i <= length; ++i) records.push_back(make_record(1, "", AF_COMMENT, "c" + std::to_string(i)));
    std::vector<int32_t> positions;
    build({board_area(1, "X:\\NONE\\")}, records, &positions);
    records[0].afile.link = positions[2];
    for (int i = 2; i + 1 < static_cast<int>(records.size()); ++i) records[i].afile.link = positions[i + 1];
    records.back().afile.link = last_index_or_minus < 0 ? 0 : positions[last_index_or_minus + 1];
    build({board_area(1, "X:\\NONE\\")}, records, &chain);
    open();
    begin(1);
  }
  std::vector<int32_t> chain;  // positions of every record written
};

TEST_F(ChainTest, LongChainIsCopiedInOrderWithZeroLinks) {
  build_chain(150, -1);
  testing::internal::CaptureStdout();
  follow_chain(chain[2]);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::vector<Record> out = written();
  ASSERT_EQ(out.size(), 150u);
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(out[i].descr, "c" + std::to_string(i + 1));
    EXPECT_EQ(out[i].afile.link, 0);
  }
  EXPECT_EQ(reindex_stats.comments, 150);
}

// A chain that comes back to a record it followed ends there, also when the
// cycle closes long after the first hundred records: each record is
// written once, the revisited position is named, and the run goes on with
// the cycle counted against it.
TEST_F(ChainTest, CycleEndsTheChainAndIsCounted) {
  const struct {
    int length, back_to;
  } cases[] = {{1, 1}, {2, 1}, {150, 120}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    build_chain(c.length, c.back_to);
    testing::internal::CaptureStdout();
    follow_chain(chain[2]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "duplicate file pointer found " + hex(chain[c.back_to + 1]) + "\n");
    const std::vector<Record> out = written();
    ASSERT_EQ(out.size(), static_cast<size_t>(c.length));
    for (int i = 0; i < c.length; ++i) EXPECT_EQ(out[i].descr, "c" + std::to_string(i + 1));
    EXPECT_EQ(reindex_stats.broken_chains, 1);
    TearDown();
  }
}

// Following a chain holds no memory per record, looping or not: a chain of
// 20,000 records holds less than a byte per record on the heap (after a
// chain of 3,000 has taken the buffers of the first writes, which a run
// takes once).
TEST_F(ChainTest, ChainsHoldNoMemoryPerRecord) {
  constexpr int kLength = 20000;
  int64_t base = 0;
  for (const int32_t back_to : {0, -1, 1}) {
    SCOPED_TRACE(back_to);
    const int length = back_to == 0 ? 3000 : kLength;
    build_chain(length, back_to == 0 ? -1 : back_to);
    testing::internal::CaptureStdout();
    heap_watch::peak_since(&base);
    follow_chain(chain[2]);
    const int64_t held = heap_watch::peak_since(&base);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(written().size(), static_cast<size_t>(length));
    if (back_to != 0) {
      EXPECT_LT(held, kLength);
    }
    TearDown();
  }
}

TEST_F(ChainTest, LinkPastTheEndEndsTheChainWithAWarning) {
  std::vector<Record> records{make_record(1, "", AF_COMMENT, "block"), make_record(1, "", AF_COMMENT, "c1")};
  std::vector<int32_t> positions;
  build({board_area(1)}, records, &positions);
  records[1].afile.link = 0x7000;
  build({board_area(1)}, records, &positions);
  open();
  begin(1);
  testing::internal::CaptureStdout();
  follow_chain(positions[1]);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nfound extend file posit 7000 for area 1 past EOF\n");
  ASSERT_EQ(written().size(), 1u);
  EXPECT_EQ(written()[0].descr, "c1");
}

class WriterTest : public DaskoBoard {
 protected:
  void SetUp() override {
    build({board_area(3, "X:\\NONE\\", 32, 0x55)}, {make_record(3, "", AF_COMMENT, "x")});
    open();
    begin(3);
  }
  // Writes the record (without texts) through the writer; false when it
  // was dropped, else *out is what was written.
  bool write(const Record &r, Record *out) {
    const size_t before = written().size();
    current_afile = r.afile;
    current_afile.descr_len = current_afile.altpath_len = current_afile.upld_len = 0;
    current_record.afile = &current_afile;
    write_reindexed_record();
    const std::vector<Record> all = written();
    if (all.size() == before) return false;
    *out = all.back();
    return true;
  }
};

TEST_F(WriterTest, FileRecordsGetTheAreaDefaultsAndUploadStamps) {
  const uint16_t d1 = boardgen::pack_date(1999, 5, 6), t1 = boardgen::pack_time(10, 20, 30);
  const uint16_t d2 = boardgen::pack_date(2001, 1, 1), t2 = boardgen::pack_time(8, 0, 0);
  struct Case {
    const char *what;
    uint16_t flags, area, date, time, upload_date, upload_time;
    uint8_t privilege;
    uint32_t keys;
    uint8_t raised;
    // expected
    uint16_t want_area, want_upload_date, want_upload_time;
    uint8_t want_privilege;
    uint32_t want_keys;
  };
  const Case cases[] = {
      {"zeros take the defaults", AF_FILE, 0, d1, t1, 0, 0, 0, 0, 0, 3, d1, t1, 32, 0x55},
      {"own values stay", AF_FILE, 3, d1, t1, d2, t2, 40, 7, 0, 3, d2, t2, 40, 7},
      {"newer file date wins", AF_FILE, 3, d2, t2, d1, t1, 40, 7, 0, 3, d2, t2, 40, 7},
      {"upload time alone", AF_FILE, 3, d1, t1, d1, 0, 40, 7, 0, 3, d1, t1, 40, 7},
      {"raised privilege replaces", AF_FILE, 3, d1, t1, d1, t1, 250, 7, 176, 3, d1, t1, 176, 7},
      {"comment keeps its zeros", AF_COMMENT, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0},
      {"comment gets raised", AF_COMMENT, 3, 0, 0, 0, 0, 0, 0, 176, 3, 0, 0, 176, 0},
      {"star name keeps its zeros", AF_WILDCARD | AF_MISSING, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Record r = make_record(c.area, c.flags & AF_COMMENT ? "" : "F.ZIP", c.flags);
    r.afile.date = c.date;
    r.afile.time = c.time;
    r.afile.upload_date = c.upload_date;
    r.afile.upload_time = c.upload_time;
    r.afile.privilege = c.privilege;
    r.afile.keys = c.keys;
    area_turn.raised_privilege = c.raised;
    Record out;
    ASSERT_TRUE(write(r, &out));
    EXPECT_EQ(out.afile.area, c.want_area);
    EXPECT_EQ(out.afile.upload_date, c.want_upload_date);
    EXPECT_EQ(out.afile.upload_time, c.want_upload_time);
    EXPECT_EQ(out.afile.privilege, c.want_privilege);
    EXPECT_EQ(out.afile.keys, c.want_keys);
  }
  EXPECT_EQ(reindex_stats.records, 8);
  EXPECT_EQ(reindex_stats.files, 5);
  EXPECT_EQ(reindex_stats.comments, 2);
  int32_t item = -1;
  ASSERT_EQ(cbfind(new_ndx, "F.ZIP", 5, &item), CB_FOUND);
  EXPECT_EQ(item, 0);
}

TEST_F(WriterTest, OrphanAndMissingRecordsFollowTheSwitches) {
  struct Case {
    bool keep_orphans, drop_missing;
    uint16_t flags;
    bool written;
  };
  const Case cases[] = {
      {false, false, AF_FILE | AF_ORPHAN, false}, {true, false, AF_FILE | AF_ORPHAN, true},
      {false, false, AF_FILE | AF_MISSING, true}, {false, true, AF_FILE | AF_MISSING, false},
      {false, true, AF_WILDCARD | AF_MISSING, true},
  };
  for (const Case &c : cases) {
    reindex_options.keep_orphans = c.keep_orphans;
    reindex_options.drop_missing = c.drop_missing;
    Record out;
    EXPECT_EQ(write(make_record(3, "G.ZIP", c.flags), &out), c.written) << c.flags;
  }
  EXPECT_EQ(reindex_stats.orphans, 1);
  EXPECT_EQ(reindex_stats.missing, 1);
  EXPECT_EQ(reindex_stats.records, 3);
}

TEST_F(WriterTest, RecordTextsFollowTheFixedPart) {
  Record r = make_record(3, "T.ZIP", AF_FILE, "A tool");
  current_afile = r.afile;
  current_afile.descr_len = 6;
  current_afile.altpath_len = 3;
  current_afile.upld_len = 2;
  current_record.afile = &current_afile;
  for (char **text : {&current_record.descr, &current_record.altpath, &current_record.upld}) {
    *text = static_cast<char *>(checked_malloc(8));
  }
  snprintf(current_record.descr, 8, "A tool");
  snprintf(current_record.altpath, 8, "C:\\");
  snprintf(current_record.upld, 8, "Jo");
  write_reindexed_record();
  sink_flush(&new_dat);
  const std::string bytes = boardgen::read_file(board.file("filesbbs.da$"));
  ASSERT_EQ(bytes.size(), 64u + 6 + 3 + 2);
  EXPECT_EQ(bytes.substr(64), "A toolC:\\Jo");
  EXPECT_EQ(new_dat_end, 75);
}

TEST_F(WriterTest, PlaceholderIsASevenByteCommentWrittenOnlyIntoAnEmptyTurn) {
  area_turn.raised_privilege = 176;
  write_placeholder_if_empty();
  write_placeholder_if_empty();
  const std::vector<Record> out = written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].descr, std::string("-FILE:\0", 7));
  EXPECT_EQ(out[0].afile.flags, AF_COMMENT);
  EXPECT_EQ(out[0].afile.area, 3);
  EXPECT_EQ(out[0].afile.privilege, 176);
  EXPECT_EQ(out[0].afile.keys, 0u);
  EXPECT_EQ(out[0].afile.download_count, 0);
  EXPECT_EQ(boardgen::read_file(board.file("filesbbs.da$")).size(), 71u);
}

}  // namespace

namespace {

class BlockTest : public DaskoBoard {};

// Comments lose their path and uploader; the first ">" comment is the
// insertion record, a later one is a plain comment.
TEST_F(BlockTest, CommentsOfTheBlockMarkTheArea) {
  Record first = make_record(4, "", AF_COMMENT, ">first");
  first.altpath = "C:\\X\\";
  first.upld = "Sysop";
  build({board_area(4, "X:\\NONE\\", 20)},
        {make_record(4, "", AF_COMMENT, "top"), first, make_record(4, "", AF_COMMENT, ">second"),
         make_record(4, "", AF_COMMENT, "@raised"), make_record(5, "", AF_COMMENT, "next area")});
  open();
  begin(4);
  reindex_area(0);
  const std::vector<Record> out = written();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].descr, ">first");
  EXPECT_EQ(out[1].altpath, "");
  EXPECT_EQ(out[1].upld, "");
  EXPECT_EQ(out[1].afile.altpath_len, 0);
  EXPECT_EQ(out[1].afile.upld_len, 0);
  EXPECT_EQ(area_turn.entry.flags, NUMB_HAS_INSERT_REC | NUMB_HAS_AT_COMMENT);
  EXPECT_EQ(area_turn.entry.insert_rec, out[1].position);
  EXPECT_EQ(out[2].afile.privilege, 0);
  EXPECT_EQ(out[3].afile.privilege, 176);
  EXPECT_EQ(area_turn.current_privilege, 176);
}

}  // namespace

namespace {

// Every write of a record that fails stops the run, naming the part: the
// records are written in one go, and the part where the device filled up
// is named. The record: 64 bytes and three texts of one byte.
TEST_F(WriterTest, FailedWriteIsFatalAndNamesThePart) {
  const char *parts[] = {"write afile", "write descr", "write altpath", "write upld"};
  const int64_t rooms[] = {0, 64, 65, 66};
  for (int part = 0; part < 4; ++part) {
    SCOPED_TRACE(parts[part]);
    const std::string out = dies(
        [&] {
          current_afile = make_record(3, "T.ZIP", AF_FILE).afile;
          current_afile.descr_len = 1;
          current_afile.altpath_len = 1;
          current_afile.upld_len = 1;
          for (char **text : {&current_record.descr, &current_record.altpath, &current_record.upld}) {
            *text = static_cast<char *>(checked_malloc(2));
            snprintf(*text, 2, "x");
          }
          FaultInjectingEnv env;
          DosEnvGuard guard(&env);
          write_reindexed_record();
          env.fill_device_after(rooms[part]);
          sink_flush(&new_dat);
        },
        std::string("^") + parts[part] + ": No space left on device\nabnormal program termination\n$");
    EXPECT_EQ(out, "");
  }
}

}  // namespace
