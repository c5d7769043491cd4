/*
 * Checks board building from three sides: parsing a description into a BoardPlan, writing a plan
 * out as a directory tree, and making boards from a seed. The sample text kBoard feeds both the
 * parsing test and the layout test, so a change to it moves expected values in both. Tests that
 * write work inside a TempBoard and read the results back from disk, so the files themselves are
 * compared and not just the return values. Some expected offsets and sizes are sums of a 126-byte
 * fixed part and the lengths of an area's name and path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board_plan.h"
#include "boardgen.h"
#include "testsupport.h"

using namespace boardgen;
using namespace testsupport;

namespace {

// The order matters: a file, "|" or tag line belongs to whatever was opened before it. The same
// "file" statement therefore lands in an area, in the inbound directory and in a plain directory
// further down.
const char kBoard[] =
    "# a comment\n"
    "system C:\\SYS\\\n"
    "hatch c:/tools\n"
    "\n"
    " \f\v\t\n"  // white space of every kind is a blank line
    " \r\r\n"
    "area 7 C:\\FILES\\Util\\\n"
    "  name Utilities for all\n"
    "  privilege 200\n"
    "  keys 0x80000001\n"
    "  tag UTILS\n"
    "  dupbycrc\n"
    "  file PKZIP.EXE 12 1993-02-01 02:04\n"
    "  listing\n"
    "  | Utilities\n"
    "# comments may stand between listing lines\n"
    "  |PKZIP.EXE  [3] PKZIP\r\n"
    "  |\n"
    "area 65535 C:\\FILES\\EMPTY\n"
    "inbound C:\\IN\n"
    "file A.ZIP 5 2024-05-17 10:20:30\n"
    "tic A.TIC\n"
    "|Area UTILS\n"
    "|File A.ZIP\n"
    "directory C:\\UP\n"
    "file NEW.ZIP 0 1980-01-01\n";

TEST(BoardText, ReadsEveryStatement) {
  BoardPlan plan;
  std::string error;
  ASSERT_TRUE(parse_board(kBoard, &plan, &error)) << error;
  // The system directory loses the trailing backslash it was written with, while an area's
  // download path below keeps its own.
  EXPECT_EQ(plan.system, "C:\\SYS");
  EXPECT_EQ(plan.hatch, "c:/tools");
  EXPECT_EQ(plan.inbound, "C:\\IN");
  ASSERT_EQ(plan.areas.size(), 2u);
  const PlanArea &a = plan.areas[0];
  EXPECT_EQ(a.area.number, 7);
  EXPECT_EQ(a.area.downpath, "C:\\FILES\\Util\\");
  EXPECT_EQ(a.area.name, "Utilities for all");
  EXPECT_EQ(a.area.privilege, 200);
  // The value has its top bit set, so it would not fit a signed 32-bit number.
  EXPECT_EQ(a.area.keys, 0x80000001u);
  EXPECT_EQ(a.tag, "UTILS");
  EXPECT_TRUE(a.dup_by_crc);
  ASSERT_EQ(a.files.size(), 1u);
  EXPECT_EQ(a.files[0].name, "PKZIP.EXE");
  EXPECT_EQ(a.files[0].size, 12);
  EXPECT_EQ(a.files[0].mtime, local_time(1993, 2, 1, 2, 4));
  EXPECT_TRUE(a.has_listing);
  // Text behind the bar is kept exactly, leading blank included. Only the line end goes, CR as
  // well as LF, and a bare bar gives an empty line.
  EXPECT_EQ(a.listing, (std::vector<std::string>{" Utilities", "PKZIP.EXE  [3] PKZIP", ""}));
  // An area's defaults.
  const PlanArea &b = plan.areas[1];
  EXPECT_EQ(b.area.number, 65535);
  // The parser supplies this 10 itself, since a plain Area starts with privilege 0.
  EXPECT_EQ(b.area.privilege, 10);
  EXPECT_EQ(b.area.keys, 0u);
  EXPECT_TRUE(b.tag.empty());
  EXPECT_FALSE(b.has_listing);
  ASSERT_EQ(plan.received.size(), 1u);
  // Seconds are optional in a time; this file gives them and the PKZIP.EXE one does not.
  EXPECT_EQ(plan.received[0].mtime, local_time(2024, 5, 17, 10, 20, 30));
  ASSERT_EQ(plan.tics.size(), 1u);
  EXPECT_EQ(plan.tics[0].name, "A.TIC");
  // These bar lines go to the tic opened last, not to the listing of an earlier area.
  EXPECT_EQ(plan.tics[0].lines, (std::vector<std::string>{"Area UTILS", "File A.ZIP"}));
  ASSERT_EQ(plan.directories.size(), 1u);
  EXPECT_EQ(plan.directories[0].path, "C:\\UP");
  ASSERT_EQ(plan.directories[0].files.size(), 1u);
  // A date without a time means midnight local time.
  EXPECT_EQ(plan.directories[0].files[0].mtime, local_time(1980, 1, 1));
}

TEST(BoardText, NamesTheFirstBadLine) {
  const struct {
    const char *text, *error;
  } cases[] = {
      {"system\n", "line 1: system takes one directory on drive C:"},
      {"\ninbound D:\\IN\n", "line 2: inbound takes one directory on drive C:"},
      {"area 65536 C:\\X\n", "line 1: area takes a number (0 to 65535) and a download directory on drive C:"},
      {"area 1 FILES\n", "line 1: area takes a number (0 to 65535) and a download directory on drive C:"},
      {"area 1 C:\\..\\X\\\n", "line 1: area takes a number (0 to 65535) and a download directory on drive C:"},
      {"directory C:\\UP\\..\n", "line 1: directory takes one directory on drive C:"},
      {"name Files\n", "line 1: name belongs to an area"},
      {"inbound C:\\IN\nlisting\n", "line 2: listing belongs to an area"},
      {"area 1 C:\\X\nprivilege 256\n", "line 2: privilege takes 0 to 255"},
      {"area 1 C:\\X\nkeys 0x100000000\n", "line 2: keys takes a 32-bit number"},
      {"area 1 C:\\X\ntag A B\n", "line 2: tag takes one word"},
      {"area 1 C:\\X\nfile A.ZIP 10 1997-13-01\n",
       "line 2: file takes a name, a size and a date YYYY-MM-DD [time HH:MM[:SS]]"},
      {"area 1 C:\\X\nfile A.ZIP -1 1997-01-01\n",
       "line 2: file takes a name, a size and a date YYYY-MM-DD [time HH:MM[:SS]]"},
      {"area 1 C:\\X\nfile SUB\\A.ZIP 1 1997-01-01\n",
       "line 2: file takes a name, a size and a date YYYY-MM-DD [time HH:MM[:SS]]"},
      {"area 1 C:\\X\nfile A.ZIP 1 1997-01-01 25:00\n",
       "line 2: file takes a name, a size and a date YYYY-MM-DD [time HH:MM[:SS]]"},
      {"area 1 C:\\X\nfile A.ZIP 1 1997-01-01 -1:-5\n",
       "line 2: file takes a name, a size and a date YYYY-MM-DD [time HH:MM[:SS]]"},
      {"file A.ZIP 1 1997-01-01\n", "line 1: a file belongs to an area, the inbound directory or a directory"},
      {"area 1 C:\\X\ntic A.TIC\n", "line 2: a tic file belongs to the inbound directory"},
      {"area 1 C:\\X\n|text\n", "line 2: a \"|\" line belongs under \"listing\" or \"tic\""},
      {"area 1 C:\\X\nlisting\ntag T\n|late\n", "line 4: a \"|\" line belongs under \"listing\" or \"tic\""},
      {"areas 1 C:\\X\n", "line 1: unknown statement `areas'"},
  };
  // Plan and error are new for each case, so a message left by one cannot satisfy the next.
  for (const auto &c : cases) {
    BoardPlan plan;
    std::string error;
    EXPECT_FALSE(parse_board(c.text, &plan, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// Paths on drive C: are expected below the root in lower case with forward slashes, so
// C:\FILES\Util becomes files/util and A.TIC becomes a.tic.
TEST(BoardWrite, LaysOutEveryFileOfTheBoard) {
  BoardPlan plan;
  std::string error;
  ASSERT_TRUE(parse_board(kBoard, &plan, &error)) << error;
  TempBoard t;
  std::string root = t.file("c");
  ASSERT_TRUE(write_board_plan(root, plan, &error)) << error;

  // The expected bytes come from the parsed areas, so this checks that both were written,
  // unchanged and in plan order. The parsing test is what checks their values.
  EXPECT_EQ(read_file(root + "/sys/sysfile.dat"), sysfile_bytes({plan.areas[0].area, plan.areas[1].area}));
  // Keys are area numbers padded to five digits. The second record starts behind the first: 126
  // fixed bytes, 17 for "Utilities for all" and 14 for "C:\FILES\Util\", which makes 157.
  EXPECT_EQ(read_index(root + "/sys/number.fdx"),
            (std::vector<KeyItem>{{"00007", 0}, {"65535", 126 + 17 + 14}}));
  EXPECT_EQ(read_file(root + "/sys/board.prm"), prm_bytes(Prm{}));
  // Only the tagged area gets a line, so area 65535 is absent. The path stands here without its
  // trailing backslash.
  EXPECT_EQ(read_file(root + "/sys/tic.cfg"),
            "; TIC configuration of the board, written by mkboard\r\n"
            "in C:\\IN\r\n"
            "area C:\\FILES\\Util UTILS\r\n"
            "local DupByCrc\r\n");
  // The empty last line of the listing still gets its own CR LF.
  EXPECT_EQ(read_file(root + "/files/util/files.bbs"), " Utilities\r\nPKZIP.EXE  [3] PKZIP\r\n\r\n");
  EXPECT_EQ(read_file(root + "/files/util/pkzip.exe"), std::string(12, 'x'));
  namespace fs = std::filesystem;
  // The file clock may count from another epoch than time_t, so the expected time is converted
  // before the two are compared.
  EXPECT_EQ(fs::last_write_time(root + "/files/util/pkzip.exe"),
            fs::file_time_type::clock::from_sys(
                std::chrono::system_clock::from_time_t(local_time(1993, 2, 1, 2, 4))));
  // An area without a listing has its directory and no FILES.BBS.
  EXPECT_TRUE(fs::is_directory(root + "/files/empty"));
  EXPECT_FALSE(fs::exists(root + "/files/empty/files.bbs"));
  EXPECT_EQ(read_file(root + "/in/a.tic"), "Area UTILS\r\nFile A.ZIP\r\n");
  EXPECT_EQ(read_file(root + "/in/a.zip"), "xxxxx");
  EXPECT_EQ(read_file(root + "/up/new.zip"), "");

  // The hatch.exe stand-in logs each run's arguments and succeeds.
  for (int run = 0; run < 2; ++run) {
    // The last argument contains a blank and must reach the program as one argument.
    ToolResult r = run_tool(root + "/tools/hatch.exe", {"/R0", "/fC:\\UP\\NEW.ZIP", "/dTwo words"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }
  // Two lines after two runs show that the log is appended to, not started afresh.
  EXPECT_EQ(read_file(root + "/tools/hatch.log"),
            "hatch.exe \"/R0\" \"/fC:\\UP\\NEW.ZIP\" \"/dTwo words\"\n"
                "hatch.exe \"/R0\" \"/fC:\\UP\\NEW.ZIP\" \"/dTwo words\"\n");

  // A second board never goes over the first.
  EXPECT_FALSE(write_board_plan(root, plan, &error));
  // The message names the root as the caller gave it.
  EXPECT_EQ(error, "`" + root + "' is not empty");
}

// Seed 7 is used twice and seed 8 once. File names do not depend on the seed, so listings are
// compared, where the random descriptions show.
TEST(BoardRandom, TheSeedFixesTheBoard) {
  BoardPlan a = random_board(12, 60, 7, 25), b = random_board(12, 60, 7, 25),
            c = random_board(12, 60, 8, 25);
  ASSERT_EQ(a.areas.size(), 12u);
  // One differing area is enough; no single area is required to differ.
  bool differs = false;
  for (size_t i = 0; i < a.areas.size(); ++i) {
    // With 60 files asked, 10 wildcard, 8 shared and 30 orphan files leave 12 listed ones.
    EXPECT_EQ(a.areas[i].files.size(), 60u);
    EXPECT_EQ(a.areas[i].listing, b.areas[i].listing);
    differs = differs || a.areas[i].listing != c.areas[i].listing;
  }
  EXPECT_TRUE(differs);
  // Areas count from 1, so index 11 holds area 12.
  EXPECT_EQ(a.areas[11].area.downpath, "C:\\FILES\\A012\\");
  EXPECT_EQ(a.areas[11].tag, "TAG012");
  ASSERT_EQ(a.tics.size(), 25u);
  ASSERT_EQ(a.received.size(), 25u);
  // TIC files go round the first ten areas.
  EXPECT_EQ(a.tics[10].lines[0], "Area TAG001");
  EXPECT_EQ(a.tics[10].lines[3], "File " + a.received[10].name);

  TempBoard t;
  std::string error;
  ASSERT_TRUE(generate_board(t.file("c"), 2, 60, 7, 3, &error)) << error;
  // Each record holds 126 fixed bytes, 9 for "Area A001" and 14 for "C:\FILES\A001\", so two areas
  // take 298.
  EXPECT_EQ(read_file(t.file("c/bbs/sysfile.dat")).size(), 2u * (126 + 9 + 14));
  // With two areas, tic 2 goes to area 1 + 2 % 2 = 1. The 13 characters are the 11 of the text and
  // CR LF.
  EXPECT_EQ(read_file(t.file("c/inbound/t0000002.tic")).substr(0, 13), "Area TAG001\r\n");
}

}  // namespace

namespace {

// The generated file base is a sound database, as the board walks it, with
// what its description promises.
TEST(FileBase, ASoundDatabaseOfTheAreasAndFilesAsked) {
  TempBoard t;
  std::string error, why;
  ASSERT_TRUE(generate_file_base(t.path, 3, 60, 1, &error)) << error;
  EXPECT_TRUE(testsupport::check_database(t.file("bbs"), &why)) << why;
  std::vector<numb_idx> index = read_area_index(t.file("bbs/filesbbs.adx"));
  // Three areas were asked for; the fourth is the additional area named "Empty".
  ASSERT_EQ(index.size(), 4u);
  // Odd areas have an insertion record and even ones do not; the empty area has no flags at all.
  EXPECT_EQ(index[0].flags, NUMB_HAS_AT_COMMENT | NUMB_HAS_INSERT_REC);
  EXPECT_EQ(index[1].flags, NUMB_HAS_AT_COMMENT);
  EXPECT_EQ(index[3].flags, 0);
  int files = 0, hidden = 0, missing = 0, placeholders = 0;
  for (const Record &r : read_records(t.file("bbs/filesbbs.dat"))) {
    // Each area holds one deleted copy of a live file, which would spoil the counts.
    if (r.afile.flags & AF_DELETED) continue;
    // Ordinary files have their area's privilege, 10 + a % 20 and so at most 29, which keeps them
    // apart from the 176 ones.
    files += (r.afile.flags & AF_FILE) && r.afile.privilege < 176;
    hidden += r.afile.privilege == 176;
    missing += (r.afile.flags & AF_MISSING) != 0;
    placeholders += r.descr == "-FILE:";
  }
  EXPECT_EQ(files, 3 * 60);
  EXPECT_EQ(hidden, 3 * 3);
  // With 60 files per area only index 39 meets i % 40 == 39, hence one missing file each.
  EXPECT_EQ(missing, 3 * 1);
  EXPECT_EQ(placeholders, 1);
  // 999 is the highest number of areas accepted.
  EXPECT_FALSE(generate_file_base(t.file("again"), 1000, 60, 1, &error));
}

}  // namespace
