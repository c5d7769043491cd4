// MIRVANE as a whole program: a temporary board on drive C:, the dialogue's
// answers on standard input, and checks of the console text, the batch
// files and the database files it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "boardgen.h"
#include "cbtree.h"
#include "filedb.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using boardgen::Area;
using boardgen::DiskFile;
using boardgen::Record;

namespace {

// The dialogue texts are compared byte for byte, so the tests join them in the order in which the
// program prints them. Answers come from standard input and leave no echo, which is why nothing
// stands between one question and the next. The banner appears once per run: a restart after "n"
// at the confirmation goes back to the orphan question, not to this one.
const std::string kBanner =
    "MIRVANE v1.7   QAVO 1.70 File Area Converter\n"
    "\nThis utility will convert the old style one files.bbs file\n"
    "per area to the new single filesbbs database\n"
    "Do you wish to continue? [Y,n]\n";
const std::string kOrphanQuestion =
    "Do you wish to include orphan files (files that are in an area,\n"
    "that don't have an entry in the files.bbs) [Y,n]?\n\n";
const std::string kCounterQuestion =
    "Counting the number of downloads and file requests is now supported\n"
    "Are you currently using a utility which supports this function? [Y,n]\n\n";
// Three questions in one string, because they come out back to back once the counter question is
// answered "y". After "n" this whole block is absent from the output, as in the second pass of
// DialogueRestartsWithDefaults.
const std::string kCounterDetails =
    "The count of downloads is usually added to the file description.\n"
    "It is usually at the beginning of the description, but it may also\n"
    "be at the end. It is usually delimited by () or []\n"
    "Is the counter at the Start or at the End of the description? [S,e]\n\n"
    "Enter the starting delimiter character - usually ( or [ \n\n"
    "Enter the ending delimiter character - usually ) or ] \n\n";
// Ends in "TEXT: " without a newline, so the summary that follows it has to open with one.
const std::string kUploaderQuestion =
    "The name of the person who uploaded the file is now also kept\n"
    "with the file. If you're currently using a utility that tracks\n"
    "uploaders, enter the exact text that is in the file descriptions\n"
    "that precedes the name of the uploader i.e. `Uploaded by'\n"
    "TEXT: ";
const std::string kConfirm = "Are these options correct? [Y,n]\n\n";
const std::string kAdvice =
    "\nIf you feel the conversion was successful\n"
    "and you have the old files.bbs files and the new filesbbs.*\n"
    "backed up, execute `C:\\Bbs\\Deloldf.Bat' to delete all the old files.\n"
    "You'll also find `cpyoldf.bat' there. It contains copy\n"
    "commands to copy all the files.bbs files as file####.bak\n"
    "to help you make a backup. Feel free to edit this file\n"
    "and make it point to any desired directory.\n";

// Lines of "%5d\r" for 1..n, then "\n".
std::string line_numbers(int n) {
  std::string out;
  char buf[16];
  for (int i = 1; i <= n; ++i) {
    // Each number takes five columns and a carriage return, so on a console it overwrites the one
    // before. For n = 3 the result is "    1\r    2\r    3\r\n"; for n = 0 only the newline is
    // left, which is what an empty listing prints.
    snprintf(buf, sizeof buf, "%5d\r", i);
    out += buf;
  }
  return out + "\n";
}

// A board whose system directory is C:\BBS\ and whose areas lie under C:\FILES\.
class Board {
 public:
  // Makes the system directory at once, so that a test can put a single file there without calling
  // write(), as MissingSysfileIsFatal does.
  Board() { boardgen::make_dir(host("C:\\BBS")); }

