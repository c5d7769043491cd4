// The fixtures of the whole-program tests, which run the built tools in
// temporary boards (drive C: is a temporary directory, the board's files
// lie in C:\BBS, QAVO names C:\BBS\BOARD.PRM):
// - tool_test::Board, the board of the NIDREL and GORVA tests, with a
//   database from the records a test gives, and tool_test::GorvaBoard, the
//   GORVA tests' board with its inbound directory;
// - PipelineBoard, the board of the tests that run the four tools in turn;
// - fdbtool_board and FdbtoolBoard, the sample board of the FDBTOOL tests
//   (also written by browser/make_page_board for the page test);
// - list_board and ListBoard, the board of the listing tests: hidden
//   sections, the board's markers, upload dates;
// - parse_json, a strict reader of the tools' JSON output.
// The boards, runs and checks under them are in lib/testsupport.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "board_plan.h"
#include "boardgen.h"
#include "filedb.h"
#include "testsupport.h"

// ---- The NIDREL and GORVA board -------------------------------------------------

namespace tool_test {

// The areas of the NIDREL and GORVA boards: 1 Nodelists, 2 Utilities
// (C:\FILES\UTIL) and 7 Hidden, which number.fdx does not know.
inline std::vector<boardgen::Area> board_areas() {
  return testsupport::catalogue_areas("Utilities", "C:\\FILES\\UTIL");
}

using testsupport::hex;

// One comment record per area, in the order 1, 2, 7.
inline std::vector<boardgen::Record> comment_records() {
  return {boardgen::make_record(1, "", AF_COMMENT, "Nodelists"),
          boardgen::make_record(2, "", AF_COMMENT, "Utilities"),
          boardgen::make_record(7, "", AF_COMMENT, "Hidden")};
}

// SYSFILE.DAT, number.fdx and BOARD.PRM of board_areas() in C:\BBS; each
// tool's test adds its own files (tic.cfg, received files, a stand-in
// hatch.exe) and the database.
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

// The usage text of a tool for an argument: asked for (status 0) or after a
// bad argument (status 2, with the line that names it on standard error).
struct UsageCase {
  const char *arg;
  int status;
  const char *err;
};
// Runs `run` with each case's argument: standard output must be `out` (the
// banner and the usage text), status and standard error the case's.
inline void expect_usage(const std::vector<UsageCase> &cases, const std::string &out,
                         const std::function<testsupport::ToolResult(const char *arg)> &run) {
  for (const UsageCase &c : cases) {
    SCOPED_TRACE(c.arg);
    testsupport::ToolResult r = run(c.arg);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// ---- The GORVA board --------------------------------------------------------------

inline const std::string kBanner = "GORVA v0.8   QAVO 1.70 TIC pre-processor\n";
inline const std::string kReading = "Reading C:\\Bbs\\Tic.Cfg\ninbound directory is C:\\Inbound\\\n";
// NODELIST lies in area 1, NODE and UTILS in area 2, HIDDEN in area 7
// (which number.fdx does not know).
inline const std::string kTicCfg =
    "; file echoes of the test board\r\n"
    "in C:\\INBOUND\r\n"
    "AREA C:\\FILES\\NODES NODELIST\r\n"
    "AREA C:\\FILES\\UTIL NODE\r\n"
    "AREA C:\\FILES\\UTIL UTILS\r\n"
    "AREA C:\\FILES\\SEVEN HIDDEN\r\n";

inline const int64_t kFileTime = boardgen::local_time(2023, 11, 2, 8, 30, 44);

// The run's output without its timing line, which must close it.
inline std::string without_timing(const std::string &out) {
  static const std::regex timing("Processing took 00:00:0[0-9]\n$");
  EXPECT_TRUE(std::regex_search(out, timing)) << out;
  return std::regex_replace(out, timing, "");
}

// The board of the GORVA tests: kTicCfg, the inbound directory C:\INBOUND
// for the control files and received files a test writes, and a database
// of comment_records().
class GorvaBoard : public Board {
 public:
  GorvaBoard() {
    tic_cfg(kTicCfg);
    boardgen::make_dir(host("C:\\INBOUND"));
    database();
  }

  std::string inbound(const std::string &name) const { return host("C:\\INBOUND\\" + name); }

  // A control file (lines joined with CR LF) in the inbound directory.
  void control(const std::string &name, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    EXPECT_TRUE(boardgen::write_file(inbound(name), text));
  }
  // A received file of `size` bytes in the inbound directory.
  void received(const std::string &name, int32_t size) {
    EXPECT_TRUE(boardgen::make_files(host("C:\\INBOUND"), {{name, size, kFileTime}}));
  }

  // A received file of the given bytes, dated like the others.
  void received_bytes(const std::string &name, const std::string &bytes) {
    EXPECT_TRUE(boardgen::write_file(inbound(name), bytes));
    std::string touch = "touch -d @" + std::to_string(kFileTime) + " '" + inbound(name) + "'";
    EXPECT_EQ(std::system(touch.c_str()), 0);
  }

  // With `tic_env` false, TIC is unset and tic.cfg is read from the
  // current directory (the root of drive C:); `env` adds settings.
  testsupport::ToolResult run(const std::vector<std::string> &args = {}, bool tic_env = true,
                              std::vector<std::pair<std::string, std::string>> env = {}) const {
    env.insert(env.begin(), tic_env ? std::pair<std::string, std::string>{"TIC", "C:\\BBS\\TIC.CFG"}
                                    : std::pair<std::string, std::string>{"-TIC", ""});
    return run_tool("gorva", args, "", env);
  }

  // The records added behind the end record.
  std::vector<boardgen::Record> added() const {
    std::vector<boardgen::Record> all = records();
    return std::vector<boardgen::Record>(all.begin() + std::min<size_t>(all.size(), 4), all.end());
  }
};

}  // namespace tool_test

// ---- The board of the four tools in turn ------------------------------------------

// The board of the whole-program tests that run the four tools in turn:
// drive C: is a temporary directory, the board's files lie in C:\BBS
// (parameter file BOARD.PRM, SYSFILE.DAT and number.fdx of two areas, a
// tic.cfg), area 1 Utilities (C:\FILES\UTIL\, a listing with a wildcard
// line, an insertion record ">" and a missing file) and area 2 Games
// (C:\FILES\GAMES\); two TIC files with their files wait in C:\INBOUND, and
// a stand-in hatch.exe that succeeds lies in bin/.
class PipelineBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t t = boardgen::local_time(1996, 4, 2, 9, 30, 0);
    ASSERT_TRUE(boardgen::make_dir(host("BBS")));
    ASSERT_TRUE(boardgen::write_board(host("BBS"),
                                      {testsupport::make_area(1, "Utilities", "C:\\FILES\\UTIL\\", 10, 0x1),
                                       testsupport::make_area(2, "Games", "C:\\FILES\\GAMES\\", 20, 0x2)}));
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

// ---- The sample board of the FDBTOOL tests ----------------------------------------

// The sample board of the FDBTOOL tests, a sound database with one of each
// thing the checks look at. Drive C: is the board's root; its files lie in
// C:\BBS (BOARD.PRM, SYSFILE.DAT and number.fdx of areas 1 and 2, and the
// database); the download directories are C:\FILES\UTIL\ and
// C:\FILES\GAMES\ (and C:\FILES\EXTRA\ for one alternate path).
//
// filesbbs.dat, in file order (R_* below):
//   area 1 block: a comment with CP437 box drawing, LHARC.ZIP (its
//                 description holds a <script> element), the insertion
//                 record ">New files below", OLD.ZIP
//   area 2 block: the comment "@Games", TETRIS.ZIP (box drawing again)
//   the end record
//   chains:       NEW.ZIP (area 1, behind the insertion record; alternate
//                 path, uploader), GAME2.ZIP (area 2, behind its first
//                 record), a deleted LHARC.ZIP (area 1, behind NEW.ZIP)
// filesbbs.adx: area 1 with its insertion record (flag 02h), area 2 with
// flag 01h. filesbbs.ndx: every live file record. Every listed file is on
// disk, and C:\FILES\GAMES\ holds a FILES.BBS as well.
namespace fdbtool_board {

enum RecordIndex {
  R_UTIL_TITLE, R_LHARC, R_INSERT, R_OLD, R_GAMES_TITLE, R_TETRIS, R_END, R_NEW, R_GAME2,
  R_DELETED, R_COUNT
};

inline boardgen::Record file(uint16_t area, const char *name, const std::string &descr) {
  boardgen::Record r = boardgen::make_record(area, name, AF_FILE, descr);
  r.afile.size = 1000 + static_cast<int32_t>(descr.size());
  r.afile.date = boardgen::pack_date(1996, 4, 2);
  r.afile.time = boardgen::pack_time(9, 30, 4);
  r.afile.upload_date = boardgen::pack_date(1997, 12, 31);
  r.afile.upload_time = boardgen::pack_time(23, 59, 58);
  r.afile.privilege = area == 1 ? 10 : 176;
  r.afile.keys = area;
  return r;
}

inline std::vector<boardgen::Record> records() {
  std::vector<boardgen::Record> r(R_COUNT);
  r[R_UTIL_TITLE] = boardgen::make_record(1, "", AF_COMMENT, "\xDA\xC4\xC4 Utilities \xC4\xC4\xBF");
  r[R_LHARC] = file(1, "LHARC.ZIP", "Archiver <script>document.body.dataset.hacked='1'</script>");
  r[R_INSERT] = boardgen::make_record(1, "", AF_COMMENT, ">New files below");
  r[R_OLD] = file(1, "OLD.ZIP", "Old tool");
  r[R_OLD].afile.download_count = 7;
  r[R_GAMES_TITLE] = boardgen::make_record(2, "", AF_COMMENT, "@Games");
  r[R_TETRIS] = file(2, "TETRIS.ZIP", "Falling blocks \xC9\xCD\xBB");
  r[R_END] = boardgen::end_record();
  r[R_NEW] = file(1, "NEW.ZIP", "New tool");
  r[R_NEW].altpath = "C:\\FILES\\EXTRA\\";
  r[R_NEW].upld = "John Doe";
  r[R_GAME2] = file(2, "GAME2.ZIP", "Second game");
  r[R_DELETED] = file(1, "LHARC.ZIP", "Archiver, old version");
  r[R_DELETED].afile.flags = AF_FILE | AF_DELETED;
  return r;
}

inline std::vector<boardgen::Area> areas() {
  return {testsupport::make_area(1, "Utilities", "C:\\FILES\\UTIL\\", 10, 1),
          testsupport::make_area(2, "Games \xCD", "C:\\FILES\\GAMES\\", 20, 2)};
}

// The entries of filesbbs.adx for the record positions `at`.
inline std::vector<numb_idx> area_index(const std::vector<int32_t> &at) {
  return {numb_idx{1, 10, 1, at[R_UTIL_TITLE], at[R_INSERT], NUMB_HAS_INSERT_REC},
          numb_idx{2, 20, 2, at[R_GAMES_TITLE], 0, NUMB_HAS_AT_COMMENT}};
}

// The keys of filesbbs.ndx for the record positions `at`.
inline std::vector<boardgen::KeyItem> name_keys(const std::vector<int32_t> &at) {
  return {{"GAME2.ZIP", at[R_GAME2]}, {"LHARC.ZIP", at[R_LHARC]}, {"NEW.ZIP", at[R_NEW]},
          {"OLD.ZIP", at[R_OLD]}, {"TETRIS.ZIP", at[R_TETRIS]}};
}

// Writes the whole board below `root` (a host directory, drive C:); the
// record positions go to *at.
inline bool write(const std::string &root, std::vector<int32_t> *at) {
  const std::string bbs = root + "/bbs";
  std::vector<boardgen::Record> r = records();
  bool ok = boardgen::make_dir(bbs) && boardgen::write_board(bbs, areas()) &&
            boardgen::write_prm(bbs + "/board.prm", boardgen::Prm{}) &&
            boardgen::write_records(bbs + "/filesbbs.dat", r, at);
  if (!ok) return false;
  r[R_INSERT].afile.link = (*at)[R_NEW];
  r[R_NEW].afile.link = (*at)[R_DELETED];
  r[R_GAMES_TITLE].afile.link = (*at)[R_GAME2];
  const int64_t t = boardgen::local_time(1996, 4, 2, 9, 30, 4);
  return boardgen::write_records(bbs + "/filesbbs.dat", r, at) &&
         boardgen::write_area_index(bbs + "/filesbbs.adx", area_index(*at)) &&
         boardgen::write_index(bbs + "/filesbbs.ndx", name_keys(*at)) &&
         boardgen::make_files(root + "/files/util", {{"LHARC.ZIP", 10, t}, {"OLD.ZIP", 20, t}}) &&
         boardgen::make_files(root + "/files/extra", {{"NEW.ZIP", 30, t}}) &&
         boardgen::make_files(root + "/files/games",
                              {{"TETRIS.ZIP", 40, t}, {"GAME2.ZIP", 50, t}, {"FILES.BBS", 60, t}});
}

}  // namespace fdbtool_board

// The sample board in a temporary directory (drive C:), and runs of the
// built fdbtool on it.
class FdbtoolBoard : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(fdbtool_board::write(temp.path, &at)); }
  // The sample board afresh, whatever was done to the last one.
  void reset() {
    for (const auto &entry : std::filesystem::directory_iterator(temp.path)) std::filesystem::remove_all(entry);
    SetUp();
  }

