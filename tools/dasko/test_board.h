// Test fixture of the re-indexer's unit tests: a temporary board whose
// files are opened the way start-up opens them (without the area table,
// which a process loads only once), with the work files created and the
// old data file surveyed. Positions in hex, the fatal-path check and the
// log of file calls come from lib/filedb's test_util.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dasko.h"
#include "dos_env.h"
#include "test_util.h"
#include "testsupport.h"

// One area of SYSFILE.DAT.
inline boardgen::Area board_area(uint16_t number, const std::string &downpath = "", uint8_t privilege = 0,
                                 uint32_t keys = 0, bool fixed_only = false, bool in_number_fdx = true) {
  boardgen::Area a = testsupport::make_area(number, "", downpath, privilege, keys);
  a.fixed_only = fixed_only;
  a.in_number_fdx = in_number_fdx;
  return a;
}

class DaskoBoard : public ::testing::Test {
 protected:
  // Writes SYSFILE.DAT, number.fdx and filesbbs.dat; *positions receives
  // each record's position.
  void build(const std::vector<boardgen::Area> &areas, const std::vector<boardgen::Record> &records,
             std::vector<int32_t> *positions = nullptr) {
    ASSERT_TRUE(boardgen::write_board(board.path, areas));
    ASSERT_TRUE(boardgen::write_records(board.file("filesbbs.dat"), records, positions));
  }
  // Opens the board's files and creates the work files.
  void open() {
    snprintf(system_path, sizeof system_path, "%s/", board.path.c_str());
    reindex_options = ReindexOptions{};
    reindex_stats = ReindexStats{};
    ASSERT_EQ(cbinit(0, 0), 1);
    char path[DASKO_PATH_MAX];
    database_path(path, "sysfile.dat", "");
    sysfile_fh = hopen(path, 0);
    database_path(path, "number.fdx", "");
    number_fdx = cbopen(path, nullptr);
    database_path(path, "filesbbs.", "dat");
    filesbbs_fh = hopen(path, 0);
    ASSERT_GT(sysfile_fh, 0);
    ASSERT_NE(number_fdx, nullptr);
    ASSERT_GT(filesbbs_fh, 0);
    old_dat_end = hseek(filesbbs_fh, 0, 2);
    database_path(path, "filesbbs.", "ndx");
    filesbbs_ndx = cbopen(path, nullptr);  // none when missing
    create_work_files();
    survey_old_data(nullptr, 0);
    opened = true;
  }
  // Starts the turn of an area as the reconciliation does.
  void begin(uint16_t area) {
    area_turn = AreaTurn{};
    area_turn.number = area;
    area_turn.entry.area = area;
    area_turn.entry.first = new_dat_end;
    start_records_turn();
    lookup_area_record(area);
  }
  // The records written to the new data file so far (the buffered ones
  // written first).
  std::vector<boardgen::Record> written() {
    sink_flush(&new_dat);
    return boardgen::read_records(board.file("filesbbs.da$"));
  }
  // Closes everything open() opened; a test may call it to open again.
  void TearDown() override {
    if (!opened) return;
    free_strings(&current_record);
    finish_work_files();
    cbexit();
    opened = false;
  }
  // Runs `body` in a child that must end with status 3; returns its stdout.
  template <typename Body>
  std::string dies(Body body, const std::string &stderr_pattern) {
    const std::string out = board.file("stdout.txt");
    EXPECT_EXIT(
        {
          freopen(out.c_str(), "w", stdout);
          body();
        },
        ::testing::ExitedWithCode(3), stderr_pattern);
    return boardgen::read_file(out);
  }

  boardgen::TempBoard board;
  bool opened = false;
};
