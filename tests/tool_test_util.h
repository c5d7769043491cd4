// The temporary board of the whole-program tests of NIDREL and GORVA: drive
// C: is a temporary directory, the board's files lie in C:\BBS (parameter
// file BOARD.PRM, SYSFILE.DAT and number.fdx of three areas), and the
// database is built from the records a test gives. Each tool's test adds
// its own files (tic.cfg, received files, a stand-in hatch.exe).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "boardgen.h"
#include "filedb.h"
#include "testsupport.h"

namespace tool_test {

// Areas 1 and 2 are known to number.fdx, 7 is not: a record filed in area 7
// gets the default privilege 16 and keys 0, never the 99 of its SYSFILE.DAT
// record.
inline std::vector<boardgen::Area> board_areas() {
  std::vector<boardgen::Area> areas(3);
  areas[0].number = 1;
  areas[0].name = "Nodelists";
  areas[0].downpath = "C:\\FILES\\NODES\\";
  areas[0].privilege = 20;
  areas[0].keys = 0x12345678;
  areas[1].number = 2;
  areas[1].name = "Utilities";
  areas[1].downpath = "C:\\FILES\\UTIL";
  areas[1].privilege = 30;
  areas[1].keys = 0xF0;
  areas[2].number = 7;
  areas[2].name = "Hidden";
  areas[2].downpath = "C:\\FILES\\SEVEN\\";
  areas[2].privilege = 99;
  areas[2].in_number_fdx = false;
  return areas;
}

// A position as the tools print it ("%lX").
inline std::string hex(int32_t position) {
  char text[16];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(static_cast<uint32_t>(position)));
  return text;
}

// One comment record per area, in the order 1, 2, 7.
inline std::vector<boardgen::Record> comment_records() {
  return {boardgen::make_record(1, "", AF_COMMENT, "Nodelists"),
          boardgen::make_record(2, "", AF_COMMENT, "Utilities"),
          boardgen::make_record(7, "", AF_COMMENT, "Hidden")};
}

class Board {
 public:
  Board() {
    boardgen::make_dir(host("C:\\BBS"));
    EXPECT_TRUE(boardgen::write_board(host("C:\\BBS"), board_areas()));
    EXPECT_TRUE(boardgen::write_prm(host("C:\\BBS\\BOARD.PRM"), boardgen::Prm{}));
  }

  // The host path of a path on drive C: (host names in lower case).
  std::string host(const std::string &dos) const {
    std::string p = dos.substr(2);
    std::replace(p.begin(), p.end(), '\\', '/');
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    return temp_.path + p;
  }
  std::string bbs(const std::string &name) const { return host("C:\\BBS\\" + name); }
  // A host path below the root of drive C:, as written.
  std::string file(const std::string &name) const { return temp_.file(name); }

  void tic_cfg(const std::string &text) { EXPECT_TRUE(boardgen::write_file(bbs("tic.cfg"), text)); }

  // filesbbs.dat of the records (every area must have one) and the end
  // record, filesbbs.adx pointing at each area's first record, and
  // filesbbs.ndx with every file record.
  void database(std::vector<boardgen::Record> records = comment_records()) {
    ASSERT_TRUE(boardgen::write_database(host("C:\\BBS"), records));
  }

  // A damaged area 2: a ">" comment (the area's first record), then
  // SECOND.ZIP, a file of the area. Its insertion record points 3 bytes into
  // SECOND.ZIP's afile, and with `broken_chain` the comment's link points
  // into area 1's description as well: no position of the area's that a
  // new record could be linked behind is sound. Returns the positions of
  // the records (1, 2, 2, 7, the end record).
  std::vector<int32_t> damaged_area_2(bool broken_chain) {
    std::vector<boardgen::Record> list = comment_records();
    list[1] = boardgen::make_record(2, "", AF_COMMENT, "> new files below");
    list.insert(list.begin() + 2, boardgen::make_record(2, "SECOND.ZIP", AF_FILE, "Old text"));
    std::vector<int32_t> at;
    EXPECT_TRUE(boardgen::write_database(host("C:\\BBS"), list, &at));
    if (broken_chain) {
      list[1].afile.link = at[0] + AFILE_SIZE + 2;
      list.push_back(boardgen::end_record());
      EXPECT_TRUE(boardgen::write_records(bbs("filesbbs.dat"), list));
    }
    std::vector<numb_idx> index = boardgen::read_area_index(bbs("filesbbs.adx"));
    EXPECT_EQ(index.size(), 3u);
    index[1].flags = NUMB_HAS_INSERT_REC;
    index[1].insert_rec = at[2] + 3;
    EXPECT_TRUE(boardgen::write_area_index(bbs("filesbbs.adx"), index));
    return at;
  }

  std::vector<boardgen::Record> records() const { return boardgen::read_records(bbs("filesbbs.dat")); }
  std::vector<boardgen::KeyItem> keys() const { return boardgen::read_index(bbs("filesbbs.ndx")); }

  // Runs the built tool in the root of drive C: with QAVO naming
  // C:\BBS\BOARD.PRM and the extra environment variables.
  testsupport::ToolResult run_tool(const std::string &tool, const std::vector<std::string> &args,
                                   const std::string &answers,
                                   std::vector<std::pair<std::string, std::string>> env) const {
    env.insert(env.begin(), {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp_.path}});
    return testsupport::run_tool(testsupport::tool_path(tool), args, answers, temp_.path, env);
  }

 private:
  boardgen::TempBoard temp_;
};

}  // namespace tool_test
