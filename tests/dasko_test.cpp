// DASKO as a whole program on temporary boards: console text, exit status,
// the new database files and the backups.
//
// Board layout: the temporary directory is drive C:, the board's system
// directory C:\BBS (the current directory of the run, so system_path is
// C:\Bbs\), download directories C:\FILES1\, C:\FILES2\ ...
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "boardgen.h"
#include "cbtree.h"
#include "filedb.h"
#include "testsupport.h"

namespace {

using boardgen::Area;
using boardgen::DiskFile;
using boardgen::KeyItem;
using boardgen::make_record;
using boardgen::Record;
using testsupport::ToolResult;

// Standard output opens with this text, and the tests compare it byte for byte, so the blank
// before the newline counts. MissingBoardFilesAreFatal also puts it into a regular expression: the
// dots do no harm there, but a bracket or a plus sign added here would have to be escaped.
const char kBanner[] = "DASKO v1.7   QAVO 1.70 File Area REindexer \n";

// One moment in two forms: files() puts kFileMtime on the disk files, and the records must come
// back with this packed date and time. The seconds are even because a packed DOS time counts them
// in steps of two.
const uint16_t kFileDate = boardgen::pack_date(2020, 3, 4);
const uint16_t kFileTime = boardgen::pack_time(5, 6, 8);
const int64_t kFileMtime = boardgen::local_time(2020, 3, 4, 5, 6, 8);
// Differs from the file date on purpose, so that a test can tell an upload date kept from the old
// record from one taken from the file on disk.
const uint16_t kUploadDate = boardgen::pack_date(2021, 6, 1);
const uint16_t kUploadTime = boardgen::pack_time(12, 0, 0);

// The last three may be left out: statistics({4, 4, 0}) has no stars and nothing missing. In the
// expected figures records = files + comments + stars; expanded entries and missing files are
// already among the files, so {5, 4, 0, 1, 3} is 4 files, 3 of them expanded, and 1 star name.
struct Stats {
  int records, files, comments, stars = 0, expanded = 0, missing = 0;
};

// The closing statistics of a run without switches.
std::string statistics(const Stats &s) {
  char text[512];
  // The leading newline ends the progress line, which the program leaves with a bare carriage
  // return. Runs with /q print no line of star names, so their tests spell the statistics out
  // instead of calling this.
  snprintf(text, sizeof text,
           "\n%5d records in database, consisting of\n\t%5d files\n\t%5d comments\n"
           "\t%5d star names, which expanded to %d file entries\n%5d missing files\n",
           s.records, s.files, s.comments, s.stars, s.expanded, s.missing);
  return text;
}

using testsupport::hex;

// One line per record: area, name, flags, description.
std::string describe(const Record &r) {
  char text[64];
  // A comment record has an empty name, which leaves two blanks in a row: area 1 with the text "D"
  // gives "1  02 D". The expected lists depend on that spacing.
  snprintf(text, sizeof text, "%u %s %02X ", r.afile.area, r.afile.name, r.afile.flags);
  // The description is joined outside the buffer, so its length does not matter to the 64 bytes
  // above.
  return text + r.descr;
}

// Fixture that builds an old database, runs the program on it and reads back the new one. The
// helpers have an order: areas() and files() make the board, data() writes the records and returns
// their positions, and only then can area_index() and name_index() be given entries that point at
// them. After run(), console() and new_records() check what is common to the tests and return the
// rest for comparison.
class DaskoRun : public ::testing::Test {
 protected:
  // The directory has to exist before any helper writes to it and before run() makes it the
  // current directory. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(boardgen::make_dir(bbs())); }
  std::string bbs() const { return board.file("bbs"); }
  std::string db(const std::string &name) const { return bbs() + "/" + name; }
  // A file that is not there gives a marker instead of an empty string, so a lost file cannot pass
  // for an empty one when contents are compared.
  std::string bytes(const std::string &name) const {
    bool ok = true;
    std::string b = boardgen::read_file(db(name), &ok);
    return ok ? b : "(missing)";
  }
  bool exists(const std::string &name) const { return std::filesystem::exists(db(name)); }

  // The ASSERT macros need a void function, and they leave only this helper: the test goes on
  // after a failure here, though it is already marked as failed. The same holds for the other void
  // helpers.
  void areas(const std::vector<Area> &list) { ASSERT_TRUE(boardgen::write_board(bbs(), list)); }
  // Files of n bytes each, all dated kFileMtime, in C:\FILESn\.
  void files(const std::string &dir, const std::vector<std::pair<std::string, int>> &list) {
    std::vector<DiskFile> disk;
    for (const auto &[name, size] : list) disk.push_back(DiskFile{name, size, kFileMtime});
    ASSERT_TRUE(boardgen::make_files(board.file(dir), disk));
  }
  // Writes filesbbs.dat; links given as record indexes (-1: none) are
  // turned into positions. Returns the positions.
  std::vector<int32_t> data(std::vector<Record> records, const std::vector<int> &links = {}) {
    // The records are written twice because a link is a byte position, known only once the lengths
    // of the records before it are laid out. The first pass yields the positions, the second
    // stores the links; a link is a field of fixed size, so filling it in moves nothing.
    std::vector<int32_t> at;
    EXPECT_TRUE(boardgen::write_records(db("filesbbs.dat"), records, &at));
    // The list of links may be shorter than that of the records, the rest keeping the link they
    // came with, but it must not be longer. {4} makes record 0 point at the position of record 4.
    // `records` is a copy, so the caller's list stays without links.
    for (size_t i = 0; i < links.size(); ++i)
      if (links[i] >= 0) records[i].afile.link = at[links[i]];
    EXPECT_TRUE(boardgen::write_records(db("filesbbs.dat"), records, &at));
    return at;
  }
  void area_index(const std::vector<numb_idx> &entries) {
    ASSERT_TRUE(boardgen::write_area_index(db("filesbbs.adx"), entries));
  }
  // The old name index: the given keys and items.
  void name_index(const std::vector<KeyItem> &keys) {
    // The B-tree library is started, used and shut down within this call. The tree must be closed
    // before run(), because another process reads the file. An empty list still makes an index
    // file, which is a different case from having none (see MissingNameIndexIsBuiltAnew).
    ASSERT_EQ(cbinit(0, 0), 1);
    CbTree *t = cbcreate(db("filesbbs.ndx").c_str(), nullptr, 512);
    ASSERT_NE(t, nullptr);
    for (const KeyItem &k : keys)
      ASSERT_EQ(cbinsert(t, k.key.data(), static_cast<uint16_t>(k.key.size()), k.item, 1), 1);
    ASSERT_EQ(cbclose(t), 1);
    ASSERT_EQ(cbexit(), 1);
  }
  // Name-index keys of every file record of a record list.
  static std::vector<KeyItem> file_keys(const std::vector<Record> &records) {
    // Needs records read back from a file, since a record fresh from make_record has not been
    // given its place yet. Expanded entries carry AF_FILE and are listed; comments and star names
    // with matches are not.
    std::vector<KeyItem> keys;
    for (const Record &r : records)
      if (r.afile.flags & AF_FILE) keys.push_back(KeyItem{r.afile.name, r.position});
    // Sorted by name and then by position, the order in which the tests expect read_index to
    // return the keys. Two areas holding a B.ZIP thus give two keys, the lower position first.
    std::stable_sort(keys.begin(), keys.end(), [](const KeyItem &a, const KeyItem &b) {
      return a.key != b.key ? a.key < b.key : a.item < b.item;
    });
    return keys;
  }

