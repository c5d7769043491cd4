#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "boardgen.h"
#include "dos_env.h"
#include "filedb.h"
#include "test_util.h"
#include "testsupport.h"

using boardgen::Area;
using boardgen::Prm;
using testsupport::ScopedEnv;

namespace {

// A board directory mapped as drive C:, with QAVO unset; system_path and
// the SYSFILE.DAT handle are reset after each test.
class BoardConfig : public testing::Test {
 protected:
  boardgen::TempBoard board;
  // Uses board.path, so it must stay declared after board: members are initialised in the order of
  // declaration.
  ScopedEnv drives{"QAVO_DRIVES", ("C=" + board.path).c_str()};
  ScopedEnv qavo{"QAVO", nullptr};

  void TearDown() override {
    // A handle left open would keep get_area_number on this test's SYSFILE.DAT, since it opens the
    // file only when sysfile_fh is 0.
    if (sysfile_fh != 0) hclose(sysfile_fh);
    sysfile_fh = 0;
    system_path[0] = '\0';
  }
  void prm(const std::string &host_name, const Prm &p) {
    // Both directories are made on each call, so a test can put several parameter files in either
    // of them.
    ASSERT_TRUE(boardgen::make_dir(board.file("BBS")));
    ASSERT_TRUE(boardgen::make_dir(board.file("BBS.DIR")));
    ASSERT_TRUE(boardgen::write_prm(board.file(host_name), p));
  }
  // find_system_path with QAVO set to `value`; returns what it printed.
  std::string find_with(const char *value) {
    ScopedEnv set("QAVO", value);
    testing::internal::CaptureStdout();
    find_system_path();
    return testing::internal::GetCapturedStdout();
  }
};

// Version 18 is the one prm_system_path accepts. The offset counts from the start of the string
// area, and one below 1 means that no path is stored.
Prm prm_with(int16_t offset, const std::string &text, uint8_t version = 18) {
  Prm p;
  p.version = version;
  p.string_offset = offset;
  p.system_path = text;
  return p;
}

// Offset 0 makes the reader skip the stored text and take the parameter file's own directory. The
// decoy without the suffix has version 17, so reading it by mistake would end the process.
TEST_F(BoardConfig, QavoWithoutDotReadsThePrmFile) {
  prm("BBS/BOARD.prm", prm_with(0, "ignored"));
  prm("BBS/BOARD", prm_with(0, "", 17));  // must not be read
  EXPECT_EQ(find_with("C:\\BBS\\BOARD"), "");
  EXPECT_STREQ(system_path, "C:\\BBS\\");
}

// prm_file_name looks for a dot anywhere in the value, so the one in the directory name is enough
// to keep .prm from being added.
TEST_F(BoardConfig, QavoWithDotIsReadUnchanged) {
  prm("BBS.DIR/BOARD", prm_with(10, "D:\\BOARD\\SYS\\"));
  prm("BBS.DIR/BOARD.prm", prm_with(0, "", 17));  // must not be read
  EXPECT_EQ(find_with("C:\\BBS.DIR\\BOARD"), "");
  EXPECT_STREQ(system_path, "D:\\BOARD\\SYS\\");
}

TEST_F(BoardConfig, StringOffsetTenIsTheTextAt806UsedAsStored) {
  Prm p = prm_with(10, "e:\\sys");  // no trailing backslash, lower case: as stored
  prm("BBS/BOARD.PRM", p);
  // Confirms where the generator puts the text before the result is relied on: offset 10 at byte
  // 806 means a string area that starts at 796. The length 7 takes in the closing zero byte.
  std::string bytes = boardgen::prm_bytes(p);
  ASSERT_EQ(bytes.substr(806, 7), std::string("e:\\sys\0", 7));
  find_with("C:\\BBS\\BOARD.PRM");
  EXPECT_STREQ(system_path, "e:\\sys");
}

// A missing parameter file prints its name, and the host path it was
// looked for at, as far as the directories go: so a wrong QAVO or
// QAVO_DRIVES shows where it led.
TEST_F(BoardConfig, MissingParameterFileShowsItsNameAndTheHostPathTried) {
  boardgen::make_dir(board.file("Bbs"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_with("C:\\BBS\\NONE"),
            "unable to locate C:\\BBS\\NONE.prm\nhost path tried: " + board.file("Bbs/none.prm") + "\n");
  EXPECT_EQ(find_with("C:\\NODIR\\SUB\\BOARD"),
            "unable to locate C:\\NODIR\\SUB\\BOARD.prm\nhost path tried: " + board.file("NODIR/SUB/BOARD.prm") + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(system_path, "");
  // A host path is shown once: it is the path tried.
  const std::string host = board.file("Bbs/none.prm");
  EXPECT_EQ(find_with(host.c_str()), "unable to locate " + host + "\n");
  // An unmapped drive: the layer names the drive; there is no host path.
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_with("Q:\\BBS\\BOARD"), "unable to locate Q:\\BBS\\BOARD.prm\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Drive Q: is not mapped"), std::string::npos);
}

// Both separators cut: a host path names the parameter file as well.
TEST_F(BoardConfig, DirectoryOfTheFileEndsAtEitherSeparator) {
  prm("BBS/BOARD.prm", prm_with(0, ""));
  EXPECT_EQ(find_with("C:/BBS/BOARD"), "");
  EXPECT_STREQ(system_path, "C:/BBS/");
  // With mixed separators the cut comes after the last one of either kind, here the slash.
  EXPECT_EQ(find_with("C:\\BBS/BOARD"), "");
  EXPECT_STREQ(system_path, "C:\\BBS/");
}

TEST_F(BoardConfig, FileThatCannotBeOpenedOrReadGivesNoSystemPath) {
  prm("BBS/BOARD.PRM", prm_with(10, "D:\\X\\"));
  struct Case {
    DosFaultOp op;
    const char *out;
  } cases[] = {
      {DOS_FAULT_OPEN, "couldn't open `C:\\BBS\\BOARD.PRM'\n"},
      {DOS_FAULT_READ, "unable to read `C:\\BBS\\BOARD.PRM'\n"},
  };
  for (const Case &c : cases) {
    // A new environment for each row keeps the fault of one from reaching the next. The guard is
    // declared after it and so is destroyed first.
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(c.op, 1, EACCES);
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_with("C:\\BBS\\BOARD.PRM"), c.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Permission denied\n");
    // Proves that the message came from the injected fault and not from some other failure.
    EXPECT_EQ(env.injected(c.op), 1);
    EXPECT_STREQ(system_path, "");
  }
}

TEST_F(BoardConfig, EmptyParameterFileIsUnreadable) {
  ASSERT_TRUE(boardgen::make_dir(board.file("BBS")));
  ASSERT_TRUE(boardgen::write_file(board.file("BBS/EMPTY.PRM"), ""));
  // No read is tried on an empty file, so the reported error is whatever was last set. Hence the
  // check below asks just for some text.
  testing::internal::CaptureStderr();  // the error report of the last error
  EXPECT_EQ(find_with("C:\\BBS\\EMPTY.PRM"), "unable to read `C:\\BBS\\EMPTY.PRM'\n");
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(system_path, "");
}

TEST_F(BoardConfig, OtherVersionIsFatal) {
  prm("BBS/OLD.PRM", prm_with(0, "", 17));
  // Set here and not through find_with, because the call ends the process and could not hand back
  // its output.
  ScopedEnv set("QAVO", "C:\\BBS\\OLD.PRM");
  EXPECT_FATAL(find_system_path(), "don't understand version 17 prm file\n", kTermination);
}

// A file that cannot hold what the offset word promises gives no system
// path: the parameter file's directory is used, as for an offset below 1.
TEST_F(BoardConfig, ShortOrDamagedFileGivesNoSystemPath) {
  // Each row stops at another check in prm_string. 300 bytes do not reach the offset word; 700 end
  // before the text at 806; 808 hold two characters of the text but no closing zero; -4 is below
  // 1. The version byte is still present in the short files, so none of them is fatal.
  struct Case {
    const char *what;
    Prm p;
  } cases[] = {
      {"offset word missing", [] { Prm p = prm_with(10, "D:\\X\\"); p.size = 300; return p; }()},
      {"string past the end", [] { Prm p = prm_with(10, "D:\\X\\"); p.size = 700; return p; }()},
      {"string not terminated", [] { Prm p = prm_with(10, "D:\\X\\"); p.size = 808; return p; }()},
      {"offset below 1", prm_with(-4, "D:\\X\\")},
  };
  for (const Case &c : cases) {
    prm("BBS/CUT.PRM", c.p);
    EXPECT_EQ(find_with("C:\\BBS\\CUT.PRM"), "") << c.what;
    EXPECT_STREQ(system_path, "C:\\BBS\\") << c.what;
  }
}

// Without a separator in the name there is nothing to cut, and the path stays empty instead of
// becoming the current directory. The working directory is changed so that the bare name can be
// opened.
TEST_F(BoardConfig, NameWithoutDirectoryGivesEmptySystemPath) {
  prm("BBS/BOARD.PRM", prm_with(0, ""));
  testsupport::ScopedCwd cwd(board.file("BBS"));
  EXPECT_EQ(find_with("BOARD.PRM"), "");
  EXPECT_STREQ(system_path, "");
}

// This path does go through add_slash, unlike a stored one, which explains the capitals: bbs/files
// on the host becomes Bbs\Files with a closing backslash.
TEST_F(BoardConfig, WithoutQavoTheCurrentDirectoryWithSlash) {
  ASSERT_TRUE(boardgen::make_dir(board.file("bbs/files")));
  testsupport::ScopedCwd cwd(board.file("bbs/files"));
  find_system_path();
  EXPECT_STREQ(system_path, "C:\\Bbs\\Files\\");
}

// The same rules for a reader that must not stop: another version is an
// answer, not a fatal end.
TEST(ParameterFile, NameAndSystemPathWithoutStopping) {
  EXPECT_EQ(prm_file_name("C:\\BBS\\BOARD"), "C:\\BBS\\BOARD.prm");
  EXPECT_EQ(prm_file_name("C:\\BBS.DIR\\BOARD"), "C:\\BBS.DIR\\BOARD");
  auto path_of = [](const Prm &p, bool *ok) {
    // The text (none) is a marker: it survives when prm_system_path refuses a version, which shows
    // that path is left untouched on failure.
    std::string bytes = boardgen::prm_bytes(p), path = "(none)";
    *ok = prm_system_path("C:\\BBS\\B.PRM", reinterpret_cast<const uint8_t *>(bytes.data()),
                          bytes.size(), &path);
    return path;
  };
  bool ok = false;
  EXPECT_EQ(path_of(prm_with(10, "D:\\X\\"), &ok), "D:\\X\\");
  EXPECT_TRUE(ok);
  EXPECT_EQ(path_of(prm_with(0, "D:\\X\\"), &ok), "C:\\BBS\\");
  EXPECT_TRUE(ok);
  EXPECT_EQ(path_of(prm_with(10, "D:\\X\\", 17), &ok), "(none)");
  EXPECT_FALSE(ok);
  std::string path;
  // A null buffer is allowed with size 0, because the size is tested before the version byte is
  // read.
  EXPECT_FALSE(prm_system_path("B.PRM", nullptr, 0, &path));
}

// ---- Directory names ------------------------------------------------------------

TEST(DirectoryNames, AddSlash) {
  // White space is trimmed first, so a backslash followed by a blank gets no second backslash. An
  // empty result stays empty, since adding one would name the root directory. The text can grow by
  // one character, so the caller's buffer needs room for it.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"c:\\bbs\\files", "C:\\Bbs\\Files\\"},
      {"C:\\Bbs\\ ", "C:\\Bbs\\"},
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"d:/up/", "D:/Up/"},
      {"files\t\n", "Files\\"},
  };
  for (const Case &c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    EXPECT_EQ(add_slash(buf), buf);
    EXPECT_STREQ(buf, c.out) << "input: " << c.in;
  }
}

