// The board of the whole-program tests that run the four tools in turn:
// drive C: is a temporary directory, the board's files lie in C:\BBS
// (parameter file BOARD.PRM, SYSFILE.DAT and number.fdx of two areas, a
// tic.cfg), area 1 Utilities (C:\FILES\UTIL\, a listing with a wildcard
// line, an insertion record ">" and a missing file) and area 2 Games
// (C:\FILES\GAMES\); two TIC files with their files wait in C:\INBOUND, and
// a stand-in hatch.exe that succeeds lies in bin/.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"

class PipelineBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t t = boardgen::local_time(1996, 4, 2, 9, 30, 0);
    ASSERT_TRUE(boardgen::make_dir(host("BBS")));
    ASSERT_TRUE(boardgen::write_board(host("BBS"), {area(1, "Utilities", "C:\\FILES\\UTIL\\", 10, 0x1),
                                                    area(2, "Games", "C:\\FILES\\GAMES\\", 20, 0x2)}));
    ASSERT_TRUE(boardgen::write_prm(host("BBS/BOARD.PRM"), boardgen::Prm{}));
    ASSERT_TRUE(boardgen::make_files(host("FILES/UTIL"), {{"LHARC.ZIP", 100, t},
                                                          {"PKZIP.EXE", 200, t},
                                                          {"A.ARJ", 10, t},
                                                          {"B.ARJ", 20, t},
                                                          {"HATCHED.ZIP", 300, t}}));
    ASSERT_TRUE(boardgen::write_listing(host("FILES/UTIL/FILES.BBS"),
                                        {" Utilities", "LHARC.ZIP  Archiver", "PKZIP.EXE  Another archiver",
                                         "*.ARJ      ARJ archives", ">Newer files below", "GONE.ZIP   Missing"}));
    ASSERT_TRUE(boardgen::make_files(host("FILES/GAMES"), {{"TETRIS.ZIP", 400, t}}));
    ASSERT_TRUE(boardgen::write_listing(host("FILES/GAMES/FILES.BBS"), {"TETRIS.ZIP Falling blocks"}));
    ASSERT_TRUE(boardgen::write_file(host("BBS/TIC.CFG"),
                                     "AREA C:\\FILES\\UTIL UTILS\r\nAREA C:\\FILES\\GAMES GAMES\r\n"
                                     "IN C:\\INBOUND\r\n"));
    ASSERT_TRUE(boardgen::make_files(host("INBOUND"), {{"GAME2.ZIP", 500, t}, {"TOOL.ZIP", 600, t}}));
    ASSERT_TRUE(boardgen::write_file(host("INBOUND/GAME2.TIC"),
                                     "Area GAMES\r\nFile GAME2.ZIP\r\nDesc Second game\r\nOrigin 1:2/3\r\n"));
    ASSERT_TRUE(boardgen::write_file(host("INBOUND/TOOL.TIC"),
                                     "Area UTILS\r\nFile TOOL.ZIP\r\nDesc A tool\r\nOrigin 1:2/4\r\n"));
    ASSERT_TRUE(boardgen::make_dir(board.file("bin")));
    ASSERT_TRUE(boardgen::write_file(board.file("bin/hatch.exe"), "#!/bin/sh\nexit 0\n"));
    std::filesystem::permissions(board.file("bin/hatch.exe"), std::filesystem::perms::owner_all);
  }
  static boardgen::Area area(uint16_t number, const std::string &name, const std::string &downpath,
                             uint8_t privilege, uint32_t keys) {
    boardgen::Area a;
    a.number = number;
    a.name = name;
    a.downpath = downpath;
    a.privilege = privilege;
    a.keys = keys;
    return a;
  }
  // The host path of a path on drive C:.
  std::string host(const std::string &path) const { return board.file(path); }
  std::string db(const std::string &name) const { return host("BBS/" + name); }

  // Runs a built tool in the root of drive C: with QAVO, QAVO_DRIVES, TIC
  // and PATH (bin/ first) set for the board.
  testsupport::ToolResult run(const std::string &tool, const std::vector<std::string> &args,
                              const std::string &input = "") {
    const char *path = std::getenv("PATH");
    return testsupport::run_tool(testsupport::tool_path(tool), args, input, board.path,
                                 {{"QAVO", "C:\\BBS\\BOARD"},
                                  {"QAVO_DRIVES", "C=" + board.path},
                                  {"TIC", "C:\\BBS\\TIC.CFG"},
                                  {"PATH", board.file("bin") + ":" + (path ? path : "/usr/bin:/bin")}});
  }

  boardgen::TempBoard board;
};
