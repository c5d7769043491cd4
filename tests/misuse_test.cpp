// The mistakes sysops really make, on a live board: each tool is driven
// through them, and each misuse ends with the status and the message the
// sysop's guide gives, leaving the database as it was where it must.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos.h"
#include "filedb.h"
#include "safe_update.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;

namespace {

// Runs the six tools as separate programs on a live board and checks the exit status, the two
// output streams and, where a run must change nothing, the bytes of the system directory before
// and after. The fixture tests build their board in SetUp, start tools through run and compare
// snapshots from system_files. The table test at the end needs no fixture: for each row it makes a
// new board, damages it with the row's setup, takes a snapshot, may hold the database lock itself,
// runs the tool and then compares. In both styles the damage has to come before the snapshot, so
// that it counts as the starting state.
class Misuse : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so no test works on a
  // half-written board.
  void SetUp() override { ASSERT_TRUE(testsupport::write_live_board(board.path)); }
  std::string bbs(const std::string &name) const { return board.file("bbs/" + name); }
  ToolResult run(const std::string &tool, const std::vector<std::string> &args, const std::string &input = "",
                 const std::vector<std::pair<std::string, std::string>> &extra = {}) const {
    // Pairs in extra go to the tool's environment on top of what the live board needs; a test
    // passes them to point a tool somewhere else.
    return testsupport::run_live_tool(tool, board.path, args, input, extra);
  }
  // The bytes of every file of the system directory but the lock file.
  std::map<std::string, std::string> system_files() const {
    // Keyed by file name, so comparing two of these maps with == notices a changed byte, a new
    // file and a removed file alike. Each entry is read as a plain file; a test that puts a
    // subdirectory there needs the is_regular_file filter the table test uses.
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(board.file("bbs")))
      if (entry.path().filename() != "filesbbs.lck")
        files[entry.path().filename().string()] = boardgen::read_file(entry.path().string());
    return files;
  }

  // googletest constructs a new fixture object for each test, so no test sees the damage another
  // one did to its board.
  boardgen::TempBoard board;
};

// MIRVANE with an argument never starts its dialogue: Enter through what
// would have been its questions changes nothing, the backups included.
TEST_F(Misuse, MirvaneWithAnArgumentShowsItsUsageAndChangesNothing) {
  // Planted before the snapshot, with text no tool would write, so a run that rotated the backups
  // would show up as a difference.
  ASSERT_TRUE(boardgen::write_file(bbs("filesbbs.old"), "the previous generation"));
  const auto before = system_files();
  // Compared in full, not searched for, so a change to the wording or spacing of MIRVANE's usage
  // has to be made here too.
  const std::string usage =
      "MIRVANE v1.7   QAVO 1.70 File Area Converter\n"
      "Qavo 1.70 convert the FILES.BBS listings to the file database\n"
      "   takes no command line switches: run it without any and answer\n"
      "   its questions; it builds filesbbs.dat, .adx and .ndx anew\n";
  // Asking for help ends with 0 and a silent standard error, an unknown argument with 2 and a
  // complaint. Only the first argument is named: for "y" "n" the message speaks of `y' alone. The
  // usage goes to standard output either way.
  const struct {
    std::vector<std::string> args;
    int status;
    const char *err;
  } cases[] = {{{"--help"}, 0, ""}, {{"?"}, 0, ""}, {{"-h"}, 0, ""},
               {{"--yes"}, 2, "unknown argument `--yes'\n"}, {{"y", "n"}, 2, "unknown argument `y'\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolResult r = run("mirvane", c.args, "\n\n\n\n\n\n\n\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, c.err);
    // The board and the snapshot are shared by all the cases, so a change made by one makes the
    // later ones fail too; look at the first failure. EXPECT_TRUE on == keeps whole database files
    // out of the failure text.
    EXPECT_TRUE(system_files() == before);
  }
}