  ToolResult run(const std::vector<std::string> &args = {}, const std::string &input = "") {
    return testsupport::run_tool(testsupport::tool_path("dasko"), args, input, bbs(),
                                 {{"QAVO_DRIVES", "C=" + board.path}});
  }
  // Standard output without its last line, which must be the elapsed time.
  static std::string console(const ToolResult &r) {
    // The time differs from run to run, so only its form is checked and the line is cut off,
    // leaving text that can be compared exactly.
    static const std::regex elapsed("Processing took \\d\\d:\\d\\d:\\d\\d\n$");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, elapsed)) << r.out;
    // Without a match the failure is already recorded and the output is returned whole, so the
    // caller's comparison shows what was there.
    return r.out.substr(0, r.out.size() - (m.empty() ? 0 : m.length(0)));
  }
  // The new data file; checks the end record at its end and that no
  // record links anywhere, and returns the records before the end record.
  std::vector<Record> new_records() {
    bool ok = true;
    std::vector<Record> all = boardgen::read_records(db("filesbbs.dat"), &ok);
    EXPECT_TRUE(ok);
    // The end record is included in this check. Re-indexing lays the chained records out in their
    // area's block, so no link is left to follow.
    for (const Record &r : all) EXPECT_EQ(r.afile.link, 0) << describe(r);
    EXPECT_FALSE(all.empty());
    // A function that returns a value cannot use ASSERT, hence the plain return: back() and
    // pop_back() on an empty vector are undefined.
    if (all.empty()) return all;
    // Compared as raw bytes, so a difference in any stored field of the end record shows, not only
    // in its area number or text.
    EXPECT_EQ(boardgen::record_bytes(all.back()), boardgen::record_bytes(boardgen::end_record()));
    all.pop_back();
    return all;
  }
  static std::vector<std::string> described(const std::vector<Record> &records) {
    std::vector<std::string> lines;
    for (const Record &r : records) lines.push_back(describe(r));
    return lines;
  }
  // The new generation is written under these names and renamed at the end. One that is still
  // there after a completed run means that a rename did not happen.
  void expect_no_work_files() {
    for (const char *work : {"filesbbs.da$", "filesbbs.ad$", "filesbbs.nd$"}) EXPECT_FALSE(exists(work)) << work;
  }

  // GoogleTest constructs the fixture anew for each test, so each has its own directory. Within
  // one test the directory persists, and several tests run the program more than once on it.
  boardgen::TempBoard board;
};

// The defaults 20 and 11h are the values the tests look for in new records and index entries of an
// ordinary area. Areas that must be told apart get other values.
Area area(uint16_t number, const std::string &dir, uint8_t privilege = 20, uint32_t keys = 0x11) {
  Area a;
  a.number = number;
  a.name = "Area " + std::to_string(number);
  // The trailing backslash is part of the stored path. An empty `dir` leaves the path empty, a
  // case of its own in EmptyDownloadDirectoryIsTheCurrentDirectory.
  a.downpath = dir.empty() ? "" : "C:\\" + dir + "\\";
  a.privilege = privilege;
  a.keys = keys;
  return a;
}

// `first` and `insert_rec` are byte positions in filesbbs.dat, not record numbers. Privilege and
// keys stay 0 in the old index, so the 20 and 11h found in the new one must have come from the
// board.
numb_idx adx(uint16_t number, int32_t first, uint16_t flags = 0, int32_t insert_rec = 0) {
  numb_idx e{};
  e.area = number;
  e.first = first;
  e.flags = flags;
  e.insert_rec = insert_rec;
  return e;
}

// Size, file date and file time are not set here. A record that comes out with its file's values
// has therefore been looked up on disk, and one that comes out with 0 has only been copied.
Record file(uint16_t area_number, const char *name, const std::string &descr = "") {
  Record r = make_record(area_number, name, AF_FILE, descr);
  r.afile.upload_date = kUploadDate;
  r.afile.upload_time = kUploadTime;
  return r;
}

// An area whose block is A, B, C and whose chain holds D behind the end
// record: A links to D ("extended"), or a ">" comment B does ("insert").
class DaskoChainRun : public DaskoRun {
 protected:
  // `insert` chooses which record holds the link to D; `deleted_first` marks A as deleted while it
  // keeps its link. The three old files are read into strings at the end, because the run renames
  // them and the tests compare the backups with them.
  void build(bool insert, bool deleted_first = false) {
    areas({area(1, "FILES1")});
    files("FILES1", {{"A.ZIP", 100}, {"B.ZIP", 200}, {"C.ZIP", 300}, {"D.ZIP", 400}});
    std::vector<Record> records{file(1, "A.ZIP", "first"), file(1, "B.ZIP", "second"),
                                file(1, "C.ZIP", "third"), boardgen::end_record(),
                                file(1, "D.ZIP", "added")};
    if (insert) records[1] = make_record(1, "", AF_COMMENT, ">new files below");
    if (deleted_first) records[0].afile.flags |= AF_DELETED;
    // Index 4 is D, behind the end record at index 3. Either A (index 0) or B (index 1) points at
    // it, and the other gets no link.
    old = data(records, {insert ? -1 : 4, insert ? 4 : -1});
    area_index({adx(1, 0)});
    // Read back rather than reused, because file_keys needs the positions of the records in the
    // file.
    old_records = boardgen::read_records(db("filesbbs.dat"));
    name_index(file_keys(old_records));
    old_dat = bytes("filesbbs.dat");
    old_adx = bytes("filesbbs.adx");
    old_ndx = bytes("filesbbs.ndx");
  }
  std::vector<int32_t> old;
  std::vector<Record> old_records;
  std::string old_dat, old_adx, old_ndx;
};