  std::string db(const std::string &name) const { return temp.path + "/bbs/" + name; }

  testsupport::ToolResult fdbtool(const std::vector<std::string> &args) const {
    return testsupport::run_tool(testsupport::tool_path("fdbtool"), args, "", temp.path,
                                 {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp.path}});
  }

  boardgen::TempBoard temp;
  std::vector<int32_t> at;   // record positions, by fdbtool_board::RecordIndex
};

// ---- Boards for damage to whole sectors ------------------------------------------

// A generated board of 3 areas x 60 files (boardgen::generate_board with
// `seed` and `tics` TIC files) converted by MIRVANE with its orphans; with
// `imported`, GORVA has imported the TIC files, whose records hang behind
// the end record on chains; with `reindexed`, DASKO has rebuilt it once.
// Built in a temporary directory that lives as long as the object.
class GeneratedBoard {
 public:
  GeneratedBoard(uint32_t seed, int tics, bool imported, bool reindexed) {
    std::string error;
    ok = boardgen::generate_board(temp.path, 3, 60, seed, tics, &error);
    EXPECT_TRUE(ok) << error;
    ok = ok && step("mirvane", {}, "y\ny\nn\n\ny\n") && (!imported || step("gorva", {}, "")) &&
         (!reindexed || step("dasko", {}, ""));
    sound = boardgen::read_records(bbs("filesbbs.dat"));
  }
  std::string bbs(const std::string &name) const { return temp.file("bbs/" + name); }
  // The board's environment, for a copy of its system directory under
  // `root` (drive C:).
  static std::vector<std::pair<std::string, std::string>> env(const std::string &root) {
    return {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + root}, {"TIC", "C:\\BBS\\TIC.CFG"}};
  }
  // Copies the system directory's files into `root`/bbs.
  bool copy_system(const std::string &root) const {
    std::error_code e;
    std::filesystem::create_directories(root + "/bbs", e);
    for (const auto &f : std::filesystem::directory_iterator(temp.file("bbs")))
      if (f.is_regular_file()) std::filesystem::copy_file(f.path(), root + "/bbs/" + f.path().filename().string(), e);
    return !e;
  }

  boardgen::TempBoard temp;
  bool ok = false;
  std::vector<boardgen::Record> sound;  // its filesbbs.dat

 private:
  bool step(const std::string &tool, const std::vector<std::string> &args, const std::string &input) {
    const testsupport::ToolResult r = testsupport::run_tool(testsupport::tool_path(tool), args, input, temp.path,
                                                            env(temp.path));
    EXPECT_EQ(r.status, 0) << tool << "\n" << r.out << r.err;
    return r.status == 0;
  }
};