  // The host path of a path on drive C:.
  std::string host(const std::string &dos) const {
    // Drops the two characters of "C:" unchecked, so `dos` must begin with a drive.
    // "C:\FILES\GAMES\" becomes "/files/games/" below the temporary directory, a trailing
    // backslash staying as a slash.
    std::string p = dos.substr(2);
    std::replace(p.begin(), p.end(), '\\', '/');
    // Only the DOS part is put in lower case; the temporary directory keeps its own spelling, or
    // it would not be found on a host that tells case apart. The lambda takes an unsigned char
    // because tolower is undefined for negative values.
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    return temp_.path + p;
  }
  // The order of `areas` is the order in which the program works through them and writes their
  // records. An ASSERT in this and the next two helpers leaves only the helper, not the test, so
  // tests check HasFatalFailure() before they run the program.
  void write(const std::vector<Area> &areas) {
    ASSERT_TRUE(boardgen::write_board(host("C:\\BBS"), areas));
    ASSERT_TRUE(boardgen::write_prm(host("C:\\BBS\\BOARD.PRM"), boardgen::Prm{}));
  }
  void files(const std::string &dos_dir, const std::vector<DiskFile> &files) {
    ASSERT_TRUE(boardgen::make_files(host(dos_dir), files));
  }
  // The directory is made first, so an area can have a listing without files() being called for
  // it. An empty `lines` still gives a listing, which the program treats differently from none:
  // there is no "FILES.BBS not found" message and the batch files name it.
  void listing(const std::string &dos_dir, const std::vector<std::string> &lines) {
    boardgen::make_dir(host(dos_dir));
    ASSERT_TRUE(boardgen::write_listing(host(dos_dir) + "/files.bbs", lines));
  }
  // `answers` holds one line for each question, and an empty line takes the default. QAVO names
  // the board without an extension, matching the BOARD.PRM that write() makes, and QAVO_DRIVES
  // maps drive C: to the same directory that host() uses.
  testsupport::ToolResult run(const std::string &answers) const {
    return testsupport::run_tool(testsupport::tool_path("mirvane"), {}, answers, temp_.path,
                                 {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp_.path}});
  }
  std::string bbs(const std::string &name) const { return host("C:\\BBS\\" + name); }

 private:
  boardgen::TempBoard temp_;
};

// The tests pass `downpath` with its closing backslash, since the batch files are expected to hold
// it with FILES.BBS joined straight on. The default privilege 10 and keys 0 come back in the
// expected records of areas that don't set their own.
Area area(uint16_t number, const std::string &name, const std::string &downpath,
          uint8_t privilege = 10, uint32_t keys = 0) {
  Area a;
  a.number = number;
  a.name = name;
  a.second = "x";
  a.downpath = downpath;
  a.privilege = privilege;
  a.keys = keys;
  return a;
}

// The run's output without its timing line, which must close it.
std::string without_timing(const std::string &out) {
  // Only times from 00:00:00 to 00:00:09 match, so a run of ten seconds or more fails here. When
  // nothing matches, the text is returned unchanged and the caller's comparison fails as well.
  static const std::regex timing("Processing took 00:00:0[0-9]\n$");
  EXPECT_TRUE(std::regex_search(out, timing)) << out;
  return std::regex_replace(out, timing, "");
}

// The fields stand in the order of the brace lists in the tests, so moving one changes the meaning
// of every table. `altpath` is empty unless the record has to carry a directory, as those of area
// 0 do.
struct Expected {
  uint16_t area;
  std::string name;
  uint16_t flags;
  uint8_t privilege;
  uint32_t keys;
  int32_t size;
  int16_t count;
  std::string descr, altpath, upld;
};

// `expected` leaves out the end record, hence the one extra. The size is asserted before the loop
// because a shorter file would be indexed past its end; that ASSERT leaves only this function, so
// a caller that indexes `records` afterwards must check the size again.
void expect_records(const std::vector<Record> &records, const std::vector<Expected> &expected) {
  ASSERT_EQ(records.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + " " + expected[i].name);
    const Record &r = records[i];
    const Expected &e = expected[i];
    EXPECT_EQ(r.afile.area, e.area);
    EXPECT_EQ(std::string(r.afile.name), e.name);
    EXPECT_EQ(r.afile.flags, e.flags);
    EXPECT_EQ(r.afile.privilege, e.privilege);
    EXPECT_EQ(r.afile.keys, e.keys);
    EXPECT_EQ(r.afile.size, e.size);
    EXPECT_EQ(r.afile.download_count, e.count);
    EXPECT_EQ(r.descr, e.descr);
    EXPECT_EQ(r.altpath, e.altpath);
    EXPECT_EQ(r.upld, e.upld);
    EXPECT_EQ(r.afile.descr_len, e.descr.size());
    EXPECT_EQ(r.afile.link, 0);
    // The split is by AF_FILE and not by whether the file exists: MISSING records take the first
    // branch too, while STAR and COMMENT records must have no dates.
    if (e.flags & AF_FILE) {
      EXPECT_EQ(r.afile.upload_date, r.afile.date);
      EXPECT_EQ(r.afile.upload_time, r.afile.time);
    } else {
      EXPECT_EQ(r.afile.upload_date, 0);
      EXPECT_EQ(r.afile.date, 0);
    }
    // The length is given explicitly, because a string built from the pointer alone would stop at
    // the first zero byte and compare nothing.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.afile.unused), 20),
              std::string(20, '\0'));
  }
  const Record &end = records.back();
  EXPECT_EQ(boardgen::record_bytes(end), boardgen::record_bytes(boardgen::end_record()));
}