TEST(DirectoryNames, StripSlash) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"C:\\BBS\\FILES\\", "C:\\Bbs\\Files"},
      {"C:\\", "C:\\"},
      {"\\", "\\"},
      {"c:/bbs/ \n", "C:/Bbs"},
      {"", ""},
      {"x\\\\", "X\\"},  // one separator only
  };
  for (const Case &c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    EXPECT_EQ(strip_slash(buf), buf);
    EXPECT_STREQ(buf, c.out) << "input: " << c.in;
  }
}

// The message quotes the asserted expression as it is written, so rewording path != NULL in the
// code under test would break these patterns. The line number is left open.
TEST(DirectoryNames, Preconditions) {
  EXPECT_EXIT(add_slash(nullptr), testing::ExitedWithCode(3),
              "^Assertion failed: path != NULL, file sub2, line [0-9]+\nabnormal program termination\n$");
  EXPECT_EXIT(strip_slash(nullptr), testing::ExitedWithCode(3), "path != NULL");
  EXPECT_EXIT(get_area_number(nullptr), testing::ExitedWithCode(3), "path != NULL");
  EXPECT_EXIT(get_area_number(""), testing::ExitedWithCode(3),
              "^Assertion failed: \\*path != '\\\\0', file sub2, line [0-9]+\n");
}

