// NIDREL as a whole program: a temporary board on drive C:, answers on
// standard input, a stand-in hatch.exe (a shell script that records its
// arguments and exits with the status it is told), and checks of the
// console text, the log file, the exit status and the database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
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

const std::string kBanner = "NIDREL v0.5   QAVO 1.70 HATCH pre-processor\n";
// Reading tic.cfg: its ORPHAN line names a directory that is no board area.
const std::string kReading =
    "Reading C:\\Bbs\\Tic.Cfg\n"
    "get area number for C:\\FILES\\NONE not found\n";
// The tests answer with node and util, which are shorter than the tags NODELIST and UTILS yet
// still select them, and NIDREL shows the tag as typed, in capitals. The lower-case "area" keyword
// and the trailing remark are there to be parsed as well.
const std::string kTicCfg =
    "; areas of the test board\r\n"
    "AREA C:\\FILES\\NODES NODELIST ; the nodelist echo\r\n"
    "area C:\\FILES\\UTIL UTILS\r\n"
    "AREA C:\\FILES\\NONE ORPHAN\r\n";
// Answers come from standard input and are not echoed into the captured output. In the expected
// texts a prompt is therefore followed directly by NIDREL's reaction, or by the next prompt.
const std::string kReleasePrompt = "\nRelease in how many days? [ENTER] = NOW :";
const std::string kAreaPrompt = "\nArea (ctl-C to abort): ";
const std::string kFilePrompt = "\nFilename (ctl-C to abort): ";
const std::string kDescrPrompt = "\nEnter description (up to one line, shorter is better):\n";
const std::string kNow = "File will be released NOW\n";
const std::string kUsage =
    "HATCH a file and update Qavo 1.70 file database\n"
    "   command line switches are:\n"
    "    /a  file echo area name\n"
    "    /c  TIC configuration file name\n"
    "    /d  file description (must be last arg)\n"
    "    /f  name of file to HATCH\n"
    "    /l  log file name\n"
    "    /ON no wait\n"
    "    /Rxx release in xx days\n"
    "    /v  verbose gives very detailed output (for debugging)\n"
    "    /q  quiet mode\n";
// Appends one argument per line and closes the call with a line "--", so several starts in one run
// pile up in the same file and hatch_calls() can split them again. An argument with blanks stays
// on one line, which shows that it arrived as a single argument.
const std::string kHatchScript =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$HATCH_RECORD\"\n"
    "echo -- >> \"$HATCH_RECORD\"\n"
    "exit \"${HATCH_STATUS:-0}\"\n";

// The board's files are created with this moment, and expect_new_record() compares the record with
// the packed date and clock below. All three must name the same time, here 5 March 2024, 14:02:08.
const int64_t kFileTime = boardgen::local_time(2024, 3, 5, 14, 2, 8);
const uint16_t kFileDate = boardgen::pack_date(2024, 3, 5);
const uint16_t kFileClock = boardgen::pack_time(14, 2, 8);

// Log lines with their time stamp replaced by "dd Mmm hh:mm:ss"; the stamp
// must have the form of the log line.
std::string unstamped(const std::string &text) {
  // Static, so the pattern is compiled once. The first group keeps the mark, ":" or "!". A stamp
  // of another form is not matched and stays in the text, so the comparison with log() then fails.
  static const std::regex stamp(
      "([:!]) [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] NIDREL ");
  return std::regex_replace(text, stamp, "$1 dd Mmm hh:mm:ss NIDREL ");
}

// The first character is the mark and the rest is the message: "!HATCH returned error status"
// becomes "! dd Mmm hh:mm:ss NIDREL HATCH returned error status" and a newline. The argument must
// not be empty, since substr(1) throws on an empty string.
std::string log(const std::string &mark_and_message) {
  return mark_and_message.substr(0, 1) + " dd Mmm hh:mm:ss NIDREL " + mark_and_message.substr(1) +
         "\n";
}

using tool_test::comment_records;

class Board : public tool_test::Board {
 public:
  Board() {
    tic_cfg(kTicCfg);
    // NEW.ZIP exists here and again in C:\UP, with different sizes. The size in a new record (1234
    // here, 555 from C:\UP) thus tells which of the two was catalogued.
    EXPECT_TRUE(boardgen::make_files(host("C:\\FILES\\NODES"), {{"NEW.ZIP", 1234, kFileTime}}));
    EXPECT_TRUE(boardgen::make_files(host("C:\\FILES\\UTIL"), {{"SECOND.ZIP", 77, kFileTime}}));
    EXPECT_TRUE(boardgen::make_files(host("C:\\UP"), {{"new.zip", 555, kFileTime}}));
    boardgen::make_dir(file("bin"));
    EXPECT_TRUE(boardgen::write_file(file("bin/hatch.exe"), kHatchScript));
    // Without the execute permission the script could not be started, and the tests that expect a
    // successful hatch would fail.
    fs::permissions(file("bin/hatch.exe"), fs::perms::owner_all);
  }

