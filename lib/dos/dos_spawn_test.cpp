/*
 * Runs dos_spawn against small shell scripts that stand in for a DOS program, placed in temporary
 * directories which the search reaches through PATH or the current directory. A script shows what
 * happened to it through its exit status, a signal or a file it writes, and the tests compare that
 * with the return value and errno. PATH is set through a scoped object, while a change of the
 * current directory has to be undone by the test itself.
 */
#include <errno.h>

#include <filesystem>
#include <string>

#include "dos.h"
#include "dos_test_util.h"

namespace fs = std::filesystem;

namespace {

// A fake hatch.exe: an executable shell script with the given body.
void make_hatch(const std::string &path, const std::string &body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

TEST(DosSpawn, FindsHatchThroughPathInAnyCaseAndTakesItsStatus) {
  boardgen::TempBoard bin, work;
  make_hatch(bin.file("HATCH.EXE"),
             "for a in \"$0\" \"$@\"; do echo \"$a\"; done > " + work.path + "/args\n"
             "exit 3\n");
  testsupport::ScopedEnv path("PATH", ("/nonexistent:" + bin.path).c_str());
  const char *argv[] = {"hatch.exe", "/R0", "/aNEWFILES", "/fC:\\UP\\NEW.ZIP", "/dA new file",
                        nullptr};
  EXPECT_EQ(3, dos_spawn("hatch.exe", argv));
  // Separate arguments, no shell: the blank stays inside the description.
  EXPECT_EQ(bin.file("HATCH.EXE\n/R0\n/aNEWFILES\n/fC:\\UP\\NEW.ZIP\n/dA new file\n"),
            read_file(work.file("args")));
}

TEST(DosSpawn, CurrentDirectoryComesFirstAndNonExecutablesArePassedOver) {
  boardgen::TempBoard bin, here, other;
  make_hatch(bin.file("hatch.exe"), "exit 0\n");
  make_hatch(here.file("Hatch.Exe"), "exit 7\n");
  write_file(other.file("hatch.exe"), "not executable");
  // The directory with the non-executable match stands first, so the second call below reaches the
  // script in bin only by passing that match over.
  testsupport::ScopedEnv path("PATH", (other.path + ":" + bin.path).c_str());
  const char *argv[] = {"hatch.exe", "/R1", nullptr};
  fs::path saved = fs::current_path();
  fs::current_path(here.path);
  EXPECT_EQ(7, dos_spawn("hatch.exe", argv));
  fs::remove(here.file("Hatch.Exe"));
  EXPECT_EQ(0, dos_spawn("hatch.exe", argv));
  fs::current_path(saved);
}

TEST(DosSpawn, SignalGives128PlusSignal) {
  boardgen::TempBoard bin;
  // In the script $$ is the shell's own process id, so the child dies of signal 15 and the result
  // is 143.
  make_hatch(bin.file("hatch.exe"), "kill -TERM $$\n");
  testsupport::ScopedEnv path("PATH", bin.path.c_str());
  const char *argv[] = {"hatch.exe", nullptr};
  EXPECT_EQ(128 + 15, dos_spawn("hatch.exe", argv));
}

TEST(DosSpawn, FailedStarts) {
  boardgen::TempBoard bin, empty;
  make_hatch(bin.file("hatch.exe"), ": > " + bin.path + "/started\n");
  testsupport::ScopedEnv path("PATH", bin.path.c_str());
  // The command tail: a blank and the arguments joined by blanks, at most 125.
  std::string a(60, 'a'), b(63, 'b');  // 1 + 60 + 1 + 63 = 125
  const char *fits[] = {"hatch.exe", a.c_str(), b.c_str(), nullptr};
  EXPECT_EQ(0, dos_spawn("hatch.exe", fits));
  // The accepted run left this marker; without removing it the check below could not show that the
  // refused run started nothing.
  fs::remove(bin.file("started"));
  std::string c(64, 'c');               // 126
  const char *too_long[] = {"hatch.exe", a.c_str(), c.c_str(), nullptr};
  errno = 0;
  EXPECT_EQ(-1, dos_spawn("hatch.exe", too_long));
  EXPECT_EQ(E2BIG, errno);
  EXPECT_FALSE(fs::exists(bin.file("started")));

  testsupport::ScopedEnv nowhere("PATH", empty.path.c_str());
  const char *argv[] = {"hatch.exe", nullptr};
  errno = 0;
  EXPECT_EQ(-1, dos_spawn("hatch.exe", argv));
  EXPECT_EQ(ENOENT, errno);
}
