// GORVA as a whole program: a temporary board on drive C: with an inbound
// directory of control files and received files, and checks of the console
// text, the exit status and the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "filedb.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using boardgen::KeyItem;
using boardgen::Record;

namespace {

const std::string kUsage =
    "Qavo 1.70 update file database from TIC/FLEA files\n"
    "   command line switches are:\n"
    "    /c  TIC configuration file name\n"
    "    /d  no duplicate file entries\n"
    "    /s  use sender instead of originator for uploader name\n"
    "    /q  quiet mode\n"
    "    /v  verbose gives very detailed output (for debugging)\n";

using tool_test::comment_records;
using tool_test::kBanner;
using tool_test::kFileTime;
using tool_test::kReading;
using tool_test::kTicCfg;
using tool_test::without_timing;
using Board = tool_test::GorvaBoard;

// ---- CRC-32 for received files that must match their control files ----------

uint32_t crc_table_entry(uint32_t i) {
  // Works out one entry of the reflected CRC-32 table when asked, so no table is stored. For i =
  // 0x80, seven shifts leave 1 and the eighth step gives 0xEDB88320.
  for (int bit = 0; bit < 8; ++bit) i = (i & 1) ? (i >> 1) ^ 0xEDB88320u : i >> 1;
  return i;
}

// Starts from an all-ones register and inverts the result, as the usual CRC-32 does, so an empty
// string gives 0. bytes_with_crc has to undo both of these conventions.
uint32_t crc32_of(const std::string &bytes) {
  uint32_t r = 0xFFFFFFFFu;
  // The shift clears the top byte of the register, so the new top byte comes from the table entry
  // alone. The backward search in bytes_with_crc rests on this.
  for (unsigned char c : bytes) r = (r >> 8) ^ crc_table_entry((r ^ c) & 0xFF);
  return ~r;
}

// `size` bytes (at least 4) whose CRC-32 is `crc`: a filler whose last four
// bytes are worked back from the wanted register value.
std::string bytes_with_crc(size_t size, uint32_t crc) {
  // The filler's value does not matter, because the last four bytes are chosen to suit whatever
  // register it leaves.
  std::string bytes(size, 'q');
  // The inversion turns the finished CRC of the prefix back into the raw register. For size 4 the
  // prefix is empty, its CRC is 0 and the register is 0xFFFFFFFF, the normal starting value.
  uint32_t start = ~crc32_of(bytes.substr(0, size - 4));
  // Takes the final inversion off the wanted CRC, so the loop works backwards from a raw register
  // value.
  uint32_t f = ~crc;
  for (int k = 0; k < 4; ++k) {
    // Finds the table index used by the last forward step. The 256 entries of this table have
    // distinct top bytes, so exactly one index fits and the search ends below 256.
    uint32_t i = 0;
    while ((crc_table_entry(i) >> 24) != (f >> 24)) ++i;
    // Undoes one forward step: removing the entry and shifting left restores the upper three
    // bytes. The low byte becomes the index, which is the old low byte already combined with the
    // input byte.
    f = ((f ^ crc_table_entry(i)) << 8) | i;
  }
  // Feeding four bytes one by one equals combining them as one little-endian word with the
  // register first. The word is therefore the difference between the register needed and the
  // register the filler leaves.
  uint32_t tail = f ^ start;
  // The low byte goes first because the CRC consumes its register from the low end.
  for (int j = 0; j < 4; ++j) bytes[size - 4 + j] = static_cast<char>((tail >> (8 * j)) & 0xFF);
  // Checks the construction itself, so that a mistake in it shows here and not as a puzzling
  // mismatch message from the program under test.
  EXPECT_EQ(crc32_of(bytes), crc);
  return bytes;
}

// What a test states about one catalogued file. The flags, the file date and the empty alternative
// path are the same for each of them, so expect_records holds those itself.
struct NewRecord {
  uint16_t area;
  std::string name;
  uint8_t privilege;
  uint32_t keys;
  int32_t size;
  std::string descr, upld;
};

// Compares the records in the order they were added, field by field. A failed ASSERT leaves only
// this helper, so the calling test carries on with its later checks.
void expect_records(const std::vector<Record> &got, const std::vector<NewRecord> &expected) {
  // Has to stop on a difference, since the loop indexes `got` by the length of `expected`.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Record &r = got[i];
    const NewRecord &e = expected[i];
    SCOPED_TRACE("record " + e.name);
    EXPECT_EQ(r.afile.area, e.area);
    EXPECT_EQ(std::string(r.afile.name), e.name);
    EXPECT_EQ(r.afile.flags, AF_FILE);
    EXPECT_EQ(r.afile.privilege, e.privilege);
    EXPECT_EQ(r.afile.keys, e.keys);
    EXPECT_EQ(r.afile.size, e.size);
    // The date and time belong to the received file and not to the moment of the run, which is why
    // they can be fixed here. The upload stamp can only be compared between records of the same
    // run.
    EXPECT_EQ(r.afile.date, boardgen::pack_date(2023, 11, 2));
    EXPECT_EQ(r.afile.time, boardgen::pack_time(8, 30, 44));
    EXPECT_EQ(r.afile.upload_date, got[0].afile.upload_date);  // one stamp per run
    EXPECT_EQ(r.afile.upload_time, got[0].afile.upload_time);
    EXPECT_EQ(r.descr, e.descr);
    EXPECT_EQ(r.altpath, "");
    EXPECT_EQ(r.upld, e.upld);
  }
}

