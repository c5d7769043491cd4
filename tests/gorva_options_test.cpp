// GORVA with its import options (TIC_PLACE, TIC_DONE, TIC_BAD,
// TIC_HOLD_DAYS, TIC_REPLACES, TIC_REPLACED, TIC_DIZ) as a whole program:
// where every file lies after a run, the console text, the database, the
// .why files and the run log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "filedb.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using boardgen::Record;
using tool_test::kBanner;
using tool_test::kReading;
using tool_test::without_timing;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

class OptionsBoard : public tool_test::GorvaBoard {
 public:
  OptionsBoard() {
    for (const char *dir : {"C:\\FILES\\NODES", "C:\\FILES\\UTIL", "C:\\FILES\\SEVEN", "C:\\DONE",
                            "C:\\BAD", "C:\\OLD"})
      boardgen::make_dir(host(dir));
  }
  // The names in a directory of drive C: (host names), sorted.
  std::vector<std::string> names(const std::string &dos_dir) const {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(host(dos_dir)))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string read(const std::string &dos_path) const { return boardgen::read_file(host(dos_path)); }
  // The live file records, "area name descr".
  std::vector<std::string> live() const {
    std::vector<std::string> out;
    for (const Record &r : records())
      if ((r.afile.flags & AF_FILE) && !(r.afile.flags & AF_DELETED))
        out.push_back(std::to_string(r.afile.area) + " " + r.afile.name + " " + r.descr);
    return out;
  }
  // The log's lines without time, pid and board: "EVENT FIELDS...".
  std::vector<std::string> log_events(const std::string &log) const {
    std::vector<std::string> out;
    std::istringstream lines(boardgen::read_file(log));
    for (std::string line; std::getline(lines, line);) {
      size_t at = 0;
      for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
      if (at != std::string::npos) out.push_back(line.substr(at + 1));
    }
    return out;
  }
  void age(const std::string &name, int days) {
    fs::last_write_time(inbound(name), fs::file_time_type::clock::now() - std::chrono::hours(24 * days) -
                                           std::chrono::minutes(1));
  }
};