  // With the default empty answers, the first prompt NIDREL reaches meets the end of input. That
  // is how the tests stop a run after the cycle given on the command line.
  testsupport::ToolResult run(const std::vector<std::string> &args, const std::string &answers = "",
                              const std::string &hatch_status = "0", bool hatch_on_path = true) const {
    // A std::string must not be built from a null pointer, so an unset PATH is replaced by the
    // usual system directories, which the script's /bin/sh environment can work with.
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    if (hatch_on_path) path = file("bin") + ":" + path;
    return run_tool("nidrel", args, answers,
                    {{"TIC", "C:\\BBS\\TIC.CFG"},
                     {"PATH", path},
                     {"HATCH_RECORD", file("hatch.args")},
                     {"HATCH_STATUS", hatch_status}});
  }

  // The argument lists hatch.exe was started with, one per start.
  std::vector<std::vector<std::string>> hatch_calls() const {
    // Starts with one open, empty list. A "--" closes the open list by adding a new one, so after
    // the last call there is one empty list too many. For "/R0", "/aNODE", "--" the lists are
    // {/R0, /aNODE} and {}.
    std::vector<std::vector<std::string>> calls(1);
    std::string text = boardgen::read_file(file("hatch.args"));
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string arg = text.substr(at, end - at);
      // Relies on a newline behind the last line too, which the script writes with its closing
      // "--".
      at = end + 1;
      if (arg == "--")
        calls.emplace_back();
      else
        calls.back().push_back(arg);
    }
    // Drops the list left open behind the last "--". When nothing was recorded, this removes the
    // initial list and the result is empty, which is what tests of a hatch that never started
    // compare with.
    calls.pop_back();
    return calls;
  }
};

// The fields NIDREL fills in a new record.
struct NewRecord {
  uint16_t area;
  std::string name;
  uint8_t privilege;
  uint32_t keys;
  int32_t size;
  std::string descr, altpath;
};

// Checks what a new entry holds, but not its link or position. Those depend on the area's chain,
// so the tests check them separately.
void expect_new_record(const Record &r, const NewRecord &e) {
  SCOPED_TRACE("record " + e.name);
  EXPECT_EQ(r.afile.area, e.area);
  EXPECT_EQ(std::string(r.afile.name), e.name);
  EXPECT_EQ(r.afile.flags, AF_FILE);
  EXPECT_EQ(r.afile.privilege, e.privilege);
  EXPECT_EQ(r.afile.keys, e.keys);
  EXPECT_EQ(r.afile.size, e.size);
  EXPECT_EQ(r.afile.date, kFileDate);
  EXPECT_EQ(r.afile.time, kFileClock);
  EXPECT_EQ(r.afile.download_count, 0);
  EXPECT_EQ(r.descr, e.descr);
  EXPECT_EQ(r.altpath, e.altpath);
  EXPECT_EQ(r.upld, "");
  // The upload stamp is the run's date: today (checked loosely around midnight).
  std::time_t now = std::time(nullptr);
  const std::tm *t = std::localtime(&now);
  // The tm structure counts years from 1900 and months from 0, hence the two corrections.
  uint16_t today = boardgen::pack_date(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday);
  EXPECT_LE(today - r.afile.upload_date, 1) << r.afile.upload_date;
}

// ---- Whole cycles -----------------------------------------------------------