// ---- Start-up and empty runs --------------------------------------------------

TEST(Gorva, EmptyAreaTableReadsNoControlFile) {
  // The configuration has a comment and an inbound line but no area. A waiting control file must
  // then not even be announced with a processing line, and the status is 1.
  Board b;
  b.tic_cfg("; nothing\r\nin C:\\INBOUND\r\n");
  b.control("A.TIC", {"Area NODELIST", "File X.ZIP"});
  auto r = b.run();
  EXPECT_EQ(without_timing(r.out), kBanner + kReading + "no areas found in CFG file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(b.added().empty());
}

// A received file that no control file names is left alone. Having nothing to import is no
// failure, so the status is 0, unlike a configuration without areas.
TEST(Gorva, NoControlFiles) {
  Board b;
  b.received("X.ZIP", 10);
  auto r = b.run();
  EXPECT_EQ(without_timing(r.out), kBanner + kReading + "no TIC files found\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Asked for, the usage text ends the run with 0; after a bad argument, with
// 2 and a line on standard error that names it.
TEST(Gorva, UsageText) {
  // Each argument is run behind /q, which shows that quiet mode does not hold back the usage text.
  // A lone slash counts as an unknown switch, and a word without a switch character as an unknown
  // argument.
  tool_test::expect_usage({{"?", 0, ""},
                           {"-h", 0, ""},
                           {"--help", 0, ""},
                           {"x.tic", 2, "unknown argument `x.tic'\n"},
                           {"/x", 2, "unknown switch `/x'\n"},
                           {"-c", 2, "switch `-c' needs a file name\n"},
                           {"/", 2, "unknown switch `/'\n"}},
                          kBanner + kUsage, [](const char *arg) { return Board().run({"/q", arg}); });
}

// /c names the configuration; in verbose mode the name is shown as given.
TEST(Gorva, ConfigurationFromTheCommandLine) {
  Board b;
  ASSERT_TRUE(boardgen::write_file(b.bbs("other.cfg"), "AREA C:\\FILES\\UTIL UTILS\r\n"));
  // The file name is joined to its switch without a space. Verbose output survives the later
  // /Quiet, which takes away only the line that announces the reading of the configuration; a long
  // spelling in mixed case is accepted too.
  auto r = b.run({"-v", "/cC:\\BBS\\OTHER.CFG", "/Quiet"});
  EXPECT_EQ(without_timing(r.out), kBanner + "using TIC config file `C:\\BBS\\OTHER.CFG'\n" +
                                       "AREA C:\\FILES\\UTIL UTILS\n1 area tags found\n" +
                                       "\tarea     2 flag 0 tag UTILS\n" + "no TIC files found\n");
  EXPECT_EQ(r.status, 0);
}

// With neither /c nor the TIC variable, the program falls back to the bare name tic.cfg. The file
// is written as TIC.CFG, so the lookup must also ignore case.
TEST(Gorva, ConfigurationFromTheCurrentDirectory) {
  Board b;
  ASSERT_TRUE(boardgen::write_file(b.host("C:\\") + "/TIC.CFG", "AREA C:\\FILES\\UTIL UTILS\r\n"));
  auto r = b.run({"/v", "/q"}, /*tic_env=*/false);
  EXPECT_EQ(without_timing(r.out), kBanner + "using TIC config file `tic.cfg'\n" +
                                       "AREA C:\\FILES\\UTIL UTILS\n1 area tags found\n" +
                                       "\tarea     2 flag 0 tag UTILS\n" + "no TIC files found\n");
}

// ---- The TIC pass -----------------------------------------------------------

// One run over control files that end in every outcome, in the order of
// their names.
TEST(Gorva, EachControlFileEndsInItsOutcome) {
  Board b;
  // NODE is itself a later tag, for area 2, but the file goes to area 1: the tags are tried in
  // table order and NODE already matches the start of NODELIST. Filename serves as File, only the
  // first word of Origin is kept, and the description loses its outer blanks.
  b.control("A.TIC", {"; a comment", "", "Area NODE ; prefix of NODELIST",
                      "Origin 2:200/100 MyBoard", "From 1:1/1", "Filename nodes.zip",
                      "Desc:  a new nodelist  ", "Seenby 1:1/1"});
  b.received("NODES.ZIP", 100);
  b.control("B.TIC", {"Area BOGUS", "File X.ZIP"});
  b.control("C.TIC", {"Area UTILS", "File MISSING.ZIP"});
  // Nine characters, a dot and three more make 13, one over the 12 of a DOS 8.3 name. The name is
  // dropped, so the control file ends as if it had none.
  b.control("D.TIC", {"Area UTILS", "File THIRTEEN1.ZIP"});
  // The file it names does arrive, so the missing area is the only reason for this error.
  b.control("E.TIC", {"File U.ZIP", "Desc no area"});
  // The last Area line with a value wins: hidden replaces BOGUS, and the bare Area after it does
  // not clear the choice. Desc and Origin without a value leave empty texts in the record.
  b.control("F.TIC", {"Area BOGUS", "Area hidden", "Area", "file u.zip", "Desc", "Origin"});
  b.received("U.ZIP", 7);
  // A name that is too long is reported but does not displace the good one read before it, so
  // U.ZIP is still added.
  b.control("G.TIC", {"Area UTILS", "File U.ZIP", "File TOO-LONG-NAME.ZIP"});
  auto r = b.run();
  EXPECT_EQ(without_timing(r.out),
            kBanner + kReading +
                "processing C:\\Inbound\\A.Tic\narea 1 - adding NODES.ZIP\n"
                "processing C:\\Inbound\\B.Tic\nERROR - `BOGUS' unknown area\n"
                "processing C:\\Inbound\\C.Tic\n"
                "ERROR - file `C:\\Inbound\\MISSING.ZIP' not found - skipping\n"
                "processing C:\\Inbound\\D.Tic\nfilename `THIRTEEN1.ZIP' is too long\n"
                "ERROR - filename not found in TIC file\n"
                "processing C:\\Inbound\\E.Tic\nERROR - no area name found in TIC file\n"
                "processing C:\\Inbound\\F.Tic\narea 7 - adding U.ZIP\n"
                "processing C:\\Inbound\\G.Tic\nfilename `TOO-LONG-NAME.ZIP' is too long\n"
                "area 2 - adding U.ZIP\n");
  // The messages about single control files go to standard output, mixed with the progress lines,
  // and leave standard error empty.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);  // not every control file's file was catalogued
  // Privilege and keys follow the area, since no control file mentions them: U.ZIP gets 16 and 0
  // in area 7 but 30 and 0xF0 in area 2.
  expect_records(b.added(), {{1, "NODES.ZIP", 20, 0x12345678, 100, "a new nodelist", "2:200/100"},
                             {7, "U.ZIP", 16, 0, 7, "", ""},
                             {2, "U.ZIP", 30, 0xF0, 7, "", ""}});
  // Four records were there before, so the new ones are 4, 5 and 6 in the order of the run. Each
  // area's chain must now lead from an earlier record of that area to its new one.
  std::vector<Record> all = b.records();
  EXPECT_EQ(all[0].afile.link, all[4].position);
  EXPECT_EQ(all[2].afile.link, all[5].position);
  EXPECT_EQ(all[1].afile.link, all[6].position);
  // The same name in two areas keeps two keys, one for each position. The records that were there
  // before have no key.
  EXPECT_EQ(b.keys(), (std::vector<KeyItem>{{"NODES.ZIP", all[4].position},
                                            {"U.ZIP", all[5].position},
                                            {"U.ZIP", all[6].position}}));
  // Control files and received files stay where they are.
  for (const char *name : {"a.tic", "g.tic", "NODES.ZIP", "U.ZIP"})
    EXPECT_TRUE(fs::exists(b.host("C:\\INBOUND") + "/" + name)) << name;
}

// Runs the same two control files without and with /s. The second one has no From line, so with /s
// its uploader stays empty and does not fall back to the Origin.
TEST(Gorva, UploaderFromOriginOrWithSFromTheSender) {
  for (bool sender : {false, true}) {
    SCOPED_TRACE(sender);
    Board b;
    b.control("A.TIC", {"From 1:1/1 Sender", "Area UTILS", "Origin 2:200/100 MyBoard",
                        "File U.ZIP"});
    b.control("B.TIC", {"Area UTILS", "Origin 3:3/3", "File V.ZIP"});
    b.received("U.ZIP", 1);
    b.received("V.ZIP", 2);
    // Both runs are quiet, in two spellings of the switch, so the banner is all that remains of
    // the output.
    auto r = b.run(sender ? std::vector<std::string>{"/s", "/q"} : std::vector<std::string>{"-Q"});
    EXPECT_EQ(without_timing(r.out), kBanner);
    expect_records(b.added(), {{2, "U.ZIP", 30, 0xF0, 1, "", sender ? "1:1/1" : "2:200/100"},
                               {2, "V.ZIP", 30, 0xF0, 2, "", sender ? "" : "3:3/3"}});
  }
}

// The second control file has neither description nor origin, and the output shows these as
// (null). The year prints as 123 because it is counted from 1900, so 2023 - 1900 = 123.
TEST(Gorva, VerboseShowsConfigurationAndRecord) {
  Board b;
  b.control("A.TIC", {"Area UTILS", "File U.ZIP", "Desc A file", "Origin 1:2/3"});
  b.control("B.TIC", {"Area UTILS", "File V.ZIP"});
  b.received("U.ZIP", 5);
  b.received("V.ZIP", 6);
  auto r = b.run({"/v"});
  EXPECT_EQ(without_timing(r.out),
            kBanner + "using TIC config file `C:\\BBS\\TIC.CFG'\nReading C:\\Bbs\\Tic.Cfg\n" +
                "; file echoes of the test board\nin C:\\INBOUND\n"
                "inbound directory is C:\\Inbound\\\n"
                "AREA C:\\FILES\\NODES NODELIST\nAREA C:\\FILES\\UTIL NODE\n"
                "AREA C:\\FILES\\UTIL UTILS\nAREA C:\\FILES\\SEVEN HIDDEN\n"
                "4 area tags found\n"
                "\tarea     1 flag 0 tag NODELIST\n\tarea     2 flag 0 tag NODE\n"
                "\tarea     2 flag 0 tag UTILS\n\tarea     7 flag 0 tag HIDDEN\n"
                "processing C:\\Inbound\\A.Tic\n"
                "file U.ZIP         5   11-02-123  08:30:44\n=>A file\nuploader is 1:2/3\n"
                "area is 2\narea 2 - adding U.ZIP\n"
                "processing C:\\Inbound\\B.Tic\n"
                "file V.ZIP         6   11-02-123  08:30:44\n=>(null)\nuploader is (null)\n"
                "area is 2\narea 2 - adding V.ZIP\n");
}

// ---- The FLEA pass ----------------------------------------------------------

TEST(Gorva, FleaPassFollowsTheTicPass) {
  Board b;
  // The FLEA word in the configuration switches the second pass on. Z.TIC comes out before A.FLE,
  // so the order is by pass first and by name only within a pass.
  b.tic_cfg(kTicCfg + "FLEA\r\n");
  // A bare line with a file name means nothing in a TIC file, only in a FLEA file, so NOTANAME.ZIP
  // must not displace T.ZIP.
  b.control("Z.TIC", {"Area UTILS", "File T.ZIP", "NOTANAME.ZIP"});
  // In a FLEA file the first plain line is the name and the second the description. The area line
  // and comments are not counted, and further plain lines are dropped.
  b.control("A.FLE", {"area NODELIST", "; comment lines do not count", "NEWFILE.ZIP",
                      "New nodelist", "Third line is ignored"});
  // Both lines begin with the keywords File and Desc and are not taken as plain lines. No name is
  // found although FILES.ZIP has been received.
  b.control("B.FLE", {"area UTILS", "FILES.ZIP", "Description line"});
  // The rejected name still uses up its place: the next line, Lost, is not tried as a file name
  // instead.
  b.control("C.FLE", {"area UTILS", "VERYLONGNAME.ZIP", "Lost"});
  b.received("T.ZIP", 3);
  b.received("NEWFILE.ZIP", 4);
  b.received("FILES.ZIP", 5);
  auto r = b.run();
  EXPECT_EQ(without_timing(r.out),
            kBanner + kReading +
                "processing C:\\Inbound\\Z.Tic\narea 2 - adding T.ZIP\n"
                "processing C:\\Inbound\\A.Fle\narea 1 - adding NEWFILE.ZIP\n"
                "processing C:\\Inbound\\B.Fle\nERROR - filename not found in TIC file\n"
                "processing C:\\Inbound\\C.Fle\nfilename `VERYLONGNAME.ZIP' is too long\n"
                "ERROR - filename not found in TIC file\n");
  EXPECT_EQ(r.status, 1);
  expect_records(b.added(), {{2, "T.ZIP", 30, 0xF0, 3, "", ""},
                             {1, "NEWFILE.ZIP", 20, 0x12345678, 4, "New nodelist", ""}});
}

// An empty TIC pass does not keep the FLEA pass from running, so both messages appear. The
// configuration word may be in lower case.
TEST(Gorva, NoFleaFilesFound) {
  Board b;
  b.tic_cfg(kTicCfg + "flea\r\n");
  auto r = b.run();
  EXPECT_EQ(without_timing(r.out), kBanner + kReading + "no TIC files found\nno FLE files found\n");
}

// ---- Older entries ----------------------------------------------------------

// An older entry of the name in the area is retired with /d for every area,
// without /d only in areas marked DupByCrc.
TEST(Gorva, OlderEntriesAreReplacedWithDOrDupByCrc) {
  for (bool no_duplicates : {false, true}) {
    SCOPED_TRACE(no_duplicates);
    Board b;
    // The LOCAL line applies to the AREA line before it, and HIDDEN is the last one in kTicCfg.
    // Appending another AREA line in between would move the mark.
    b.tic_cfg(kTicCfg + "LOCAL dupbycrc\r\n");  // marks HIDDEN
    std::vector<Record> before = comment_records();
    before.insert(before.begin() + 1, boardgen::make_record(1, "A.ZIP", AF_FILE, "old one"));
    before.push_back(boardgen::make_record(7, "A.ZIP", AF_FILE, "old seven"));
    b.database(before);
    b.control("A.TIC", {"Area NODELIST", "File A.ZIP", "Desc new one"});
    // The lower-case name must still find the stored A.ZIP, or the old entry of area 7 would stay
    // live.
    b.control("B.TIC", {"Area HIDDEN", "File a.zip", "Desc new seven"});
    b.received("A.ZIP", 9);
    auto r = b.run(no_duplicates ? std::vector<std::string>{"/d", "/q"}
                                 : std::vector<std::string>{"/q"});
    // Lines about a replaced entry are printed even in quiet mode, while a plain addition is
    // silent. That is why area 1 shows up only with /d.
    EXPECT_EQ(without_timing(r.out),
              kBanner + (no_duplicates ? "area 1 - changing `A.ZIP' file info\n" : "") +
                  "area 7 - changing `A.ZIP' file info\n");
    // Retiring an entry sets a flag and leaves the record in place, so there are 8 records in both
    // runs. The old entries are at 1 and 4, the new ones at 6 and 7.
    std::vector<Record> all = b.records();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[1].afile.flags, no_duplicates ? AF_FILE | AF_DELETED : AF_FILE);
    EXPECT_EQ(all[4].afile.flags, AF_FILE | AF_DELETED);
    EXPECT_EQ(all[6].descr, "new one");
    EXPECT_EQ(all[7].descr, "new seven");
    // A retired entry loses its key. The old entry of area 7 is retired in both runs and so is not
    // listed at all; that of area 1 goes only with /d.
    std::vector<KeyItem> keys = {{"A.ZIP", all[1].position},
                                 {"A.ZIP", all[6].position},
                                 {"A.ZIP", all[7].position}};
    if (no_duplicates) keys.erase(keys.begin());
    EXPECT_EQ(b.keys(), keys);
  }
}

// Positions are signed 32-bit: a data file at 2 GiB (sparse here), or past
// it, takes no record. The run stops before any byte is written, with the
// advice; the next run rolls back the journal it left, and 64-bit
// positions reach the end of such a file throughout.
TEST(Gorva, FullDataFileStopsTheRunBeforeAnyWrite) {
  // The first length, 2147483607, is still a valid position but leaves just 40 bytes below the
  // limit, too few for the record. The second, 2147483747, is already beyond what a signed 32-bit
  // position can hold.
  for (int64_t length : {int64_t{INT32_MAX} - 40, int64_t{INT32_MAX} + 100}) {
    SCOPED_TRACE(length);
    Board b;
    b.database();
    b.control("A.TIC", {"Area UTILS", "File NEW.ZIP", "Desc New text"});
    b.received("NEW.ZIP", 5);
    // Read before the file is stretched, so that only the real records are held in memory and not
    // 2 GiB of zeros.
    const std::string dat = boardgen::read_file(b.bbs("filesbbs.dat"));
    std::filesystem::resize_file(b.bbs("filesbbs.dat"), static_cast<uintmax_t>(length));
    // Compares the original bytes and the total length. The stretch of zeros between them is not
    // read, which keeps the check quick.
    const auto head_unchanged = [&] {
      std::ifstream in(b.bbs("filesbbs.dat"), std::ios::binary);
      std::string head(dat.size(), '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      return in.good() && head == dat &&
             std::filesystem::file_size(b.bbs("filesbbs.dat")) == static_cast<uintmax_t>(length);
    };
    auto r = b.run();
    EXPECT_EQ(r.status, 3);
    // Compared without without_timing: a stopped run ends before it prints a timing line. The
    // adding line is already out by then, so it is no proof that a record was written.
    EXPECT_EQ(r.out, kBanner + kReading + "processing C:\\Inbound\\A.Tic\n" +
                         "area 2 - adding NEW.ZIP\n" +
                         "filesbbs.dat is full (2 GiB): run DASKO to compact it\n");
    EXPECT_EQ(r.err, "abnormal program termination\n");
    EXPECT_TRUE(head_unchanged());
    // Without this the next run would try the same import and stop at the full file again, and its
    // status could not be 0.
    std::filesystem::remove(b.inbound("A.TIC"));
    auto next = b.run();
    EXPECT_EQ(next.status, 0);
    EXPECT_NE(next.out.find("rolled back an interrupted run of GORVA\n"), std::string::npos)
        << next.out;
    EXPECT_TRUE(head_unchanged());
    EXPECT_FALSE(std::filesystem::exists(b.bbs("filesbbs.jnl")));
  }
}

// A journal beside files it was not written for (here one that a stopped
// run left on another board) is set aside as filesbbs.jnx, never applied,
// with a line in the run log, and the run goes on with the database as it
// is.
TEST(Gorva, JournalOfAnotherBoardIsSetAsideNeverApplied) {
  Board other;
  other.damaged_area_2(true);
  other.control("A.TIC", {"Area UTILS", "File SECOND.ZIP", "Desc New text"});
  other.received("SECOND.ZIP", 5);
  // An ASSERT, because the rest of the test needs the journal that only a stopped run leaves
  // behind.
  ASSERT_EQ(other.run({"/d"}).status, 3);  // stopped by the damage, its journal left
  const std::string journal = boardgen::read_file(other.bbs("filesbbs.jnl"));
  ASSERT_FALSE(journal.empty());

  Board b;
  b.control("A.TIC", {"Area UTILS", "File NEW.ZIP", "Desc New text"});
  b.received("NEW.ZIP", 5);
  ASSERT_TRUE(boardgen::write_file(b.bbs("filesbbs.jnl"), journal));
  // Taken before the run so that the result can be stated as the old entries plus one. A multiset
  // keeps count of entries that occur twice.
  std::multiset<std::string> entries = testsupport::live_entries(b.bbs("filesbbs.dat"));
  const std::string log = b.file("qavo.log");
  // Goes through run_tool because the log needs a variable of its own in the environment. The TIC
  // variable then has to be passed along by hand.
  auto r = b.run_tool("gorva", {}, "", {{"TIC", "C:\\BBS\\TIC.CFG"}, {"QAVO_LOG", log}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(boardgen::read_file(log).find(
                " journal-set-aside program=GORVA why=\"filesbbs.dat is shorter than when that run "
                "began\"\n"),
            std::string::npos)
      << boardgen::read_file(log);
  // The notice stands before the line about reading the configuration, so the journal is dealt
  // with before any control file is looked at.
  EXPECT_EQ(without_timing(r.out),
            kBanner +
                "the journal of an interrupted run of GORVA was not written for these files "
                "(filesbbs.dat is shorter than when that run began): set aside as "
                "`C:\\Bbs\\Filesbbs.Jnx'\n" +
                kReading + "processing C:\\Inbound\\A.Tic\n" + "area 2 - adding NEW.ZIP\n");
  // A plain truth check, so that a failure does not print the binary journal. The contents must be
  // kept whole under the new name.
  EXPECT_TRUE(boardgen::read_file(b.bbs("filesbbs.jnx")) == journal);
  EXPECT_FALSE(std::filesystem::exists(b.bbs("filesbbs.jnl")));
  entries.insert("2 NEW.ZIP");
  EXPECT_EQ(testsupport::live_entries(b.bbs("filesbbs.dat")), entries);
  std::string why;
  // Checks the database as a whole, beyond the list of entries, since a journal applied by mistake
  // could harm links that the list does not show.
  EXPECT_TRUE(testsupport::check_database(b.host("C:\\BBS"), &why)) << why;
}

// A damaged insertion record is never written through: the older entry is
// retired and the file goes behind the area's chain. With the chain damaged
// as well the run stops once the older entry is retired, before anything is
// written through a bad position; the retired flag waited for the journal's
// commit, so the data file is as it was.
TEST(Gorva, DamagedAreaIsNeverWrittenThroughABadPosition) {
  for (bool broken_chain : {false, true}) {
    SCOPED_TRACE(broken_chain);
    Board b;
    // The positions of the board's records: at[1] is the area's comment and at[2] the older
    // SECOND.ZIP entry.
    const std::vector<int32_t> at = b.damaged_area_2(broken_chain);
    b.control("A.TIC", {"Area UTILS", "File SECOND.ZIP", "Desc New text"});
    b.received("SECOND.ZIP", 5);
    const std::string dat = boardgen::read_file(b.bbs("filesbbs.dat"));
    auto r = b.run({"/d"});
    // The recorded insertion position is at[2] + 3, inside a record and not at its start. Both
    // cases print the same lines up to here and differ only in whether the end of the chain can be
    // found.
    const std::string head = kBanner + kReading + "processing C:\\Inbound\\A.Tic\n" +
                             "area 2 - changing `SECOND.ZIP' file info\n" + "area 2 - no insertion record at " +
                             tool_test::hex(at[2] + 3) + " - adding behind the chain\n";
    if (broken_chain) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, head + "get_last_link() failed\n");
      EXPECT_EQ(r.err, "abnormal program termination\n");
      EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")), dat);
      // The stopped run is undone by the next one, which finds nothing to import.
      EXPECT_TRUE(std::filesystem::exists(b.bbs("filesbbs.jnl")));
      std::filesystem::remove(b.inbound("A.TIC"));
      auto next = b.run();
      EXPECT_EQ(next.status, 0);
      EXPECT_NE(next.out.find("rolled back an interrupted run of GORVA\n"), std::string::npos) << next.out;
      EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")), dat);
      EXPECT_FALSE(std::filesystem::exists(b.bbs("filesbbs.jnl")));
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_timing(r.out), head);
    bool ok = false;
    std::vector<Record> all = boardgen::read_records(b.bbs("filesbbs.dat"), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(all.size(), 6u);
    // The new record must begin exactly where the data file ended before the run, so nothing was
    // placed over existing bytes.
    const int32_t added = all[5].position;
    EXPECT_EQ(added, static_cast<int32_t>(dat.size()));
    // Only the comment's link and the retired record's flag have changed.
    std::string expected = dat;
    // The link is stored low byte first, so the expected image is patched byte by byte. Comparing
    // the whole old part of the file then shows a stray write anywhere in it.
    for (int i = 0; i < 4; ++i) expected[at[1] + AF_LINK + i] = static_cast<char>(added >> (8 * i));
    expected[at[2] + AF_FLAGS] = static_cast<char>(AF_FILE | AF_DELETED);
    EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")).substr(0, dat.size()), expected);
    // A link of 0 marks the end of the chain, and the new record is now the last one of its area.
    EXPECT_EQ(all[5].afile.link, 0);
    EXPECT_EQ(b.keys(), (std::vector<KeyItem>{{"SECOND.ZIP", added}}));
  }
}

// Nothing is moved away, so a second run catalogues the same files again:
// beside the first entries, or in their place where they are retired.
TEST(Gorva, SecondRunOverTheSameInbound) {
  Board b;
  b.control("A.TIC", {"Area UTILS", "File U.ZIP", "Desc once"});
  b.received("U.ZIP", 5);
  std::string control = boardgen::read_file(b.inbound("a.tic"));
  ASSERT_EQ(b.run().status, 0);
  auto second = b.run();
  EXPECT_EQ(without_timing(second.out),
            kBanner + kReading + "processing C:\\Inbound\\A.Tic\narea 2 - adding U.ZIP\n");
  EXPECT_EQ(boardgen::read_file(b.inbound("a.tic")), control);
  EXPECT_TRUE(fs::exists(b.host("C:\\INBOUND") + "/U.ZIP"));
  std::vector<Record> added = b.added();
  // Without /d the second run adds a twin and retires nothing, so both records are live and alike.
  ASSERT_EQ(added.size(), 2u);
  for (const Record &rec : added) {
    EXPECT_EQ(std::string(rec.afile.name), "U.ZIP");
    EXPECT_EQ(rec.afile.flags, AF_FILE);
    EXPECT_EQ(rec.descr, "once");
  }
  auto third = b.run({"/d", "/q"});
  EXPECT_EQ(without_timing(third.out), kBanner + "area 2 - changing `U.ZIP' file info\n");
  // The third run retires one entry and adds one, so the two keys of the run before become 2 - 1 +
  // 1 = 2.
  EXPECT_EQ(b.keys().size(), 2u);
}

// ---- Names and contents that do not fit ------------------------------------

// Names from another system that would reach outside the inbound
// directory, or that a directory search would match with some other file.
TEST(Gorva, NameThatHoldsAPathOrWildcardIsSkipped) {
  Board b;
  // A file of the same name lies outside the inbound directory and another inside it, so a path or
  // a wildcard that was followed would find something to catalogue and the test would notice.
  ASSERT_TRUE(boardgen::make_files(b.host("C:\\"), {{"EVIL.ZIP", 1, kFileTime}}));
  b.control("A.TIC", {"Area UTILS", "File ..\\EVIL.ZIP"});
  b.control("B.TIC", {"Area UTILS", "File C:EVIL.ZIP"});
  b.control("C.TIC", {"Area UTILS", "File /EVIL.ZIP"});
  b.control("D.TIC", {"Area UTILS", "File .."});
  b.control("E.TIC", {"Area UTILS", "File ."});
  b.control("F.TIC", {"Area UTILS", "File *.*"});
  b.control("G.TIC", {"Area UTILS", "File EVIL.?IP"});
  b.received("EVIL.ZIP", 2);
  auto r = b.run({"/q"});
  // These errors appear in spite of /q, and each bad name is shown as the control file spells it.
  EXPECT_EQ(without_timing(r.out), kBanner +
                                       "ERROR - file name `..\\EVIL.ZIP' holds a path - skipping\n"
                                       "ERROR - file name `C:EVIL.ZIP' holds a path - skipping\n"
                                       "ERROR - file name `/EVIL.ZIP' holds a path - skipping\n"
                                       "ERROR - file name `..' holds a path - skipping\n"
                                       "ERROR - file name `.' holds a path - skipping\n"
                                       "ERROR - file name `*.*' holds a wildcard - skipping\n"
                                       "ERROR - file name `EVIL.?IP' holds a wildcard - skipping\n");
  EXPECT_TRUE(b.added().empty());
}

// Areadesc is the area's title, not another area line.
TEST(Gorva, AreadescIsNoAreaLine) {
  if (!fs::is_directory(QAVO_REALWORLD_DIR)) GTEST_SKIP() << "no real-world inputs at " QAVO_REALWORLD_DIR;
  Board b;
  b.tic_cfg(kTicCfg + "AREA C:\\FILES\\UTIL fsx_info\r\n");
  ASSERT_TRUE(fs::copy_file(QAVO_REALWORLD_DIR "/tic/derived/wwiv-fsxinfo.tic",
                            b.inbound("fsxinfo.tic")));
  // The size and CRC have to agree with the copied control file, or the file would be skipped
  // before its area could be checked.
  ASSERT_TRUE(boardgen::write_file(b.inbound("fsxinfo.zip"), bytes_with_crc(12, 0xAF083B2D)));
  auto r = b.run({"/q"});
  EXPECT_EQ(without_timing(r.out), kBanner);
  std::vector<Record> added = b.added();
  ASSERT_EQ(added.size(), 1u);
  // The last Area line wins, so a title read as an area would have replaced the real tag and the
  // file would not have arrived in area 2.
  EXPECT_EQ(added[0].afile.area, 2);
  EXPECT_EQ(std::string(added[0].afile.name), "FSXINFO.ZIP");
  EXPECT_EQ(added[0].descr, "Weekly infopack for fsxNet");
  EXPECT_EQ(added[0].upld, "21:1/1");
}

// A right size and CRC pass, with the hex digits in either case, while one byte or one digit off
// is refused.
TEST(Gorva, ReceivedFileMustMatchSizeAndCrc) {
  Board b;
  b.received_bytes("good.zip", bytes_with_crc(40, 0x1234ABCD));
  b.control("A.TIC", {"Area UTILS", "File GOOD.ZIP", "Size 40", "Crc 1234abcd"});
  b.control("B.TIC", {"Area UTILS", "File GOOD.ZIP", "Size 41"});
  b.control("C.TIC", {"Area UTILS", "File GOOD.ZIP", "CRC 1234ABCE"});
  // Values that cannot be read as numbers, and a bare Crc, set no condition, so this file is added
  // like the first.
  b.control("D.TIC", {"Area UTILS", "File GOOD.ZIP", "CRC XXXXXXXX", "Size 40x", "Crc"});
  // A missing file is reported as not found, not as a mismatch, even though a size is asked for.
  b.control("E.TIC", {"Area UTILS", "File GONE.ZIP", "Size 40"});
  auto r = b.run({"/q"});
  EXPECT_EQ(without_timing(r.out),
            kBanner +
                "ERROR - file `C:\\Inbound\\GOOD.ZIP' does not match its control file - skipping\n"
                "ERROR - file `C:\\Inbound\\GOOD.ZIP' does not match its control file - skipping\n"
                "ERROR - file `C:\\Inbound\\GONE.ZIP' not found - skipping\n");
  expect_records(b.added(), {{2, "GOOD.ZIP", 30, 0xF0, 40, "", ""},
                             {2, "GOOD.ZIP", 30, 0xF0, 40, "", ""}});
}

// Every control file collected from real traffic and other projects, with
// the files they name made to match: each ends as its content calls for.
TEST(Gorva, RealWorldControlFiles) {
  if (!fs::is_directory(QAVO_REALWORLD_DIR)) GTEST_SKIP() << "no real-world inputs at " QAVO_REALWORLD_DIR;
  Board b;
  b.tic_cfg(
      "in C:\\INBOUND\r\n"
      "AREA C:\\FILES\\NODES TICTEST\r\n"
      "AREA C:\\FILES\\UTIL GENERAL_FILES\r\n"
      "AREA C:\\FILES\\SEVEN NASA\r\n"
      "AREA C:\\FILES\\NODES fsx_info\r\n");
  const std::string dir = QAVO_REALWORLD_DIR "/tic/";
  // The new names fix the order of the run, which goes by name, and so the order of the expected
  // lines below.
  const std::vector<std::pair<std::string, std::string>> copies = {
      {"binkterm-newarea.tic", "binknew.tic"}, {"binkterm-sample.tic", "binksamp.tic"},
      {"derived/golden-nasa.tic", "nasa.tic"},  {"nef-tictest.tic", "nef.tic"},
      {"notepad-tictest.tic", "notepad.tic"},   {"derived/wwiv-fsxinfo.tic", "wwiv.tic"}};
  for (const auto &[from, to] : copies) ASSERT_TRUE(fs::copy_file(dir + from, b.inbound(to)));
  // Size and Crc as the genuine control files give them.
  ASSERT_TRUE(boardgen::write_file(b.inbound("recipe.txt"), bytes_with_crc(27, 0x48B93665)));
  ASSERT_TRUE(boardgen::write_file(b.inbound("sample.txt"), bytes_with_crc(22, 0xFAC32822)));
  ASSERT_TRUE(boardgen::write_file(b.inbound("AP200111.ZIP"), bytes_with_crc(2770507, 0x8A99C737)));
  // Two control files name this file, but one content can match only one of them. It is made for
  // nef.tic, so notepad.tic must end in the mismatch error.
  ASSERT_TRUE(boardgen::write_file(b.inbound("FNEWSGXX.ZIP"), bytes_with_crc(10042, 0x43AF4B98)));
  ASSERT_TRUE(boardgen::write_file(b.inbound("fsxinfo.zip"), bytes_with_crc(12, 0xAF083B2D)));
  auto r = b.run();
  EXPECT_EQ(without_timing(r.out),
            kBanner + kReading +
                "processing C:\\Inbound\\Binknew.Tic\nERROR - `COOKING_FILES' unknown area\n"
                "processing C:\\Inbound\\Binksamp.Tic\narea 2 - adding SAMPLE.TXT\n"
                "processing C:\\Inbound\\Nasa.Tic\narea 7 - adding AP200111.ZIP\n"
                "processing C:\\Inbound\\Nef.Tic\narea 1 - adding FNEWSGXX.ZIP\n"
                "processing C:\\Inbound\\Notepad.Tic\n"
                "ERROR - file `C:\\Inbound\\FNEWSGXX.ZIP' does not match its control file - "
                "skipping\n"
                "processing C:\\Inbound\\Wwiv.Tic\narea 1 - adding FSXINFO.ZIP\n");
  EXPECT_EQ(r.status, 1);
  std::vector<Record> added = b.added();
  ASSERT_EQ(added.size(), 4u);
  // Leaves out privilege, keys and dates, which expect_records would insist on; the files here are
  // written without setting the fixed file time.
  struct Expected {
    uint16_t area;
    const char *name, *descr, *upld;
    int32_t size;
  };
  const Expected expected[] = {
      {2, "SAMPLE.TXT", "Sample test file for TIC processing", "", 22},
      {7, "AP200111.ZIP", "NASA Astronomy Picture of the Day (plus published report)",
       "1:153/757", 2770507},
      {1, "FNEWSGXX.ZIP", "FidoNews test archive.", "3:640/384", 10042},
      {1, "FSXINFO.ZIP", "Weekly infopack for fsxNet", "21:1/1", 12}};
  for (size_t i = 0; i < added.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(added[i].afile.area, expected[i].area);
    EXPECT_EQ(std::string(added[i].afile.name), expected[i].name);
    EXPECT_EQ(added[i].descr, expected[i].descr);
    EXPECT_EQ(added[i].upld, expected[i].upld);
    EXPECT_EQ(added[i].afile.size, expected[i].size);
  }
}

}  // namespace
