#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "dos.h"
#include "dos_env.h"
#include "dos_test_util.h"

TEST(DosFile, ReadWriteSeekTellCommit) {
  boardgen::TempBoard t;
  std::string path = t.path + "\\DATA.BIN";
  int fh = dos_create(path.c_str());
  ASSERT_GE(fh, 3);
  EXPECT_EQ(10, dos_write(fh, "0123456789", 10));
  EXPECT_EQ(10, dos_tell(fh));
  // Going back to 4 and writing two bytes overwrites "45" and leaves the position at 6; the length
  // stays 10.
  EXPECT_EQ(4, dos_seek(fh, 4, DOS_SEEK_SET));
  EXPECT_EQ(2, dos_write(fh, "ab", 2));
  // Relative seeks return the new absolute position: 10 - 2 = 8, then 8 - 1 = 7, which leaves
  // "789" to read.
  EXPECT_EQ(8, dos_seek(fh, -2, DOS_SEEK_END));
  EXPECT_EQ(7, dos_seek(fh, -1, DOS_SEEK_CUR));
  char buf[16] = {};
  // Asks for 16 bytes with 3 left, so the count comes back short. The zeroed buffer supplies the
  // terminator that the string comparison needs.
  EXPECT_EQ(3, dos_read(fh, buf, sizeof buf));
  EXPECT_STREQ("789", buf);
  // End of file is a count of 0, not an error.
  EXPECT_EQ(0, dos_read(fh, buf, sizeof buf));
  EXPECT_EQ(0, dos_commit(fh));
  errno = 0;
  // The position is 10, so this would land at -10; a seek before the start is refused.
  EXPECT_EQ(-1, dos_seek(fh, -20, DOS_SEEK_CUR));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, dos_close(fh));
  // The file was created as DATA.BIN but is read back here under its lower-case host name.
  EXPECT_EQ("0123ab6789", read_file(t.file("data.bin")));
  EXPECT_EQ(10, dos_file_size(path.c_str()));

  fh = dos_open(path.c_str(), DOS_READ);
  ASSERT_GE(fh, 3);
  errno = 0;
  // The handle itself is valid; EBADF comes from writing through one opened for reading only.
  EXPECT_EQ(-1, dos_write(fh, "x", 1));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, dos_close(fh));
}

