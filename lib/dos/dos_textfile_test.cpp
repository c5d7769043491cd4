#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "dos.h"
#include "dos_env.h"
#include "dos_test_util.h"

TEST(DosTextFile, WritingTurnsNewlinesIntoCrLf) {
  boardgen::TempBoard t;
  FILE *f = dos_fopen((t.path + "/TIC.CFG").c_str(), "w");
  ASSERT_NE(nullptr, f);
  fprintf(f, "Area ONE\n\nDesc %d\n", 7);
  fputs("no newline", f);
  EXPECT_EQ(0, fclose(f));
  EXPECT_EQ("Area ONE\r\n\r\nDesc 7\r\nno newline", read_file(t.file("tic.cfg")));
  // Appending keeps what is there.
  f = dos_fopen((t.path + "/Tic.Cfg").c_str(), "a");
  ASSERT_NE(nullptr, f);
  fputs("\nend\n", f);
  EXPECT_EQ(0, fclose(f));
  EXPECT_EQ("Area ONE\r\n\r\nDesc 7\r\nno newline\r\nend\r\n", read_file(t.file("tic.cfg")));
}

// "x" makes the file new: a name that is taken, by a file in another case
// or by a link, is refused, and what it names stays as it was.
TEST(DosTextFile, ExclusiveCreateRefusesATakenName) {
  boardgen::TempBoard t;
  ASSERT_TRUE(write_file(t.file("victim.dat"), "keep"));
  ASSERT_EQ(0, symlink(t.file("victim.dat").c_str(), t.file("link.tmp").c_str()));
  ASSERT_TRUE(write_file(t.file("page.tmp"), "old"));
  for (const char *taken : {"\\LINK.TMP", "\\PAGE.TMP"}) {
    errno = 0;
    EXPECT_EQ(nullptr, dos_fopen((t.path + taken).c_str(), "wbx")) << taken;
    EXPECT_EQ(EEXIST, errno) << taken;
  }
  EXPECT_EQ("keep", read_file(t.file("victim.dat")));
  EXPECT_EQ("old", read_file(t.file("page.tmp")));
  FILE *f = dos_fopen((t.path + "\\NEW.TMP").c_str(), "wbx");
  ASSERT_NE(nullptr, f);
  fputs("new\n", f);
  EXPECT_EQ(0, fclose(f));
  EXPECT_EQ("new\n", read_file(t.file("new.tmp")));
}

TEST(DosTextFile, ReadingDropsCrBeforeLfOnly) {
  boardgen::TempBoard t;
  // CRs that do not precede an LF stay, also one at the very end.
  std::string raw = "one\r\ntwo\r\r\nthree\rfour\n\r\n\r";
  // Long enough to put CR LF pairs across the host reads.
  for (int i = 0; i < 3000; ++i) raw += "line\r\n";
  write_file(t.file("files.bbs"), raw + "last\r");
  std::string expect = "one\ntwo\r\nthree\rfour\n\n\r";
  for (int i = 0; i < 3000; ++i) expect += "line\n";
  expect += "last\r";
  FILE *f = dos_fopen((t.path + "\\FILES.BBS").c_str(), "r");
  ASSERT_NE(nullptr, f);
  std::string got;
  char buf[7];  // small reads, so lines split inside the stream buffer too
  while (fgets(buf, sizeof buf, f)) got += buf;
  EXPECT_TRUE(feof(f));
  EXPECT_EQ(0, fclose(f));
  EXPECT_EQ(expect, got);
}

TEST(DosTextFile, BinaryModeAndPositions) {
  boardgen::TempBoard t;
  FILE *f = dos_fopen((t.path + "/FILESBBS.DAT").c_str(), "w+b");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(6u, fwrite("ab\ncd\n", 1, 6, f));
  EXPECT_EQ(6, ftell(f));
  EXPECT_EQ(0, fseek(f, 2, SEEK_SET));
  char buf[8] = {};
  EXPECT_EQ(4u, fread(buf, 1, 8, f));
  EXPECT_STREQ("\ncd\n", buf);
  EXPECT_EQ(0, fseek(f, 0, SEEK_END));
  EXPECT_EQ(6, ftell(f));
  EXPECT_EQ(0, fclose(f));
  EXPECT_EQ("ab\ncd\n", read_file(t.file("filesbbs.dat")));
  errno = 0;
  EXPECT_EQ(nullptr, dos_fopen((t.path + "/MISSING").c_str(), "rb"));
  EXPECT_EQ(ENOENT, errno);
}

TEST(DosTextFile, FaultsReachBufferedStreams) {
  boardgen::TempBoard t;
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  FILE *f = dos_fopen((t.path + "/LOG.TXT").c_str(), "w");
  ASSERT_NE(nullptr, f);
  env.fail(DOS_FAULT_WRITE, 1, ENOSPC);
  fputs("line\n", f);
  EXPECT_NE(0, fflush(f));
  EXPECT_TRUE(ferror(f));
  EXPECT_EQ(1, env.injected(DOS_FAULT_WRITE));
  fclose(f);

  write_file(t.file("in.txt"), "text\r\n");
  f = dos_fopen((t.path + "/IN.TXT").c_str(), "r");
  ASSERT_NE(nullptr, f);
  env.fail(DOS_FAULT_READ, 1, EIO);
  EXPECT_EQ(EOF, fgetc(f));
  EXPECT_TRUE(ferror(f));
  EXPECT_EQ(1, env.injected(DOS_FAULT_READ));
  env.fail(DOS_FAULT_CLOSE, 1, EIO);
  EXPECT_EQ(EOF, fclose(f));
  EXPECT_EQ(1, env.injected(DOS_FAULT_CLOSE));
}

// Tiny stream buffers make every CR a held-back one and force the byte that
// does not fit over to the next read.
TEST(DosTextFile, ReadingWithTinyBuffers) {
  boardgen::TempBoard t;
  write_file(t.file("a.txt"), "a\r\n\r\r\nb\rc\r\r");
  for (size_t size : {1, 2, 3}) {
    FILE *f = dos_fopen((t.path + "/A.TXT").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[4];
    ASSERT_EQ(0, setvbuf(f, buf, _IOFBF, size));
    std::string got;
    for (int c; (c = fgetc(f)) != EOF;) got += static_cast<char>(c);
    EXPECT_EQ(std::string("a\n\r\nb\rc\r\r"), got) << size;
    fclose(f);
  }
}

// A stream left open is flushed when the program exits, after static
// objects are gone: the seam must still be there.
TEST(DosTextFile, OpenStreamIsFlushedAtExit) {
  boardgen::TempBoard t;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE *f = dos_fopen((t.path + "/LOG.TXT").c_str(), "a");
    if (!f) _exit(1);
    fputs("left open\n", f);
    exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("left open\r\n", read_file(t.file("log.txt")));
}