TEST(Nidrel, FullCycleFromTheCommandLine) {
  Board b;
  b.database();
  // The log exists beforehand with one line, so the check of the file below proves that NIDREL
  // appends and does not start it afresh.
  ASSERT_TRUE(boardgen::write_file(b.bbs("hatch.log"), "earlier line\r\n"));
  auto r = b.run({"/anode", "/fnew.zip", "/R0", "/lC:\\BBS\\HATCH.LOG", "/dA new file"});
  // The second release line and the area prompt belong to a second cycle: the /R0 of the command
  // line holds for it too and is not asked for, while the area is asked with NODE as the default.
  // The input ends there.
  EXPECT_EQ(unstamped(r.out), kBanner + "descr = 'A new file'\n" + kReading + kNow +
                                  "area 1 - adding NEW.ZIP\n"
                                  "invoking hatch.exe /R0 /aNODE /fnew.zip /dA new file\n" +
                                  log(":area NODE file new.zip -> A new file") + kNow +
                                  "\nArea (return to accept NODE): ");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // The same log line ends in a bare newline on the console but in "\r\n" in the file.
  EXPECT_EQ(unstamped(boardgen::read_file(b.bbs("hatch.log"))),
            "earlier line\r\n: dd Mmm hh:mm:ss NIDREL area NODE file new.zip -> A new file\r\n");
  using Args = std::vector<std::string>;
  // The description has blanks but reaches hatch.exe as one argument, and the area tag arrives in
  // capitals although it was given as "node".
  EXPECT_EQ(b.hatch_calls(), (std::vector<Args>{
                                 {"/R0", "/aNODE", "/fnew.zip", "/dA new file"}}));

  // The log line's stamp is the local time of the run.
  std::time_t now = std::time(nullptr);
  // The text is a blank, two digits, a blank, a three-letter month and a blank, so 8 characters
  // and the terminating null fit.
  char today[16];
  std::strftime(today, sizeof today, " %d %b ", std::localtime(&now));
  EXPECT_NE(r.out.find(std::string(":") + today), std::string::npos) << r.out;

  std::vector<Record> recs = b.records();
  // The plain test database holds 4 records, so the new one is number 5, at index 4. Runs that
  // catalogue nothing are checked against 4.
  ASSERT_EQ(recs.size(), 5u);
  // The privilege and keys differ by area: entries in area 1 are expected with 20 and 0x12345678,
  // those in area 2 with 30 and 0xF0. A record filed with another area's values would be noticed.
  expect_new_record(recs[4], {1, "NEW.ZIP", 20, 0x12345678, 1234, "A new file", ""});
  EXPECT_EQ(recs[0].afile.link, recs[4].position);  // hung behind area 1's first record
  // A link of 0 marks the end of the area's chain.
  EXPECT_EQ(recs[4].afile.link, 0);
  EXPECT_EQ(b.keys(), (std::vector<KeyItem>{{"NEW.ZIP", recs[4].position}}));
}

TEST(Nidrel, CyclesAtThePrompts) {
  Board b;
  b.database();
  // Second cycle: empty answers keep the release at 0 and the area UTILS.
  auto r = b.run({}, "3\nutil\nC:\\UP\\new.zip\n  Fresh upload  \n\n\nsecond.zip\n   \n");
  // The answers in order are release 3, area, file and description, then an empty release and
  // area, a file, and a description of blanks only. The blanks around "Fresh upload" are stripped,
  // and the all-blank answer becomes an empty description, passed on as a bare "/d". The input
  // ends at the third release prompt.
  EXPECT_EQ(unstamped(r.out),
            kBanner + kReading + kReleasePrompt + "File will be released in 3 day(s)\n" +
                kAreaPrompt + kFilePrompt + kDescrPrompt + "area 2 - adding NEW.ZIP\n" +
                "invoking hatch.exe /R3 /aUTIL /fC:\\UP\\new.zip /dFresh upload\n" +
                log(":area UTIL file C:\\UP\\new.zip -> Fresh upload") + kReleasePrompt + kNow +
                "\nArea (return to accept UTIL): " + kFilePrompt + kDescrPrompt +
                "area 2 - adding SECOND.ZIP\n" +
                "invoking hatch.exe /R0 /aUTIL /fsecond.zip /d\n" +
                log(":area UTIL file second.zip -> ") + kReleasePrompt);
  EXPECT_EQ(r.status, 1);
  using Args = std::vector<std::string>;
  EXPECT_EQ(b.hatch_calls(),
            (std::vector<Args>{{"/R3", "/aUTIL", "/fC:\\UP\\new.zip", "/dFresh upload"},
                               {"/R0", "/aUTIL", "/fsecond.zip", "/d"}}));
  std::vector<Record> recs = b.records();
  ASSERT_EQ(recs.size(), 6u);
  // The directory typed with the first file is kept as its altpath. The second was given by name
  // alone and found in the area's own directory, so its altpath is empty.
  expect_new_record(recs[4], {2, "NEW.ZIP", 30, 0xF0, 555, "Fresh upload", "C:\\UP"});
  expect_new_record(recs[5], {2, "SECOND.ZIP", 30, 0xF0, 77, "", ""});
  // Both hang behind area 2's first record, the later one last.
  EXPECT_EQ(recs[1].afile.link, recs[4].position);
  // The second file is linked from the first new record, not from the area's first one, so the
  // chain runs from index 1 to 4 to 5.
  EXPECT_EQ(recs[4].afile.link, recs[5].position);
  EXPECT_EQ(b.keys(), (std::vector<KeyItem>{{"NEW.ZIP", recs[4].position},
                                            {"SECOND.ZIP", recs[5].position}}));
}