TEST_F(DaskoChainRun, AddedRecordFollowsTheBlockAndEveryFileIsCheckedAgain) {
  build(false);
  const ToolResult r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Each progress line ends in a carriage return and is overwritten by the next. The word after
  // the area number is padded to ten columns, as are the blanks in its place, so a shorter text
  // covers a longer one completely.
  EXPECT_EQ(console(r), std::string(kBanner) +
                            "    1 areas found in filesbbs.adx\n"
                            "    1 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r"
                            "    1 extended \r" +
                            statistics({4, 4, 0}));
  const std::vector<Record> out = new_records();
  EXPECT_EQ(described(out), (std::vector<std::string>{"1 A.ZIP 01 first", "1 B.ZIP 01 second",
                                                      "1 C.ZIP 01 third", "1 D.ZIP 01 added"}));
  // Chained records are copied as they are; the block's files are looked up.
  const int sizes[] = {100, 200, 300, 0};
  // Fatal, because the loop uses the record's number as an index into `sizes`: a fifth record
  // would read past its end.
  ASSERT_EQ(out.size(), std::size(sizes));
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].afile.size, sizes[i]);
    EXPECT_EQ(out[i].afile.date, i < 3 ? kFileDate : 0);
    EXPECT_EQ(out[i].afile.time, i < 3 ? kFileTime : 0);
    // The look-up renews size, date and time but leaves the upload date of the old record alone,
    // for A, B and C as well as for D.
    EXPECT_EQ(out[i].afile.upload_date, kUploadDate);
    EXPECT_EQ(out[i].afile.privilege, 20);
    EXPECT_EQ(out[i].afile.keys, 0x11u);
  }
  const std::vector<numb_idx> index = boardgen::read_area_index(db("filesbbs.adx"));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].area, 1);
  EXPECT_EQ(index[0].first, 0);
  // The old index entry had 0 here and in its keys; both values come from the area's entry on the
  // board.
  EXPECT_EQ(index[0].privilege, 20);
  EXPECT_EQ(index[0].keys, 0x11u);
  EXPECT_EQ(index[0].flags, 0);
  bool ok = true;
  // The keys are compared with the positions in the new file. D has moved from behind the end
  // record into the block, so an index that kept old positions would fail here.
  EXPECT_EQ(boardgen::read_index(db("filesbbs.ndx"), &ok), file_keys(out));
  EXPECT_TRUE(ok);
  // The generation just read is kept as the backups.
  EXPECT_EQ(bytes("filesbbs.old"), old_dat);
  EXPECT_EQ(bytes("filesbbs.oax"), old_adx);
  EXPECT_EQ(bytes("filesbbs.onx"), old_ndx);
  expect_no_work_files();
}

TEST_F(DaskoChainRun, RecordsAddedBehindTheInsertionRecordFollowIt) {
  build(true);
  const ToolResult r = run({"/v"});
  EXPECT_EQ(r.status, 0);
  // /v adds one line, the size of the old data file in hexadecimal. It is computed from the bytes
  // saved by build(), as filesbbs.dat has been replaced by now.
  EXPECT_EQ(console(r), std::string(kBanner) + "end-of-file is " + hex(static_cast<int32_t>(old_dat.size())) +
                            "\n"
                            "    1 areas found in filesbbs.adx\n"
                            "    1 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r"
                            "    1 insert   \r" +
                            statistics({4, 3, 1}));
  const std::vector<Record> out = new_records();
  // D comes directly behind the ">" comment that links to it and before C. Without the insertion
  // record it would follow the whole block, as in the test above.
  EXPECT_EQ(described(out), (std::vector<std::string>{"1 A.ZIP 01 first", "1  02 >new files below",
                                                      "1 D.ZIP 01 added", "1 C.ZIP 01 third"}));
  const std::vector<numb_idx> index = boardgen::read_area_index(db("filesbbs.adx"));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].flags, NUMB_HAS_INSERT_REC);
  // The position has to be that of the comment in the new file, where the next records added to
  // the area will be linked.
  EXPECT_EQ(index[0].insert_rec, out[1].position);
}

TEST_F(DaskoChainRun, DeletedRecordIsDroppedButItsLinkIsFollowed) {
  build(false, true);
  // A is the only record that links to D. If the walk skipped a deleted record together with its
  // link, D would be lost with it.
  const ToolResult r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    1 extended \r"), std::string::npos);
  EXPECT_EQ(described(new_records()),
            (std::vector<std::string>{"1 B.ZIP 01 second", "1 C.ZIP 01 third", "1 D.ZIP 01 added"}));
}

TEST_F(DaskoChainRun, SecondRunReplacesTheFirstRunsBackups) {
  // The first run has turned the chain into a plain block, so the second starts from a database
  // without links and prints no "extended" line.
  build(false);
  ASSERT_EQ(run().status, 0);
  const std::string first_dat = bytes("filesbbs.dat");
  const std::string first_adx = bytes("filesbbs.adx");
  const std::string first_ndx = bytes("filesbbs.ndx");
  const ToolResult r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(console(r), std::string(kBanner) +
                            "    1 areas found in filesbbs.adx\n"
                            "    1 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r" +
                            statistics({4, 4, 0}));
  // The backups now hold the output of the first run. The generation from before it, which the
  // first run had kept under these names, is gone.
  EXPECT_EQ(bytes("filesbbs.old"), first_dat);
  EXPECT_EQ(bytes("filesbbs.oax"), first_adx);
  EXPECT_EQ(bytes("filesbbs.onx"), first_ndx);
  // D now stands in the block and is looked up like the others.
  const std::vector<Record> out = new_records();
  // Fatal, since out[3] is read next.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].afile.size, 400);
  EXPECT_EQ(out[3].afile.date, kFileDate);
  // D now has its size and date, but these are fields of fixed size: no record moves, area 1 still
  // starts at 0 and the area index comes out the same byte for byte.
  EXPECT_EQ(bytes("filesbbs.adx"), first_adx);
  expect_no_work_files();
}

// The DOS layer refuses to delete a file without write permission, as DOS
// refuses a read-only one, whoever runs the tool.
TEST_F(DaskoChainRun, ReadOnlyBackupStopsTheRunBeforeAnyRename) {
  build(false);
  // The content only has to be recognisable, to show further down that the backup was not touched.
  ASSERT_TRUE(boardgen::write_file(db("filesbbs.old"), "backup"));
  std::filesystem::permissions(db("filesbbs.old"), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read);
  const ToolResult r = run();
  // The old backup has to go before filesbbs.dat can take its name. Since that step comes ahead of
  // the renames, a refusal leaves the database in use as it was.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Permission denied\nabnormal program termination\n");
  const std::string out = r.out;
  const std::string tail = "cannot delete `C:\\Bbs\\Filesbbs.Old'\n";
  // Without this check a shorter output would make the subtraction wrap around, and substr would
  // throw instead of giving a readable failure.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(bytes("filesbbs.dat"), old_dat);
  EXPECT_EQ(bytes("filesbbs.adx"), old_adx);
  EXPECT_EQ(bytes("filesbbs.ndx"), old_ndx);
  EXPECT_EQ(bytes("filesbbs.old"), "backup");
  // The complete new generation waits in the work files.
  EXPECT_EQ(boardgen::read_records(db("filesbbs.da$")).size(), 5u);
  // No backup of the area index either, so the run did not go on to the next file after the
  // refusal.
  EXPECT_FALSE(exists("filesbbs.oax"));
}