// Every option set in qavo.conf: the catalogued file is placed and its
// control file done; refused ones go to BAD with their .why, or stay when
// waiting or the sysop can help; a name taken in DONE is never overwritten.
// The next run finds only what stayed.
TEST(GorvaOptions, PlacedFilesAndDisposedControlFiles) {
  OptionsBoard b;
  const std::string conf = b.file("qavo.conf");
  ASSERT_TRUE(boardgen::write_file(conf, "TIC_PLACE=yes\nTIC_DONE=C:\\DONE\nTIC_BAD=C:\\BAD\n"));
  b.control("A.TIC", {"Area UTILS", "File U.ZIP", "Desc placed"});
  b.received("U.ZIP", 5);
  ASSERT_TRUE(boardgen::write_file(b.host("C:\\DONE\\A.TIC"), "an older A.TIC"));
  b.control("B.TIC", {"Area BOGUS", "File X.ZIP"});
  b.received("X.ZIP", 6);
  b.control("C.TIC", {"Area UTILS", "File LATE.ZIP"});
  b.control("D.TIC", {"Area UTILS", "File OLD.ZIP"});
  b.received("OLD.ZIP", 7);
  ASSERT_TRUE(boardgen::make_files(b.host("C:\\FILES\\UTIL"), {{"OLD.ZIP", 70, tool_test::kFileTime}}));
  b.control("E.TIC", {"Area NODELIST", "File N.ZIP", "Size 99"});
  b.received("N.ZIP", 8);
  const std::string e_tic = b.read("C:\\INBOUND\\E.TIC");
  const std::string log = b.file("qavo.log");
  auto r = b.run({}, true, {{"QAVO_CONF", conf}, {"QAVO_LOG", log}});
  EXPECT_EQ(without_timing(r.out),
            kBanner + kReading +
                "processing C:\\Inbound\\A.Tic\narea 2 - adding U.ZIP\n"
                "processing C:\\Inbound\\B.Tic\nERROR - `BOGUS' unknown area\n"
                "processing C:\\Inbound\\C.Tic\nERROR - file `C:\\Inbound\\LATE.ZIP' not found - skipping\n"
                "processing C:\\Inbound\\D.Tic\n"
                "file `C:\\Files\\Util\\OLD.ZIP' already in the area - not replaced\n"
                "processing C:\\Inbound\\E.Tic\n"
                "ERROR - file `C:\\Inbound\\N.ZIP' does not match its control file - skipping\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);  // control files were refused or held
  EXPECT_EQ(b.live(), (std::vector<std::string>{"2 U.ZIP placed"}));
  EXPECT_EQ(b.names("C:\\INBOUND"),
            (std::vector<std::string>{"N.ZIP", "OLD.ZIP", "X.ZIP", "c.tic", "d.tic"}));
  EXPECT_EQ(b.names("C:\\FILES\\UTIL"), (std::vector<std::string>{"OLD.ZIP", "u.zip"}));
  EXPECT_EQ(b.read("C:\\FILES\\UTIL\\U.ZIP").size(), 5u);
  struct stat placed;
  ASSERT_EQ(stat(b.host("C:\\FILES\\UTIL\\U.ZIP").c_str(), &placed), 0);
  EXPECT_EQ(placed.st_mtime, tool_test::kFileTime);
  EXPECT_EQ(b.names("C:\\DONE"), (std::vector<std::string>{"a.tic", "a~1.tic"}));
  EXPECT_EQ(b.read("C:\\DONE\\A~1.TIC"), "Area UTILS\r\nFile U.ZIP\r\nDesc placed\r\n");
  EXPECT_EQ(b.names("C:\\BAD"), (std::vector<std::string>{"b.tic", "b.why", "e.tic", "e.why"}));
  EXPECT_EQ(b.read("C:\\BAD\\B.WHY"), "X.ZIP: unknown area BOGUS\r\n");
  EXPECT_EQ(b.read("C:\\BAD\\E.WHY"), "N.ZIP: does not match its control file\r\n");
  EXPECT_EQ(b.read("C:\\BAD\\E.TIC"), e_tic);
  EXPECT_FALSE(fs::exists(b.bbs("filesbbs.mov")));
  const std::vector<std::string> events = b.log_events(log);
  const std::vector<std::string> expected = {
      "held tic=C.TIC file=LATE.ZIP days=0",
      "placed from=C:\\Inbound\\U.ZIP to=C:\\Files\\Util\\U.ZIP",
      "done from=C:\\Inbound\\A.TIC to=C:\\Done\\A~1.TIC",
      "bad from=C:\\Inbound\\B.TIC to=C:\\Bad\\B.TIC reason=\"X.ZIP: unknown area BOGUS\"",
      "bad from=C:\\Inbound\\E.TIC to=C:\\Bad\\E.TIC reason=\"N.ZIP: does not match its control file\"",
      "refused tic=B.TIC file=X.ZIP reason=\"unknown area BOGUS\"",
      "skipped tic=C.TIC file=LATE.ZIP reason=\"file not found\""};
  for (const std::string &event : expected)
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;

  auto again = b.run({"/q"}, true, {{"QAVO_CONF", conf}});
  EXPECT_EQ(without_timing(again.out),
            kBanner + "ERROR - file `C:\\Inbound\\LATE.ZIP' not found - skipping\n"
                      "file `C:\\Files\\Util\\OLD.ZIP' already in the area - not replaced\n");
  EXPECT_EQ(b.live(), (std::vector<std::string>{"2 U.ZIP placed"}));
}

// A Replaces mask with ? and * retires the entries it matches in the
// file's area (none of another area, none it does not match), and moves
// the files it matches in the download directory (FILES.BBS never) aside;
// a file of the new one's name is replaced only when a mask names it, and
// a file placed by the run is replaced by a later control file's mask.
// Without TIC_PLACE the entries are retired and no file moves.
TEST(GorvaOptions, ReplacesRetireAndMoveWhatTheyMatch) {
  for (bool place : {true, false}) {
    SCOPED_TRACE(place ? "placing" : "not placing");
    OptionsBoard b;
    std::vector<Record> db = tool_test::comment_records();
    for (const char *name : {"NODELIST.Z44", "NODELIST.Z45", "NODEDIFF.A45", "NODELIST.TXT"})
      db.insert(db.begin() + 1, boardgen::make_record(1, name, AF_FILE, "old"));
    db.push_back(boardgen::make_record(2, "NODELIST.Z45", AF_FILE, "other area"));
    b.database(db);
    const std::vector<std::string> old_files = {"NODELIST.Z43", "NODELIST.Z44", "NODELIST.Z45",
                                                "NODEDIFF.A45", "NODELIST.TXT", "NODES.ZIP"};
    for (const std::string &name : old_files)
      ASSERT_TRUE(boardgen::make_files(b.host("C:\\FILES\\NODES"), {{name, 1, tool_test::kFileTime}}));
    ASSERT_TRUE(boardgen::write_file(b.host("C:\\FILES\\NODES\\FILES.BBS"), "NODELIST.Z45 old\r\n"));
    ASSERT_TRUE(boardgen::write_file(b.host("C:\\OLD\\NODELIST.Z44"), "replaced before"));
    b.control("A.TIC", {"Area NODELIST", "File NODELIST.Z46", "Replaces NODELIST.Z4?", "Replaces nodediff.*"});
    b.received("NODELIST.Z46", 46);
    b.control("B.TIC", {"Area NODELIST", "File NODELIST.TXT", "Replaces NODELIST.TXT", "Desc new"});
    b.received("NODELIST.TXT", 9);
    b.control("C.TIC", {"Area NODELIST", "File NODES.ZIP", "Replaces *.ZIP"});
    b.control("D.TIC", {"Area NODELIST", "File NODES.ZIP", "Replaces C:\\FILES\\NODES.ZIP"});
    b.received("NODES.ZIP", 3);
    // A second week's nodelist in the same run replaces the one just placed.
    b.control("E.TIC", {"Area NODELIST", "File NODELIST.Z47", "Replaces NODELIST.Z4?"});
    b.received("NODELIST.Z47", 47);
    Env env = {{"TIC_REPLACES", "yes"}, {"TIC_BAD", "C:\\BAD"}};
    if (place) env.insert(env.end(), {{"TIC_PLACE", "yes"}, {"TIC_REPLACED", "C:\\OLD"}});
    auto r = b.run({"/q"}, true, env);
    EXPECT_EQ(without_timing(r.out),
              kBanner + "ERROR - Replaces mask `*.ZIP' would replace every file - skipping\n"
                        "ERROR - Replaces mask `C:\\FILES\\NODES.ZIP' holds a path - skipping\n");
    EXPECT_EQ(b.live(), (std::vector<std::string>{"2 NODELIST.Z45 other area", "1 NODELIST.TXT new",
                                                  "1 NODELIST.Z47 "}));
    EXPECT_EQ(b.names("C:\\BAD"), (std::vector<std::string>{"c.tic", "c.why", "d.tic", "d.why"}));
    EXPECT_EQ(b.read("C:\\BAD\\C.WHY"), "NODES.ZIP: Replaces mask `*.ZIP' would replace every file\r\n");
    if (place) {
      // The new NODELIST.TXT takes the name of the one it replaces.
      EXPECT_EQ(b.names("C:\\FILES\\NODES"),
                (std::vector<std::string>{"NODELIST.TXT", "NODES.ZIP", "files.bbs", "nodelist.z47"}));
      EXPECT_EQ(boardgen::read_file(b.host("C:\\FILES\\NODES") + "/NODELIST.TXT").size(), 9u);
      EXPECT_EQ(b.names("C:\\OLD"),
                (std::vector<std::string>{"nodediff.a45", "nodelist.txt", "nodelist.z43", "nodelist.z44",
                                          "nodelist.z45", "nodelist.z46", "nodeli~1.z44"}));
      EXPECT_EQ(b.read("C:\\OLD\\NODELIST.Z44"), "replaced before");
      EXPECT_EQ(b.names("C:\\INBOUND"), (std::vector<std::string>{"NODES.ZIP", "a.tic", "b.tic", "e.tic"}));
    } else {
      std::vector<std::string> all = old_files;
      all.push_back("files.bbs");
      std::sort(all.begin(), all.end());
      EXPECT_EQ(b.names("C:\\FILES\\NODES"), all);
      EXPECT_EQ(b.names("C:\\OLD"), (std::vector<std::string>{"nodelist.z44"}));
    }
  }
}

// A Replaces mask is judged as DOS reads it, "*" taking the rest of its
// field and a name cut to 8.3: one that matches every name of the area is
// refused however it is spelt, and so is one longer than 8.3 (the file
// search would take it cut, the entries' search as written); the control
// file goes to BAD, every entry and file stays.
TEST(GorvaOptions, AMaskIsJudgedAsDosMatchesIt) {
  const std::pair<const char *, const char *> masks[] = {{"*1.ZIP", "would replace every file"},
                                                         {"?*DIFF.*", "would replace every file"},
                                                         {"NODEDIFF_*.*", "is no 8.3 name"},
                                                         {"NODEDIFF.A4??", "is no 8.3 name"}};
  for (const auto &[mask, why] : masks) {
    SCOPED_TRACE(mask);
    OptionsBoard b;
    std::vector<Record> db = tool_test::comment_records();
    for (const char *name : {"NODELIST.ZIP", "NODEDIFF.A45"})
      db.insert(db.begin() + 1, boardgen::make_record(1, name, AF_FILE, "old"));
    b.database(db);
    ASSERT_TRUE(boardgen::make_files(b.host("C:\\FILES\\NODES"), {{"NODELIST.ZIP", 1, tool_test::kFileTime},
                                                                 {"NODEDIFF.A45", 2, tool_test::kFileTime}}));
    b.control("A.TIC", {"Area NODELIST", "File NEW.ZIP", std::string("Replaces ") + mask});
    b.received("NEW.ZIP", 3);
    auto r = b.run({"/q"}, true,
                   {{"TIC_PLACE", "yes"}, {"TIC_BAD", "C:\\BAD"}, {"TIC_REPLACES", "yes"}, {"TIC_REPLACED", "C:\\OLD"}});
    const std::string reason = "Replaces mask `" + std::string(mask) + "' " + why;
    EXPECT_EQ(without_timing(r.out), kBanner + "ERROR - " + reason + " - skipping\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(b.live(), (std::vector<std::string>{"1 NODEDIFF.A45 old", "1 NODELIST.ZIP old"}));
    EXPECT_EQ(b.names("C:\\FILES\\NODES"), (std::vector<std::string>{"NODEDIFF.A45", "NODELIST.ZIP"}));
    EXPECT_TRUE(b.names("C:\\OLD").empty());
    EXPECT_EQ(b.read("C:\\BAD\\A.WHY"), "NEW.ZIP: " + reason + "\r\n");
  }
}

// A name that no move can take is refused before the commit, never left to
// the moves after it (which would stop this run and every later tool of
// the board at the marker): the area's FILES.BBS, which a Replaces mask
// never moves aside, and a directory of the file's name in the area; a
// directory of a control file's name in DONE is passed over as a taken
// name. The next run says the same, and nothing moved.
TEST(GorvaOptions, ANameThatCannotBeTakenIsRefusedBeforeTheCommit) {
  OptionsBoard b;
  ASSERT_TRUE(boardgen::write_file(b.host("C:\\FILES\\UTIL\\FILES.BBS"), "U.ZIP listed\r\n"));
  b.control("A.TIC", {"Area UTILS", "File FILES.BBS", "Replaces FILES.*"});
  b.received("FILES.BBS", 5);
  ASSERT_TRUE(boardgen::make_dir(b.host("C:\\FILES\\UTIL\\SOURCE")));
  b.control("B.TIC", {"Area UTILS", "File SOURCE", "Replaces SOURCE"});
  b.received("SOURCE", 6);
  ASSERT_TRUE(boardgen::make_dir(b.host("C:\\DONE\\C.TIC")));
  b.control("C.TIC", {"Area UTILS", "File U.ZIP"});
  b.received("U.ZIP", 7);
  const Env env = {{"TIC_PLACE", "yes"},    {"TIC_DONE", "C:\\DONE"},      {"TIC_BAD", "C:\\BAD"},
                   {"TIC_REPLACES", "yes"}, {"TIC_REPLACED", "C:\\OLD"}};
  const std::string says = kBanner +
                           "file `C:\\Files\\Util\\FILES.BBS' already in the area - not replaced\n"
                           "file `C:\\Files\\Util\\SOURCE' already in the area - not replaced\n";
  for (int night = 1; night <= 2; ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    auto r = b.run({"/q"}, true, env);
    EXPECT_EQ(without_timing(r.out), says);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(b.bbs("filesbbs.mov")));
    EXPECT_EQ(b.live(), (std::vector<std::string>{"2 U.ZIP "}));
    EXPECT_EQ(b.read("C:\\FILES\\UTIL\\FILES.BBS"), "U.ZIP listed\r\n");
    EXPECT_EQ(b.names("C:\\FILES\\UTIL"), (std::vector<std::string>{"files.bbs", "source", "u.zip"}));
    EXPECT_EQ(b.names("C:\\INBOUND"), (std::vector<std::string>{"FILES.BBS", "SOURCE", "a.tic", "b.tic"}));
    EXPECT_EQ(b.names("C:\\DONE"), (std::vector<std::string>{"c.tic", "c~1.tic"}));
    EXPECT_TRUE(b.names("C:\\OLD").empty());
  }
}

// An area whose download directory is the inbound directory (a board that
// had no tosser listed its received files where they arrived): its files
// are in place already, so none moves, neither placed nor moved aside by a
// Replaces mask (which would take the run's own files and those that later
// control files announce); the masks still retire the entries.
TEST(GorvaOptions, AnAreaInTheInboundDirectoryKeepsItsFilesThere) {
  OptionsBoard b;
  ASSERT_TRUE(boardgen::write_board(b.host("C:\\BBS"), testsupport::catalogue_areas("Incoming", "C:\\INBOUND")));
  b.tic_cfg("in C:\\INBOUND\r\nAREA C:\\INBOUND NODES\r\n");
  std::vector<Record> db = tool_test::comment_records();
  db.insert(db.begin() + 2, boardgen::make_record(2, "NODELIST.Z46", AF_FILE, "last week"));
  b.database(db);
  b.received("NODELIST.Z46", 46);
  b.control("A.TIC", {"Area NODES", "File NODELIST.Z47", "Replaces NODELIST.Z4?"});
  b.received("NODELIST.Z47", 47);
  b.control("B.TIC", {"Area NODES", "File NODELIST.Z48", "Replaces NODELIST.Z4?"});
  b.received("NODELIST.Z48", 48);
  auto r = b.run({"/q"}, true,
                 {{"TIC_PLACE", "yes"}, {"TIC_DONE", "C:\\DONE"}, {"TIC_BAD", "C:\\BAD"},
                  {"TIC_REPLACES", "yes"}, {"TIC_REPLACED", "C:\\OLD"}});
  EXPECT_EQ(without_timing(r.out), kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(b.live(), (std::vector<std::string>{"2 NODELIST.Z48 "}));
  EXPECT_EQ(b.names("C:\\INBOUND"), (std::vector<std::string>{"NODELIST.Z46", "NODELIST.Z47", "NODELIST.Z48"}));
  EXPECT_EQ(b.names("C:\\DONE"), (std::vector<std::string>{"a.tic", "b.tic"}));
  EXPECT_TRUE(b.names("C:\\OLD").empty());
  EXPECT_TRUE(b.names("C:\\BAD").empty());
}

// A control file whose file has not arrived waits TIC_HOLD_DAYS (7 when
// not set) from its own date, then goes to BAD.
TEST(GorvaOptions, AHeldControlFileGoesToBadAfterItsDays) {
  struct Case {
    const char *hold_days;  // nullptr: not set
    std::vector<std::string> bad;
  };
  const Case cases[] = {{nullptr, {"old.tic", "old.why"}},
                        {"3", {"mid.tic", "mid.why", "old.tic", "old.why"}},
                        {"0", {"mid.tic", "mid.why", "new.tic", "new.why", "old.tic", "old.why"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hold_days ? c.hold_days : "not set");
    OptionsBoard b;
    for (const auto &[name, days] : std::vector<std::pair<std::string, int>>{{"NEW.TIC", 0}, {"MID.TIC", 4},
                                                                            {"OLD.TIC", 8}}) {
      b.control(name, {"Area UTILS", "File LATE.ZIP"});
      b.age(name, days);
    }
    Env env = {{"TIC_BAD", "C:\\BAD"}};
    if (c.hold_days) env.push_back({"TIC_HOLD_DAYS", c.hold_days});
    auto r = b.run({"/q"}, true, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(b.names("C:\\BAD"), c.bad);
    EXPECT_EQ(b.read("C:\\BAD\\OLD.WHY"), "LATE.ZIP: file not found for 8 days\r\n");
    EXPECT_EQ(b.names("C:\\INBOUND").size(), 3 - c.bad.size() / 2);
  }
}

// With TIC_DIZ a control file without Desc takes its LDesc lines, else the
// FILE_ID.DIZ of its archive; Desc still comes first, and a file that is no
// archive simply has no description.
TEST(GorvaOptions, DescriptionFromFileIdDiz) {
  if (!testsupport::archives_writable()) GTEST_SKIP() << "built without libarchive: no archives to write";
  OptionsBoard b;
  const std::string diz = "NEWTOOL 1.0\r\nA tool for DOS\r\n\x1A";
  for (const char *name : {"A.ZIP", "B.ZIP", "C.ZIP"})
    ASSERT_TRUE(testsupport::write_archive(b.inbound(name), testsupport::ArchiveFormat::zip,
                                           {{"TOOL.EXE", "MZ"}, {"FILE_ID.DIZ", diz}}));
  b.received("D.ZIP", 4);
  b.control("A.TIC", {"Area UTILS", "File A.ZIP"});
  b.control("B.TIC", {"Area UTILS", "File B.ZIP", "LDesc Long line one", "LDesc    two, indented"});
  b.control("C.TIC", {"Area UTILS", "File C.ZIP", "Desc Short", "LDesc Long"});
  b.control("D.TIC", {"Area UTILS", "File D.ZIP"});
  for (bool diz_on : {false, true}) {
    SCOPED_TRACE(diz_on);
    b.database();
    auto r = b.run({"/q"}, true, {{"TIC_DIZ", diz_on ? "yes" : "no"}});
    EXPECT_EQ(without_timing(r.out), kBanner);
    if (diz_on)
      EXPECT_EQ(b.live(), (std::vector<std::string>{"2 A.ZIP NEWTOOL 1.0\r\n A tool for DOS",
                                                    "2 B.ZIP Long line one\r\n   two, indented",
                                                    "2 C.ZIP Short", "2 D.ZIP "}));
    else
      EXPECT_EQ(b.live(), (std::vector<std::string>{"2 A.ZIP ", "2 B.ZIP ", "2 C.ZIP Short", "2 D.ZIP "}));
  }
}

// Settings that do not fit: a yes/no or a number that is none is said and
// its default taken; a directory that is not there, or one that cannot
// work, stops the run before anything is changed.
TEST(GorvaOptions, SettingsThatDoNotFit) {
  struct Case {
    Env env;
    std::string says;
    int status;
  };
  const Case cases[] = {
      {{{"TIC_PLACE", "maybe"}, {"TIC_HOLD_DAYS", "a week"}},
       "TIC_PLACE=maybe is not yes or no: taken as no\n"
       "TIC_HOLD_DAYS=a week is not a number of days: holding for 7\n",
       0},
      {{{"TIC_DONE", "C:\\NOWHERE"}}, "TIC_DONE: directory `C:\\Nowhere\\' not found\n", 3},
      {{{"TIC_PLACE", "yes"}, {"TIC_REPLACES", "yes"}},
       "TIC_REPLACES=yes with TIC_PLACE=yes needs TIC_REPLACED, the directory for replaced files\n", 3},
      {{{"TIC_BAD", "c:\\inbound\\"}}, "TIC_BAD is the inbound directory `C:\\Inbound\\'\n", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    OptionsBoard b;
    b.control("A.TIC", {"Area UTILS", "File U.ZIP"});
    b.received("U.ZIP", 5);
    const std::string dat = boardgen::read_file(b.bbs("filesbbs.dat"));
    auto r = b.run({"/q"}, true, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(kBanner.size(), c.says.size()), c.says);
    if (c.status == 3) {
      EXPECT_EQ(r.err, "abnormal program termination\n");
      EXPECT_EQ(boardgen::read_file(b.bbs("filesbbs.dat")), dat);
    }
    EXPECT_TRUE(fs::exists(b.inbound("A.TIC")));
  }
}

}  // namespace
