/*
 * Checks the settings lookup through its public calls, dos_setting and dos_settings_file, with one
 * case that goes on to drive paths. The parsed file is process-wide state that is read again only
 * when the value of QAVO_CONF changes, so a test first points QAVO_CONF at its file and then makes
 * its first lookup. Keys expected from the file are unset in the environment beforehand, because a
 * variable that is set wins without the file being consulted.
 */
#include <errno.h>

#include <string>

#include "dos.h"
#include "dos_env.h"
#include "dos_test_util.h"

namespace {

using testsupport::ScopedEnv;

// A configuration file of `text` in its own temporary directory, named by
// QAVO_CONF for the fixture's lifetime.
struct ConfFile {
  explicit ConfFile(const std::string &text) : conf("QAVO_CONF", nullptr) {
    path = dir.file("qavo.conf");
    write_file(path, text);
    setenv("QAVO_CONF", path.c_str(), 1);
  }
  // Members are destroyed in reverse order, so QAVO_CONF stops naming the file before the
  // directory object goes.
  boardgen::TempBoard dir;
  std::string path;
  ScopedEnv conf;  // restores QAVO_CONF afterwards
};

}  // namespace

// The test suite never reads the machine's own /etc/qavo/qavo.conf: every
// test runs with QAVO_CONF set, to a file of its own or to nothing.
TEST(Settings, TheSuiteNeverReadsTheSystemsFile) {
  // Nothing here sets the variable, so the value is the one the test run was started with. The
  // null check must stop the test before a std::string is built from it.
  const char *conf = getenv("QAVO_CONF");
  ASSERT_NE(conf, nullptr) << "run the tests through ctest (make test), which sets QAVO_CONF";
  EXPECT_EQ(std::string(conf), "");
  EXPECT_EQ(dos_settings_file(), "");
  ScopedEnv unset("QAVO_TEST_SETTING", nullptr);
  EXPECT_EQ(dos_setting("QAVO_TEST_SETTING"), nullptr);
}

TEST(Settings, TheEnvironmentWinsOverTheFileEvenWhenEmpty) {
  ConfFile f("QAVO_TEST_A=from file\nQAVO_TEST_B=file b\nQAVO_TEST_C=file c\n");
  ScopedEnv a("QAVO_TEST_A", "from env");
  ScopedEnv b("QAVO_TEST_B", "");
  ScopedEnv c("QAVO_TEST_C", nullptr);
  EXPECT_STREQ(dos_setting("QAVO_TEST_A"), "from env");
  // A set but empty variable gives a non-null pointer to "", which is what tells it apart from the
  // null for an unknown key below.
  EXPECT_STREQ(dos_setting("QAVO_TEST_B"), "");
  EXPECT_STREQ(dos_setting("QAVO_TEST_C"), "file c");
  EXPECT_EQ(dos_setting("QAVO_TEST_D"), nullptr);
  EXPECT_EQ(dos_settings_file(), f.path);
}