// A chain that comes back to a record it followed ends there: every record
// is copied once, the database is replaced, and the status says that the
// chain was broken.
TEST_F(DaskoRun, CyclicChainEndsAtTheRevisitedRecord) {
  areas({area(1, "FILES1")});
  // The links by index: the block's comment goes to D (2), D to E (3) and E back to D (2). The
  // walk copies D and E and stops on its second arrival at D, whose position at[2] is the one
  // printed.
  const std::vector<int32_t> at =
      data({make_record(1, "", AF_COMMENT, "block"), boardgen::end_record(),
            make_record(1, "", AF_COMMENT, "D"), make_record(1, "", AF_COMMENT, "E")},
           {2, -1, 3, 2});
  area_index({adx(1, 0)});
  name_index({});
  const std::string old_dat = bytes("filesbbs.dat");
  const ToolResult r = run();
  // Nothing is lost here, but a broken chain is still reported through the status, unlike the
  // records recovered in later tests, which leave it at 0.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(console(r), std::string(kBanner) +
                            "    1 areas found in filesbbs.adx\n"
                            "    1 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r"
                            "    1 extended \r"
                            "duplicate file pointer found " + hex(at[2]) + "\n" + statistics({3, 0, 3}));
  EXPECT_EQ(described(new_records()), (std::vector<std::string>{"1  02 block", "1  02 D", "1  02 E"}));
  EXPECT_EQ(bytes("filesbbs.old"), old_dat);
}

// Orphans (09h) and missing files (11h) under the switches, with and without
// a new look-up. On disk: F.ZIP, O.ZIP, R.ZIP; M.ZIP and X.ZIP are gone.
TEST_F(DaskoRun, OrphansAndMissingFilesFollowTheSwitches) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> records;  // "name flags size"
    std::string stats;
  };
  // With /q the old flags are believed: X stays 01 although its file is gone, and R stays 11
  // although its file is back. The orphan O is dropped unless /o keeps it, and /m drops M and R.
  // Without switches the disk decides, so O and R become ordinary files and X becomes missing. The
  // statistics change too: /q leaves out the star names, /m the missing files, and /o adds the
  // orphans.
  const Case cases[] = {
      {{"/q"},
       {"F.ZIP 01 0", "M.ZIP 11 0", "R.ZIP 11 0", "X.ZIP 01 0"},
       "\n    4 records in database, consisting of\n\t    4 files\n\t    0 comments\n    2 missing files\n"},
      {{"/q", "/o", "/m"},
       {"F.ZIP 01 0", "O.ZIP 09 0", "X.ZIP 01 0"},
       "\n    3 records in database, consisting of\n\t    3 files\n\t    0 comments\n    1 orphans\n"},
      {{},
       {"F.ZIP 01 10", "M.ZIP 11 0", "O.ZIP 01 30", "R.ZIP 01 40", "X.ZIP 11 0"},
       "\n    5 records in database, consisting of\n\t    5 files\n\t    0 comments\n"
       "\t    0 star names, which expanded to 0 file entries\n    2 missing files\n"},
  };
  areas({area(1, "FILES1")});
  files("FILES1", {{"F.ZIP", 10}, {"O.ZIP", 30}, {"R.ZIP", 40}});
  for (const Case &c : cases) {
    // The number of switches, 1, 3 or 0, is enough to tell the cases apart in a failure message.
    SCOPED_TRACE(c.args.size());
    Record f = file(1, "F.ZIP"), m = file(1, "M.ZIP"), o = file(1, "O.ZIP"), x = file(1, "X.ZIP");
    Record back = file(1, "R.ZIP");
    m.afile.flags = back.afile.flags = AF_FILE | AF_MISSING;
    o.afile.flags = AF_FILE | AF_ORPHAN;
    // Written again for each case, because the run before has replaced the data file with its own
    // result.
    data({f, m, o, back, x, boardgen::end_record()});
    area_index({adx(1, 0)});
    // The run before left an index of its own records, whose positions no longer fit. Removing a
    // file that is not there, as in the first case, is no error. The program then reports the
    // missing index, which is why only the end of the output is compared below.
    std::filesystem::remove(db("filesbbs.ndx"));
    const ToolResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    const std::string out = console(r);
    const size_t stats_at = out.find(" records in database");
    ASSERT_NE(stats_at, std::string::npos);
    // Six characters back from " records" are the count, padded to five columns, and the newline
    // before it, which is where the expected text begins.
    EXPECT_EQ(out.substr(stats_at - 6), c.stats);
    std::vector<std::string> got;
    for (const Record &rec : new_records()) {
      char line[40];
      snprintf(line, sizeof line, "%s %02X %d", rec.afile.name, rec.afile.flags, rec.afile.size);
      got.push_back(line);
    }
    EXPECT_EQ(got, c.records);
  }
}