// What a record is, apart from where it lies and what a re-index fills in:
// area, name, flags, description, alternate path and uploader.
inline std::string record_signature(const boardgen::Record &r) {
  return std::to_string(r.afile.area) + "|" + r.afile.name + "|" + std::to_string(r.afile.flags) + "|" + r.descr +
         "|" + r.altpath + "|" + r.upld;
}

// The count of "%5d records could not be kept" in a DASKO run's output, or 0.
inline int records_not_kept(const std::string &out) {
  const size_t at = out.find(" records could not be kept\n");
  if (at == std::string::npos) return 0;
  size_t from = out.rfind('\n', at);
  return std::atoi(out.substr(from == std::string::npos ? 0 : from + 1, at).c_str());
}

// ---- The board of the listing tests -----------------------------------------------

// A board of what the published listing must show or leave out, in C:\BBS
// (drive C: a temporary directory):
//   area 1 Utilities (privilege 10, C:\FILES\UTIL\): the comment
//          "Utilities", A.ZIP, the insertion record ">New uploads below",
//          B.ZIP (its file in C:\FILES\EXTRA\), "@Adults - privilege 176",
//          then C.ZIP and the comment "Behind the at", both of privilege 176
//   area 2 Sysop (privilege 200, C:\FILES\SYSOP\): S.ZIP, "@More", T.ZIP
//   area 3 Empty (privilege 10, C:\WEB\SEARCH\): the placeholder "-FILE:"
//   area 4 New (privilege 20, C:\FILES\NEW\): N.ZIP (uploaded today), a
//          deleted D.ZIP and a missing M.ZIP (both today), X.ZIP (ten days
//          ago, privilege 176: added after an "@" comment)
// Uploads: A.ZIP 2024-05-01, B.ZIP 2024-05-12, C.ZIP 2024-05-15, S.ZIP and
// T.ZIP 2020-01-01. No download directory is made.
namespace list_board {

inline uint16_t days_ago(int days) {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  t.tm_mday -= days;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::mktime(&t);
  return boardgen::pack_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

inline boardgen::Record entry(uint16_t area, const char *name, uint16_t flags, const std::string &descr,
                              uint8_t privilege, uint16_t uploaded = boardgen::pack_date(2020, 1, 1)) {
  boardgen::Record r = boardgen::make_record(area, name, flags, descr);
  r.afile.privilege = privilege;
  if (flags & AF_FILE) {
    r.afile.size = (flags & AF_MISSING) ? 0 : 100 * (1 + name[0] - 'A');
    r.afile.date = (flags & AF_MISSING) ? 0 : boardgen::pack_date(2019, 6, 1);
    r.afile.upload_date = uploaded;
  }
  return r;
}

inline bool write(const std::string &root) {
  using boardgen::pack_date;
  const std::string bbs = root + "/bbs";
  std::vector<boardgen::Record> r = {
      entry(1, "", AF_COMMENT, "Utilities", 10),
      entry(1, "A.ZIP", AF_FILE, "First tool", 10, pack_date(2024, 5, 1)),
      entry(1, "", AF_COMMENT, ">New uploads below", 10),
      entry(1, "B.ZIP", AF_FILE, "Second tool", 10, pack_date(2024, 5, 12)),
      entry(1, "", AF_COMMENT, "@Adults - privilege 176", 176),
      entry(1, "C.ZIP", AF_FILE, "Grown-up game", 176, pack_date(2024, 5, 15)),
      entry(1, "", AF_COMMENT, "Behind the at", 176),
      entry(2, "S.ZIP", AF_FILE, "Sysop tool", 200),
      entry(2, "", AF_COMMENT, "@More", 200),
      entry(2, "T.ZIP", AF_FILE, "Another sysop tool", 200),
      entry(3, "", AF_COMMENT, "-FILE:", 0),
      entry(4, "N.ZIP", AF_FILE, "Brand new", 20, days_ago(0)),
      entry(4, "D.ZIP", AF_FILE | AF_DELETED, "Replaced", 20, days_ago(0)),
      entry(4, "M.ZIP", AF_FILE | AF_MISSING, "Not there", 20, days_ago(0)),
      entry(4, "X.ZIP", AF_FILE, "Added after the at", 176, days_ago(10)),
      boardgen::end_record()};
  r[3].altpath = "C:\\FILES\\EXTRA\\";
  std::vector<int32_t> at;
  return boardgen::make_dir(bbs) &&
         boardgen::write_board(bbs, {testsupport::make_area(1, "Utilities", "C:\\FILES\\UTIL\\", 10, 1),
                                     testsupport::make_area(2, "Sysop", "C:\\FILES\\SYSOP\\", 200, 2),
                                     testsupport::make_area(3, "Empty", "C:\\WEB\\SEARCH\\", 10, 3),
                                     testsupport::make_area(4, "New", "C:\\FILES\\NEW\\", 20, 4)}) &&
         boardgen::write_prm(bbs + "/board.prm", boardgen::Prm{}) &&
         boardgen::write_records(bbs + "/filesbbs.dat", r, &at) &&
         boardgen::write_area_index(bbs + "/filesbbs.adx",
                                    {numb_idx{1, 10, 1, at[0], at[2], NUMB_HAS_AT_COMMENT | NUMB_HAS_INSERT_REC},
                                     numb_idx{2, 200, 2, at[7], 0, NUMB_HAS_AT_COMMENT},
                                     numb_idx{3, 10, 3, at[10], 0, 0},
                                     numb_idx{4, 20, 4, at[11], 0, NUMB_HAS_AT_COMMENT}}) &&
         boardgen::write_index(bbs + "/filesbbs.ndx", {{"A.ZIP", at[1]}, {"B.ZIP", at[3]}, {"C.ZIP", at[5]},
                                                        {"M.ZIP", at[13]}, {"N.ZIP", at[11]}, {"S.ZIP", at[7]},
                                                        {"T.ZIP", at[9]}, {"X.ZIP", at[14]}});
}

}  // namespace list_board

// The listing board in a temporary directory, and runs of the built fdbtool
// on it (from the root of drive C:, QAVO naming C:\BBS\BOARD).
class ListBoard : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(list_board::write(temp.path)); }

  testsupport::ToolResult fdbtool(const std::vector<std::string> &args,
                                  std::vector<std::pair<std::string, std::string>> env = {}) const {
    env.insert(env.begin(), {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp.path}});
    return testsupport::run_tool(testsupport::tool_path("fdbtool"), args, "", temp.path, env);
  }

  boardgen::TempBoard temp;
};