// A directory typed with the name becomes the record's altpath: cut at the
// last "\" or "/", else behind a drive's ":" (the drive's own directory).
TEST(Nidrel, TypedDirectoryBecomesTheAltpath) {
  // An empty altpath marks the case whose file does not exist. Only that case uses searched, the
  // path as the error message prints it.
  struct Case {
    std::string typed, searched, altpath;
  };
  for (const Case &c : std::vector<Case>{{"C:new.zip", "C:\\NEW.ZIP", "C:"},
                                         {"C:/UP/new.zip", "C:/Up\\NEW.ZIP", "C:/UP"},
                                         {"c:\\up\\gone.zip", "C:\\Up\\GONE.ZIP", ""}}) {
    SCOPED_TRACE(c.typed);
    Board b;
    b.database();
    // Puts a third NEW.ZIP, of 99 bytes, into the drive's root, for the case that names a drive
    // without a directory.
    ASSERT_TRUE(boardgen::make_files(b.host("C:\\"), {{"NEW.ZIP", 99, kFileTime}}));
    auto r = b.run({"/R0", "/anode", "/f" + c.typed, "/dX"});
    EXPECT_EQ(r.status, 1);
    std::vector<Record> recs = b.records();
    if (c.altpath.empty()) {
      // The message must be followed at once by the filename prompt: a file given on the command
      // line that is missing is asked for again, and the run does not fail on it. The input then
      // ends, and nothing has been added.
      EXPECT_NE(r.out.find("ERROR file `" + c.searched + "' not found\n" + kFilePrompt),
                std::string::npos)
          << r.out;
      EXPECT_EQ(recs.size(), 4u);
      continue;
    }
    EXPECT_NE(r.out.find("area 1 - adding NEW.ZIP\n"), std::string::npos) << r.out;
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[4].altpath, c.altpath);
    // "C:new.zip" must find the 99-byte file of the root, and "C:/UP/new.zip" the 555-byte file of
    // C:\UP.
    EXPECT_EQ(recs[4].afile.size, c.typed == "C:new.zip" ? 99 : 555);
  }
}

TEST(Nidrel, ReplacesAnOlderEntryOfTheArea) {
  Board b;
  std::vector<Record> before = comment_records();
  // Inserted at index 1, the older entry shifts the records behind it by one. The entry of area 7
  // has the same name, to show that the replacement looks at the area as well as the name.
  before.insert(before.begin() + 1, boardgen::make_record(1, "NEW.ZIP", AF_FILE, "Old text"));
  before.push_back(boardgen::make_record(7, "NEW.ZIP", AF_FILE, "Other area"));
  b.database(before);
  auto r = b.run({"/aNODELIST", "/fNEW.ZIP", "/R1", "/dNew text"});
  // The console says "changing" where a name new to the area gets "adding". The old record is not
  // rewritten with the new text: it is flagged and a fresh one is appended.
  EXPECT_EQ(unstamped(r.out), kBanner + "descr = 'New text'\n" + kReading +
                                  "File will be released in 1 day(s)\n"
                                  "area 1 - changing `NEW.ZIP' file info\n"
                                  "invoking hatch.exe /R1 /aNODELIST /fNEW.ZIP /dNew text\n" +
                                  log(":area NODELIST file NEW.ZIP -> New text") +
                                  "File will be released in 1 day(s)\n"
                                  "\nArea (return to accept NODELIST): ");
  EXPECT_EQ(r.status, 1);
  std::vector<Record> recs = b.records();
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[1].afile.flags, AF_FILE | AF_DELETED);
  EXPECT_EQ(recs[1].descr, "Old text");
  EXPECT_EQ(recs[4].afile.flags, AF_FILE);  // the other area's entry stays
  expect_new_record(recs[6], {1, "NEW.ZIP", 20, 0x12345678, 1234, "New text", ""});
  // The retired entry's key is gone. The two remaining keys share a name and differ only in
  // position, one for area 7 and one for the new record.
  EXPECT_EQ(b.keys(), (std::vector<KeyItem>{{"NEW.ZIP", recs[4].position},
                                            {"NEW.ZIP", recs[6].position}}));
}