// A star name whose pattern now matches three files: its old expanded
// entries in the same area lend their data; the new one starts afresh.
TEST_F(DaskoRun, StarNameExpandsAnewWithTheOldEntriesData) {
  areas({area(1, "FILES1"), area(2, "FILES2", 30, 0x22)});
  // README.TXT does not match *.ZIP and must not appear in the result.
  files("FILES1", {{"A.ZIP", 1}, {"B.ZIP", 2}, {"C.ZIP", 3}, {"README.TXT", 4}});
  files("FILES2", {{"B.ZIP", 5}});
  // Has the same name as an entry of area 1 but stands in area 2, with a count of 99 that must not
  // find its way into area 1.
  Record other = file(2, "B.ZIP", "other area");
  other.afile.download_count = 99;
  other.upld = "Other";
  Record star = make_record(1, "*.ZIP", AF_WILDCARD | AF_MISSING, "Archives");
  Record a = make_record(1, "A.ZIP", AF_EXPANDED | AF_FILE, "Archives");
  // A has its own count, keys, upload date and uploader, and all four must survive. B below sets
  // nothing but its count, so its keys are expected to come from the area and its upload date from
  // the file.
  a.afile.download_count = 5;
  a.afile.keys = 0x99;
  a.afile.upload_date = kUploadDate;
  a.afile.upload_time = kUploadTime;
  a.upld = "John";
  Record b = make_record(1, "B.ZIP", AF_EXPANDED | AF_FILE, "Archives");
  b.afile.download_count = 7;
  const std::vector<int32_t> at = data({other, star, a, b, boardgen::end_record()});
  area_index({adx(2, 0), adx(1, at[1])});
  // B.ZIP is listed twice, and the first item is the record of area 2. A search that took the
  // first hit without checking the area would give the new entry the count 99 instead of 7.
  name_index({{"A.ZIP", at[2]}, {"B.ZIP", at[0]}, {"B.ZIP", at[3]}});

  const ToolResult r = run();
  EXPECT_EQ(r.status, 0);
  // Five records: the star name, its three expanded entries and the file of area 2. The old index
  // listed area 2 first; the new database starts with area 1.
  EXPECT_EQ(console(r), std::string(kBanner) +
                            "    2 areas found in filesbbs.adx\n"
                            "    2 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r"
                            "    2          \r" +
                            statistics({5, 4, 0, 1, 3}));
  const std::vector<Record> out = new_records();
  EXPECT_EQ(described(out),
            (std::vector<std::string>{"1 *.ZIP 30 Archives", "1 A.ZIP 41 Archives", "1 B.ZIP 41 Archives",
                                      "1 C.ZIP 41 Archives", "2 B.ZIP 01 other area"}));
  ASSERT_EQ(out.size(), 5u);
  struct Want {
    int16_t count;
    uint32_t keys;
    uint16_t upload_date;
    const char *upld;
    int32_t size;
  };
  // One row each for A, B and C. C had no old entry and starts with a count of 0, the area's keys
  // and the file's date as its upload date.
  const Want want[] = {{5, 0x99, kUploadDate, "John", 1}, {7, 0x11, kFileDate, "", 2}, {0, 0x11, kFileDate, "", 3}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // out[0] is the star name itself; its expanded entries follow it.
    const Record &e = out[i + 1];
    EXPECT_EQ(e.afile.download_count, want[i].count);
    EXPECT_EQ(e.afile.keys, want[i].keys);
    EXPECT_EQ(e.afile.upload_date, want[i].upload_date);
    EXPECT_EQ(e.upld, want[i].upld);
    EXPECT_EQ(e.afile.size, want[i].size);
    EXPECT_EQ(e.afile.date, kFileDate);
  }
  // The record of area 2 keeps its own count and uploader: the two B.ZIP must not be mixed up in
  // this direction either.
  EXPECT_EQ(out[4].afile.download_count, 99);
  EXPECT_EQ(out[4].upld, "Other");
  EXPECT_EQ(boardgen::read_index(db("filesbbs.ndx")), file_keys(out));
}

// An expanded entry of the block goes with its block's star names. One
// that only the walk of the data file found is left to the look-up only
// where a star name of its area that matches it is looked up in the same
// turn, before it or after it; otherwise it is kept as a file record,
// counted as recovered.
TEST_F(DaskoRun, ExpandedEntryWithoutItsStarNameIsKept) {
  areas({area(1, "FILES1")});
  files("FILES1", {{"A.ZIP", 1}});
  const Record star = make_record(1, "*.ZIP", AF_WILDCARD | AF_MISSING, "stars");
  Record deleted_star = star;
  deleted_star.afile.flags |= AF_DELETED;
  const Record other_star = make_record(1, "*.ARJ", AF_WILDCARD | AF_MISSING, "arj");
  const Record entry = make_record(1, "A.ZIP", AF_EXPANDED | AF_FILE, "stars");
  // A star name that matches files comes out as 30, one that matches none as 11, a missing file.
  // In the recovered cases the count takes in the records that are carried over: an entry left to
  // its star name's look-up is made anew and not counted, so {entry, star} gives 1 while
  // {other_star, entry} gives 2.
  const struct {
    const char *what;
    std::vector<Record> records;  // area 1's, in file order
    bool recovered;               // `first` past the end: no block, every record recovered
    std::vector<std::string> out;
    int recovered_count;
  } cases[] = {
      {"its star name before it", {star, entry}, false, {"1 *.ZIP 30 stars", "1 A.ZIP 41 stars"}, 0},
      {"its star name deleted", {other_star, deleted_star, entry}, false, {"1 *.ARJ 11 arj"}, 0},
      {"its star name matching no file now",
       {make_record(1, "B*.ZIP", AF_WILDCARD | AF_MISSING, "b"), make_record(1, "B1.ZIP", AF_EXPANDED | AF_FILE, "b")},
       false, {"1 B*.ZIP 11 b"}, 0},
      {"another star name", {other_star, entry}, false, {"1 *.ARJ 11 arj"}, 0},
      {"recovered, another star name", {other_star, entry}, true, {"1 *.ARJ 11 arj", "1 A.ZIP 01 stars"}, 2},
      {"recovered, its star name behind it", {entry, star}, true, {"1 *.ZIP 30 stars", "1 A.ZIP 41 stars"}, 1},
      {"recovered alone", {entry}, true, {"1 A.ZIP 01 stars"}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> records = c.records;
    records.push_back(boardgen::end_record());
    data(records);
    // 100000h lies far behind the end of these small files, so the area has no block and its
    // records can only come from the walk of the data file. With 0 the block starts at the first
    // record and holds them all.
    area_index({adx(1, c.recovered ? 0x100000 : 0)});
    name_index({});
    const ToolResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(described(new_records()), c.out);
    char line[40];
    std::snprintf(line, sizeof line, "%5d records recovered\n", c.recovered_count);
    // Where nothing is recovered the line must be absent altogether, so the search is for its text
    // without a number and has to fail. Otherwise the exact line, such as "    2 records
    // recovered", has to be there.
    EXPECT_EQ(r.out.find(c.recovered_count == 0 ? "records recovered" : line) != std::string::npos,
              c.recovered_count != 0)
        << r.out;
  }
}

TEST_F(DaskoRun, AtCommentRaisesEveryLaterRecordOfTheArea) {
  // No files are made on disk: /q below does no look-up, so the records are judged by their
  // privilege alone.
  areas({area(1, "FILES1")});
  Record a = file(1, "A.ZIP"), b = file(1, "B.ZIP"), c = file(1, "C.ZIP");
  a.afile.privilege = 200;
  b.afile.privilege = 250;
  data({a, make_record(1, "", AF_COMMENT, "@sysop files"), b, c, boardgen::end_record()});
  area_index({adx(1, 0)});
  name_index({});
  const ToolResult r = run({"/q"});
  EXPECT_EQ(r.status, 0);
  const std::vector<Record> out = new_records();
  ASSERT_EQ(out.size(), 4u);
  // A stands before the comment and keeps its 200. The comment itself and the records behind it
  // get 176. B had 250, so the value replaces the old one even where that was higher.
  const int privileges[] = {200, 176, 176, 176};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].afile.privilege, privileges[i]) << describe(out[i]);
  const std::vector<numb_idx> index = boardgen::read_area_index(db("filesbbs.adx"));
  ASSERT_EQ(index.size(), 1u);
  // The index entry carries a mark that the area has such a comment.
  EXPECT_EQ(index[0].flags, NUMB_HAS_AT_COMMENT);
}