// Every file record's name with its position, in index order.
std::vector<boardgen::KeyItem> file_keys(const std::vector<Record> &records) {
  // Works out from the data file what the name index must hold: comments and star names have no
  // key, and the area test keeps out the end record whatever its flags.
  std::vector<boardgen::KeyItem> keys;
  for (const Record &r : records)
    if ((r.afile.flags & AF_FILE) && r.afile.area != END_RECORD_AREA)
      keys.push_back({r.afile.name, r.position});
  // Sorting with the tree library's own comparison gives the order the index itself uses. Equal
  // names, such as COMMON.ZIP in areas 7 and 5, are ordered by position, so the result is the same
  // on each run.
  std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
    const int c = cb_default_compare(a.key.data(), static_cast<uint16_t>(a.key.size()),
                                     b.key.data(), static_cast<uint16_t>(b.key.size()));
    return c != 0 ? c < 0 : a.item < b.item;
  });
  return keys;
}

// The flag sets a record can be expected to have: listed and on disk, listed but not on disk, a
// pattern, a file that a pattern brought in, a file on disk that no line names, and text.
constexpr uint16_t FOUND = AF_FILE;
constexpr uint16_t MISSING = AF_FILE | AF_MISSING;
// Only a pattern that found files gets this. *.LZH finds none in ConvertsABoard and is expected as
// MISSING, so it counts as a file and not as a star name.
constexpr uint16_t STAR = AF_WILDCARD | AF_MISSING;
constexpr uint16_t EXPANDED = AF_FILE | AF_EXPANDED;
constexpr uint16_t ORPHAN = AF_FILE | AF_ORPHAN;
constexpr uint16_t COMMENT = AF_COMMENT;