// ---- Answers asked again ----------------------------------------------------

// A damaged insertion record is never written through: the older entry is
// retired and the new record goes behind the area's chain. With the chain
// damaged as well the run stops once the older entry is retired, before
// anything is written through a bad position or hatch is run; the retired
// flag waited for the journal's commit, so the data file is as it was.
TEST(Nidrel, DamagedAreaIsNeverWrittenThroughABadPosition) {
  for (bool broken_chain : {false, true}) {
    SCOPED_TRACE(broken_chain);
    Board b;
    // The positions are needed for the expected message, which names the place 3 bytes past at[2]
    // as the one without an insertion record.
    const std::vector<int32_t> at = b.damaged_area_2(broken_chain);
    // Taken before the run, so the broken-chain case can show that the data file is unchanged byte
    // for byte, after the first run and again after the second.
    const std::string dat = boardgen::read_file(b.bbs("filesbbs.dat"));
    auto r = b.run({"/aUTILS", "/fSECOND.ZIP", "/R0", "/dNew text"});
    // Both cases print this much. They part only when the chain has to be followed to find the
    // place for the new record.
    const std::string head = kBanner + "descr = 'New text'\n" + kReading + kNow +
                             "area 2 - changing `SECOND.ZIP' file info\n" + "area 2 - no insertion record at " +
                             tool_test::hex(at[2] + 3) + " - adding behind the chain\n";
    if (broken_chain) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, head + "get_last_link() failed\n");
      EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")), dat);
      EXPECT_TRUE(b.hatch_calls().empty());
      // The stopped cycle is undone by the next run, which meets the same
      // damage and stops again at the same point.
      EXPECT_TRUE(std::filesystem::exists(b.bbs("filesbbs.jnl")));
      auto again = b.run({"/aUTILS", "/fSECOND.ZIP", "/R0", "/dNew text"});
      EXPECT_EQ(again.status, 3);
      EXPECT_NE(again.out.find("rolled back an interrupted run of NIDREL\n"), std::string::npos) << again.out;
      EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")), dat);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // Compares only up to "invoking ", which is 9 characters long. The command line behind it is
    // not of interest here.
    EXPECT_EQ(unstamped(r.out).substr(0, head.size() + 9), head + "invoking ");
    bool ok = false;
    std::vector<Record> all = boardgen::read_records(b.bbs("filesbbs.dat"), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(all.size(), 6u);
    expect_new_record(all[5], {2, "SECOND.ZIP", 30, 0xF0, 77, "New text", ""});
    // The chain now leads past the retired entry: the record at index 1 links to the new one, and
    // the retired one's own link is 0.
    EXPECT_EQ(all[1].afile.link, all[5].position);
    EXPECT_EQ(all[2].afile.flags, AF_FILE | AF_DELETED);
    EXPECT_EQ(all[2].afile.link, 0);
    EXPECT_EQ(b.keys(), (std::vector<KeyItem>{{"SECOND.ZIP", all[5].position}}));
  }
}