// ---- Reading JSON -----------------------------------------------------------------

// A small strict JSON reader for the tests of machine-readable output:
// objects, arrays, strings (every escape, \u as UTF-8), integers, true,
// false and null. parse_json fails on anything else, on trailing bytes and
// on a control character inside a string, so a test learns that the text
// is JSON, not only that it looks like it.
struct JsonValue {
  enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool boolean = false;
  int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;
};

class JsonReader {
 public:
  explicit JsonReader(const std::string &text) : s_(text) {}

  bool document(JsonValue *out) {
    if (!value(out)) return false;
    blanks();
    return at_ == s_.size();
  }

 private:
  void blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool literal(const char *word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  static void utf8(std::string *out, uint32_t c) {
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  bool string(std::string *out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (++at_ >= s_.size()) return false;
      switch (s_[at_]) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (at_ + 4 >= s_.size()) return false;
          uint32_t code = 0;
          for (int i = 1; i <= 4; ++i) {
            char h = s_[at_ + i];
            int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (digit < 0) return false;
            code = code * 16 + static_cast<uint32_t>(digit);
          }
          utf8(out, code);
          at_ += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // The elements of an object or array after its opening bracket, each
  // read by `element`, separated by commas and ended by `close`.
  template <typename Element>
  bool elements(char close, Element element) {
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == close) return ++at_, true;
    for (;;) {
      if (!element()) return false;
      blanks();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      return at_ < s_.size() && s_[at_++] == close;
    }
  }
  bool value(JsonValue *out) {
    blanks();
    if (at_ >= s_.size()) return false;
    char c = s_[at_];
    if (c == '{') {
      out->kind = JsonValue::OBJECT;
      return elements('}', [&] {
        blanks();
        std::string name;
        if (!string(&name)) return false;
        blanks();
        if (at_ >= s_.size() || s_[at_++] != ':') return false;
        return !out->members.count(name) && value(&out->members[name]);
      });
    }
    if (c == '[') {
      out->kind = JsonValue::ARRAY;
      return elements(']', [&] {
        out->items.emplace_back();
        return value(&out->items.back());
      });
    }
    if (c == '"') {
      out->kind = JsonValue::STRING;
      return string(&out->text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      out->kind = JsonValue::NUMBER;
      size_t start = at_;
      if (c == '-') ++at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      if (at_ == start + (c == '-')) return false;
      out->number = std::stoll(s_.substr(start, at_ - start));
      return true;
    }
    if (literal("true")) return out->kind = JsonValue::BOOL, out->boolean = true, true;
    if (literal("false")) return out->kind = JsonValue::BOOL, true;
    return literal("null");
  }

  const std::string &s_;
  size_t at_ = 0;
};

// Parses one JSON text; false when it is not exactly one JSON value.
inline bool parse_json(const std::string &text, JsonValue *out) { return JsonReader(text).document(out); }

// `fdbtool check --json` of the board under `root` (drive C:, QAVO naming
// C:\BBS\BOARD): the faults by kind, and the records its damage lost.
struct CheckedBoard {
  int status = -1;
  std::map<std::string, int> kinds;
  int lost = 0;
};
inline CheckedBoard fdbtool_check(const std::string &root) {
  const testsupport::ToolResult r =
      testsupport::run_tool(testsupport::tool_path("fdbtool"), {"check", "--json"}, "", root,
                            {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + root}});
  CheckedBoard c;
  c.status = r.status;
  size_t from = 0;
  for (size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1) {
    JsonValue line;
    if (!parse_json(r.out.substr(from, end - from), &line) || !line.members.count("kind")) continue;
    ++c.kinds[line.members.at("kind").text];
    if (line.members.count("lost")) c.lost += static_cast<int>(line.members.at("lost").number);
  }
  return c;
}