// A wrong `first` (here another area's record) leaves the area's block
// empty; the area's records that the walk of the old file found follow.
TEST_F(DaskoRun, AreaWhoseFirstRecordBelongsElsewhereGetsItsRecordsBack) {
  areas({area(1, "FILES1"), area(2, "FILES2")});
  data({make_record(2, "", AF_COMMENT, "two"), make_record(1, "", AF_COMMENT, "one"), boardgen::end_record()});
  // Both entries point at position 0, which is right for area 2 and wrong for area 1.
  area_index({adx(1, 0), adx(2, 0)});
  name_index({});
  const ToolResult r = run({"/q"});
  EXPECT_EQ(r.status, 0);
  // The output is compared whole, so no message about the wrong position is expected here, unlike
  // a `first` outside the file. The recovered record is the one sign of it, and the status stays
  // 0.
  EXPECT_EQ(console(r), std::string(kBanner) +
                            "    2 areas found in filesbbs.adx\n"
                            "    2 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r"
                            "    2          \r"
                            "\n    2 records in database, consisting of\n\t    0 files\n\t    2 comments\n"
                            "    0 missing files\n"
                            "    1 records recovered\n");
  const std::vector<Record> out = new_records();
  EXPECT_EQ(described(out), (std::vector<std::string>{"1  02 one", "2  02 two"}));
  const std::vector<numb_idx> index = boardgen::read_area_index(db("filesbbs.adx"));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].first, 0);
  // The record "one" now comes first and takes 64 bytes and its 3 of text, so area 2 starts at 67.
  EXPECT_EQ(index[1].first, 64 + 3);
}

// Old areas 1, 2, 5; the board now has 1, 3, 5. Area 3 comes from its
// FILES.BBS, area 2 is dropped.
TEST_F(DaskoRun, AreasAreBroughtInLineWithTheBoard) {
  areas({area(1, "FILES1"), area(3, "FILES3", 30, 0x33), area(5, "FILES5")});
  files("FILES3", {{"NEW.ZIP", 11}, {"LATE.ZIP", 12}});
  // Five lines for the different kinds: a file that exists, one that does not, a comment that
  // begins with a blank, an "@" comment and a file behind it.
  ASSERT_TRUE(boardgen::write_listing(board.file("FILES3/FILES.BBS"),
                                      {"NEW.ZIP   A new file", "GONE.ZIP  Not there", "   indented comment",
                                       "@ sysop only below", "LATE.ZIP  After the at"}));
  const std::vector<int32_t> at = data({make_record(1, "", AF_COMMENT, "c1"), make_record(2, "", AF_COMMENT, "c2"),
                                        make_record(5, "", AF_COMMENT, "c5"), boardgen::end_record()});
  area_index({adx(1, at[0]), adx(2, at[1]), adx(5, at[2])});
  name_index({});
  const ToolResult r = run();
  EXPECT_EQ(r.status, 0);
  // The numbers 1 to 5 under "adding new area 3" count the lines of its listing, not areas. The
  // heading is printed again after each message that breaks into the progress lines.
  EXPECT_EQ(console(r), std::string(kBanner) +
                            "    3 areas found in filesbbs.adx\n"
                            "    3 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r"
                            "deleting old area 2\n"
                            "processing area:\n"
                            "adding new area 3\n"
                            "    1\r    2\r    3\r    4\r    5\r\n"
                            "processing area:\n"
                            "    5          \r" +
                            statistics({7, 3, 4, 0, 0, 1}));
  const std::vector<Record> out = new_records();
  EXPECT_EQ(described(out),
            (std::vector<std::string>{"1  02 c1", "3 NEW.ZIP 01 A new file", "3 GONE.ZIP 11 Not there",
                                      "3  02    indented comment", "3  02 @ sysop only below",
                                      "3 LATE.ZIP 01 After the at", "5  02 c5"}));
  ASSERT_EQ(out.size(), 7u);
  // In area 3 files get the area's 30 and a plain comment 0, until the "@" line sets 176 for
  // itself and for LATE.ZIP. The comments c1 and c5 of the old areas keep 0.
  const int privileges[] = {0, 30, 30, 0, 176, 176, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i].afile.privilege, privileges[i]) << describe(out[i]);
  EXPECT_EQ(out[1].afile.keys, 0x33u);
  EXPECT_EQ(out[1].afile.size, 11);
  // A listing gives no upload date, so the file's own date stands in for it.
  EXPECT_EQ(out[1].afile.upload_date, kFileDate);
  EXPECT_EQ(out[3].afile.keys, 0u);
  const std::vector<numb_idx> index = boardgen::read_area_index(db("filesbbs.adx"));
  ASSERT_EQ(index.size(), 3u);
  const uint16_t numbers[] = {1, 3, 5};
  // Area 3 holds records 1 to 5, so area 5 starts at record 6.
  const int32_t firsts[] = {out[0].position, out[1].position, out[6].position};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(index[i].area, numbers[i]);
    EXPECT_EQ(index[i].first, firsts[i]);
  }
  EXPECT_EQ(index[1].privilege, 30);
  EXPECT_EQ(index[1].keys, 0x33u);
  EXPECT_EQ(index[1].flags, 0);  // "@" marks no added area
}