TEST(Nidrel, UnknownTagIsAskedAgain) {
  Board b;
  b.database();
  auto r = b.run({"/R0", "/abogus", "/dX"}, "orphan\nnode\nnew.zip\n");
  // ORPHAN is in tic.cfg but is refused just like the unknown BOGUS, because its directory belongs
  // to no board area. After a refusal the prompt offers no tag to accept. The description from the
  // command line survives all the retries.
  EXPECT_EQ(unstamped(r.out),
            kBanner + "descr = 'X'\n" + kReading + kNow + "ERROR area `BOGUS' not found\n" +
                kAreaPrompt + "ERROR area `ORPHAN' not found\n" + kAreaPrompt + kFilePrompt +
                "area 1 - adding NEW.ZIP\n" + "invoking hatch.exe /R0 /aNODE /fnew.zip /dX\n" +
                log(":area NODE file new.zip -> X") + kNow +
                "\nArea (return to accept NODE): ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(b.records().size(), 5u);
}

TEST(Nidrel, MissingFileIsAskedAgain) {
  Board b;
  b.database();
  auto r = b.run({"/R0", "/anode", "/fnothere.zip"}, "verylongname.zip\nnew file.zip\n");
  // Three refusals of different kinds: NOTHERE.ZIP is looked for in the area's directory and
  // missed, VERYLONGNAME.ZIP is turned down for its length without a search, and "new file.zip" is
  // cut at the blank, so that NEW is looked for. The input then ends at the prompt.
  EXPECT_EQ(unstamped(r.out),
            kBanner + kReading + kNow + "ERROR file `C:\\Files\\Nodes\\NOTHERE.ZIP' not found\n" +
                kFilePrompt + "filename `VERYLONGNAME.ZIP' is too long\n" + kFilePrompt +
                "ERROR file `C:\\Files\\Nodes\\NEW' not found\n" + kFilePrompt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(b.records().size(), 4u);
  EXPECT_TRUE(b.hatch_calls().empty());
}

TEST(Nidrel, DescriptionAtThePromptIsAskedAgainWhenTooLong) {
  Board b;
  b.database();
  // One character over the limit and exactly at it. The shorter one must be stored and passed on
  // in full.
  const std::string d81(81, 'x'), d80(80, 'y');
  auto r = b.run({"/R0", "/anode", "/fnew.zip"}, d81 + "\n" + d80 + "\n");
  EXPECT_EQ(unstamped(r.out), kBanner + kReading + kNow + kDescrPrompt +
                                  "description is too long - please re-enter\n" + kDescrPrompt +
                                  "area 1 - adding NEW.ZIP\n" +
                                  "invoking hatch.exe /R0 /aNODE /fnew.zip /d" + d80 + "\n" +
                                  log(":area NODE file new.zip -> " + d80) + kNow +
                                  "\nArea (return to accept NODE): ");
  std::vector<Record> recs = b.records();
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[4].descr, d80);
}

// The rest of an answer longer than the console buffer is thrown away: the
// 150 x's behind "2" do not become the area answer.
TEST(Nidrel, RestOfAnOverlongLineIsDiscarded) {
  Board b;
  b.database();
  auto r = b.run({"/fnew.zip", "/dX"}, "2" + std::string(150, 'x') + "\nnode\n");
  // The release answer counts as 2 although x's follow the digit: the prompt takes the leading
  // number, whereas the /R switch refuses a value with trailing text.
  EXPECT_EQ(unstamped(r.out), kBanner + "descr = 'X'\n" + kReading + kReleasePrompt +
                                  "File will be released in 2 day(s)\n" + kAreaPrompt +
                                  "area 1 - adding NEW.ZIP\n" +
                                  "invoking hatch.exe /R2 /aNODE /fnew.zip /dX\n" +
                                  log(":area NODE file new.zip -> X") + kReleasePrompt);
  EXPECT_EQ(r.status, 1);
}

// ---- Command-line values ----------------------------------------------------

// /d takes the rest of the command line; 80 characters pass, 81 end the run
// with status 2 before anything is read (this board has no database).
TEST(Nidrel, CommandLineDescriptionLimit) {
  // The arguments are joined with a blank, which counts towards the limit: 40 + 1 + 40 is 81 and
  // is refused, 39 + 1 + 40 is 80 and passes.
  const std::string a39(39, 'a'), a40(40, 'a'), b40(40, 'b');
  {
    Board b;
    auto r = b.run({"/anode", "/fnew.zip", "/d" + a40, b40});
    EXPECT_EQ(r.out, kBanner + "ERROR - description length exceeds 80");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
  }
  {
    Board b;
    b.database();
    auto r = b.run({"/R0", "/anode", "/fnew.zip", "/d" + a39, b40});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("descr = '" + a39 + " " + b40 + "'\n"), std::string::npos) << r.out;
    std::vector<Record> recs = b.records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[4].descr, a39 + " " + b40);
  }
  {
    Board b;
    b.database();
    auto r = b.run({"/R0", "/anode", "/fnew.zip", "/d", "first", "second"});
    // The blank that joins "/d" to "first" stays at the front of the description, in the console
    // line and in the argument for hatch.exe. An answer at the prompt has its outer blanks removed
    // instead.
    EXPECT_NE(r.out.find("descr = ' first second'\n"), std::string::npos) << r.out;
    using Args = std::vector<std::string>;
    EXPECT_EQ(b.hatch_calls(),
              (std::vector<Args>{{"/R0", "/aNODE", "/fnew.zip", "/d first second"}}));
  }
}