// ---- Area number of a download directory ---------------------------------------

Area area(uint16_t number, const std::string &downpath) {
  Area a;
  a.number = number;
  a.name = "Area " + std::to_string(number);
  // This string is stored ahead of the download path, so a lookup works only if its length is
  // added to that of the name.
  a.second = "second";
  a.downpath = downpath;
  return a;
}

class AreaNumber : public BoardConfig {
 protected:
  void SetUp() override { std::strcpy(system_path, "C:\\"); }
  // cut drops that many bytes from the end of the file, to leave the last record incomplete.
  void sysfile(const std::vector<Area> &areas, size_t cut = 0) {
    std::string bytes = boardgen::sysfile_bytes(areas);
    ASSERT_TRUE(boardgen::write_file(board.file("SYSFILE.DAT"),
                                     bytes.substr(0, bytes.size() - cut)));
  }
  // get_area_number and what it printed.
  int lookup(const char *dir, std::string *printed) {
    testing::internal::CaptureStdout();
    int n = get_area_number(dir);
    *printed = testing::internal::GetCapturedStdout();
    return n;
  }
};

TEST_F(AreaNumber, FirstMatchIgnoringCaseAndOneSeparator) {
  Area fixed = area(1, "C:\\BBS\\FILES\\");
  fixed.fixed_only = true;  // no variable part: never found
  // Areas 3 and 4 name the same directory once case and the closing separator are gone, and the
  // first in file order wins. 40000 lies above the signed 16-bit range, so it shows that the
  // number is returned unsigned.
  sysfile({fixed, area(2, ""), area(3, "C:\\BBS\\FILES\\"), area(4, "c:\\bbs\\files"),
           area(40000, "D:\\UPLOADS")});
  std::string printed;
  EXPECT_EQ(lookup("c:\\bbs\\files", &printed), 3);
  EXPECT_EQ(lookup("C:\\BBS\\FILES/", &printed), 3);  // every call starts afresh
  EXPECT_EQ(lookup("d:\\uploads\\ ", &printed), 40000);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(lookup("c:\\bbs\\other\\", &printed), -1);
  // The message shows the name in the form used for comparing, upper case and without the
  // separator, not as the caller gave it.
  EXPECT_EQ(printed, "get area number for C:\\BBS\\OTHER not found\n");
}