// Area 4 has a SYSFILE.DAT record that number.fdx does not list; area 1 is
// listed twice in SYSFILE.DAT.
TEST_F(DaskoRun, UnlistedAreaGetsPrivilege16AndDuplicateAreaComesOnce) {
  // The 90 and 44h must not show up in the result: an area that number.fdx does not list gets
  // neither its own privilege nor its keys.
  Area unlisted = area(4, "FILES4", 90, 0x44);
  unlisted.in_number_fdx = false;
  // The second record for area 1 has another directory and other values. The 20 checked below
  // shows that the first record is the one used.
  Area twice = area(1, "OTHER", 70, 0x77);
  twice.in_number_fdx = false;
  areas({area(1, "FILES1"), unlisted, twice});
  files("FILES1", {{"A.ZIP", 1}});
  // B.ZIP does exist in the directory named for area 4, yet the record must come out as missing:
  // for an unlisted area that directory is not searched.
  files("FILES4", {{"B.ZIP", 2}});
  files("bbs", {{"B.ZIP", 3}});  // not searched: area 4 has no directory
  Record b = make_record(4, "B.ZIP", AF_FILE, "");
  const std::vector<int32_t> at = data({file(1, "A.ZIP"), b, boardgen::end_record()});
  area_index({adx(1, at[0]), adx(4, at[1])});
  name_index({});
  const ToolResult r = run();
  EXPECT_EQ(r.status, 0);
  // Three areas are counted in sysfile.dat, but area 1 is processed once.
  EXPECT_EQ(console(r), std::string(kBanner) +
                            "    2 areas found in filesbbs.adx\n"
                            "    3 areas found in sysfile.dat\n"
                            "processing area:\n"
                            "    1          \r"
                            "    4          \r" +
                            statistics({2, 2, 0, 0, 0, 1}));
  const std::vector<Record> out = new_records();
  EXPECT_EQ(described(out), (std::vector<std::string>{"1 A.ZIP 01 ", "4 B.ZIP 11 "}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].afile.privilege, 16);
  EXPECT_EQ(out[1].afile.keys, 0u);
  const std::vector<numb_idx> index = boardgen::read_area_index(db("filesbbs.adx"));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].privilege, 20);
  EXPECT_EQ(index[1].area, 4);
  EXPECT_EQ(index[1].privilege, 16);
  EXPECT_EQ(index[1].keys, 0u);
}

// An empty download directory in an area's record is the current directory,
// where the converter found the area's files and its FILES.BBS.
TEST_F(DaskoRun, EmptyDownloadDirectoryIsTheCurrentDirectory) {
  // Area 1 is in the old index and keeps its record and description. Area 2 is new and is filled
  // from the FILES.BBS in the current directory. Both look for A.ZIP in the same place.
  areas({area(1, ""), area(2, "")});
  files("bbs", {{"A.ZIP", 5}});
  ASSERT_TRUE(boardgen::write_listing(db("FILES.BBS"), {"A.ZIP  Listed here"}));
  data({file(1, "A.ZIP", "old"), boardgen::end_record()});
  area_index({adx(1, 0)});
  name_index({});
  // /m leaves out files that are not found, so both records can only appear if the look-up reached
  // the right directory.
  const ToolResult r = run({"/m"});
  EXPECT_EQ(r.status, 0);
  const std::vector<Record> out = new_records();
  EXPECT_EQ(described(out), (std::vector<std::string>{"1 A.ZIP 01 old", "2 A.ZIP 01 Listed here"}));
  for (const Record &rec : out) EXPECT_EQ(rec.afile.size, 5) << describe(rec);
}

TEST_F(DaskoRun, MissingAreaIndexIsRebuiltFromTheDataFile) {
  areas({area(1, "FILES1"), area(2, "FILES2")});
  data({make_record(1, "", AF_COMMENT, "one"), make_record(2, "", AF_COMMENT, "two"), boardgen::end_record()});
  name_index({});
  const std::string head = std::string(kBanner) + "unable to locate C:\\Bbs\\filesbbs.adx\n" +
                           "Do you want DASKO to re-create it for you? [Y,n] \n";

  // A refusal ends the run before any work file is made, so the second run below can use the same
  // board.
  const ToolResult no = run({}, "n\n");
  EXPECT_EQ(no.status, 3);
  EXPECT_EQ(no.out, head);
  EXPECT_EQ(no.err, "abnormal program termination\n");
  EXPECT_FALSE(exists("filesbbs.da$"));

  const ToolResult yes = run({}, "y\n");
  EXPECT_EQ(yes.status, 0);
  // 65534 is the area number of the end record. The search meets it like any other and gives it an
  // entry, which makes three areas; as the board has no such area, it is then dropped as an old
  // one.
  EXPECT_EQ(console(yes), head +
                              "searching area:\n    1\r    2\r65534\r"
                              "area index rebuilt with 3 areas\n"
                              "    3 areas found in filesbbs.adx\n"
                              "    2 areas found in sysfile.dat\n"
                              "processing area:\n"
                              "    1          \r"
                              "    2          \r"
                              "deleting old area 65534\n"
                              "processing area:\n" +
                              statistics({2, 0, 2}));
  EXPECT_EQ(described(new_records()), (std::vector<std::string>{"1  02 one", "2  02 two"}));
  EXPECT_EQ(boardgen::read_area_index(db("filesbbs.adx")).size(), 2u);
  // There was no old area index to keep, so there is no backup of one.
  EXPECT_FALSE(exists("filesbbs.oax"));
}

TEST_F(DaskoRun, MissingNameIndexIsBuiltAnew) {
  areas({area(1, "FILES1")});
  files("FILES1", {{"A.ZIP", 1}});
  data({file(1, "A.ZIP"), boardgen::end_record()});
  area_index({adx(1, 0)});
  const ToolResult r = run();
  EXPECT_EQ(r.status, 0);
  const std::string out = console(r);
  const std::string opening = std::string(kBanner) + "Unable to open `C:\\Bbs\\Filesbbs.Ndx'\n";
  // Only the start can be compared exactly, because the report that follows contains details of
  // the B-tree library that the test does not fix.
  ASSERT_EQ(out.substr(0, opening.size()), opening);
  // The B-tree report (two lines), then the promise.
  const std::string rest = out.substr(opening.size());
  // The two free lines stand for that report. The expression is anchored at the start, so nothing
  // else may come between the message and the report.
  EXPECT_TRUE(std::regex_search(rest, std::regex("^context: [^\n]*\n[^\n]+\n"
                                                 "DASKO will automatically re-create it for you\n"
                                                 "    1 areas found in filesbbs.adx\n")))
      << rest;
  const std::vector<Record> records = new_records();
  EXPECT_EQ(boardgen::read_index(db("filesbbs.ndx")), file_keys(records));
  // As there was no old name index, only the other files have backups.
  EXPECT_FALSE(exists("filesbbs.onx"));
  EXPECT_TRUE(exists("filesbbs.old"));
}

