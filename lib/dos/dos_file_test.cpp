#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "dos.h"
#include "dos_env.h"
#include "dos_test_util.h"

TEST(DosFile, ReadWriteSeekTellCommit) {
  TempDir t;
  std::string path = t.path() + "\\DATA.BIN";
  int fh = dos_create(path.c_str());
  ASSERT_GE(fh, 3);
  EXPECT_EQ(10, dos_write(fh, "0123456789", 10));
  EXPECT_EQ(10, dos_tell(fh));
  EXPECT_EQ(4, dos_seek(fh, 4, DOS_SEEK_SET));
  EXPECT_EQ(2, dos_write(fh, "ab", 2));
  EXPECT_EQ(8, dos_seek(fh, -2, DOS_SEEK_END));
  EXPECT_EQ(7, dos_seek(fh, -1, DOS_SEEK_CUR));
  char buf[16] = {};
  EXPECT_EQ(3, dos_read(fh, buf, sizeof buf));
  EXPECT_STREQ("789", buf);
  EXPECT_EQ(0, dos_read(fh, buf, sizeof buf));
  EXPECT_EQ(0, dos_commit(fh));
  errno = 0;
  EXPECT_EQ(-1, dos_seek(fh, -20, DOS_SEEK_CUR));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, dos_close(fh));
  EXPECT_EQ("0123ab6789", read_file(t / "data.bin"));
  EXPECT_EQ(10, dos_file_size(path.c_str()));

  fh = dos_open(path.c_str(), DOS_READ);
  ASSERT_GE(fh, 3);
  errno = 0;
  EXPECT_EQ(-1, dos_write(fh, "x", 1));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, dos_close(fh));
}

TEST(DosFile, MissingFileLeavesEnoent) {
  TempDir t;
  errno = 0;
  EXPECT_EQ(-1, dos_open((t.path() + "/MISSING.DAT").c_str(), DOS_READWRITE));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_STREQ("No such file or directory", strerror(errno));
  errno = 0;
  EXPECT_EQ(-1, dos_file_size((t.path() + "/MISSING.DAT").c_str()));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(5, dos_major_version());
}

// A directory is no file: every way of opening it fails, the read-only
// ones included (the host would let those through).
TEST(DosFile, DirectoryCannotBeOpenedAsAFile) {
  TempDir t;
  std::filesystem::create_directory(t / "Files");
  std::string dir = t.path() + "\\FILES";
  for (int mode : {DOS_READ, DOS_WRITE, DOS_READWRITE}) {
    errno = 0;
    EXPECT_EQ(-1, dos_open(dir.c_str(), mode)) << mode;
    EXPECT_EQ(EISDIR, errno) << mode;
  }
  errno = 0;
  EXPECT_EQ(-1, dos_create(dir.c_str()));
  EXPECT_EQ(EISDIR, errno);
  for (const char *mode : {"r", "rb", "r+", "w", "a"}) {
    errno = 0;
    EXPECT_EQ(nullptr, dos_fopen(dir.c_str(), mode)) << mode;
    EXPECT_EQ(EISDIR, errno) << mode;
  }
}

TEST(DosFile, FaultInjectionCountsTheNthWrite) {
  TempDir t;
  int fh = dos_create((t.path() + "/F.DAT").c_str());
  ASSERT_GE(fh, 3);
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_WRITE, 3, ENOSPC);
  {
    DosEnvGuard guard(&env);
    EXPECT_EQ(1, dos_write(fh, "a", 1));
    EXPECT_EQ(1, dos_write(fh, "b", 1));
    errno = 0;
    EXPECT_EQ(-1, dos_write(fh, "c", 1));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(1, dos_write(fh, "d", 1));
  }
  EXPECT_EQ(1, env.injected(DOS_FAULT_WRITE));
  EXPECT_EQ(4, env.calls(DOS_FAULT_WRITE));
  EXPECT_EQ(1, env.injected_total());
  EXPECT_EQ(dos_default_env(), dos_env());
  dos_close(fh);
  EXPECT_EQ("abd", read_file(t / "f.dat"));
}

TEST(DosFile, PersistentFaultsAndOtherOperations) {
  TempDir t;
  write_file(t / "a.dat", "abc");
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_READ, 1, EIO, true);
  env.fail(DOS_FAULT_UNLINK, 1, EACCES);
  env.fail(DOS_FAULT_OPEN, 2, EMFILE);
  int fh = dos_open((t.path() + "/A.DAT").c_str(), DOS_READ);
  ASSERT_GE(fh, 3);
  char buf[4];
  EXPECT_EQ(-1, dos_read(fh, buf, 3));
  EXPECT_EQ(-1, dos_read(fh, buf, 3));
  EXPECT_EQ(2, env.injected(DOS_FAULT_READ));
  EXPECT_EQ(-1, dos_open((t.path() + "/A.DAT").c_str(), DOS_READ));
  EXPECT_EQ(EMFILE, errno);
  EXPECT_EQ(0, dos_close(fh));
  EXPECT_EQ(-1, dos_delete((t.path() + "/A.DAT").c_str()));
  EXPECT_EQ(0, dos_delete((t.path() + "/A.DAT").c_str()));
  EXPECT_EQ(1, env.injected(DOS_FAULT_UNLINK));
  EXPECT_EQ(1, env.injected(DOS_FAULT_OPEN));
  EXPECT_EQ(4, env.injected_total());
}

// Probe mode: the test below runs this program again with descriptors 0, 1
// and 2 closed; the first file it opens must still get a handle above 2.
const int kStdFdProbe = [] {
  if (const char *path = getenv("DOS_STDFD_PROBE")) _exit(dos_open(path, DOS_READ) > 2 ? 0 : 1);
  return 0;
}();

TEST(DosFile, ClosedStandardDescriptorsAreFilled) {
  TempDir t;
  write_file(t / "x.dat", "x");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Descriptors inherited from the test runner stay; only 0, 1, 2 close.
    setenv("DOS_STDFD_PROBE", (t / "X.DAT").c_str(), 1);
    close(0);
    close(1);
    close(2);
    execl("/proc/self/exe", "probe", static_cast<char *>(nullptr));
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}