// /R takes a whole number of days from 0 to 255, and it is never asked for;
// anything else is bad usage, and nothing is hatched or catalogued.
TEST(Nidrel, ReleaseSwitch) {
  // release is the switch as typed, announced the console line expected for it, and passed the
  // switch hatch.exe is given.
  struct Case {
    std::string release, announced, passed;
  };
  // The lowest and highest values, and one in lower case with leading zeros: "/r007" is read as
  // the number 7 and handed on as "/R7".
  for (const Case &c : std::vector<Case>{{"/R0", kNow, "/R0"},
                                         {"/r007", "File will be released in 7 day(s)\n", "/R7"},
                                         {"/R255", "File will be released in 255 day(s)\n", "/R255"}}) {
    SCOPED_TRACE(c.release);
    Board b;
    b.database();
    auto r = b.run({c.release, "/anode", "/fnew.zip", "/dX"});
    EXPECT_EQ(unstamped(r.out), kBanner + "descr = 'X'\n" + kReading + c.announced +
                                    "area 1 - adding NEW.ZIP\n" + "invoking hatch.exe " +
                                    c.passed + " /aNODE /fnew.zip /dX\n" +
                                    log(":area NODE file new.zip -> X") + c.announced +
                                    "\nArea (return to accept NODE): ");
    EXPECT_EQ(r.status, 1);
  }
  // In turn: no digits, letters, a leading blank with trailing text, a negative number, and the
  // first value past the range.
  for (const std::string release : {"/R", "/rabc", "/R 12days", "/R-1", "/R256"}) {
    SCOPED_TRACE(release);
    Board b;
    b.database();
    const std::string before = boardgen::read_file(b.bbs("filesbbs.dat"));
    auto r = b.run({release, "/anode", "/fnew.zip", "/dX"});
    EXPECT_EQ(r.out, kBanner + kUsage);
    // substr(2) drops the "/R" or "/r", since the message quotes only the value: "/R 12days" is
    // reported as " 12days", with its blank.
    EXPECT_EQ(r.err, "release `" + release.substr(2) + "' is not a whole number of days from 0 to 255\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")), before);
    EXPECT_TRUE(b.hatch_calls().empty());
  }
}

TEST(Nidrel, NoWaitAndConfigurationArePassedOn) {
  Board b;
  b.database();
  auto r = b.run({"/c" "C:\\BBS\\TIC.CFG", "/ONOW", "/R0", "/anode", "/fnew.zip", "/d"});
  EXPECT_EQ(r.status, 1);
  using Args = std::vector<std::string>;
  // NIDREL hands the switches on in its own order, not in the order given, and shortens "/ONOW" to
  // "/ON". The /c appears because it was on the command line: in the other tests the TIC variable
  // names the same file and no /c is passed.
  EXPECT_EQ(b.hatch_calls(),
            (std::vector<Args>{{"/R0", "/ON", "/cC:\\BBS\\TIC.CFG", "/aNODE", "/fnew.zip", "/d"}}));
  std::vector<Record> recs = b.records();
  ASSERT_EQ(recs.size(), 5u);
  // A bare "/d" as the last argument counts as an empty description.
  EXPECT_EQ(recs[4].descr, "");
}

// ---- Ends of a run -----------------------------------------------------------

TEST(Nidrel, EmptyAreaAnswerEndsTheRun) {
  Board b;
  b.database();
  std::string before = boardgen::read_file(b.bbs("filesbbs.dat"));
  auto r = b.run({}, "\n\n");
  // The first empty answer means release now. The second comes at the first area prompt, where
  // there is no earlier area to accept, so it ends the run; in a later cycle the same answer would
  // repeat the last area.
  EXPECT_EQ(r.out, kBanner + kReading + kReleasePrompt + kNow + kAreaPrompt);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")), before);
  EXPECT_TRUE(b.hatch_calls().empty());
}