// Damaged databases, by byte surgery: the run either completes with a sound
// new database (status 1 when a record could not be kept) or stops with
// status 3 leaving every file as it was.
TEST_F(DaskoRun, DamagedDatabaseNeverCrashesNorChangesTheFiles) {
  struct Case {
    const char *what;
    const char *file;     // the file changed
    int32_t offset;       // -1: cut the file at `value`
    int32_t value;        // stored as 32 bits little-endian, or the new size
    int width;            // bytes stored (2 or 4)
    int status;           // -1: either 0 or 3
    const char *message;  // in standard output or standard error
  };
  // The undamaged board is the same for all cases, and each row changes one thing in it. The
  // offsets fall in the first record or index entry, which starts at 0: the length of its text at
  // 36 and its link at 40, or `first` at 8 in the area index.
  areas({area(1, "FILES1")});
  files("FILES1", {{"A.ZIP", 1}});
  const std::vector<Record> base{make_record(1, "", AF_COMMENT, "top"),
                                 make_record(1, "*.ZIP", AF_WILDCARD | AF_MISSING, "stars"),
                                 make_record(1, "A.ZIP", AF_EXPANDED | AF_FILE, "stars"), boardgen::end_record(),
                                 make_record(1, "", AF_COMMENT, "added")};
  // Positions of the second and third record, 67 (43h) and 136. The messages show them in
  // hexadecimal: a damaged first record reaches "from 0 to 43". Cutting the file at p1 + 30 leaves
  // less than the 64 fixed bytes of the second record, and p2 + 3 points into the middle of the
  // third.
  const int32_t p1 = 64 + 3, p2 = p1 + 64 + 5;
  const Case cases[] = {
      {"text longer than the file", "filesbbs.dat", 36, 60000, 2, 1,
       "\ndamaged records in filesbbs.dat from 0 to 43\n"},
      {"record cut short", "filesbbs.dat", -1, p1 + 30, 0, 1,
       "\nrecord at 43 of filesbbs.dat cut short by its end\n"},
      {"link far past the end", "filesbbs.dat", 40, 0x7FFFFFFF, 4, 0, "posit 7FFFFFFF for area 1 past EOF"},
      {"negative link", "filesbbs.dat", 40, -64, 4, 0, "posit FFFFFFC0 for area 1 past EOF"},
      {"first past the end", "filesbbs.adx", 8, 0x100000, 4, 0, "\nno record at 100000 for area 1\n"},
      {"negative first", "filesbbs.adx", 8, -64, 4, 0, "\nno record at FFFFFFC0 for area 1\n"},
      {"name index not a tree", "filesbbs.ndx", 0, 0x12345678, 4, 0, "Unable to open"},
      {"index item inside a record", "filesbbs.ndx", -2, p2 + 3, 0, -1, ""},
      {"index item past the end", "filesbbs.ndx", -2, 0x70000, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A backup from the case before would make the check for filesbbs.old below fail, although
    // this run had made none.
    for (const char *name : {"filesbbs.old", "filesbbs.oax", "filesbbs.onx"}) std::filesystem::remove(db(name));
    // Link 4 joins the first record to "added" behind the end record, so the cases that overwrite
    // the link destroy one that was valid.
    const std::vector<int32_t> at = data(base, {4});
    area_index({adx(1, 0)});
    // Offset -2 marks the cases whose damage is a wrong item, stored through the B-tree library so
    // that the tree itself stays in order.
    name_index({{"A.ZIP", c.offset == -2 ? c.value : at[2]}});
    if (c.offset == -1) {
      std::filesystem::resize_file(db(c.file), static_cast<uintmax_t>(c.value));
    } else if (c.offset >= 0) {
      std::string b = bytes(c.file);
      // Lowest byte first: 60000 is EA60h and is stored as 60 EA. The cast to unsigned makes the
      // shift well defined for negative values, so -64 becomes C0 FF FF FF.
      for (int i = 0; i < c.width; ++i) b[c.offset + i] = static_cast<char>(static_cast<uint32_t>(c.value) >> (8 * i));
      ASSERT_TRUE(boardgen::write_file(db(c.file), b));
    }
    // Taken after the damage, because that is the state a run that stops has to leave behind.
    const std::string dat = bytes("filesbbs.dat"), adx_bytes = bytes("filesbbs.adx"), ndx = bytes("filesbbs.ndx");
    const ToolResult r = run();
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status);
    }
    // A crash would give some other status, so this line is what catches one, in particular where
    // the case itself leaves the status open.
    ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 3) << r.status;
    // An empty message is found in any output, so the last two cases check only the status and the
    // files.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    if (r.status == 3) {
      EXPECT_EQ(bytes("filesbbs.dat"), dat);
      EXPECT_EQ(bytes("filesbbs.adx"), adx_bytes);
      EXPECT_EQ(bytes("filesbbs.ndx"), ndx);
      EXPECT_FALSE(exists("filesbbs.old"));
    } else {
      // Called for the checks inside it: the file can be read, ends with the end record and has no
      // links.
      new_records();
    }
  }
}

TEST_F(DaskoRun, UnknownSwitchShowsTheUsageAndTouchesNothing) {
  const ToolResult r = run({"/x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "unknown switch `/x'\n");
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "Qavo 1.70 filesbbs.dat re-indexer\n"
                       "  allowable command line switches are:\n"
                       "    /o  include orphan files\n"
                       "    /m  exclude missing files\n"
                       "    /q  quick mode (don't update file date/time/size\n"
                       "    /v  show the data file's size at start-up\n");
  // The board was not set up at all in this test, so a wrong switch has to be noticed before any
  // file is looked for.
  EXPECT_TRUE(std::filesystem::is_empty(bbs()));
}

// Each file of the board, removed in turn (filesbbs.dat first, as the
// files are opened in the opposite order), stops the run at once.
TEST_F(DaskoRun, MissingBoardFilesAreFatal) {
  struct Case {
    const char *missing;
    const char *out;  // pattern of what follows the banner
    const char *err;
  };
  areas({area(1, "FILES1")});
  // No area index and no name index are made. The run has to stop at the missing file before it
  // comes to ask about those.
  data({make_record(1, "", AF_COMMENT, "one"), boardgen::end_record()});
  const Case cases[] = {
      {"filesbbs.dat", "Unable to open `C:\\\\Bbs\\\\Filesbbs\\.Dat'\n",
       "No such file or directory\nabnormal program termination\n"},
      // The B-tree report is followed by the system's reason.
      {"number.fdx", "Unable to open `C:\\\\Bbs\\\\Number\\.Fdx'\ncontext: [^\n]*\n[^\n]+\n",
       "No such file or directory\nabnormal program termination\n"},
      {"SYSFILE.DAT", "couldn't open `C:\\\\Bbs\\\\Sysfile\\.Dat'\n",
       "No such file or directory\nabnormal program termination\n"},
  };
  // The files are not put back, so the second case lacks two and the third lacks all three. Each
  // message still names the file removed last, because that one is opened before the others.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.missing);
    std::filesystem::remove(db(c.missing));
    const ToolResult r = run();
    EXPECT_EQ(r.status, 3);
    // The whole output has to match, so nothing may follow the message, not even the line with the
    // elapsed time.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string(kBanner) + c.out))) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists("filesbbs.da$"));
  }
}

}  // namespace