// A board that cannot be read is said before MIRVANE asks anything.
TEST_F(Misuse, MirvaneChecksTheBoardBeforeItsFirstQuestion) {
  // Valid answers are supplied although none should be read: if the question did come first, the
  // run would not just stop for want of input, and the search for its text below would catch it.
  ToolResult r = run("mirvane", {}, testsupport::kLiveBoardAnswers, {{"QAVO", "C:\\NOWHERE\\BOARD"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out.find("Do you wish to continue?"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Couldn't find `"), std::string::npos) << r.out;
}

// A SYSFILE.DAT that holds no area, or is cut inside an area record, would
// make DASKO drop every area: it is refused, and nothing is written.
TEST_F(Misuse, DaskoRefusesASysfileWithoutAreas) {
  const std::string sysfile = boardgen::read_file(bbs("SYSFILE.DAT"));
  // More than 252 bytes are needed for the cuts below to mean anything: 100 bytes must be less
  // than the whole file, and the file must still reach past its middle after losing 3 bytes.
  ASSERT_GT(sysfile.size(), 126u * 2);
  // The last case expects the broken record at half the file size, which holds while the live
  // board's SYSFILE.DAT has two records of equal length. With a file of 400 bytes, say, 397 would
  // be left and the message would name offset 200, as hex() writes it. The first record is still
  // whole there, yet the file counts as holding no areas.
  const struct {
    const char *what;
    std::string bytes;
    std::string out;
  } cases[] = {
      {"empty", "", "SYSFILE.DAT holds no areas - nothing changed\n"},
      {"a piece of a record", sysfile.substr(0, 100), "SYSFILE.DAT: the area record at 0 runs past the end of the file\n"
                                                     "SYSFILE.DAT holds no areas - nothing changed\n"},
      {"cut in its last record", sysfile.substr(0, sysfile.size() - 3),
       "SYSFILE.DAT: the area record at " + testsupport::hex(static_cast<int32_t>(sysfile.size() / 2)) +
           " runs past the end of the file\nSYSFILE.DAT holds no areas - nothing changed\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(boardgen::write_file(bbs("SYSFILE.DAT"), c.bytes));
    // Taken after the damaged SYSFILE.DAT is written, and again for each case, so only what DASKO
    // itself does can make a difference.
    const auto before = system_files();
    ToolResult r = run("dasko", {});
    EXPECT_EQ(r.status, 3);
    // An exact match, including the blank that ends the banner line.
    EXPECT_EQ(r.out, "DASKO v1.7   QAVO 1.70 File Area REindexer \n" + c.out);
    EXPECT_EQ(r.err, "abnormal program termination\n");
    EXPECT_TRUE(system_files() == before);
    // The comparison above would also pass if this file had been there before the run, so its
    // absence is checked by itself.
    EXPECT_FALSE(fs::exists(bbs("filesbbs.da$")));
  }
}

// Every program tells its version, from the project's, alone on one line;
// --help shows its usage text. Both end with 0 and change nothing.
TEST_F(Misuse, EveryProgramShowsItsVersionAndItsHelp) {
  // One snapshot covers all twelve runs and is compared after the loop, so a failure there does
  // not tell which tool made the change.
  const auto before = system_files();
  for (const char *tool : {"nidrel", "gorva", "mirvane", "dasko", "fdbtool", "mkboard"}) {
    SCOPED_TRACE(tool);
    ToolResult r = run(tool, {"--version"});
    EXPECT_EQ(r.status, 0);
    // QAVO_PROJECT_VERSION is joined to its neighbours as adjacent string literals, so the build
    // must define it with its quotes.
    EXPECT_EQ(r.out, std::string(tool) + " (Qavo file-database tools) " QAVO_PROJECT_VERSION "\n");
    EXPECT_EQ(r.err, "");
    r = run(tool, {"--help"});
    EXPECT_EQ(r.status, 0);
    // Only a lower bound on the length; the wording of the help is not checked here.
    EXPECT_GT(r.out.size(), 100u);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(system_files() == before);
}

// Every tool through the misuses a sysop makes and the failures a board
// meets: each ends with its status and its message, never with the
// system's text for no error ("Success"), and a misuse that must change
// nothing leaves the system directory as it was.
TEST(MisuseTable, EveryToolEndsEachMisuseWithItsStatusAndMessage) {
  using Setup = std::function<void(const std::string &root)>;
  // ASSERT_TRUE returns from this lambda only. A failed write is recorded as a test failure, but
  // the row still goes on to run its tool.
  const auto write = [](const std::string &path, const std::string &text) {
    ASSERT_TRUE(boardgen::write_file(path, text));
  };
  // Lets the loop call setup without a check; calling an empty std::function would throw.
  const Setup none = [](const std::string &) {};
  // Rows are filled by position. The last three fields have defaults and may be left off, but a
  // row that sets hold_lock must spell out env and input before it.
  const struct Case {
    const char *what;
    const char *tool;
    std::vector<std::string> args;
    Setup setup;
    int status;
    std::vector<std::string> out;  // texts standard output holds
    std::string err;               // standard error, exactly ("*" at the end: its start)
    // False means the comparison is skipped, not that a change is demanded.
    bool unchanged;                // the system directory stays as it was
    std::vector<std::pair<std::string, std::string>> env = {};
    const char *input = "";
    // Makes the test process hold the lock during the run. The rows that use it also set
    // QAVO_LOCK_WAIT to 0 and expect status 75.
    bool hold_lock = false;
  } cases[] = {
      // GORVA
      {"gorva /x", "gorva", {"/x"}, none, 2, {"Qavo 1.70 update file database from TIC/FLEA files\n"},
       "unknown switch `/x'\n", true},
      {"gorva --help", "gorva", {"--help"}, none, 0, {"    /c  TIC configuration file name\n"}, "", true},
      {"gorva, tic.cfg without an area", "gorva", {"/cC:\\BBS\\NOAREA.CFG"},
       [&](const std::string &root) { write(root + "/bbs/noarea.cfg", "; areas to come\r\nin C:\\IN\r\n"); }, 1,
       {"no areas found in CFG file\n"}, "", true},
      {"gorva, inbound directory missing", "gorva", {"/cC:\\BBS\\NOIN.CFG"},
       [&](const std::string &root) { write(root + "/bbs/noin.cfg", "in C:\\NOPE\r\nAREA C:\\FILES\\ONE ONE\r\n"); }, 1,
       {"no TIC files found\nERROR - inbound directory `C:\\Nope\\' not found\n"}, "", false},
      {"gorva, every file refused for a bad Crc", "gorva", {},
       [&](const std::string &root) {
         // Clears the control files that came with the board, so bad.tic is the only one left and
         // the run's status depends on it alone.
         for (const auto &e : fs::directory_iterator(root + "/in"))
           if (e.path().extension() == ".tic") fs::remove(e.path());
         write(root + "/in/bad.tic", "Area ONE\r\nFile NEW1.ZIP\r\nCrc 12345678\r\n");
       },
       1, {"ERROR - file `C:\\In\\NEW1.ZIP' does not match its control file - skipping\n"}, "", false},
      {"gorva, tic.cfg missing", "gorva", {"/cC:\\BBS\\NONE.CFG"}, none, 3, {"couldn't open `C:\\Bbs\\None.Cfg'\n"},
       "No such file or directory\nabnormal program termination\n", true},
      {"gorva, an empty parameter file", "gorva", {}, [&](const std::string &root) { write(root + "/bbs/BOARD.PRM", ""); },
       3, {"unable to read `C:\\BBS\\BOARD.prm'\n"}, "unexpected end of file\n*", true},
      {"gorva, a wrong QAVO", "gorva", {}, none, 3, {"unable to locate C:\\BBS\\NONE.prm\nhost path tried: "}, "*", true,
       {{"QAVO", "C:\\BBS\\NONE"}}},
      {"gorva, filesbbs.ndx cut short", "gorva", {},
       [&](const std::string &root) { fs::resize_file(root + "/bbs/filesbbs.ndx", 700); }, 3,
       {"\nerror getting disk block\n"}, "abnormal program termination\n", false},
      {"gorva, the lock busy", "gorva", {}, none, 75, {"the file database is still in use by TESTER (pid "}, "", true,
       {{"QAVO_LOCK_WAIT", "0"}}, "", true},
      // NIDREL
      {"nidrel /x", "nidrel", {"/x"}, none, 2, {"HATCH a file and update Qavo 1.70 file database\n"},
       "unknown switch `/x'\n", true},
      {"nidrel /Rabc", "nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/Rabc", "/dX"}, none, 2, {"    /Rxx release in xx days\n"},
       "release `abc' is not a whole number of days from 0 to 255\n", true},
      {"nidrel, a good hatch", "nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dX"}, none, 1,
       {"area 1 - adding HATCH.ZIP\n"}, "", false},
      {"nidrel, hatch.exe fails", "nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dX"},
       [&](const std::string &root) { write(root + "/bin/hatch.exe", "#!/bin/sh\nexit 1\n"); }, 4,
       {" NIDREL HATCH returned error status\n"}, "", false},
      {"nidrel, number.fdx that cannot be opened", "nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dX"},
       [&](const std::string &root) {
         // The file must go first, since create_directory fails where a plain file has the name. A
         // directory gives an open error even when the tests run as root, whom permission bits
         // would not stop.
         fs::remove(root + "/bbs/number.fdx");
         fs::create_directory(root + "/bbs/number.fdx");
       },
       3, {"Unable to open `C:\\Bbs\\Number.Fdx'\ncontext: "}, "Is a directory\nabnormal program termination\n", true},
      {"nidrel, the lock busy", "nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dX"}, none, 75,
       {"the file database is still in use by TESTER (pid "}, "", true, {{"QAVO_LOCK_WAIT", "0"}}, "", true},
      // MIRVANE
      {"mirvane --help", "mirvane", {"--help"}, none, 0, {"   takes no command line switches"}, "", true, {},
       testsupport::kLiveBoardAnswers},
      {"mirvane y", "mirvane", {"y"}, none, 2, {"   takes no command line switches"}, "unknown argument `y'\n", true, {},
       testsupport::kLiveBoardAnswers},
      {"mirvane, no SYSFILE.DAT", "mirvane", {}, [&](const std::string &root) { fs::remove(root + "/bbs/SYSFILE.DAT"); },
       3, {"\nCouldn't find `C:\\Bbs\\Sysfile.Dat' \n"}, "abnormal program termination\n", true, {},
       testsupport::kLiveBoardAnswers},
      {"mirvane, the lock busy", "mirvane", {}, none, 75, {"the file database is still in use by TESTER (pid "}, "",
       true, {{"QAVO_LOCK_WAIT", "0"}}, testsupport::kLiveBoardAnswers, true},
      // DASKO
      {"dasko /x", "dasko", {"/x"}, none, 2, {"Qavo 1.70 filesbbs.dat re-indexer\n"}, "unknown switch `/x'\n", true},
      {"dasko, an empty SYSFILE.DAT", "dasko", {}, [&](const std::string &root) { write(root + "/bbs/SYSFILE.DAT", ""); },
       3, {"SYSFILE.DAT holds no areas - nothing changed\n"}, "abnormal program termination\n", true},
      {"dasko, an empty area index and no one to answer", "dasko", {},
       [&](const std::string &root) { write(root + "/bbs/filesbbs.adx", ""); }, 3,
       {"unable to read `C:\\BBS\\filesbbs.adx'\nDo you want DASKO to re-create it for you? [Y,n] \n"},
       "unexpected end of file\nend of input at the question\nabnormal program termination\n", true},
      {"dasko, the lock busy", "dasko", {}, none, 75, {"the file database is still in use by TESTER (pid "}, "", true,
       {{"QAVO_LOCK_WAIT", "0"}}, "", true},
      // FDBTOOL and MKBOARD
      {"fdbtool frob", "fdbtool", {"frob"}, none, 2, {}, "fdbtool: unknown command frob\n*", true},
      {"fdbtool, no data file", "fdbtool", {"check"}, [&](const std::string &root) { fs::remove(root + "/bbs/filesbbs.dat"); },
       3, {}, "fdbtool: cannot open C:\\BBS\\filesbbs.dat: No such file or directory\n", true},
      {"fdbtool, the lock busy", "fdbtool", {"check"}, none, 75, {}, "fdbtool: the file database is still in use by TESTER (pid *",
       true, {{"QAVO_LOCK_WAIT", "0"}}, "", true},
      {"mkboard --bogus", "mkboard", {"--bogus"}, none, 2, {}, "mkboard: unknown switch `--bogus'\n*", true},
  };
  int ran = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, because setups delete, truncate and replace files.
    boardgen::TempBoard board;
    ASSERT_TRUE(testsupport::write_live_board(board.path));
    c.setup(board.path);
    // Like system_files, but entries that are not regular files are passed over, because one setup
    // turns number.fdx into a directory.
    std::map<std::string, std::string> before;
    for (const auto &entry : fs::directory_iterator(board.file("bbs")))
      if (entry.path().filename() != "filesbbs.lck" && entry.is_regular_file())
        before[entry.path().filename().string()] = boardgen::read_file(entry.path().string());
    if (c.hold_lock) {
      std::snprintf(system_path, sizeof system_path, "%s/bbs/", board.path.c_str());
      // Taken before the tool starts, so the tool is the one that finds the database busy.
      // "TESTER" is the name the expected messages quote. A failure here ends the whole table, not
      // just the row.
      ASSERT_EQ(db_lock_acquire("TESTER", DOS_LOCK_EXCLUSIVE, 0, nullptr, nullptr), DB_LOCK_HELD);
    }
    ToolResult r = testsupport::run_live_tool(c.tool, board.path, c.args, c.input, c.env);
    // Released only once the tool has ended, and before the next row points system_path at another
    // board.
    if (c.hold_lock) db_lock_release(false);
    ++ran;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string &text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n---\n" << r.out;
    // The star is dropped and only that many leading characters are compared, which leaves room
    // for text that varies, such as the process id after "(pid ". A lone "*" compares two empty
    // strings and so accepts anything. An empty err takes the exact branch and demands silence;
    // the empty() test must come first, as back() needs a character.
    if (!c.err.empty() && c.err.back() == '*')
      EXPECT_EQ(r.err.substr(0, c.err.size() - 1), c.err.substr(0, c.err.size() - 1));
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("Success"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Success"), std::string::npos) << r.err;
    if (c.unchanged) {
      // Gathered with the same filter as before; if the two differed, the comparison would fail
      // without any change.
      std::map<std::string, std::string> after;
      for (const auto &entry : fs::directory_iterator(board.file("bbs")))
        if (entry.path().filename() != "filesbbs.lck" && entry.is_regular_file())
          after[entry.path().filename().string()] = boardgen::read_file(entry.path().string());
      EXPECT_TRUE(after == before);
    }
  }
  std::printf("%d misuses run\n", ran);
}

}  // namespace
