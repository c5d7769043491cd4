/*
 * Checks the DOS path layer against real files in temporary directories: a DOS name goes in
 * through calls such as dos_host_path, dos_exists or dos_open, and the result is compared with the
 * names and contents on the host. The layer keeps state for the whole process, namely the
 * remembered directories, the parsed drive mappings and the record of problems already reported.
 * Tests that expect a message on stderr therefore depend on no earlier test in the same process
 * having triggered it. Tests that change the current directory put it back at the end.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "dos.h"
#include "dos_env.h"
#include "dos_test_util.h"

namespace fs = std::filesystem;

TEST(DosPath, ResolvesEachComponentWithoutRegardToCase) {
  boardgen::TempBoard t;
  fs::create_directories(t.file("Bbs/Files"));
  write_file(t.file("Bbs/Files/Readme.Txt"), "x");
  std::string host;
  // Mixes both separators in one path; the temporary directory's own components go through the
  // same lookup, starting from "/".
  ASSERT_EQ(0, dos_host_path((t.path + "\\BBS\\files/README.TXT").c_str(), &host));
  EXPECT_EQ(t.file("Bbs/Files/Readme.Txt"), host);
  // A missing last component comes back in lower case; a missing directory fails.
  ASSERT_EQ(0, dos_host_path((t.path + "/bbs/FILES/NEW.ZIP").c_str(), &host));
  // Only the new last component is lowered; the directories before it keep their host spelling.
  EXPECT_EQ(t.file("Bbs/Files/new.zip"), host);
  errno = 0;
  // NOPE is a directory component, so resolution stops there with ENOENT and X.TXT is never looked
  // up.
  EXPECT_EQ(-1, dos_host_path((t.path + "/NOPE/X.TXT").c_str(), &host));
  EXPECT_EQ(ENOENT, errno);
}

// The three names differ only in case, so this needs a host file system that tells case apart.
TEST(DosPath, ExactMatchFirstElseFirstInByteOrder) {
  boardgen::TempBoard t;
  write_file(t.file("a.TXT"), "1");
  write_file(t.file("A.txt"), "2");
  write_file(t.file("A.TXT"), "3");
  std::string host;
  ASSERT_EQ(0, dos_host_path((t.path + "/a.TXT").c_str(), &host));
  EXPECT_EQ(t.file("a.TXT"), host);
  // "A.TXT" < "A.txt" < "a.TXT" in byte order.
  ASSERT_EQ(0, dos_host_path((t.path + "/a.txt").c_str(), &host));
  EXPECT_EQ(t.file("A.TXT"), host);
}

TEST(DosPath, CreateReusesEntryAndNewNamesAreLowerCase) {
  boardgen::TempBoard t;
  write_file(t.file("Data.Dat"), "old contents");
  int fh = dos_create((t.path + "/DATA.DAT").c_str());
  // Descriptors 0, 1 and 2 belong to the standard streams, so a file opened through the layer must
  // come after them.
  ASSERT_GE(fh, 3);
  EXPECT_EQ(3, dos_write(fh, "new", 3));
  EXPECT_EQ(0, dos_close(fh));
  fh = dos_create((t.path + "/NEWFILE.DAT").c_str());
  ASSERT_GE(fh, 3);
  EXPECT_EQ(0, dos_close(fh));
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(t.path)) names.push_back(e.path().filename());
  // Directory iteration has no fixed order; sorting puts "Data.Dat" first because "D" is below "n"
  // in byte order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"Data.Dat", "newfile.dat"}), names);
  // "new" is shorter than "old contents", so equality also proves that creating over an existing
  // file truncates it.
  EXPECT_EQ("new", read_file(t.file("Data.Dat")));
}

TEST(DosPath, RenameAndDeleteResolveTheSameWay) {
  boardgen::TempBoard t;
  write_file(t.file("Work.Da$"), "w");
  write_file(t.file("Old.Dat"), "o");
  std::string dir = t.path + "\\";
  // The target exists (in another case): refused, as DOS does.
  errno = 0;
  EXPECT_EQ(-1, dos_rename((dir + "WORK.DA$").c_str(), (dir + "old.dat").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(0, dos_delete((dir + "OLD.DAT").c_str()));
  EXPECT_FALSE(fs::exists(t.file("Old.Dat")));
  EXPECT_EQ(0, dos_rename((dir + "WORK.DA$").c_str(), (dir + "FILESBBS.DAT").c_str()));
  // No entry matched the target name, so it was created in lower case, as for a new file.
  EXPECT_EQ("w", read_file(t.file("filesbbs.dat")));
  EXPECT_EQ(1, dos_exists((dir + "FilesBBS.Dat").c_str()));
  EXPECT_EQ(0, dos_exists((dir + "WORK.DA$").c_str()));
  errno = 0;
  EXPECT_EQ(-1, dos_delete((dir + "WORK.DA$").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

TEST(DosPath, DeleteRefusesReadOnlyFile) {
  boardgen::TempBoard t;
  write_file(t.file("filesbbs.old"), "o");
  // On a POSIX host, deleting depends on the directory's permissions and not on the file's, so the
  // refusal has to come from the layer.
  fs::permissions(t.file("filesbbs.old"), fs::perms::owner_read);
  errno = 0;
  EXPECT_EQ(-1, dos_delete((t.path + "/FILESBBS.OLD").c_str()));
  EXPECT_EQ(EACCES, errno);
  EXPECT_TRUE(fs::exists(t.file("filesbbs.old")));
}

TEST(DosPath, DriveLettersMapThroughQavoDrives) {
  boardgen::TempBoard c, d;
  fs::create_directories(c.file("bbs"));
  write_file(c.file("bbs/sysfile.dat"), "s");
  write_file(d.file("readme"), "r");
  // The lower-case "c" and the trailing slash after the second directory check that letters are
  // raised and roots cleaned while the value is parsed.
  testsupport::ScopedEnv drives("QAVO_DRIVES", ("c=" + c.path + ";D=" + d.path + "/").c_str());
  std::string host;
  ASSERT_EQ(0, dos_host_path("C:\\BBS\\SYSFILE.DAT", &host));
  EXPECT_EQ(c.file("bbs/sysfile.dat"), host);
  ASSERT_EQ(0, dos_host_path("d:/README", &host));
  EXPECT_EQ(d.file("readme"), host);
  // ".." never climbs above the drive's directory.
  ASSERT_EQ(0, dos_host_path("C:\\..\\..\\BBS", &host));
  EXPECT_EQ(c.file("bbs"), host);
  EXPECT_EQ(1, dos_file_size("C:\\bbs\\SysFile.Dat"));
}

TEST(DosPath, UnmappedDriveFailsWithOneLineOnStderr) {
  testsupport::ScopedEnv drives("QAVO_DRIVES", "C=/tmp");
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(-1, dos_open("Q:\\BBS\\SYSFILE.DAT", DOS_READ));
  EXPECT_EQ(ENOENT, errno);
  // "q" and "Q" share one reported flag, so this second failure must add no line.
  EXPECT_EQ(-1, dos_file_size("q:\\OTHER"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_NE(std::string::npos, err.find("Q:"));
  EXPECT_NE(std::string::npos, err.find("QAVO_DRIVES"));
}

// Each malformed entry is named once per run, however often the variable is
// read; the well-formed entry beside them still maps its drive.
TEST(DosPath, MalformedQavoDrivesEntriesAreNamedOnceAndSkipped) {
  boardgen::TempBoard c;
  write_file(c.file("sysfile.dat"), "s");
  // Spaces around an entry are trimmed, so " D= " is reported as "D=", too short to hold a
  // directory. The empty entry between the two semicolons is skipped without a message.
  testsupport::ScopedEnv drives("QAVO_DRIVES", ("E:/srv/bbs; D= ;" + std::string("C=") + c.path +
                                         ";;=/x;CD=/y;1=/z").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, dos_file_size("C:\\SYSFILE.DAT"));
  EXPECT_EQ(1, dos_exists("c:\\sysfile.dat"));
  errno = 0;
  EXPECT_EQ(-1, dos_file_size("E:\\SYSFILE.DAT"));
  EXPECT_EQ(ENOENT, errno);
  std::string err = testing::internal::GetCapturedStderr();
  // The malformed entries come first, in the order written, because the whole value is parsed
  // before any drive is looked up; the line for E: follows only when that drive is used.
  EXPECT_EQ("QAVO_DRIVES: `E:/srv/bbs' is not LETTER=DIRECTORY\n"
            "QAVO_DRIVES: `D=' is not LETTER=DIRECTORY\n"
            "QAVO_DRIVES: `=/x' is not LETTER=DIRECTORY\n"
            "QAVO_DRIVES: `CD=/y' is not LETTER=DIRECTORY\n"
            "QAVO_DRIVES: `1=/z' is not LETTER=DIRECTORY\n"
            "Drive E: is not mapped to a host directory; set QAVO_DRIVES (e.g. E=/srv/bbs)\n",
            err);
}

// With standard output and standard error going to one file, the line about
// the drive follows what the program printed before.
TEST(DosPath, UnmappedDriveLineFollowsEarlierOutput) {
  boardgen::TempBoard t;
  // The child redirects its own descriptors and marks the drive as reported only in its own
  // memory, leaving the test process untouched.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("QAVO_DRIVES", "C=/tmp", 1);
    int fd = open(t.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(1);
    // Full buffering holds the printed line back in memory, so it reaches the file first only if
    // the layer flushes stdout before writing to stderr.
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    printf("Reading P:\\TIC.CFG\n");
    int fh = dos_open("P:\\TIC.CFG", DOS_READ);
    // _exit does not flush stdio buffers, so anything still held must be written out here.
    fflush(stdout);
    _exit(fh == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string console = read_file(t.file("console"));
  EXPECT_EQ(0u, console.find("Reading P:\\TIC.CFG\nDrive P:")) << console;
}

TEST(DosPath, CurrentDirectoryInDosFormUnderMappedDrive) {
  boardgen::TempBoard c;
  fs::create_directories(c.file("BBS/Files"));
  fs::path saved = fs::current_path();
  char buf[512];
  {
    testsupport::ScopedEnv drives("QAVO_DRIVES", ("C=" + c.path).c_str());
    fs::current_path(c.file("BBS/Files"));
    ASSERT_EQ(0, dos_getcwd(buf, sizeof buf));
    EXPECT_STREQ("C:\\BBS\\Files", buf);
    // A drive-relative name starts at the current directory of that drive.
    write_file(c.file("BBS/Files/here.txt"), "h");
    // The current directory lies under the drive's directory, so the search starts in BBS/Files
    // and not at the drive's root.
    EXPECT_EQ(1, dos_exists("C:HERE.TXT"));
    fs::current_path(c.path);
    ASSERT_EQ(0, dos_getcwd(buf, sizeof buf));
    EXPECT_STREQ("C:\\", buf);
    errno = 0;
    // "C:\" takes four bytes with its terminator, one more than the size given.
    EXPECT_EQ(-1, dos_getcwd(buf, 3));
    EXPECT_EQ(ERANGE, errno);
  }
  {
    testsupport::ScopedEnv drives("QAVO_DRIVES", "");
    ASSERT_EQ(0, dos_getcwd(buf, sizeof buf));
    // No drive covers the directory here, so the host path comes back unchanged; canonical removes
    // symbolic links from the expected side.
    EXPECT_EQ(fs::canonical(c.path).string(), buf);
  }
  fs::current_path(saved);
}

namespace {

// Forwards to the wrapped environment and counts failed stats and current directory requests. Both
// stat calls are counted, since an entry can be reached by path or through a directory held open.
class StatCountingEnv : public DosEnvWrapper {
 public:
  int stat(const char *p, DosHostEntry *o, bool *d) override {
    int r = DosEnvWrapper::stat(p, o, d);
    if (r != 0) ++failed_stats;
    return r;
  }
  int stat_at(int fd, const char *n, DosHostEntry *o, bool *d) override {
    int r = DosEnvWrapper::stat_at(fd, n, o, d);
    if (r != 0) ++failed_stats;
    return r;
  }
  int getcwd(std::string *o) override {
    ++getcwds;
    return DosEnvWrapper::getcwd(o);
  }
  int failed_stats = 0;
  int getcwds = 0;
};

}  // namespace

// The directories of a DOS path are resolved once: the failing exact stats
// of upper-case names of lower-case host directories come once each, and
// only a name relative to the current directory asks for it (afresh, so a
// change of directory is followed).
TEST(DosPath, DirectoriesAreResolvedOnce) {
  boardgen::TempBoard c;
  fs::create_directories(c.file("bbs/files/area1"));
  write_file(c.file("bbs/files/area1/readme.txt"), "r");
  testsupport::ScopedEnv drives("QAVO_DRIVES", ("C=" + c.path).c_str());
  fs::path saved = fs::current_path();
  StatCountingEnv env;
  {
    DosEnvGuard guard(&env);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(1, dos_exists("C:\\BBS\\FILES\\AREA1\\README.TXT"));
    EXPECT_EQ(4, env.failed_stats);  // BBS, FILES, AREA1, README.TXT
    // A separator follows the drive letter and the mapping is absolute, so nothing in the path
    // starts from the current directory.
    EXPECT_EQ(0, env.getcwds);
    fs::current_path(c.file("bbs/files"));
    EXPECT_EQ(1, dos_exists("AREA1\\README.TXT"));
    fs::current_path(c.file("bbs"));
    // The starting directory is part of the remembered key, so AREA1 resolved from bbs/files is
    // not reused from bbs.
    EXPECT_EQ(0, dos_exists("AREA1\\README.TXT"));
    EXPECT_EQ(1, dos_exists("FILES\\AREA1\\README.TXT"));
    // One request for each of the three relative names, as the answer is kept only within a single
    // resolution.
    EXPECT_EQ(3, env.getcwds);
  }
  fs::current_path(saved);
}

// A directory renamed through the layer or by another program is found
// under its new name at once, and no longer under the old one.
TEST(DosPath, RenamedDirectoryIsSeenAtOnce) {
  boardgen::TempBoard t;
  fs::create_directories(t.file("Area/Sub"));
  write_file(t.file("Area/Sub/x.dat"), "x");
  const std::string base = t.path + "\\AREA\\";
  EXPECT_EQ(1, dos_exists((base + "SUB\\X.DAT").c_str()));
  // The new name is stored as "new", which is why the host rename further down uses lower case.
  ASSERT_EQ(0, dos_rename((base + "SUB").c_str(), (base + "NEW").c_str()));
  EXPECT_EQ(0, dos_exists((base + "SUB\\X.DAT").c_str()));
  EXPECT_EQ(1, dos_exists((base + "NEW\\X.DAT").c_str()));
  // This rename bypasses the layer, so the remembered directory goes stale; dos_host_path recovers
  // by forgetting it and resolving the path again when the lookup there fails.
  fs::rename(t.file("Area/new"), t.file("Area/Other"));
  EXPECT_EQ(0, dos_exists((base + "NEW\\X.DAT").c_str()));
  EXPECT_EQ(1, dos_exists((base + "OTHER\\X.DAT").c_str()));
  DosFind state;
  DosFindData d;
  fs::rename(t.file("Area/Other"), t.file("Area/Last"));
  // OTHER was remembered by the lookup just before, so the wildcard search must also notice that
  // it has gone.
  EXPECT_EQ(-1, dos_findfirst((base + "OTHER\\*.*").c_str(), &d, &state));
  ASSERT_EQ(0, dos_findfirst((base + "LAST\\*.*").c_str(), &d, &state));
  EXPECT_STREQ("X.DAT", d.name);
}
