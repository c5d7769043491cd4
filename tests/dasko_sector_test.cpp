// DASKO after damage to whole 512-byte sectors of filesbbs.dat, as a
// failing disk or a crashed host leaves it: sectors zeroed, filled with
// FFh, with random bytes or with a program's bytes, on a generated board
// with chains behind its end record and on the same board re-indexed.
//
// After each run: every intact record (one whose bytes lie wholly outside
// the damaged sectors) is in the new database, no record there is made of
// anything but an old record, the new database passes the structure
// checks and `fdbtool check`, a loss makes the status 1, and `fdbtool
// check` of the damaged board counted the same losses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tool_test_util.h"

namespace {

using boardgen::Record;

enum class Fill { zero, ff, random, program };
const char *const kFillNames[] = {"zeroed", "FFh", "random", "program"};

// The two boards, made once.
GeneratedBoard &chained_board() {
  static GeneratedBoard board(1, 60, true, false);
  return board;
}
GeneratedBoard &compact_board() {
  static GeneratedBoard board(1, 60, true, true);
  return board;
}

int64_t record_size(const Record &r) { return AFILE_SIZE + r.afile.descr_len + r.afile.altpath_len + r.afile.upld_len; }

bool board_record(const Record &r) {
  return !(r.afile.flags & AF_DELETED) && r.afile.area >= 1 && r.afile.area <= 3;
}

// The figures of a sweep.
struct Figures {
  int trials = 0, damaged_records = 0, lost = 0, intact_dropped = 0, garbage = 0, unsound = 0;
  int status_wrong = 0, disagreed = 0;
  // The count said against the records lost.
  int counted = 0, counted_exactly = 0, counted_within_one = 0, most_over = 0, most_under = 0;
};

// One trial: the damage of `seed` on a copy of `board`, then DASKO /q /o.
void run_trial(const GeneratedBoard &board, const std::string &program, uint32_t seed, Figures *f) {
  std::mt19937 random(seed);
  std::string dat = boardgen::read_file(board.bbs("filesbbs.dat"));
  const Fill fill = static_cast<Fill>(random() % 4);
  const int64_t sectors = static_cast<int64_t>((dat.size() + 511) / 512);
  const int64_t wanted = std::min<int64_t>(1 + random() % 8, sectors);
  std::set<int64_t> damaged;
  while (static_cast<int64_t>(damaged.size()) < wanted) {
    const int64_t start = random() % sectors, run = 1 + random() % (wanted - damaged.size());
    for (int64_t s = start; s < start + run && s < sectors; ++s) damaged.insert(s);
  }
  std::string what = std::string(kFillNames[static_cast<int>(fill)]) + " sectors";
  for (const int64_t s : damaged) {
    what += " " + std::to_string(s);
    const size_t from = static_cast<size_t>(s * 512), to = std::min(dat.size(), from + 512);
    const size_t source = random() % (program.size() - 512);
    for (size_t i = from; i < to; ++i) {
      switch (fill) {
        case Fill::zero: dat[i] = 0; break;
        case Fill::ff: dat[i] = static_cast<char>(0xFF); break;
        case Fill::random: dat[i] = static_cast<char>(random()); break;
        case Fill::program: dat[i] = program[source + (i - from)]; break;
      }
    }
  }
  SCOPED_TRACE("seed " + std::to_string(seed) + ": " + what);
  auto intact = [&](const Record &r) {
    for (int64_t s = r.position / 512; s <= (r.position + record_size(r) - 1) / 512; ++s)
      if (damaged.count(s)) return false;
    return true;
  };

  boardgen::TempBoard trial(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(board.copy_system(trial.path));
  ASSERT_TRUE(boardgen::write_file(trial.file("bbs/filesbbs.dat"), dat));
  const CheckedBoard before = fdbtool_check(trial.path);
  const testsupport::ToolResult r = testsupport::run_tool(testsupport::tool_path("dasko"), {"/q", "/o"}, "",
                                                          trial.path, GeneratedBoard::env(trial.path));
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;
  const std::string problem = testsupport::rebuilt_database_problem(trial.file("bbs"));
  EXPECT_EQ(problem, "");
  const CheckedBoard after = fdbtool_check(trial.path);
  const int counted = records_not_kept(r.out);
  EXPECT_EQ(after.status, 0) << "fdbtool check finds a fault in what DASKO wrote";
  if (!problem.empty() || after.status != 0) ++f->unsound;

  std::multiset<std::string> old_records, new_records;
  for (const Record &o : boardgen::read_records(trial.file("bbs/filesbbs.dat")))
    if (o.descr != std::string("-FILE:\0", 7) && o.afile.area != END_RECORD_AREA) new_records.insert(record_signature(o));
  for (const Record &o : board.sound) old_records.insert(record_signature(o));
  // Intact records take their copies first: several old records may look
  // alike (a comment line repeated).
  int lost = 0, files_lost = 0;
  for (const bool damaged_pass : {false, true}) {
    for (const Record &o : board.sound) {
      if (!board_record(o) || intact(o) == damaged_pass) continue;
      if (damaged_pass) ++f->damaged_records;
      auto kept = new_records.find(record_signature(o));
      if (kept != new_records.end()) {
        new_records.erase(kept);
        continue;
      }
      ++lost;
      files_lost += (o.afile.flags & AF_FILE) != 0;
      if (!damaged_pass) {
        ADD_FAILURE() << "intact record at " << o.position << " dropped: " << o.afile.name << " " << o.descr;
        ++f->intact_dropped;
      }
    }
  }
  for (const std::string &made : new_records) {
    if (old_records.count(made) == 0) {
      ADD_FAILURE() << "record made of garbage: " << made;
      ++f->garbage;
    }
  }
  EXPECT_EQ(before.lost, counted) << "fdbtool check and DASKO count the losses apart";
  if (before.lost != counted) ++f->disagreed;
  ++f->trials;
  f->lost += lost;
  if ((lost > 0 && r.status != 1) || counted < files_lost) {
    ADD_FAILURE() << lost << " records lost (" << files_lost << " files) with status " << r.status << ", "
                  << counted << " counted\n" << r.out;
    ++f->status_wrong;
  }
  const int off = counted - lost;
  if (off == 0) ++f->counted_exactly;
  if (off >= -1 && off <= 1) ++f->counted_within_one;
  f->most_over = std::max(f->most_over, off);
  f->most_under = std::min(f->most_under, off);
  f->counted += counted;
}

TEST(SectorDamage, SweepKeepsEveryIntactRecordAndMakesNone) {
  ASSERT_TRUE(chained_board().ok && compact_board().ok);
  const std::string program = boardgen::read_file(testsupport::tool_path("dasko"));
  ASSERT_GT(program.size(), 4096u);
  const int trials = testsupport::sweep_trials(40, 1200);
  const uint32_t first_seed = 1;
  std::printf("sector damage sweep: seeds %u to %u\n", first_seed, first_seed + trials - 1);
  Figures f;
  for (int t = 0; t < trials; ++t) {
    const uint32_t seed = first_seed + static_cast<uint32_t>(t);
    run_trial(seed % 2 ? chained_board() : compact_board(), program, seed, &f);
  }
  std::printf("%d trials, %d damaged records, %d lost; intact dropped %d, made of garbage %d, failing the "
              "structure checks %d, lost with a status other than 1 or files lost uncounted %d, counted apart by "
              "fdbtool %d\n",
              f.trials, f.damaged_records, f.lost, f.intact_dropped, f.garbage, f.unsound, f.status_wrong,
              f.disagreed);
  std::printf("records said not kept %d for %d lost: exact in %d trials, within 1 in %d, at most %d more and %d "
              "fewer\n",
              f.counted, f.lost, f.counted_exactly, f.counted_within_one, f.most_over, -f.most_under);
  EXPECT_EQ(f.intact_dropped + f.garbage + f.unsound + f.status_wrong + f.disagreed, 0);
}

// The case that showed the fault: a generated board of 3 areas x 60 files
// (seed 2), re-indexed once, with the KiB at 8704 zeroed. The walk used to
// go on 9 bytes inside the records behind it: 40 records were lost, 29 of
// them wholly behind the damage, and "13 records could not be kept".
TEST(SectorDamage, ZeroedKibibyteLosesTheSixteenRecordsItCovers) {
  GeneratedBoard board(2, 500, false, true);
  ASSERT_TRUE(board.ok);
  ASSERT_EQ(board.sound.size(), 204u);  // 203 records and the end record
  std::string dat = boardgen::read_file(board.bbs("filesbbs.dat"));
  dat.replace(8704, 1024, 1024, '\0');
  std::multiset<std::string> expected;
  int covered = 0;
  for (const Record &r : board.sound) {
    if (r.position + record_size(r) > 8704 && r.position < 8704 + 1024)
      ++covered;
    else if (r.afile.area != END_RECORD_AREA)
      expected.insert(record_signature(r));
  }
  ASSERT_EQ(covered, 16);

  boardgen::TempBoard trial;
  ASSERT_TRUE(board.copy_system(trial.path));
  ASSERT_TRUE(boardgen::write_file(trial.file("bbs/filesbbs.dat"), dat));
  const CheckedBoard before = fdbtool_check(trial.path);
  EXPECT_EQ(before.kinds.at("dat-damaged"), 1);
  EXPECT_EQ(before.lost, 16);
  const testsupport::ToolResult r = testsupport::run_tool(testsupport::tool_path("dasko"), {"/q"}, "", trial.path,
                                                          GeneratedBoard::env(trial.path));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\ndamaged records in filesbbs.dat from 21F1 to 261F\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n   16 records could not be kept\n"), std::string::npos) << r.out;
  std::multiset<std::string> kept;
  for (const Record &o : boardgen::read_records(trial.file("bbs/filesbbs.dat")))
    if (o.afile.area != END_RECORD_AREA) kept.insert(record_signature(o));
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(fdbtool_check(trial.path).status, 0);
}

}  // namespace
