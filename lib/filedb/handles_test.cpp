/*
 * Checks the handle wrappers on real files for results, file positions and stored bytes, then with
 * injected DOS-layer faults for the -1 return. Where errno is checked, it must still hold the
 * system's code after the wrapper returns, since error_report reads it from there.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "boardgen.h"
#include "dos.h"
#include "dos_env.h"
#include "filedb.h"

TEST(Handles, MissingFileLeavesENOENTForTheReport) {
  boardgen::TempBoard dir;
  // Cleared first, so that ENOENT below can only come from the failed open.
  errno = 0;
  EXPECT_EQ(hopen(dir.file("nothere.dat").c_str(), DOS_READ), -1);
  EXPECT_EQ(errno, ENOENT);
  testing::internal::CaptureStderr();
  error_report(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No such file or directory\n");
}

TEST(Handles, ReadWriteSeekTell) {
  boardgen::TempBoard dir;
  std::string path = dir.file("data.bin");
  ASSERT_TRUE(boardgen::write_file(path, "0123456789"));
  int fh = hopen(path.c_str(), DOS_READWRITE);
  ASSERT_GT(fh, 0);
  char buf[8] = {};
  EXPECT_EQ(hread(fh, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(htell(fh), 4);
  // Two back from the end of 10 bytes is position 8; the two-byte write then ends at 10, so the
  // next read returns 0, not -1.
  EXPECT_EQ(hseek(fh, -2, DOS_SEEK_END), 8);
  EXPECT_EQ(hwrite(fh, "AB", 2), 2);
  EXPECT_EQ(hread(fh, buf, 4), 0);  // at the end
  EXPECT_EQ(hseek(fh, 1, DOS_SEEK_SET), 1);
  EXPECT_EQ(hseek(fh, 2, DOS_SEEK_CUR), 3);
  EXPECT_EQ(hclose(fh), 0);
  EXPECT_EQ(boardgen::read_file(path), "01234567AB");
}

TEST(Handles, ReadOnlyOpenRefusesWrites) {
  boardgen::TempBoard dir;
  std::string path = dir.file("ro.bin");
  ASSERT_TRUE(boardgen::write_file(path, "abc"));
  int fh = hopen(path.c_str(), DOS_READ);
  ASSERT_GT(fh, 0);
  // The read-only open succeeds; the refusal comes at the write.
  EXPECT_EQ(hwrite(fh, "x", 1), -1);
  EXPECT_EQ(hclose(fh), 0);
  EXPECT_EQ(boardgen::read_file(path), "abc");
}

TEST(Handles, FailuresReturnMinusOneWithTheSystemCode) {
  boardgen::TempBoard dir;
  std::string path = dir.file("f.bin");
  ASSERT_TRUE(boardgen::write_file(path, "abcdef"));
  FaultInjectingEnv env;
  // Declared after env, so it is destroyed before the object whose address it was given.
  DosEnvGuard guard(&env);
  int fh = hopen(path.c_str(), DOS_READWRITE);
  ASSERT_GT(fh, 0);
  char buf[4];
  env.fail(DOS_FAULT_READ, 1, EIO);
  EXPECT_EQ(hread(fh, buf, 4), -1);
  EXPECT_EQ(errno, EIO);
  env.fail(DOS_FAULT_WRITE, 1, ENOSPC);
  EXPECT_EQ(hwrite(fh, "x", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  env.fail(DOS_FAULT_SEEK, 1, EINVAL);
  EXPECT_EQ(hseek(fh, 0, DOS_SEEK_END), -1);
  // Armed again because the hseek above used up the first fault; htell seeks by 0 from the current
  // position, so a seek fault reaches it too.
  env.fail(DOS_FAULT_SEEK, 1, EINVAL);
  EXPECT_EQ(htell(fh), -1);
  env.fail(DOS_FAULT_CLOSE, 1, EBADF);
  EXPECT_EQ(hclose(fh), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(env.injected(DOS_FAULT_READ), 1);
  EXPECT_EQ(env.injected(DOS_FAULT_WRITE), 1);
  EXPECT_EQ(env.injected(DOS_FAULT_SEEK), 2);
  EXPECT_EQ(env.injected(DOS_FAULT_CLOSE), 1);
}
