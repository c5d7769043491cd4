// `fdbtool check` as a whole program: nothing to report on databases that
// the four tools wrote, and on copies of a sound database damaged in each
// way it looks for, that fault, named, with exit status 1.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "boardgen.h"
#include "btree_format.h"
#include "coding.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;
using namespace fdbtool_board;

namespace {

// The whole expected standard output, compared exactly, so one extra line before it fails a test.
// Its tail " found in C:\BBS\" also closes a report that counts faults, which is why later tests
// search for that tail when either result is acceptable.
constexpr const char *kSound = "no faults found in C:\\BBS\\\n";

// Runs the tools one after another on a single board, so each check sees what the tool just run
// left on top of the work of those before it.
class FdbtoolOnToolBoards : public PipelineBoard {
 protected:
  // Checks status, output and error stream with EXPECT, so a failure is recorded and the test goes
  // on to the next tool. The text in `after` names the tool that ran last, as the three failures
  // would otherwise look alike.
  void expect_sound(const char *after) {
    ToolResult r = run("fdbtool", {"check"});
    EXPECT_EQ(r.status, 0) << after << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, kSound) << after;
    EXPECT_EQ(r.err, "") << after;
  }
};

// The tool statuses are asserted, not merely expected: a run that failed would leave a board from
// which the later checks prove nothing. Plain `check` comes after each stage, and the comparison
// with the disk waits until all four tools are done.
TEST_F(FdbtoolOnToolBoards, CheckFindsNothingInWhatEachToolWrote) {
  ToolResult r = run("mirvane", {}, "y\nn\nn\n\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("mirvane");
  r = run("nidrel", {"/aUTILS", "/fHATCHED.ZIP", "/R0", "/dHatched here"});
  // Status 1 is the result wanted from both nidrel runs here, so a test for zero would be wrong.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  r = run("nidrel", {"/aUTILS", "/fLHARC.ZIP", "/R0", "/dArchiver, new version"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  expect_sound("nidrel");
  r = run("gorva", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("gorva");
  r = run("dasko", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("dasko");

  // On disk: the listing's GONE.ZIP never was there, and GORVA leaves what
  // it imports in the inbound directory.
  r = run("fdbtool", {"check", "--disk"});
  EXPECT_EQ(r.status, 1);
  // Each name is tied to " is missing" and the end of the line, so a mention of the file in some
  // other message does not count.
  for (const char *name : {"UTIL\\GONE.ZIP", "UTIL\\TOOL.ZIP", "GAMES\\GAME2.ZIP"})
    EXPECT_NE(r.out.find(std::string(name) + " is missing\n"), std::string::npos) << name << "\n" << r.out;
  // The leading line break keeps "13 faults" from passing as "3 faults". Together with the three
  // names above, the count shows that nothing else was reported.
  EXPECT_NE(r.out.find("\n3 faults found in C:\\BBS\\\n"), std::string::npos) << r.out;
}

// The converter writes the area index in SYSFILE.DAT order, which need not
// be ascending: readers sort it as they load it, so that is no fault.
TEST_F(FdbtoolOnToolBoards, AreaIndexInSysfileOrderIsSound) {
  // Area 2 is deliberately placed before area 1, which gives the converter a descending order to
  // copy.
  ASSERT_TRUE(boardgen::write_board(host("BBS"), {testsupport::make_area(2, "Games", "C:\\FILES\\GAMES\\", 20, 0x2),
                                                  testsupport::make_area(1, "Utilities", "C:\\FILES\\UTIL\\", 10, 0x1)}));
  ToolResult r = run("mirvane", {}, "y\nn\nn\n\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Proves the premise before the check runs: the first two bytes of the index are the area number
  // of its first entry. Were it 1, the index would be ascending and a clean report would say
  // nothing about unsorted ones.
  ASSERT_EQ(get_u16(reinterpret_cast<const uint8_t *>(boardgen::read_file(db("filesbbs.adx")).data())), 2);
  expect_sound("mirvane, areas 2 and 1");
}

}  // namespace

namespace {

// Every real-world listing as the listing of an area: converted by MIRVANE
// (orphans, counters at the start in brackets, uploader names) and
// re-indexed by DASKO, the database is sound after each, and dump and list
// (text, page and site) take it whole.
TEST_F(FdbtoolOnToolBoards, RealWorldListingsConvertAndReindexSound) {
  const fs::path dir = fs::path(QAVO_REALWORLD_DIR) / "listings";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no real-world listings at " << dir;
  std::vector<fs::path> listings;
  for (const auto &e : fs::directory_iterator(dir)) listings.push_back(e.path());
  // Directory iteration has no defined order, and the area numbers below come from positions in
  // this list. Sorting gives the same listings the same numbers on every run.
  std::sort(listings.begin(), listings.end());
  std::vector<boardgen::Area> areas;
  // Listing i becomes area 100 + i with its own directory, so the first is area 100 in
  // C:\FILES\A0\. The listing is stored there as FILES.BBS beside three small files, and the area
  // takes the listing's file name as its own.
  for (size_t i = 0; i < listings.size(); ++i) {
    const std::string sub = "FILES/A" + std::to_string(i);
    areas.push_back(testsupport::make_area(static_cast<uint16_t>(100 + i), listings[i].filename().string(),
                                          "C:\\FILES\\A" + std::to_string(i) + "\\", 10, 0));
    ASSERT_TRUE(boardgen::make_files(host(sub), {{"2ALL.ZIP", 11}, {"TEMP", 14}, {"EXTRA.TXT", 15}}));
    ASSERT_TRUE(boardgen::write_file(host(sub + "/FILES.BBS"), boardgen::read_file(listings[i].string())));
  }
  ASSERT_TRUE(boardgen::write_board(host("BBS"), areas));
  // Input is one answer to a line and in the order of the prompts; the two brackets and the
  // uploader text are answers too, so a changed prompt order would shift them all.
  ToolResult r = run("mirvane", {}, "y\ny\ny\ns\n[\n]\nUploaded by\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("mirvane");
  r = run("dasko", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("dasko");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"dump", "--json"}, {"dump", "--utf8"}, {"list"}, {"list", "--format", "html"}}) {
    // In the failure message the modulo guards the one-word command: for {"list"} the index 1 % 1
    // is 0, so the word is printed twice instead of reading past the vector.
    r = run("fdbtool", args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1 % args.size()] << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    // A lower bound on size, since an empty or early-ended output could still come with status 0
    // and a silent error stream.
    EXPECT_GT(r.out.size(), 100000u) << args[0];
  }
  r = run("fdbtool", {"list", "--format", "html", "--all", "--output", "C:\\SITE\\"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With --output the pages go to files, so both streams must stay empty.
  EXPECT_EQ(r.out + r.err, "");
  std::string index = boardgen::read_file(host("site/index.html"));
  // Every listing needs its link on the index page, the first being area-100.html, so an area
  // dropped on the way shows up by its number i.
  for (size_t i = 0; i < listings.size(); ++i)
    EXPECT_NE(index.find("<a href=\"area-" + std::to_string(100 + i) + ".html\">"), std::string::npos) << i;
  EXPECT_GT(fs::file_size(host("site/search/index.js")), 1000u);
}

}  // namespace

namespace {

// Damages the files of the sample board in place and rebuilds indexes from chosen keys. The
// helpers are public because the surgeries call them through a FdbtoolCheck pointer, which C++
// forbids for protected members from within a derived test class. An ASSERT inside a helper leaves
// only that helper; the caller carries on.
class FdbtoolCheck : public FdbtoolBoard {
 public:
  // Overwrites bytes without changing the file's length, so the positions in `at` and the expected
  // fault lines stay valid. The assertion refuses a range that reaches past the end, where replace
  // would lengthen the file instead.
  void patch(const std::string &name, size_t offset, const std::string &bytes) {
    std::string data = boardgen::read_file(db(name));
    ASSERT_LE(offset + bytes.size(), data.size()) << name;
    data.replace(offset, bytes.size(), bytes);
    ASSERT_TRUE(boardgen::write_file(db(name), data));
  }
  void put16(const std::string &name, size_t offset, uint16_t v) {
    uint8_t b[2];
    put_u16(b, v);
    patch(name, offset, std::string(reinterpret_cast<char *>(b), 2));
  }
  // Takes a signed value, which lets a surgery store a negative link such as -64.
  void put32(const std::string &name, size_t offset, int32_t v) {
    uint8_t b[4];
    put_i32(b, v);
    patch(name, offset, std::string(reinterpret_cast<char *>(b), 4));
  }
  // Used for cutting: 0 empties a file, and 823 takes the last 3 bytes from the data file of 826.
  // A larger size would fill up with zero bytes.
  void resize(const std::string &name, size_t size) {
    std::string data = boardgen::read_file(db(name));
    data.resize(size);
    ASSERT_TRUE(boardgen::write_file(db(name), data));
  }
  // Grows the file only at its end, so the existing positions hold and the added bytes start at
  // the old size.
  void append(const std::string &name, const std::string &bytes) {
    ASSERT_TRUE(boardgen::write_file(db(name), boardgen::read_file(db(name)) + bytes));
  }
  // Changes the link field alone: link(R_GAME2, 5000) writes at 666 + AF_LINK. What the record
  // linked to before is no longer reached through it.
  void link(RecordIndex record, int32_t to) { put32("filesbbs.dat", at[record] + AF_LINK, to); }
  // Replaces the index as a whole. A surgery must therefore pass the sound keys as well, or the
  // files left out are reported as missing their keys.
  void name_index(std::vector<boardgen::KeyItem> keys) {
    ASSERT_TRUE(boardgen::write_index(db("filesbbs.ndx"), keys));
  }
  // Puts the extra key behind the five sound ones, whatever its place by name, so the sound
  // entries stay and the extra one is the damage.
  std::vector<boardgen::KeyItem> keys_and(const boardgen::KeyItem &extra) {
    std::vector<boardgen::KeyItem> keys = name_keys(at);
    keys.push_back(extra);
    return keys;
  }
  // The position of each area's record in SYSFILE.DAT.
  static std::vector<int32_t> sysfile_offsets(const std::vector<boardgen::Area> &list) {
    std::vector<int32_t> offsets;
    boardgen::sysfile_bytes(list, &offsets);
    return offsets;
  }
  void number_index(std::vector<boardgen::KeyItem> keys) {
    ASSERT_TRUE(boardgen::write_index(db("number.fdx"), keys));
  }
  // fs::remove returns false when nothing was there, so a mistyped path fails here and does not
  // leave the board undamaged.
  void disk(const std::string &path) { ASSERT_TRUE(fs::remove(temp.file(path))); }
};

// One row of the damage table: `cut` alters a fresh board through the fixture passed to it, `what`
// labels failures, and `line` is a complete report line without its line break.
struct Surgery {
  const char *what;
  std::function<void(FdbtoolCheck *)> cut;
  const char *line;   // the fault line that must be among the report's
};

// The baseline for the table below. If the untouched board already had a fault, a row could find
// its line without its cut having caused it.
TEST_F(FdbtoolCheck, SampleBoardIsSound) {
  ToolResult r = fdbtool({"check", "--disk"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kSound);
  EXPECT_EQ(r.err, "");
}

// Each row makes one kind of damage and looks for one exact line. Other faults may appear beside
// it, since one cut can have several effects: an index holding only "0000A" has a bad key and also
// leaves both areas without theirs.
TEST_F(FdbtoolCheck, EachFaultIsReportedByName) {
  using F = FdbtoolCheck;
  // The numbers in the lines follow from the sample records, each 64 bytes plus its texts. The
  // first title has 17 characters, so LHARC.ZIP starts at 81; the others are at 203, 283, 355,
  // 425, 507, 571, 666 and 741, and the file ends at 826. Cutting at 507 + 64 = 571 thus removes
  // NEW.ZIP, GAME2.ZIP and the deleted record, but only 2 are reported, as no index names the
  // deleted one. Changing a text in the sample board moves every later number.
  const Surgery surgeries[] = {
      {"journal", [](F *f) { ASSERT_TRUE(boardgen::write_file(f->db("filesbbs.jnl"), "x")); },
       "journal: filesbbs.jnl: the journal of an interrupted run is still there"},
      {"swap marker", [](F *f) { ASSERT_TRUE(boardgen::write_file(f->db("filesbbs.swp"), "")); },
       "swap-marker: filesbbs.swp: an interrupted re-index or conversion did not finish its swap"},
      {"moves marker", [](F *f) { ASSERT_TRUE(boardgen::write_file(f->db("filesbbs.mov"), "GORVA\n")); },
       "moves-marker: filesbbs.mov: an interrupted import did not finish moving its files"},
      {"SYSFILE.DAT cut short", [](F *f) { f->append("SYSFILE.DAT", std::string(10, '\0')); },
       "sysfile-record: SYSFILE.DAT at 297: a record shorter than its fixed part or cut short by the "
       "end of the file"},
      {"area index not whole", [](F *f) { f->append("filesbbs.adx", "12345"); },
       "adx-size: filesbbs.adx: 41 bytes are not a whole number of 18-byte entries"},
      {"area index empty", [](F *f) { f->resize("filesbbs.adx", 0); },
       "adx-size: filesbbs.adx: the area index holds no entry"},
      {"area twice", [](F *f) { f->append("filesbbs.adx", boardgen::read_file(f->db("filesbbs.adx")).substr(18)); },
       "adx-duplicate: filesbbs.adx at 36, area 2: a second entry of the area"},
      {"area flags", [](F *f) { f->put16("filesbbs.adx", NUMB_FLAGS, 0x06); },
       "adx-flags: filesbbs.adx at 0, area 1: flags insert-rec 0004h"},
      {"first inside a record", [](F *f) { f->put32("filesbbs.adx", NUMB_FIRST, f->at[R_LHARC] + 3); },
       "adx-first: filesbbs.adx at 0, area 1: first position 84 is not the start of a record"},
      {"first past the end", [](F *f) { f->put32("filesbbs.adx", NUMB_FIRST, 9000); },
       "adx-first: filesbbs.adx at 0, area 1: first position 9000 lies outside the data file"},
      {"first at another area", [](F *f) { f->put32("filesbbs.adx", 18 + NUMB_FIRST, f->at[R_OLD]); },
       "adx-first: filesbbs.adx at 18, area 2: the record at the first position belongs to area 1"},
      {"insertion record a file", [](F *f) { f->put32("filesbbs.adx", NUMB_INSERT_REC, f->at[R_LHARC]); },
       "adx-insert-rec: filesbbs.adx at 0, area 1: insertion record 81 is not a comment"},
      {"insertion record in a chain", [](F *f) { f->put32("filesbbs.adx", NUMB_INSERT_REC, f->at[R_NEW]); },
       "adx-insert-rec: filesbbs.adx at 0, area 1: insertion record 571 is not a record of the area's block"},
      {"record cut short", [](F *f) { f->resize("filesbbs.dat", 823); },
       "record-cut-short: filesbbs.dat at 741: the record runs past the end of the file at 823"},
      {"name without its zero", [](F *f) { f->patch("filesbbs.dat", f->at[R_OLD] + AF_NAME, std::string(13, 'A')); },
       "record-name: filesbbs.dat at 283, area 1: the name has no zero byte in its 13 bytes"},
      {"file without a name", [](F *f) { f->patch("filesbbs.dat", f->at[R_OLD] + AF_NAME, std::string(1, '\0')); },
       "record-name: filesbbs.dat at 283, area 1: a file entry without a name"},
      {"flags no tool stores", [](F *f) { f->put16("filesbbs.dat", f->at[R_OLD] + AF_FLAGS, 0x05); },
       "record-flags: filesbbs.dat at 283, area 1: flags file 0004h"},
      {"reserved byte set", [](F *f) { f->patch("filesbbs.dat", f->at[R_NEW] + AF_UNUSED + 3, "\xAB"); },
       "record-reserved: filesbbs.dat at 571, area 1: bytes 44-63 are not zero"},
      {"area no table knows", [](F *f) { f->put16("filesbbs.dat", f->at[R_OLD] + AF_AREA, 77); },
       "record-area: filesbbs.dat at 283, area 77: no table of the board knows the area"},
      {"date out of range", [](F *f) { f->put16("filesbbs.dat", f->at[R_OLD] + AF_DATE, 0xFFFF); },
       "record-date: filesbbs.dat at 283, area 1: a date or time out of range"},
      {"bytes zeroed", [](F *f) { f->patch("filesbbs.dat", 100, std::string(200, '\0')); },
       "dat-damaged: filesbbs.dat at 81: damaged records up to 355: 4 records lost"},
      {"cut behind the end record", [](F *f) { f->resize("filesbbs.dat", f->at[R_END] + AFILE_SIZE); },
       "dat-cut-off: filesbbs.dat at 571: 2 records lost that the indexes name past the end of the file"},
      {"end record damaged", [](F *f) { f->patch("filesbbs.dat", f->at[R_END] + AF_PRIVILEGE, std::string(1, '\0')); },
       "end-record: filesbbs.dat at 507: a damaged end record"},
      {"end record missing", [](F *f) { f->put16("filesbbs.dat", f->at[R_END] + AF_AREA, 2); },
       "end-record: filesbbs.dat: the data file has no end record (area FFFEh)"},
      {"second end record", [](F *f) { f->append("filesbbs.dat", boardgen::record_bytes(boardgen::end_record())); },
       "end-record: filesbbs.dat at 826: a second end record"},
      {"link past the end", [](F *f) { f->link(R_GAME2, 5000); },
       "link-outside: filesbbs.dat at 666, area 2: the link of the record at 666, 5000, lies outside the "
       "data file"},
      {"negative link", [](F *f) { f->link(R_GAME2, -64); },
       "link-outside: filesbbs.dat at 666, area 2: the link of the record at 666, -64, lies outside the "
       "data file"},
      {"link into a record", [](F *f) { f->link(R_GAME2, f->at[R_LHARC] + 9); },
       "link-not-record: filesbbs.dat at 666, area 2: the link of the record at 666, 90, is not the start "
       "of a record"},
      {"chain back to its block", [](F *f) { f->link(R_GAME2, f->at[R_GAMES_TITLE]); },
       "chain-cycle: filesbbs.dat at 666, area 2: the link of the record at 666, 355, leads back to a "
       "record met before"},
      {"chain into itself", [](F *f) { f->link(R_DELETED, f->at[R_NEW]); },
       "chain-cycle: filesbbs.dat at 741, area 1: the link of the record at 741, 571, leads back to a "
       "record met before"},
      {"chain into another area", [](F *f) { f->link(R_GAME2, f->at[R_OLD]); },
       "chain-other-area: filesbbs.dat at 666, area 2: the link of the record at 666, 283, leads to a "
       "record of area 1"},
      {"chain into the end record", [](F *f) { f->link(R_GAME2, f->at[R_END]); },
       "chain-other-area: filesbbs.dat at 666, area 2: the link of the record at 666, 507, leads to a "
       "record of area 65534"},
      {"link of a record that starts no chain", [](F *f) { f->link(R_TETRIS, f->at[R_GAME2]); },
       "stray-link: filesbbs.dat at 425, area 2: a record of the block that does not start the chain "
       "links to 666"},
      {"chain lost", [](F *f) { f->link(R_GAMES_TITLE, 0); },
       "unreachable: filesbbs.dat at 666, area 2: a live record in no area's block or chain"},
      {"name index missing", [](F *f) { ASSERT_TRUE(fs::remove(f->db("filesbbs.ndx"))); },
       "ndx-structure: filesbbs.ndx: cannot be opened: No such file or directory"},
      {"name index parity", [](F *f) { f->patch("filesbbs.ndx", CB_CTL_ROOT, "\x02"); },
       "ndx-structure: filesbbs.ndx: cannot be opened as an index file: control record parity error"},
      {"name index first leaf",
       [](F *f) {
         // The order matters: first the wrong leaf number, then a read of the changed control
         // record, then its new parity. With the old parity the index would be refused on opening,
         // as in the row above, and the leaf numbers would never be compared.
         f->put32("filesbbs.ndx", CB_CTL_FIRST_LEAF, 0);
         std::string ctl = boardgen::read_file(f->db("filesbbs.ndx")).substr(0, CB_CTL_SIZE);
         f->put16("filesbbs.ndx", CB_CTL_PARITY, cb_control_parity(reinterpret_cast<const uint8_t *>(ctl.data())));
       },
       "ndx-structure: filesbbs.ndx: first leaf is 1, control record says 0"},
      {"file without its key",
       [](F *f) {
         std::vector<boardgen::KeyItem> keys = name_keys(f->at);
         // Entry 2 of name_keys is NEW.ZIP. Its record stays in the chain of area 1, so only the
         // lookup by name is lost.
         keys.erase(keys.begin() + 2);
         f->name_index(keys);
       },
       "ndx-missing-key: filesbbs.dat at 571, area 1: no key \"NEW.ZIP\" in filesbbs.ndx"},
      {"key inside a record", [](F *f) { f->name_index(f->keys_and({"X.ZIP", 82})); },
       "ndx-bad-position: filesbbs.ndx: key \"X.ZIP\" at 82: no record starts there"},
      {"key of a deleted record", [](F *f) { f->name_index(f->keys_and({"LHARC.ZIP", f->at[R_DELETED]})); },
       "ndx-stale-key: filesbbs.ndx, area 1: key \"LHARC.ZIP\" at 741: the record is deleted"},
      {"key with a line feed", [](F *f) { f->name_index(f->keys_and({"X\nY", 82})); },
       "ndx-bad-position: filesbbs.ndx: key \"X\\x0AY\" at 82: no record starts there"},
      {"key of a comment", [](F *f) { f->name_index(f->keys_and({"X", 0})); },
       "ndx-not-file: filesbbs.ndx, area 1: key \"X\" at 0: the record is no file entry (comment)"},
      {"key of another name", [](F *f) { f->name_index(f->keys_and({"OTHER.ZIP", f->at[R_OLD]})); },
       "ndx-wrong-name: filesbbs.ndx, area 1: key \"OTHER.ZIP\" at 283: the record holds \"OLD.ZIP\""},
      {"area index parity", [](F *f) { f->patch("number.fdx", CB_CTL_ROOT, "\x02"); },
       "fdx-structure: number.fdx: cannot be opened as an index file: control record parity error"},
      {"area key of another area",
       [](F *f) {
         std::vector<int32_t> off = sysfile_offsets(areas());
         // Both keys point to 149, the record of area 2. Key 00002 is therefore still right and
         // only 00001 is at fault.
         f->number_index({{"00001", off[1]}, {"00002", off[1]}});
       },
       "fdx-key: number.fdx, area 1: key \"00001\" at 149: the SYSFILE.DAT record there is area 2"},
      {"area key between records",
       [](F *f) { f->number_index({{"00001", 5}, {"00002", sysfile_offsets(areas())[1]}}); },
       "fdx-key: number.fdx, area 1: key \"00001\" at 5: no record of SYSFILE.DAT starts there"},
      {"area key no number", [](F *f) { f->number_index({{"0000A", 0}}); },
       "fdx-key: number.fdx: key \"0000A\" at 0: not an area number of five digits"},
      {"area without its key", [](F *f) { f->number_index({{"00001", 0}}); },
       "fdx-missing: SYSFILE.DAT at 149, area 2: the area has no key in number.fdx"},
      {"area without a directory",
       [](F *f) {
         std::vector<boardgen::Area> list = areas();
         // Only the second area changes. The record of area 1 keeps its length, so area 2 still
         // starts at 149, as the expected line says.
         list[1].downpath = "";
         ASSERT_TRUE(boardgen::write_board(f->db(""), list));
       },
       "disk-no-directory: SYSFILE.DAT at 149, area 2: the area has no download directory to compare with"},
      {"listed file gone", [](F *f) { f->disk("files/util/OLD.ZIP"); },
       "disk-missing: filesbbs.dat at 283, area 1: C:\\FILES\\UTIL\\OLD.ZIP is missing"},
      {"file gone from its alternate path", [](F *f) { f->disk("files/extra/NEW.ZIP"); },
       "disk-missing: filesbbs.dat at 571, area 1: C:\\FILES\\EXTRA\\NEW.ZIP is missing"},
      {"file nobody listed", [](F *f) { ASSERT_TRUE(boardgen::make_files(f->temp.file("files/games"), {{"EXTRA.ZIP", 1}})); },
       "disk-unlisted: C:\\FILES\\GAMES\\EXTRA.ZIP, area 2: no entry of the area lists the file"},
  };
  for (const Surgery &s : surgeries) {
    // Starts each row afresh, since the cut before it has altered or removed files.
    reset();
    s.cut(this);
    // The disk comparison is on for all rows, though only the last few need it; the sound board
    // passes it too, so it adds no fault of its own.
    ToolResult r = fdbtool({"check", "--disk"});
    EXPECT_EQ(r.status, 1) << s.what << "\n" << r.out << r.err;
    // The line break put before the output lets the first line match as well, and those around the
    // wanted text demand a whole line, not part of a longer one.
    EXPECT_NE(("\n" + r.out).find("\n" + std::string(s.line) + "\n"), std::string::npos)
        << s.what << "\n" << r.out << r.err;
    // The number of faults is left open here because it differs from row to row.
    EXPECT_NE(r.out.find(" found in C:\\BBS\\\n"), std::string::npos) << s.what << "\n" << r.out;
    EXPECT_EQ(r.err, "") << s.what;
  }
}

// A data file past 2 GiB (sparse: the sample database, a hole of zero
// bytes, one record past 2^31 - 1) is read through a window: no command
// holds more than 64 MiB of memory, each tells the hole as damage and the
// record as one no link can name, and list lists what the sound board
// lists, as text and as a site.
TEST_F(FdbtoolCheck, DataFilePastTwoGibibytesIsReadThroughAWindow) {
  // Must be taken before the file grows, as it is what the later list is compared with.
  const ToolResult sound_list = fdbtool({"list"});
  ASSERT_EQ(sound_list.status, 0);
  // The shift is done in 64 bits because 2^31 does not fit a 32-bit int. The result, 2147487744,
  // is 4097 past the largest position a signed 32-bit link can hold.
  const int64_t hole_end = (int64_t{1} << 31) + 4096;
  const std::string record = boardgen::record_bytes(boardgen::make_record(1, "", AF_COMMENT, "far away"));
  // Lengthening the file this way makes the new part read as zero bytes without writing them.
  std::filesystem::resize_file(db("filesbbs.dat"), static_cast<uintmax_t>(hole_end));
  {
    // Opened for reading as well as writing, because a stream opened for writing alone would empty
    // the file. The enclosing block closes it, so the record is in the file before the first
    // command reads it.
    std::fstream dat(db("filesbbs.dat"), std::ios::in | std::ios::out | std::ios::binary);
    dat.seekp(hole_end);
    dat.write(record.data(), static_cast<std::streamsize>(record.size()));
    ASSERT_TRUE(dat.good());
  }
  const ToolResult check = fdbtool({"check"});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  // The hole starts where the last sample record ends: 64 bytes plus the 21 characters of
  // "Archiver, old version" make 85, and 741 + 85 = 826. The damage must reach exactly to the far
  // record, which shows that reading found its way again behind the hole.
  EXPECT_NE(check.out.find("dat-damaged: filesbbs.dat at " + std::to_string(at[R_DELETED] + 85) +
                           ": damaged records up to " + std::to_string(hole_end) + ":"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("record-past-limit: filesbbs.dat at " + std::to_string(hole_end) +
                           ": a record past 2147483647, which no link or index item can name\n"),
            std::string::npos)
      << check.out;
  const ToolResult list = fdbtool({"list"});
  EXPECT_EQ(list.status, 1) << list.err;
  // The listing must match to the byte although the status is 1: the complaint goes to the error
  // stream and leaves the output alone.
  EXPECT_EQ(list.out, sound_list.out);
  EXPECT_NE(list.err.find("a record past 2147483647"), std::string::npos) << list.err;
  const ToolResult dump = fdbtool({"dump", "--json"});
  EXPECT_EQ(dump.status, 1) << dump.err;
  EXPECT_EQ(dump.out.find("far away"), std::string::npos);
  const ToolResult site = fdbtool({"list", "--format", "html", "--output", temp.path + "/site/"});
  EXPECT_EQ(site.status, 1) << site.err;
  const std::string page = boardgen::read_file(temp.path + "/site/area-1.html");
  // Both sides are needed: NEW.ZIP, reached through a chain, proves that the page has its content,
  // and only then does the absence of the far record mean anything.
  EXPECT_NE(page.find("NEW.ZIP"), std::string::npos) << page;
  EXPECT_EQ(page.find("far away"), std::string::npos);
  // The largest of the programs this test ran (each test runs in a process
  // of its own).
  struct rusage children;
  // RUSAGE_CHILDREN covers children that have ended and been waited for, and its ru_maxrss is the
  // peak of the largest one, not a sum. On Linux the unit is KiB, so 64 * 1024 stands for 64 MiB.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  std::printf("largest peak of the runs on a data file of %lld bytes: %ld KiB\n",
              static_cast<long long>(hole_end) + static_cast<long long>(record.size()), children.ru_maxrss);
  EXPECT_LT(children.ru_maxrss, 64 * 1024);
}

// Bytes changed, files cut or grown at random, a few at a time: whatever
// the damage, every command ends with a status of its own (never a crash
// or the tools' fatal 3), and check always closes with its summary line.
TEST_F(FdbtoolCheck, RandomDamageNeverCrashes) {
  const char *files[] = {"filesbbs.dat", "filesbbs.adx", "filesbbs.ndx", "number.fdx", "SYSFILE.DAT"};
  // The seed fixes the sequence of random numbers and is printed on failure, so one bad board can
  // be made again by itself.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    reset();
    std::mt19937 random(seed);
    // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be a division by
    // zero.
    auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    // One to four cuts for each seed. The file is drawn anew and read back each time, so damage
    // can pile up in one file or spread over several.
    for (int cut = 0, cuts = 1 + static_cast<int>(below(4)); cut < cuts; ++cut) {
      std::string name = files[below(5)], data = boardgen::read_file(db(name));
      // Values 2 and 3 both fall to the default, so about half of the cuts change bytes and a
      // quarter each shorten or lengthen the file.
      switch (below(4)) {
        // The + 1 makes the full size possible, which changes nothing; 0 leaves an empty file.
        case 0: data.resize(below(data.size() + 1)); break;
        case 1: data += std::string(1 + below(80), static_cast<char>(random())); break;
        default:
          // Changes up to 8 bytes, and the same one may be hit twice. The test for empty data is
          // needed because an earlier cut may have left no byte to index.
          for (size_t n = 1 + below(8); n > 0 && !data.empty(); --n)
            data[below(data.size())] = static_cast<char>(random());
      }
      ASSERT_TRUE(boardgen::write_file(db(name), data));
    }
    // All three commands read the same damaged board. Status 0 is allowed as well, because a cut
    // may alter nothing or go unnoticed by a command.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"check", "--disk"}, {"dump", "--json"}, {"list", "--format", "html"}}) {
      ToolResult r = fdbtool(args);
      // 3: a file that cannot be read (as every tool ends for unreadable input).
      EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 3)
          << "seed " << seed << " " << args[0] << ": " << r.status << "\n" << r.err;
      if (args[0] == "check" && r.status != 3) {
        // The searched text fits both the sound summary and a count of faults. A check that ended
        // with 3 is left out, as it may have stopped before its summary.
        EXPECT_NE(r.out.find(" found in C:\\BBS\\\n"), std::string::npos) << "seed " << seed;
      }
    }
  }
}

}  // namespace