TEST_F(AreaNumber, RecordsWithoutDownpathAreNeverFound) {
  Area fixed = area(1, "C:\\X");  // length bytes set, but record length 126
  fixed.fixed_only = true;
  sysfile({fixed, area(2, ""), area(6, "C:\\X")});
  std::string printed;
  EXPECT_EQ(lookup("C:\\X", &printed), 6);
  // The handle from the lookup above is still open. The shorter file has another size, which makes
  // the next lookup rebuild the table.
  sysfile({fixed, area(2, "")});
  EXPECT_EQ(lookup("C:\\X", &printed), -1);
}

TEST_F(AreaNumber, DamagedRecordsEndTheWalk) {
  std::string printed;
  // The first record is complete and stays findable; the second fails the length check of its
  // variable part and is not added.
  sysfile({area(1, "C:\\A"), area(2, "C:\\LAST")}, 2);  // last record cut short
  EXPECT_EQ(lookup("C:\\A", &printed), 1);
  EXPECT_EQ(lookup("C:\\LAST", &printed), -1);

  Area short_length = area(1, "C:\\A");
  short_length.record_length = 100;  // below the fixed part
  sysfile({short_length, area(2, "C:\\B")});
  EXPECT_EQ(lookup("C:\\B", &printed), -1);

  Area strings_too_long = area(1, "C:\\A");
  // 130 leaves 4 bytes behind the fixed part of 126. The two names alone take 12 characters, so
  // the download path would start past the end and the record is passed over.
  strings_too_long.record_length = 130;  // the strings would run past it
  Area next = area(2, "C:\\B");
  sysfile({strings_too_long, next});
  EXPECT_EQ(lookup("C:\\A", &printed), -1);
}