// Three areas in the order 7, 9 (no variable part), 5, 3 (no listing):
// counters at the start, a merged uploader comment, wildcards, a long line,
// a long name, orphans in their own area and in another's.
TEST(Mirvane, ConvertsABoard) {
  Board b;
  // Area 9 has no variable part, so it must leave no trace: no "Area 00009" in the output, no
  // record and no entry in the area index.
  Area fixed_only = area(9, "Gone", "C:\\FILES\\GONE\\");
  fixed_only.fixed_only = true;
  b.write({area(7, "Games", "C:\\FILES\\GAMES\\", 32, 0x2), fixed_only,
           area(5, "Utilities", "C:\\FILES\\UTIL\\", 16, 0x11),
           area(3, "Empty", "C:\\FILES\\EMPTY\\", 20, 0x4)});
  const int64_t t = boardgen::local_time(1995, 6, 30, 12, 34, 56);
  // Both names also lie in area 5 with other sizes (30 and 9, 31 and 8), so the sizes show which
  // directory a record was filled from. SHARED.ZIP is listed only here and is still an orphan in
  // area 5, as the search goes by area; COMMON.ZIP is listed in both and is an orphan in neither.
  b.files("C:\\FILES\\GAMES", {{"SHARED.ZIP", 30, t}, {"COMMON.ZIP", 31, t}});
  b.listing("C:\\FILES\\GAMES",
            {"@Adults only", "SHARED.ZIP Shared game", "COMMON.ZIP Common"});
  // DIR.BBS is in the directory but not in the listing, and yet no orphan is expected for it, nor
  // for FILES.BBS itself.
  b.files("C:\\FILES\\UTIL", {{"FOO.ZIP", 100, t}, {"A.ARJ", 10, t}, {"B.ARJ", 20, t},
                               {"ORPHAN.TXT", 7, t}, {"DIR.BBS", 1, t}, {"SHARED.ZIP", 9, t},
                               {"COMMON.ZIP", 8, t}});
  // With "LONG.TXT " in front the line has 9 + 502 + 1 + 88 = 600 characters. It is split at the
  // blank: the file keeps the 502 x's, and the blank with the 88 y's becomes a comment record of
  // its own.
  const std::string xs(502, 'x'), ys(88, 'y');
  b.listing("C:\\FILES\\UTIL", {" Utilities for everyone", "FOO.ZIP (12) Good file",
                                "    Uploaded by John Doe",
                                "BAR.ZIP Nice tool Uploaded by  Jane", "*.ARJ Archives",
                                "*.LZH None here", "LONG.TXT " + xs + " " + ys,
                                "VERYLONGNAME.ZIP Text", ">Upload here", "COMMON.ZIP Common too"});
  // An area without a listing isn't searched for orphans, so STRAY.ZIP gets no record and the area
  // has only its "-FILE:" placeholder.
  b.files("C:\\FILES\\EMPTY", {{"STRAY.ZIP", 5, t}});
  ASSERT_FALSE(HasFatalFailure());

  // In order: continue, add orphans, counters in use, at the start, the two delimiters, the
  // uploader text, options correct.
  const testsupport::ToolResult r = b.run("y\ny\ny\ns\n(\n)\nUploaded by\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Area 5 has ten lines but counts to 11, because the second piece of the long line is counted as
  // well; with the 3 of area 7 that makes the 14 records read. The 17 records are 11 files, 4
  // comments, 1 star name and the placeholder of area 3, which no line of the statistics mentions.
  // Missing are BAR.ZIP, *.LZH and LONG.TXT.
  const std::string expected_out =
      kBanner + kOrphanQuestion + kCounterQuestion + kCounterDetails + kUploaderQuestion +
      "\nYou have selected the following options:\n"
      "Add orphan files to the database\n"
      "Download count is at start of description\n"
      "and is delimited by `(' and `)'\n"
      "Uploader search text is `Uploaded by'\n" +
      kConfirm + "\nArea 00007  Games\n" + line_numbers(3) + "looking for orphans" +
      "\nArea 00005  Utilities\n" +
      "    1\r    2\r    3\r    4\r    5\r    6\r    7\r    8\r    9\r"
      "file name error `VERYLONGNAME.ZIP'\n   10\r   11\r\n"
      "looking for orphans" +
      "\nArea 00003  Empty\nFILES.BBS not found for this area\n" +
      "\n   14 records read in files.bbs files\n"
      "   17 records in database, consisting of\n"
      "\t   11 files\n"
      "\t    4 comments\n"
      "\t    1 star names, which expanded to 2 file entries\n"
      "    3 missing files\n"
      "    2 orphans\n"
      "    1 files with download counts\n"
      "    2 files with uploader names\n" +
      kAdvice;
  EXPECT_EQ(without_timing(r.out), expected_out);

  bool ok = false;
  const std::vector<Record> records = boardgen::read_records(b.bbs("filesbbs.dat"), &ok);
  EXPECT_TRUE(ok);
  // FOO.ZIP shows both extractions: "(12) " leaves the description and becomes the count, and the
  // indented line after it supplies the uploader without becoming a record. BAR.ZIP has the
  // uploader text on its own line, so the description keeps it and only the name is copied,
  // without the two blanks before it. VERYLONGNAME.ZIP is rejected and has no record.
  const std::vector<Expected> expected = {
      {7, "", COMMENT, 176, 0x2, 0, 0, "@Adults only", "", ""},
      {7, "SHARED.ZIP", FOUND, 176, 0x2, 30, 0, "Shared game", "", ""},
      {7, "COMMON.ZIP", FOUND, 176, 0x2, 31, 0, "Common", "", ""},
      {5, "", COMMENT, 16, 0x11, 0, 0, " Utilities for everyone", "", ""},
      {5, "FOO.ZIP", FOUND, 16, 0x11, 100, 12, "Good file", "", "John Doe"},
      {5, "BAR.ZIP", MISSING, 16, 0x11, 0, 0, "Nice tool Uploaded by  Jane", "", "Jane"},
      {5, "*.ARJ", STAR, 16, 0x11, 0, 0, "Archives", "", ""},
      {5, "A.ARJ", EXPANDED, 16, 0x11, 10, 0, "Archives", "", ""},
      {5, "B.ARJ", EXPANDED, 16, 0x11, 20, 0, "Archives", "", ""},
      {5, "*.LZH", MISSING, 16, 0x11, 0, 0, "None here", "", ""},
      {5, "LONG.TXT", MISSING, 16, 0x11, 0, 0, xs, "", ""},
      {5, "", COMMENT, 16, 0x11, 0, 0, " " + ys, "", ""},
      {5, "", COMMENT, 16, 0x11, 0, 0, ">Upload here", "", ""},
      {5, "COMMON.ZIP", FOUND, 16, 0x11, 8, 0, "Common too", "", ""},
      {5, "ORPHAN.TXT", ORPHAN, 16, 0x11, 7, 0, "", "", ""},
      {5, "SHARED.ZIP", ORPHAN, 16, 0x11, 9, 0, "", "", ""},
      {3, "", COMMENT, 20, 0x4, 0, 0, "-FILE:", "", ""},
  };
  expect_records(records, expected);
  // Repeated here because the check inside expect_records can't stop this test, and the lines
  // below index up to records[16].
  ASSERT_EQ(records.size(), expected.size() + 1);
  EXPECT_EQ(records[1].afile.date, boardgen::pack_date(1995, 6, 30));
  EXPECT_EQ(records[1].afile.time, boardgen::pack_time(12, 34, 56));

  // One entry for each area that was converted, in board order, with `first` pointing at the
  // area's first record: records 0, 3 and 16 of the table above.
  const std::vector<numb_idx> adx = boardgen::read_area_index(b.bbs("filesbbs.adx"), &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(adx.size(), 3u);
  EXPECT_EQ(adx[0].area, 7);
  EXPECT_EQ(adx[0].first, records[0].position);
  // The index keeps the area's own privilege of 32, while the records of this area are expected
  // with 176.
  EXPECT_EQ(adx[0].privilege, 32);
  EXPECT_EQ(adx[0].keys, 0x2u);
  EXPECT_EQ(adx[0].flags, NUMB_HAS_AT_COMMENT);
  EXPECT_EQ(adx[1].area, 5);
  EXPECT_EQ(adx[1].first, records[3].position);
  EXPECT_EQ(adx[1].flags, NUMB_HAS_INSERT_REC);
  // Record 12 is the ">Upload here" comment, so the insert position is that of the line beginning
  // with ">".
  EXPECT_EQ(adx[1].insert_rec, records[12].position);
  EXPECT_EQ(adx[2].area, 3);
  EXPECT_EQ(adx[2].first, records[16].position);
  EXPECT_EQ(adx[2].flags, 0);

  EXPECT_EQ(boardgen::read_index(b.bbs("filesbbs.ndx"), &ok), file_keys(records));
  EXPECT_TRUE(ok);

  // Only areas with a listing are named, so area 3 is absent. The number in the backup name is
  // padded to four digits, and a longer one such as 12345 in the next test is written in full.
  EXPECT_EQ(boardgen::read_file(b.bbs("cpyoldf.bat")),
            "copy C:\\FILES\\GAMES\\FILES.BBS C:\\BBS\\file0007.bak\r\n"
            "copy C:\\FILES\\UTIL\\FILES.BBS C:\\BBS\\file0005.bak\r\n");
  EXPECT_EQ(boardgen::read_file(b.bbs("deloldf.bat")),
            "del C:\\FILES\\GAMES\\FILES.BBS\r\n"
            "del C:\\FILES\\UTIL\\FILES.BBS\r\n");
}

// Counter at the end, no orphan search, no uploader names; the listing names
// files in another directory; area 0 carries its download directory.
TEST(Mirvane, CounterAtTheEndAndAreaZero) {
  Board b;
  b.write({area(0, "Zero", "C:\\FILES\\ZERO\\"), area(12345, "Big", "C:\\FILES\\BIG\\")});
  // STRAY.ZIP is not listed, but the orphan question is answered "n", so it gets no record and the
  // statistics have no orphan line.
  b.files("C:\\FILES\\ZERO", {{"FOO.ZIP", 4}, {"STRAY.ZIP", 1}});
  b.files("C:\\FILES\\OTHER", {{"BAR.ZIP", 6}});
  // Three cases for a counter at the end: [7] is taken as the count, [x] is removed from the
  // description but counts nothing, and the last line has none. The blank before the bracket
  // stays, hence "Good file " and "Elsewhere ". The path in the second line is split into the name
  // BAR.ZIP and an alternate path, both in upper case.
  b.listing("C:\\FILES\\ZERO",
            {"FOO.ZIP Good file [7]", "c:\\files\\other\\bar.zip Elsewhere [x]", "BAZ.ZIP Plain"});
  b.listing("C:\\FILES\\BIG", {});
  ASSERT_FALSE(HasFatalFailure());

  const testsupport::ToolResult r = b.run("y\nn\ny\ne\n[\n]\n\ny\n");
  EXPECT_EQ(r.status, 0);
  // The 4 records are 3 files and the placeholder of the empty area 12345. With orphans and
  // uploader names turned off, their lines are missing from the statistics rather than zero.
  EXPECT_EQ(without_timing(r.out),
            kBanner + kOrphanQuestion + kCounterQuestion + kCounterDetails + kUploaderQuestion +
                "\nYou have selected the following options:\n"
                "Leave orphan files alone\n"
                "Download count is at end of description\n"
                "and is delimited by `[' and `]'\n"
                "Uploader names not desired\n" +
                kConfirm + "\nArea 00000  Zero\n" + line_numbers(3) +
                "\nArea 12345  Big\n\n" +
                "\n    3 records read in files.bbs files\n"
                "    4 records in database, consisting of\n"
                "\t    3 files\n"
                "\t    0 comments\n"
                "\t    0 star names, which expanded to 0 file entries\n"
                "    1 missing files\n"
                "    1 files with download counts\n" +
                kAdvice);
  const std::vector<Record> records = boardgen::read_records(b.bbs("filesbbs.dat"));
  // Files of area 0 carry a path even when they lie in the area's own directory.
  expect_records(records,
                 {{0, "FOO.ZIP", FOUND, 10, 0, 4, 7, "Good file ", "C:\\FILES\\ZERO\\", ""},
                  {0, "BAR.ZIP", FOUND, 10, 0, 6, 0, "Elsewhere ", "C:\\FILES\\OTHER\\", ""},
                  {0, "BAZ.ZIP", MISSING, 10, 0, 0, 0, "Plain", "C:\\FILES\\ZERO\\", ""},
                  {12345, "", COMMENT, 10, 0, 0, 0, "-FILE:", "", ""}});
  EXPECT_EQ(boardgen::read_file(b.bbs("cpyoldf.bat")),
            "copy C:\\FILES\\ZERO\\FILES.BBS C:\\BBS\\file0000.bak\r\n"
            "copy C:\\FILES\\BIG\\FILES.BBS C:\\BBS\\file12345.bak\r\n");
}

// "n" at the confirmation starts the dialogue again from its defaults.
TEST(Mirvane, DialogueRestartsWithDefaults) {
  Board b;
  b.write({area(1, "Nothing", "C:\\FILES\\NONE\\")});
  b.files("C:\\FILES\\NONE", {{"LOST.ZIP", 1}});
  ASSERT_FALSE(HasFatalFailure());

  // The uploader text is kept to 255 characters; the rest of its line goes.
  const std::string text = "By:" + std::string(297, 'z');
  // The text has 300 characters, so 45 and the trailing blanks are dropped; left in the input,
  // they would be read as the answer to the confirmation. "N" then rejects the options, and the
  // second pass answers the orphan and uploader questions with empty lines, which must give the
  // defaults and not the answers of the first pass.
  const testsupport::ToolResult r =
      b.run("y\nn\ny\ne\n<\n>\n" + text + "  \t\nN\n\nn\n\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_timing(r.out),
            kBanner + kOrphanQuestion + kCounterQuestion + kCounterDetails + kUploaderQuestion +
                "\nYou have selected the following options:\n"
                "Leave orphan files alone\n"
                "Download count is at end of description\n"
                "and is delimited by `<' and `>'\n"
                "Uploader search text is `" + text.substr(0, 255) + "'\n" +
                kConfirm + kOrphanQuestion + kCounterQuestion + kUploaderQuestion +
                "\nYou have selected the following options:\n"
                "Add orphan files to the database\n"
                "Download counter not desired\n"
                "Uploader names not desired\n" +
                kConfirm + "\nArea 00001  Nothing\nFILES.BBS not found for this area\n" +
                "\n    0 records read in files.bbs files\n"
                "    1 records in database, consisting of\n"
                "\t    0 files\n"
                "\t    0 comments\n"
                "\t    0 star names, which expanded to 0 file entries\n"
                "    0 missing files\n"
                "    0 orphans\n" +
                kAdvice);
  expect_records(boardgen::read_records(b.bbs("filesbbs.dat")),
                 {{1, "", COMMENT, 10, 0, 0, 0, "-FILE:", "", ""}});
  // The only area has no listing, so there is nothing to copy or delete.
  EXPECT_EQ(boardgen::read_file(b.bbs("cpyoldf.bat")), "");
  EXPECT_EQ(boardgen::read_file(b.bbs("deloldf.bat")), "");
}

TEST(Mirvane, DeclinedAtTheFirstQuestion) {
  Board b;
  b.write({area(1, "One", "C:\\FILES\\ONE\\")});
  ASSERT_FALSE(HasFatalFailure());
  const testsupport::ToolResult r = b.run("N\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_FALSE(fs::exists(b.bbs("filesbbs.dat")));
  EXPECT_FALSE(fs::exists(b.bbs("cpyoldf.bat")));
}

// Input that ends before the options are accepted ends the run, instead of
// asking again for ever; nothing is created.
TEST(Mirvane, InputEndingBeforeTheOptionsAreAccepted) {
  Board b;
  b.write({area(1, "One", "C:\\FILES\\ONE\\")});
  ASSERT_FALSE(HasFatalFailure());
  // The input stops where the confirmation is asked, so the expected output ends with that
  // question and has no timing line.
  const testsupport::ToolResult r = b.run("y\ny\nn\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + kOrphanQuestion + kCounterQuestion + kUploaderQuestion +
                       "\nYou have selected the following options:\n"
                       "Add orphan files to the database\n"
                       "Download counter not desired\n"
                       "Uploader names not desired\n" +
                       kConfirm);
  EXPECT_FALSE(fs::exists(b.bbs("filesbbs.dat")));
}

TEST(Mirvane, MissingSysfileIsFatal) {
  Board b;
  // Writes BOARD.PRM alone, because write() would create the system file whose absence is tested.
  ASSERT_TRUE(boardgen::write_prm(b.bbs("board.prm"), boardgen::Prm{}));
  const testsupport::ToolResult r = b.run("y\ny\nn\n\ny\n");
  EXPECT_EQ(r.status, 3);
  const std::string tail = "\nCouldn't find `C:\\Bbs\\Sysfile.Dat' \n";
  // Guards the subtraction below: with a shorter output it would wrap round and substr would throw
  // instead of giving a readable failure.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.err, "abnormal program termination\n");
  EXPECT_FALSE(fs::exists(b.bbs("filesbbs.dat")));
}

// A record whose strings run past its length is no area; a last record cut
// short ends the table.
TEST(Mirvane, DamagedSysfileRecords) {
  Board b;
  const std::vector<Area> areas = {area(1, "One", "C:\\FILES\\ONE\\"),
                                   area(2, "Bad", "C:\\FILES\\BAD\\"),
                                   area(3, "Three", "C:\\FILES\\THREE\\")};
  b.write(areas);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<int32_t> offsets;
  // `offsets` receives the start of each record, which is needed to damage the second one in
  // place.
  std::string bytes = boardgen::sysfile_bytes(areas, &offsets);
  // A length of 200 for the download path makes the strings of area 2 run past the end of its
  // record, while the record's own length stays right, so area 3 can still be found behind it.
  bytes[offsets[1] + SYSFILE_DOWNPATH_LEN] = static_cast<char>(200);
  bytes += boardgen::sysfile_bytes({area(4, "Cut", "C:\\FILES\\CUT\\")}).substr(0, 140);
  // Replaces the file that write() made. The name is added outside bbs(), since bbs() would turn
  // it into lower case and so name another file on a host that tells case apart.
  ASSERT_TRUE(boardgen::write_file(b.bbs("") + "SYSFILE.DAT", bytes));  // as write_board names it

  const testsupport::ToolResult r = b.run("y\nn\nn\n\ny\n");
  EXPECT_EQ(r.status, 0);
  const std::string out = without_timing(r.out);
  // Area 3 must follow area 1 directly and the totals must follow area 3, which shows that neither
  // area 2 nor the cut area 4 was converted.
  EXPECT_NE(out.find("\nArea 00001  One\nFILES.BBS not found for this area\n"
                     "\nArea 00003  Three\nFILES.BBS not found for this area\n\n"
                     "    0 records read"),
            std::string::npos)
      << out;
  const std::vector<numb_idx> adx = boardgen::read_area_index(b.bbs("filesbbs.adx"));
  ASSERT_EQ(adx.size(), 2u);
  EXPECT_EQ(adx[0].area, 1);
  EXPECT_EQ(adx[1].area, 3);
}

// A statistic from the run's output: the number of the line that matches
// `line` (a pattern with one "N" standing for the number).
int statistic(const std::string &out, const std::string &line) {
  // The newlines at both ends tie the pattern to a whole line: "\tN files" becomes "\n\t *([0-9]+)
  // files\n" and can't match "1 files with download counts". The rest of `line` is used as a
  // pattern too, so the star names call can pass [0-9]+ for its second number. Without a match the
  // result is -1, which no correct total can equal.
  const std::string pattern = "\n" + std::regex_replace(line, std::regex("N"), " *([0-9]+)") + "\n";
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) return -1;
  return std::stoi(m[1]);
}

// Every real-world listing, one area each, in one run: no crash, a sound
// name index and data file, and statistics that add up.
TEST(Mirvane, RealWorldListings) {
  const fs::path dir = fs::path(QAVO_REALWORLD_DIR) / "listings";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no real-world listings at " << dir;
  std::vector<fs::path> listings;
  for (const auto &e : fs::directory_iterator(dir)) listings.push_back(e.path());
  // A directory is read in no particular order; sorting gives each listing the same area number on
  // every run.
  std::sort(listings.begin(), listings.end());
  ASSERT_FALSE(listings.empty());

  Board b;
  std::vector<Area> areas;
  for (size_t i = 0; i < listings.size(); ++i) {
    const std::string down = "C:\\FILES\\A" + std::to_string(i) + "\\";
    areas.push_back(area(static_cast<uint16_t>(100 + i), listings[i].filename().string(), down));
    // The same small set of files goes into every area, so a listing can match some of them and
    // leave others as orphans. This call also makes the directory that the listing is then written
    // to.
    b.files(down, {{"2ALL.ZIP", 11}, {"BATHINTS.ZIP", 12}, {"386.DOC", 13}, {"TEMP", 14},
                   {"EXTRA.TXT", 15}});
    // Copies the listing's bytes as they are instead of passing lines to listing(), so its own
    // line ends and odd characters reach the program.
    ASSERT_TRUE(boardgen::write_file(b.host(down) + "/files.bbs",
                                     boardgen::read_file(listings[i].string())));
  }
  b.write(areas);
  ASSERT_FALSE(HasFatalFailure());

  const testsupport::ToolResult r = b.run("y\ny\ny\ns\n[\n]\nUploaded by\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const int records = statistic(r.out, "N records in database, consisting of");
  const int files = statistic(r.out, "\tN files");
  const int comments = statistic(r.out, "\tN comments");
  const int stars = statistic(r.out, "\tN star names, which expanded to [0-9]+ file entries");
  // Lower bounds, so that the sums below can't pass on a run that read next to nothing.
  EXPECT_GT(statistic(r.out, "N records read in files.bbs files"), 10000);
  EXPECT_GT(files, 1000);

  bool ok = false;
  const std::vector<Record> all = boardgen::read_records(b.bbs("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(boardgen::record_bytes(all.back()), boardgen::record_bytes(boardgen::end_record()));
  int placeholders = 0, db_files = 0, db_comments = 0, db_stars = 0;
  // Stops before the end record, which the program's totals leave out as well.
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const Afile &a = all[i].afile;
    EXPECT_EQ(a.link, 0);
    // Twelve characters are the longest 8.3 name: eight, a dot and three.
    EXPECT_LE(strlen(a.name), 12u);
    if (a.flags & AF_FILE) ++db_files;
    if (a.flags & AF_WILDCARD) ++db_stars;
    if (a.flags & AF_COMMENT) {
      // Placeholders are counted apart because the program leaves them out of its comment total;
      // mixed in, they would break both the comparison of comments and the sum of all records.
      if (all[i].descr == "-FILE:") ++placeholders;
      else ++db_comments;
    }
  }
  EXPECT_EQ(records, static_cast<int>(all.size()) - 1);
  EXPECT_EQ(records, files + comments + stars + placeholders);
  EXPECT_EQ(files, db_files);
  EXPECT_EQ(comments, db_comments);
  EXPECT_EQ(stars, db_stars);

  const std::vector<numb_idx> adx = boardgen::read_area_index(b.bbs("filesbbs.adx"), &ok);
  ASSERT_EQ(adx.size(), listings.size());
  for (size_t i = 0; i < adx.size(); ++i) EXPECT_EQ(adx[i].area, 100 + i);

  EXPECT_EQ(boardgen::read_index(b.bbs("filesbbs.ndx"), &ok), file_keys(all));
  EXPECT_TRUE(ok);
  // The comparison above covers the keys; this has the tree library check the index file's own
  // structure. cbinit must come before cbopen, and the tree is closed before cbexit ends the
  // library.
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *ndx = cbopen(b.bbs("filesbbs.ndx").c_str(), nullptr);
  ASSERT_NE(ndx, nullptr);
  EXPECT_EQ(cbcheck(ndx, stderr), 1);
  cbclose(ndx);
  cbexit();
}

}  // namespace

// A listing of more lines than a 16-bit counter holds: the statistics keep
// counting instead of turning negative.
TEST(Mirvane, StatisticsOfALargeListing) {
  Board b;
  b.write({area(1, "Big", "C:\\FILES\\BIG\\")});
  // Each line begins with a blank and so becomes one comment record. In a signed 16-bit counter
  // 40000 would show as -25536.
  b.listing("C:\\FILES\\BIG", std::vector<std::string>(40000, " a comment line"));
  ASSERT_FALSE(HasFatalFailure());
  const testsupport::ToolResult r = b.run("y\nn\nn\n\ny\n");
  EXPECT_EQ(r.status, 0);
  // 40000 fills the five columns, so no blanks stand before it. On failure only the last 600
  // characters are shown, as the output also holds 40000 line numbers.
  EXPECT_NE(r.out.find("\n40000 records read in files.bbs files\n"
                       "40000 records in database, consisting of\n"
                       "\t    0 files\n"
                       "\t40000 comments\n"),
            std::string::npos)
      << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
}