TEST(Settings, LinesAsTheSysopWritesThem) {
  struct Case {
    const char *line;
    const char *key;
    const char *value;
  };
  const Case cases[] = {
      {"QAVO=C:\\BBS\\BOARD", "QAVO", "C:\\BBS\\BOARD"},              // backslashes as written
      {"  TIC = C:\\BBS\\TIC.CFG  ", "TIC", "C:\\BBS\\TIC.CFG"},      // blanks around both
      {"QAVO_DRIVES='C=/srv/bbs/c;D=/mnt/cd'", "QAVO_DRIVES", "C=/srv/bbs/c;D=/mnt/cd"},
      {"QAVO_LOG=\"/var/log/qavo fdb.log\"", "QAVO_LOG", "/var/log/qavo fdb.log"},
      {"QAVO_INDEX_CACHE=16M\r", "QAVO_INDEX_CACHE", "16M"},         // a DOS line end
      {"TIC_DONE='half", "TIC_DONE", "'half"},                       // no pair: kept
      {"QAVO_LOCK_WAIT=", "QAVO_LOCK_WAIT", ""},
      {"x_1=a=b", "x_1", "a=b"},                                     // only the first = splits
      {"\tTIC_PLACE\t=\tyes", "TIC_PLACE", "yes"},
  };
  for (const Case &c : cases) {
    // The added "\n" follows the case's own text, so the entry ending in "\r" reaches the parser
    // as a CR LF line.
    ConfFile f(std::string("# comment\n\n") + c.line + "\n");
    ScopedEnv clear(c.key, nullptr);
    // A value from the file points into the settings table, which is cleared when the next round's
    // lookup sees a new path; it is compared within this round.
    const char *value = dos_setting(c.key);
    ASSERT_NE(value, nullptr) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

TEST(Settings, TheLastLineOfAKeyCountsAndAFileWithoutLineEndIsRead) {
  ConfFile f("QAVO_TEST_A=one\n#QAVO_TEST_A=comment\nQAVO_TEST_A=two");
  ScopedEnv a("QAVO_TEST_A", nullptr);
  EXPECT_STREQ(dos_setting("QAVO_TEST_A"), "two");
}

TEST(Settings, MalformedLinesAreNamedOnceWithTheirLineNumber) {
  ConfFile f("QAVO_TEST_A=1\nnot a setting\n=value\n9KEY=x\nBAD-KEY=y\n  # fine\nQAVO_TEST_B=2\n");
  ScopedEnv a("QAVO_TEST_A", nullptr);
  ScopedEnv b("QAVO_TEST_B", nullptr);
  // Capturing starts before the first lookup, since that is when the file is parsed and the
  // messages appear. The later lookups find it loaded and add none.
  testing::internal::CaptureStderr();
  EXPECT_STREQ(dos_setting("QAVO_TEST_A"), "1");
  EXPECT_STREQ(dos_setting("QAVO_TEST_B"), "2");
  EXPECT_EQ(dos_setting("BAD-KEY"), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, f.path + ":2: `not a setting' is not KEY=value\n" +
                     f.path + ":3: `=value' is not KEY=value\n" +
                     f.path + ":4: `9KEY=x' is not KEY=value\n" +
                     f.path + ":5: `BAD-KEY=y' is not KEY=value\n");
}

TEST(Settings, AFileNamedButUnreadableIsNamedOnceAndTheEnvironmentStillCounts) {
  boardgen::TempBoard dir;
  ScopedEnv conf("QAVO_CONF", dir.file("missing.conf").c_str());
  ScopedEnv a("QAVO_TEST_A", "env");
  testing::internal::CaptureStderr();
  EXPECT_STREQ(dos_setting("QAVO_TEST_A"), "env");
  // The lookup above ends at the environment, so this one is the first to try the file.
  EXPECT_EQ(dos_setting("QAVO_TEST_B"), nullptr);
  EXPECT_EQ(dos_settings_file(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QAVO_CONF: cannot read `" + dir.file("missing.conf") + "': No such file or directory\n");
}

// The file is read through the DOS layer's seam, so a failing read shows.
TEST(Settings, AReadErrorIsNamedWithTheSystemsReason) {
  ConfFile f("QAVO_TEST_A=1\n");
  FaultInjectingEnv faults;
  faults.fail(DOS_FAULT_READ, 1, EIO);
  // Must be in place before the first lookup, which does the read that is to fail.
  DosEnvGuard guard(&faults);
  ScopedEnv a("QAVO_TEST_A", nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dos_setting("QAVO_TEST_A"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QAVO_CONF: cannot read `" + f.path + "': Input/output error\n");
  EXPECT_EQ(faults.injected(DOS_FAULT_READ), 1);
}

// QAVO_DRIVES from the file maps the drives of the DOS layer's paths.
TEST(Settings, DriveMappingsComeFromTheFile) {
  boardgen::TempBoard c;
  write_file(c.file("sysfile.dat"), "abc");
  // Only the first "=" splits the line, leaving "C=" and the directory as the value of
  // QAVO_DRIVES.
  ConfFile f("QAVO_DRIVES=C=" + c.path + "\n");
  ScopedEnv drives("QAVO_DRIVES", nullptr);
  EXPECT_EQ(dos_file_size("C:\\SYSFILE.DAT"), 3);
}