// SYSFILE.DAT is read once for any number of lookups while it stays as it
// was, and every lookup gives what a walk of the file gives: the first area
// in file order whose download directory matches, records without one
// passed over, nothing found behind a record that ends the walk.
TEST_F(AreaNumber, SysfileIsReadOnceForAllLookups) {
  Area fixed = area(1, "C:\\UP\\");
  fixed.fixed_only = true;
  // A record length of 100 is below the fixed part and stops the walk, so neither this area nor
  // area 8 behind it can be found.
  Area ends_walk = area(7, "C:\\AFTER");
  ends_walk.record_length = 100;
  sysfile({fixed, area(2, ""), area(3, "C:\\BBS\\FILES\\"), area(4, "c:\\bbs\\files"),
           area(5, "C:\\UP\\"), area(40000, "D:\\UPLOADS"), ends_walk, area(8, "C:\\LATE")});
  // Setting the time explicitly makes the later change certain, however coarse the file system's
  // clock is or however quickly the test runs.
  const auto set_time = [this](int hours_ago) {
    std::filesystem::last_write_time(
        board.file("SYSFILE.DAT"),
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours_ago));
  };
  set_time(1);
  struct Case {
    const char *dir;
    int area;
    const char *printed;
  } cases[] = {
      {"c:\\bbs\\files", 3, ""},
      {"C:\\BBS\\FILES/", 3, ""},
      {"c:\\up\\", 5, ""},
      {"d:\\uploads\\ ", 40000, ""},
      {"C:\\LATE", -1, "get area number for C:\\LATE not found\n"},
      {"c:\\after\\", -1, "get area number for C:\\AFTER not found\n"},
      {"C:\\BBS", -1, "get area number for C:\\BBS not found\n"},
      {"c:\\", -1, "get area number for C:\\ not found\n"},
  };
  // No fault is set here; the environment serves to count the read calls.
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  int reads_of_one_walk = -1;
  for (int round = 0; round < 3; ++round) {
    for (const Case &c : cases) {
      std::string printed;
      EXPECT_EQ(lookup(c.dir, &printed), c.area) << c.dir;
      EXPECT_EQ(printed, c.printed) << c.dir;
      // Taken once, after the very first lookup, which has to fill the table. The other 23 lookups
      // of the three rounds must add no read.
      if (reads_of_one_walk < 0) reads_of_one_walk = env.calls(DOS_FAULT_READ);
    }
  }
  // Guards the next check, which would also hold if reads were not counted at all.
  EXPECT_GT(reads_of_one_walk, 0);
  EXPECT_EQ(env.calls(DOS_FAULT_READ), reads_of_one_walk);
  // Changed in place (same size, another time): read again.
  sysfile({fixed, area(2, ""), area(3, "C:\\BBS\\FILES\\"), area(4, "c:\\bbs\\files"),
           area(9, "C:\\UP\\"), area(40000, "D:\\UPLOADS"), ends_walk, area(8, "C:\\LATE")});
  // Area 5 became area 9, one digit for another, so the size stays the same and the new time is
  // what gives the change away.
  set_time(2);
  std::string printed;
  EXPECT_EQ(lookup("C:\\UP", &printed), 9);
  // The new file has as many records of the same shape, so one more walk exactly doubles the
  // count.
  EXPECT_EQ(env.calls(DOS_FAULT_READ), 2 * reads_of_one_walk);
}

// The walk starts with a seek to the beginning, because the handle stays open between lookups and
// may stand anywhere. If that fails, the process ends with the system's error text.
TEST_F(AreaNumber, SysfileThatCannotBeRewoundIsFatal) {
  sysfile({area(1, "C:\\A")});
  EXPECT_FATAL(
      {
        FaultInjectingEnv env;
        DosEnvGuard guard(&env);
        env.fail(DOS_FAULT_SEEK, 1, EINVAL);
        get_area_number("C:\\A");
      },
      "", "^seek start of SYSFILE.DAT failed: Invalid argument\n" + std::string(kTermination));
}

// No SYSFILE.DAT is written, so the first lookup fails to open it. That ends the process, whereas
// an unlisted directory just gives -1.
TEST_F(AreaNumber, MissingSysfileIsFatal) {
  EXPECT_FATAL(get_area_number("C:\\A"), "couldn't open `C:\\SYSFILE.DAT'\n",
               "^No such file or directory\nabnormal program termination\n$");
}

}  // namespace