// A hatch.exe that fails, is missing, or whose command tail is over 125
// characters: the error is logged, the run ends with status 4 (its last
// cycle failed), and the file stays catalogued.
TEST(Nidrel, FailedHatchEndsTheRun) {
  struct Case {
    const char *what;
    std::string status;
    bool on_path;
    std::vector<std::string> args;
    size_t calls;
  };
  const std::string d80(80, 'd');
  // In the third case the arguments joined by blanks make 125 characters, and the blank in front
  // of them makes the tail 126. The tag is "nodel" for that reason: with "node" the tail would be
  // 125 and still allowed.
  const std::vector<Case> cases = {
      {"exit status 4", "4", true, {"/R0", "/anode", "/fnew.zip", "/dX"}, 1},
      {"not on PATH", "0", false, {"/R0", "/anode", "/fnew.zip", "/dX"}, 0},
      {"tail of 126", "0", true,
       {"/ON", "/cC:\\BBS\\TIC.CFG", "/R0", "/anodel", "/fnew.zip", "/d" + d80}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.database();
    auto r = b.run(c.args, "", c.status, c.on_path);
    std::string invoking = "invoking hatch.exe /R0";
    if (c.args[0] == "/ON") invoking += " /ON /cC:\\BBS\\TIC.CFG";
    invoking += " /aNODE" + std::string(c.args[0] == "/ON" ? "L" : "") + " /fnew.zip " +
                c.args.back() + "\n";
    // The "invoking" line appears even when hatch.exe is not started. The error line ends the
    // output: no second cycle is begun, although a successful hatch would be followed by one.
    EXPECT_EQ(unstamped(r.out), kBanner + "descr = '" + c.args.back().substr(2) + "'\n" +
                                    kReading + kNow + "area 1 - adding NEW.ZIP\n" + invoking +
                                    log("!HATCH returned error status"));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(b.hatch_calls().size(), c.calls);
    std::vector<Record> recs = b.records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(std::string(recs[4].afile.name), "NEW.ZIP");
  }
}

// hatch.exe is looked for in the current directory before PATH.
TEST(Nidrel, HatchInTheCurrentDirectory) {
  Board b;
  b.database();
  // The name is in capitals, while NIDREL announces hatch.exe in lower case, so the lookup on
  // drive C: must not depend on case.
  ASSERT_TRUE(boardgen::write_file(b.host("C:\\") + "/HATCH.EXE", kHatchScript));
  fs::permissions(b.host("C:\\") + "/HATCH.EXE", fs::perms::owner_all);
  // The board's bin is kept off PATH, so the recorded call can only come from the copy in the
  // drive's root.
  auto r = b.run({"/R0", "/anode", "/fnew.zip", "/dX"}, "", "0", /*hatch_on_path=*/false);
  EXPECT_NE(unstamped(r.out).find(log(":area NODE file new.zip -> X")), std::string::npos) << r.out;
  EXPECT_EQ(b.hatch_calls().size(), 1u);
}

TEST(Nidrel, EmptyAreaTableIsFatal) {
  Board b;
  b.database();
  // Replaces the configuration written by the constructor. A comment, an empty line and a keyword
  // other than AREA each add nothing to the area table.
  b.tic_cfg("; nothing configured\r\n\r\nlocal DupByCrc\r\n");
  auto r = b.run({"/lC:\\BBS\\HATCH.LOG"});
  EXPECT_EQ(unstamped(r.out),
            kBanner + "Reading C:\\Bbs\\Tic.Cfg\n" + log("!ERROR no areas found in CFG file"));
  EXPECT_EQ(r.err, "abnormal program termination\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(unstamped(boardgen::read_file(b.bbs("hatch.log"))),
            "! dd Mmm hh:mm:ss NIDREL ERROR no areas found in CFG file\r\n");
}

TEST(Nidrel, LogFileThatCannotBeOpenedIsFatal) {
  Board b;
  b.database();
  auto r = b.run({"/lC:\\NODIR\\HATCH.LOG"});
  // No "Reading" line comes before the message, so the log is opened before tic.cfg is read. That
  // order lets the empty area table in the test above be reported in the log as well.
  EXPECT_EQ(r.out, kBanner + "Unable to open log file `C:\\NODIR\\HATCH.LOG'\n");
  EXPECT_EQ(r.err, "No such file or directory\nabnormal program termination\n");
  EXPECT_EQ(r.status, 3);
}

// Asked for, the usage text ends the run with 0; after a bad argument, with
// 2 and a line on standard error that names it.
TEST(Nidrel, UsageText) {
  // Each argument under test stands between two valid switches. Every run gets a new board without
  // a database, so the usage text has to come before any data file is needed.
  tool_test::expect_usage({{"?", 0, ""},
                           {"-?", 0, ""},
                           {"/h", 0, ""},
                           {"--help", 0, ""},
                           {"new.zip", 2, "unknown argument `new.zip'\n"},
                           {"/z", 2, "unknown switch `/z'\n"},
                           {"/", 2, "unknown switch `/'\n"}},
                          kBanner + kUsage, [](const char *arg) { return Board().run({"/R0", arg, "/anode"}); });
}

}  // namespace