TEST(DosFile, OpenOrCreateKeepsAnExistingFile) {
  boardgen::TempBoard t;
  std::string path = t.path + "\\SHARED.LCK";
  int fh = dos_open_or_create(path.c_str());
  ASSERT_GE(fh, 3);
  EXPECT_EQ(5, dos_write(fh, "GORVA", 5));
  // Opened while the first handle is still in use. The new handle has its own position at 0, so
  // reading all five bytes shows that the existing content was not truncated.
  int again = dos_open_or_create(path.c_str());
  ASSERT_GE(again, 3);
  char buf[8] = {};
  EXPECT_EQ(5, dos_read(again, buf, sizeof buf));
  EXPECT_STREQ("GORVA", buf);
  EXPECT_EQ(0, dos_close(again));
  EXPECT_EQ(0, dos_close(fh));
  EXPECT_EQ("GORVA", read_file(t.file("shared.lck")));
  errno = 0;
  // Only the file itself may be created; a missing parent directory stays an error.
  EXPECT_EQ(-1, dos_open_or_create((t.path + "\\NODIR\\X.LCK").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

TEST(DosFile, MissingFileLeavesEnoent) {
  boardgen::TempBoard t;
  errno = 0;
  EXPECT_EQ(-1, dos_open((t.path + "/MISSING.DAT").c_str(), DOS_READWRITE));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_STREQ("No such file or directory", strerror(errno));
  errno = 0;
  EXPECT_EQ(-1, dos_file_size((t.path + "/MISSING.DAT").c_str()));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(5, dos_major_version());
}

// A directory is no file: every way of opening it fails, the read-only
// ones included (the host would let those through).
TEST(DosFile, DirectoryCannotBeOpenedAsAFile) {
  boardgen::TempBoard t;
  std::filesystem::create_directory(t.file("Files"));
  std::string dir = t.path + "\\FILES";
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
  boardgen::TempBoard t;
  int fh = dos_create((t.path + "/F.DAT").c_str());
  ASSERT_GE(fh, 3);
  FaultInjectingEnv env;
  // Fails the third write only. Without the persistent argument the fault fires once, so the
  // fourth write succeeds again.
  env.fail(DOS_FAULT_WRITE, 3, ENOSPC);
  {
    // The inner scope matters: leaving it removes the guard, and the check of dos_env() below
    // needs the default environment back.
    DosEnvGuard guard(&env);
    EXPECT_EQ(1, dos_write(fh, "a", 1));
    EXPECT_EQ(1, dos_write(fh, "b", 1));
    errno = 0;
    EXPECT_EQ(-1, dos_write(fh, "c", 1));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(1, dos_write(fh, "d", 1));
  }
  EXPECT_EQ(1, env.injected(DOS_FAULT_WRITE));
  // Calls count the refused write too, four in all, while only one of them was injected.
  EXPECT_EQ(4, env.calls(DOS_FAULT_WRITE));
  EXPECT_EQ(1, env.injected_total());
  EXPECT_EQ(dos_default_env(), dos_env());
  dos_close(fh);
  // The refused "c" did not move the position, so "d" follows "b" without a gap.
  EXPECT_EQ("abd", read_file(t.file("f.dat")));
}

TEST(DosFile, PersistentFaultsAndOtherOperations) {
  boardgen::TempBoard t;
  write_file(t.file("a.dat"), "abc");
  FaultInjectingEnv env;
  // Declared after env, so it is destroyed first and the environment is never left installed after
  // its object is gone.
  DosEnvGuard guard(&env);
  // The last argument makes the fault persistent: reads fail from the first one on, not just once.
  env.fail(DOS_FAULT_READ, 1, EIO, true);
  env.fail(DOS_FAULT_UNLINK, 1, EACCES);
  // The count starts with the open below, which therefore succeeds; the second open is the one
  // that fails.
  env.fail(DOS_FAULT_OPEN, 2, EMFILE);
  int fh = dos_open((t.path + "/A.DAT").c_str(), DOS_READ);
  ASSERT_GE(fh, 3);
  char buf[4];
  EXPECT_EQ(-1, dos_read(fh, buf, 3));
  EXPECT_EQ(-1, dos_read(fh, buf, 3));
  EXPECT_EQ(2, env.injected(DOS_FAULT_READ));
  EXPECT_EQ(-1, dos_open((t.path + "/A.DAT").c_str(), DOS_READ));
  EXPECT_EQ(EMFILE, errno);
  EXPECT_EQ(0, dos_close(fh));
  EXPECT_EQ(-1, dos_delete((t.path + "/A.DAT").c_str()));
  EXPECT_EQ(0, dos_delete((t.path + "/A.DAT").c_str()));
  EXPECT_EQ(1, env.injected(DOS_FAULT_UNLINK));
  EXPECT_EQ(1, env.injected(DOS_FAULT_OPEN));
  // Two reads, one delete and one open: 2 + 1 + 1 = 4.
  EXPECT_EQ(4, env.injected_total());
}

// Probe mode: the test below runs this program again with descriptors 0, 1
// and 2 closed; the first file it opens must still get a handle above 2.
const int kStdFdProbe = [] {
  // Runs during static initialization, before any test starts, and _exit ends the probe there with
  // 0 for a handle above 2 and 1 otherwise. In a normal run the variable is unset and the program
  // goes on to its tests.
  if (const char *path = getenv("DOS_STDFD_PROBE")) _exit(dos_open(path, DOS_READ) > 2 ? 0 : 1);
  return 0;
}();

TEST(DosFile, ClosedStandardDescriptorsAreFilled) {
  boardgen::TempBoard t;
  write_file(t.file("x.dat"), "x");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Descriptors inherited from the test runner stay; only 0, 1, 2 close.
    setenv("DOS_STDFD_PROBE", t.file("X.DAT").c_str(), 1);
    close(0);
    close(1);
    close(2);
    // Starts this same program afresh; the environment variable and the closed descriptors carry
    // over into it.
    execl("/proc/self/exe", "probe", static_cast<char *>(nullptr));
    // Reached only when exec fails; 99 keeps that apart from the probe's own results, 0 and 1.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(DosFile, PositionalReadAndWriteLeaveThePosition) {
  boardgen::TempBoard t;
  int fh = dos_create((t.path + "/P.DAT").c_str());
  ASSERT_GE(fh, 3);
  EXPECT_EQ(6, dos_write(fh, "abcdef", 6));
  // Replaces bytes 1 and 2, giving "aXYdef", while the position stays at 6 from the write before.
  EXPECT_EQ(2, dos_pwrite(fh, "XY", 2, 1));
  EXPECT_EQ(2, dos_pwrite(fh, "zz", 2, 8));  // past the end: the gap reads as zeros
  EXPECT_EQ(6, dos_tell(fh));
  char buf[16] = {};
  EXPECT_EQ(4, dos_pread(fh, buf, 4, 0));
  EXPECT_STREQ("aXYd", buf);
  // The write at 8 made the file 10 bytes long, so offset 10 is exactly its end and reads nothing.
  EXPECT_EQ(0, dos_pread(fh, buf, 4, 10));
  EXPECT_EQ(6, dos_tell(fh));
  errno = 0;
  EXPECT_EQ(-1, dos_pread(fh, buf, 1, -1));
  EXPECT_EQ(EINVAL, errno);
  // Shortens the file below the current position of 6; only "aXY" remains.
  EXPECT_EQ(0, dos_truncate(fh, 3));
  EXPECT_EQ(0, dos_close(fh));
  EXPECT_EQ("aXY", read_file(t.file("p.dat")));
}

TEST(DosFile, FaultInjectionCountsPositionalCallsAndTruncation) {
  boardgen::TempBoard t;
  int fh = dos_create((t.path + "/F.DAT").c_str());
  ASSERT_GE(fh, 3);
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  // Truncation counts as a write: the positional write is the first and dos_truncate the second,
  // which fails.
  env.fail(DOS_FAULT_WRITE, 2, ENOSPC);
  EXPECT_EQ(1, dos_pwrite(fh, "a", 1, 0));
  errno = 0;
  EXPECT_EQ(-1, dos_truncate(fh, 0));
  EXPECT_EQ(ENOSPC, errno);
  env.fail(DOS_FAULT_READ, 1, EIO);
  char c;
  EXPECT_EQ(-1, dos_pread(fh, &c, 1, 0));
  env.fail(DOS_FAULT_LOCK, 1, ENOLCK);
  EXPECT_EQ(-1, dos_lock(fh, DOS_LOCK_SHARED));
  EXPECT_EQ(ENOLCK, errno);
  EXPECT_EQ(1, env.injected(DOS_FAULT_WRITE));
  EXPECT_EQ(1, env.injected(DOS_FAULT_READ));
  EXPECT_EQ(1, env.injected(DOS_FAULT_LOCK));
  dos_close(fh);
}

// Locks belong to the open file: two opens exclude each other as two
// processes would, and closing the holder's handle releases its lock.
TEST(DosFile, LocksConflictBetweenOpensAndGoWithTheHandle) {
  boardgen::TempBoard t;
  std::string path = t.path + "/LOCK.LCK";
  int a = dos_create(path.c_str());
  int b = dos_open(path.c_str(), DOS_READWRITE);
  ASSERT_GE(a, 3);
  ASSERT_GE(b, 3);
  EXPECT_EQ(0, dos_lock(a, DOS_LOCK_SHARED));
  EXPECT_EQ(0, dos_lock(b, DOS_LOCK_SHARED));
  errno = 0;
  // Raising a shared lock to exclusive fails at once, without waiting, while the other open still
  // holds its shared lock.
  EXPECT_EQ(-1, dos_lock(a, DOS_LOCK_EXCLUSIVE));
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_EQ(0, dos_lock(b, DOS_UNLOCK));
  EXPECT_EQ(0, dos_lock(a, DOS_LOCK_EXCLUSIVE));
  EXPECT_EQ(-1, dos_lock(b, DOS_LOCK_SHARED));
  EXPECT_EQ(0, dos_close(a));
  EXPECT_EQ(0, dos_lock(b, DOS_LOCK_EXCLUSIVE));
  // 7 is no lock operation, so it is refused as an argument, not as a conflict.
  EXPECT_EQ(-1, dos_lock(b, 7));
  EXPECT_EQ(EINVAL, errno);
  dos_close(b);
}

// A wait runs out with EWOULDBLOCK (never early), leaves no signal of its
// timer behind, and ends as soon as the holder lets go.
TEST(DosFile, LockWaitEndsWhenTheTimeRunsOutOrTheHolderLetsGo) {
  boardgen::TempBoard t;
  std::string path = t.path + "/LOCK.LCK";
  int a = dos_create(path.c_str());
  int b = dos_open(path.c_str(), DOS_READWRITE);
  ASSERT_EQ(0, dos_lock(a, DOS_LOCK_EXCLUSIVE));
  const auto start = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_EQ(-1, dos_lock_wait(b, DOS_LOCK_SHARED, 200));
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  std::thread holder([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dos_close(a);
  });
  EXPECT_EQ(0, dos_lock_wait(b, DOS_LOCK_EXCLUSIVE, 30000));
  holder.join();
  EXPECT_EQ(0, dos_lock_wait(b, DOS_LOCK_SHARED, 0));  // no wait: one try
  dos_close(b);
}

// A directory's lock: shared beside shared, exclusive alone; it stays with
// its handle whatever happens to the files in the directory.
TEST(DosFile, DirectoryLockOutlivesTheFilesInIt) {
  boardgen::TempBoard t;
  const std::string file = t.path + "/LOCK.LCK";
  ASSERT_TRUE(write_file(t.file("lock.lck"), ""));
  const int a = dos_lock_directory(file.c_str(), DOS_LOCK_SHARED, 0);
  const int b = dos_lock_directory(t.path.c_str(), DOS_LOCK_SHARED, 0);
  ASSERT_GE(a, 3);
  ASSERT_GE(b, 3);
  EXPECT_EQ(0, dos_unlock_directory(b));
  ASSERT_EQ(0, dos_delete(file.c_str()));
  errno = 0;
  EXPECT_EQ(-1, dos_lock_directory(file.c_str(), DOS_LOCK_EXCLUSIVE, 50));
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_EQ(0, dos_unlock_directory(a));
  const int c = dos_lock_directory(file.c_str(), DOS_LOCK_EXCLUSIVE, 0);
  EXPECT_GE(c, 3);
  EXPECT_EQ(-1, dos_lock_directory(file.c_str(), DOS_UNLOCK, 0));
  EXPECT_EQ(EINVAL, errno);
  dos_unlock_directory(c);
}

// A second name by a hard link, a rename over an existing name, and the
// version that a name leads to; a link onto an existing name is refused.
TEST(DosFile, LinkReplaceAndTheFileANameLeadsTo) {
  boardgen::TempBoard t;
  ASSERT_TRUE(write_file(t.file("cur.dat"), "current"));
  ASSERT_TRUE(write_file(t.file("work.da$"), "work"));
  const std::string cur = t.path + "/CUR.DAT", work = t.path + "/WORK.DA$";
  const std::string old = t.path + "/CUR.OLD";
  ASSERT_EQ(0, dos_link(cur.c_str(), old.c_str()));
  DosFileVersion x, y;
  ASSERT_EQ(0, dos_path_version(cur.c_str(), &x));
  ASSERT_EQ(0, dos_path_version(old.c_str(), &y));
  EXPECT_EQ(x.inode, y.inode);
  EXPECT_EQ(x.size, 7);
  errno = 0;
  EXPECT_EQ(-1, dos_link(work.c_str(), old.c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(-1, dos_rename(work.c_str(), cur.c_str()));  // the DOS rule
  const int fh = dos_open(cur.c_str(), DOS_READ);
  DosNamedFile named;
  ASSERT_TRUE(dos_name_open_file(fh, cur.c_str(), &named));
  EXPECT_TRUE(dos_name_still_leads(&named));
  EXPECT_FALSE(dos_name_open_file(fh, work.c_str(), &named));
  ASSERT_TRUE(dos_name_open_file(fh, cur.c_str(), &named));
  ASSERT_EQ(0, dos_replace(work.c_str(), cur.c_str()));
  EXPECT_FALSE(dos_name_still_leads(&named));  // the name leads to the work file now
  dos_close(fh);
  EXPECT_EQ("work", read_file(t.file("cur.dat")));
  EXPECT_EQ("current", read_file(t.file("cur.old")));
  EXPECT_FALSE(dos_exists(work.c_str()));
  EXPECT_EQ(-1, dos_path_version(work.c_str(), &x));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, dos_path_version(t.path.c_str(), &x));
  EXPECT_EQ(EISDIR, errno);

  FaultInjectingEnv env;
  env.fail(DOS_FAULT_LINK, 1, EPERM);  // a FAT volume
  DosEnvGuard guard(&env);
  EXPECT_EQ(-1, dos_link(cur.c_str(), (t.path + "/CUR.BAK").c_str()));
  EXPECT_EQ(EPERM, errno);
  EXPECT_EQ(1, env.injected(DOS_FAULT_LINK));
}

// What dos_delete would refuse, asked before: a read-only file, a missing
// one, a directory.
TEST(DosFile, CanDeleteAsksWhatDeleteWouldRefuse) {
  boardgen::TempBoard t;
  ASSERT_TRUE(write_file(t.file("ro.old"), "x"));
  ASSERT_TRUE(write_file(t.file("rw.old"), "x"));
  std::filesystem::permissions(t.file("ro.old"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(0, dos_can_delete((t.path + "/RW.OLD").c_str()));
  EXPECT_EQ(-1, dos_can_delete((t.path + "/RO.OLD").c_str()));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(-1, dos_can_delete((t.path + "/NONE.OLD").c_str()));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, dos_can_delete(t.path.c_str()));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_TRUE(dos_exists((t.path + "/RO.OLD").c_str()));
}

// A lock held by a process that dies is released by the kernel.
TEST(DosFile, LockOfADeadProcessIsReleased) {
  boardgen::TempBoard t;
  std::string path = t.path + "/LOCK.LCK";
  int fh = dos_create(path.c_str());
  ASSERT_GE(fh, 3);
  pid_t child = fork();
  if (child == 0) {
    // The child needs an open of its own: the inherited handle shares the parent's open file, and
    // so would share its lock.
    int own = dos_open(path.c_str(), DOS_READWRITE);
    // Ends the child with the lock still held and no close, and _exit skips the cleanup of objects
    // copied from the parent.
    _exit(own >= 0 && dos_lock(own, DOS_LOCK_EXCLUSIVE) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, dos_lock(fh, DOS_LOCK_EXCLUSIVE));
  dos_close(fh);
}

namespace {
struct SeenWrite {
  int fh;
  int64_t offset;
  uint32_t count;
};
std::vector<SeenWrite> seen_writes;
int32_t record_write(int fh, int64_t offset, uint32_t count, void *context) {
  seen_writes.push_back({fh, offset, count});
  // A write from inside the watch is not watched again.
  if (context != nullptr && dos_pwrite(fh, "W", 1, 9) != 1) return -1;
  if (offset == 4) {
    errno = ENOSPC;
    return -1;
  }
  return 0;
}
}  // namespace

TEST(DosFile, WriteWatchSeesEveryWriteAndMayRefuseIt) {
  boardgen::TempBoard t;
  int fh = dos_create((t.path + "/W.DAT").c_str());
  ASSERT_GE(fh, 3);
  seen_writes.clear();
  int context = 0;
  // Only the address counts: a non-null context makes the watch write its own "W" at offset 9.
  dos_watch_writes(fh, record_write, &context);
  EXPECT_EQ(4, dos_write(fh, "abcd", 4));
  errno = 0;
  EXPECT_EQ(-1, dos_write(fh, "ef", 2));  // at 4: refused, nothing written
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_EQ(2, dos_pwrite(fh, "XY", 2, 1));
  // Three writes from the test, the refused one included; the watch's own writes of "W" are
  // absent.
  ASSERT_EQ(3u, seen_writes.size());
  EXPECT_EQ(0, seen_writes[0].offset);
  EXPECT_EQ(4u, seen_writes[0].count);
  EXPECT_EQ(4, seen_writes[1].offset);
  EXPECT_EQ(1, seen_writes[2].offset);
  EXPECT_EQ(2u, seen_writes[2].count);
  dos_watch_writes(fh, nullptr, nullptr);
  EXPECT_EQ(1, dos_pwrite(fh, "Z", 1, 0));
  EXPECT_EQ(3u, seen_writes.size());
  // Closing a handle ends its watch: the next file on the number is not watched.
  dos_watch_writes(fh, record_write, nullptr);
  EXPECT_EQ(0, dos_close(fh));
  int again = dos_create((t.path + "/W2.DAT").c_str());
  // The host hands out the lowest free descriptor, so the number comes back, which is what makes a
  // leftover watch detectable.
  EXPECT_EQ(fh, again);
  EXPECT_EQ(1, dos_write(again, "q", 1));
  EXPECT_EQ(3u, seen_writes.size());
  dos_close(again);
  std::string bytes = read_file(t.file("w.dat"));
  // The explicit length keeps the embedded zeros. "abcd" became "aXYd", then "ZXYd"; bytes 4 to 8
  // are the gap before the "W" at 9.
  EXPECT_EQ(std::string("ZXYd\0\0\0\0\0W", 10), bytes);
}

namespace {
// Holds every byte below 8 of every write.
int32_t hold_below_8(int, int64_t offset, uint32_t count, void *) {
  return offset >= 8 ? 0 : static_cast<int32_t>(std::min<int64_t>(count, 8 - offset));
}
}  // namespace

// Held bytes stay out of the file while every read of the handle sees
// them; a write across the boundary holds its first part and writes the
// rest; dos_write_held sends them all, and a close drops what is held.
TEST(DosFile, HeldWritesAreSeenByReadsAndReachTheFileWhenWritten) {
  boardgen::TempBoard t;
  write_file(t.file("h.dat"), "abcdefghijklmnop");
  int fh = dos_open((t.path + "/H.DAT").c_str(), DOS_READWRITE);
  ASSERT_GE(fh, 3);
  dos_watch_writes(fh, hold_below_8, nullptr);
  EXPECT_EQ(0, dos_held_bytes(fh));
  ASSERT_EQ(2, dos_seek(fh, 2, DOS_SEEK_SET));
  EXPECT_EQ(2, dos_write(fh, "XY", 2));
  EXPECT_EQ(4, dos_tell(fh));  // past the held bytes
  EXPECT_EQ(4, dos_pwrite(fh, "1234", 4, 6));  // 6-7 held, 8-9 written
  EXPECT_EQ(512, dos_held_bytes(fh));
  EXPECT_EQ("abcdefgh34klmnop", read_file(t.file("h.dat")));
  char buf[17] = {};
  EXPECT_EQ(16, dos_pread(fh, buf, 16, 0));
  EXPECT_EQ(std::string("abXYef1234klmnop"), buf);
  ASSERT_EQ(1, dos_seek(fh, 1, DOS_SEEK_SET));
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(7, dos_read(fh, buf, 7));
  EXPECT_EQ(std::string("bXYef12"), buf);
  EXPECT_EQ(0, dos_write_held(fh));
  EXPECT_EQ(0, dos_held_bytes(fh));
  EXPECT_EQ("abXYef1234klmnop", read_file(t.file("h.dat")));

  EXPECT_EQ(1, dos_pwrite(fh, "Q", 1, 0));
  EXPECT_EQ(0, dos_close(fh));
  EXPECT_EQ("abXYef1234klmnop", read_file(t.file("h.dat")));
}

// A truncation cuts what is held behind the new length too: those places
// are gone from the file, so neither a read after the file grows again nor
// dos_write_held brings the old held bytes back.
TEST(DosFile, TruncationCutsTheHeldBytesBehindTheNewLength) {
  boardgen::TempBoard t;
  write_file(t.file("t.dat"), "abcdefghijklmnop");
  int fh = dos_open((t.path + "/T.DAT").c_str(), DOS_READWRITE);
  ASSERT_GE(fh, 3);
  dos_watch_writes(fh, hold_below_8, nullptr);
  EXPECT_EQ(2, dos_pwrite(fh, "XY", 2, 2));
  EXPECT_EQ(2, dos_pwrite(fh, "UV", 2, 5));
  ASSERT_EQ(0, dos_truncate(fh, 6));  // keeps X, Y and U, cuts V
  ASSERT_EQ(0, dos_truncate(fh, 8));  // grows again with zero bytes
  char buf[9] = {};
  EXPECT_EQ(8, dos_pread(fh, buf, 8, 0));
  EXPECT_EQ(std::string("abXYeU\0\0", 8), std::string(buf, 8));
  EXPECT_EQ(0, dos_write_held(fh));
  EXPECT_EQ(std::string("abXYeU\0\0", 8), read_file(t.file("t.dat")));
  ASSERT_EQ(0, dos_truncate(fh, 0));
  EXPECT_EQ(0, dos_held_bytes(fh));
  dos_close(fh);
}

// The layer keeps each handle's position through its own seeks, reads and
// writes: a watched write, and a read of a handle that holds bytes, ask the
// host for no position, and land where the host's position stands.
TEST(DosFile, WatchedHandleNeedsNoSeekToKnowItsPosition) {
  boardgen::TempBoard t;
  write_file(t.file("p.dat"), "abcdefghijklmnop");
  int fh = dos_open((t.path + "/P.DAT").c_str(), DOS_READWRITE);
  ASSERT_GE(fh, 3);
  dos_watch_writes(fh, hold_below_8, nullptr);
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  char buf[4] = {};
  EXPECT_EQ(3, dos_read(fh, buf, 3));    // 0-2
  EXPECT_EQ(2, dos_write(fh, "XY", 2));  // 3-4, held
  EXPECT_EQ(2, dos_read(fh, buf, 2));    // 5-6
  EXPECT_EQ(3, dos_write(fh, "123", 3)); // 7 held, 8-9 written
  EXPECT_EQ(2, env.calls(DOS_FAULT_SEEK));  // each past the bytes its write held
  EXPECT_EQ(12, dos_seek(fh, 12, DOS_SEEK_SET));
  EXPECT_EQ(2, dos_write(fh, "QR", 2));
  EXPECT_EQ(3, env.calls(DOS_FAULT_SEEK));
  EXPECT_EQ(14, dos_tell(fh));
  EXPECT_EQ("abcdefgh23klQRop", read_file(t.file("p.dat")));
  EXPECT_EQ(0, dos_write_held(fh));
  EXPECT_EQ("abcXYfg123klQRop", read_file(t.file("p.dat")));
  dos_close(fh);
}

// Held bytes far apart go out as runs, each in one write, in ascending
// order; a run that fails stays held for the next try.
TEST(DosFile, HeldRunsGoOutInOrderAndAFailedOneStaysHeld) {
  boardgen::TempBoard t;
  write_file(t.file("r.dat"), std::string(3000, '.'));
  int fh = dos_open((t.path + "/R.DAT").c_str(), DOS_READWRITE);
  ASSERT_GE(fh, 3);
  dos_watch_writes(fh, [](int, int64_t, uint32_t count, void *) { return int32_t(count); },
                   nullptr);
  EXPECT_EQ(3, dos_pwrite(fh, "CCC", 3, 2000));
  EXPECT_EQ(600, dos_pwrite(fh, std::string(600, 'B').data(), 600, 500));  // pages 0 to 2
  EXPECT_EQ(2, dos_pwrite(fh, "AA", 2, 10));
  EXPECT_EQ(4 * 512, dos_held_bytes(fh));
  {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(DOS_FAULT_WRITE, 2, EIO);
    errno = 0;
    EXPECT_EQ(-1, dos_write_held(fh));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(2, env.calls(DOS_FAULT_WRITE));
  }
  std::string want(3000, '.');
  want.replace(10, 2, "AA");
  EXPECT_EQ(want, read_file(t.file("r.dat")));
  EXPECT_EQ(4 * 512, dos_held_bytes(fh));  // page 0 still waits for 500-511
  {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    EXPECT_EQ(0, dos_write_held(fh));
    EXPECT_EQ(2, env.calls(DOS_FAULT_WRITE));  // 500-1099, 2000-2002: 10-11 is there already
  }
  want.replace(500, 600, std::string(600, 'B'));
  want.replace(2000, 3, "CCC");
  EXPECT_EQ(want, read_file(t.file("r.dat")));
  dos_close(fh);
}

// A held run that the file already holds is not written again: an update
// that flushed an unchanged control record leaves the file and its time as
// they were.
TEST(DosFile, HeldBytesThatTheFileHoldsAreNotWrittenAgain) {
  boardgen::TempBoard t;
  write_file(t.file("r.dat"), std::string(1500, '.') + "HEAD" + std::string(100, '.'));
  int fh = dos_open((t.path + "/R.DAT").c_str(), DOS_READWRITE);
  ASSERT_GE(fh, 3);
  dos_watch_writes(fh, [](int, int64_t, uint32_t count, void *) { return int32_t(count); },
                   nullptr);
  EXPECT_EQ(4, dos_pwrite(fh, "HEAD", 4, 1500));  // as it stands
  EXPECT_EQ(3, dos_pwrite(fh, "new", 3, 20));
  {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    EXPECT_EQ(0, dos_write_held(fh));
    EXPECT_EQ(1, env.calls(DOS_FAULT_WRITE));  // only 20-22
  }
  EXPECT_EQ(0, dos_held_bytes(fh));
  std::string want = std::string(1500, '.') + "HEAD" + std::string(100, '.');
  want.replace(20, 3, "new");
  EXPECT_EQ(want, read_file(t.file("r.dat")));
  dos_close(fh);
}

// A file past 2^31 - 1 bytes (sparse): the 32-bit calls refuse it with
// EOVERFLOW, the 64-bit ones read, write, measure and cut it.
TEST(DosFile, SixtyFourBitCallsReachPastTwoGigabytes) {
  boardgen::TempBoard t;
  int fh = dos_create((t.path + "/BIG.DAT").c_str());
  ASSERT_GE(fh, 3);
  const int64_t far = int64_t{INT32_MAX} + 100;
  ASSERT_EQ(0, dos_truncate64(fh, far + 10));
  errno = 0;
  EXPECT_EQ(-1, dos_seek(fh, 0, DOS_SEEK_END));
  EXPECT_EQ(EOVERFLOW, errno);
  EXPECT_EQ(-1, dos_file_size((t.path + "/BIG.DAT").c_str()));
  EXPECT_EQ(far + 10, dos_seek64(fh, 0, DOS_SEEK_END));
  EXPECT_EQ(far + 10, dos_file_size64((t.path + "/BIG.DAT").c_str()));
  EXPECT_EQ(4, dos_pwrite64(fh, "edge", 4, far));
  char buf[5] = {};
  EXPECT_EQ(4, dos_pread64(fh, buf, 4, far));
  EXPECT_STREQ("edge", buf);
  EXPECT_EQ(0, dos_truncate64(fh, 16));
  EXPECT_EQ(16, dos_seek(fh, 0, DOS_SEEK_END));
  dos_close(fh);
}

TEST(DosFile, CommitDirForcesTheDirectoryOfAPath) {
  boardgen::TempBoard t;
  std::filesystem::create_directory(t.file("bbs"));
  // The file need not exist; only the directory part has to. A path ending in a separator names
  // the directory itself.
  EXPECT_EQ(0, dos_commit_dir((t.path + "\\BBS\\FILESBBS.DAT").c_str()));
  EXPECT_EQ(0, dos_commit_dir((t.path + "\\BBS\\").c_str()));
  errno = 0;
  EXPECT_EQ(-1, dos_commit_dir((t.path + "\\NONE\\X.DAT").c_str()));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_GT(dos_process_id(), 0);
}

// A full device takes what room it has left of a write and refuses every
// write after that with ENOSPC.
TEST(DosFile, FullDeviceCutsAWriteShortThenRefusesWrites) {
  boardgen::TempBoard t;
  int fh = dos_create((t.path + "/F.DAT").c_str());
  ASSERT_GE(fh, 3);
  {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fill_device_after(5);
    EXPECT_EQ(3, dos_write(fh, "abc", 3));
    errno = 0;
    // Three of the five bytes are used, so two of these four fit. errno is set even though the
    // result is a positive count.
    EXPECT_EQ(2, dos_pwrite(fh, "defg", 4, 3));
    EXPECT_EQ(ENOSPC, errno);
    // The position is still 3, inside the file, yet this is refused: room is counted in bytes
    // written, not in file growth.
    EXPECT_EQ(-1, dos_write(fh, "h", 1));
    EXPECT_EQ(ENOSPC, errno);
    // The write cut short counts as injected as well as the refused one.
    EXPECT_EQ(2, env.injected(DOS_FAULT_WRITE));
  }
  dos_close(fh);
  EXPECT_EQ("abcde", read_file(t.file("f.dat")));
}

// A file version tells whether an open file may have changed since it was
// taken: a rewrite of the same size is seen by its time, another file of
// the same size and time by its identity, and a version taken within a tick
// of the file's last change proves nothing.
TEST(DosFile, FileVersionSeesEveryChange) {
  boardgen::TempBoard t;
  // Sets a fixed time long past, so that a version taken afterwards is well clear of the last
  // change.
  const auto set_time = [](const std::string &path) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(
                                               std::chrono::system_clock::from_time_t(1000000000)));
  };
  write_file(t.file("s.dat"), "0123456789");
  write_file(t.file("t.dat"), "0123456789");
  set_time(t.file("s.dat"));
  set_time(t.file("t.dat"));
  int fh = dos_open((t.path + "/S.DAT").c_str(), DOS_READ);
  int other = dos_open((t.path + "/T.DAT").c_str(), DOS_READ);
  ASSERT_GE(fh, 3);
  ASSERT_GE(other, 3);
  DosFileVersion v;
  ASSERT_EQ(0, dos_file_version(fh, &v));
  EXPECT_TRUE(dos_file_unchanged(fh, &v));
  // Both files have equal size and time, so only their identity tells them apart.
  EXPECT_FALSE(dos_file_unchanged(other, &v));
  write_file(t.file("s.dat"), "9876543210");
  EXPECT_FALSE(dos_file_unchanged(fh, &v));
  ASSERT_EQ(0, dos_file_version(fh, &v));
  EXPECT_FALSE(dos_file_unchanged(fh, &v));  // read right after the change
  // With the time moved back, a new version of the same content can be relied on again.
  set_time(t.file("s.dat"));
  ASSERT_EQ(0, dos_file_version(fh, &v));
  EXPECT_TRUE(dos_file_unchanged(fh, &v));
  write_file(t.file("s.dat"), "012");
  set_time(t.file("s.dat"));
  EXPECT_FALSE(dos_file_unchanged(fh, &v));  // same time, other size
  dos_close(fh);
  dos_close(other);
}
