#include <errno.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "dos.h"
#include "dos_env.h"
#include "dos_internal.h"
#include "dos_test_util.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> find_all(const std::string &pattern) {
  std::vector<std::string> names;
  DosFind state;
  DosFindData d;
  for (int r = dos_findfirst(pattern.c_str(), &d, &state); r == 0; r = dos_findnext(&d, &state)) {
    names.push_back(d.name);
  }
  return names;
}

class CountingEnv : public DosEnvWrapper {
 public:
  int list_dir(const char *p, std::vector<std::string> *o) override {
    ++lists;
    return DosEnvWrapper::list_dir(p, o);
  }
  int stat(const char *p, DosHostEntry *o, bool *d) override {
    int r = DosEnvWrapper::stat(p, o, d);
    ++(r == 0 ? stats : failed_stats)[p];
    return r;
  }
  int open_dir(const char *p) override {
    int fd = DosEnvWrapper::open_dir(p);
    if (fd >= 0) {
      dirs_[fd] = p;
      ++opened_dirs;
    }
    return fd;
  }
  int stat_at(int fd, const char *n, DosHostEntry *o, bool *d) override {
    int r = DosEnvWrapper::stat_at(fd, n, o, d);
    ++(r == 0 ? stats : failed_stats)[dirs_[fd] + "/" + n];
    return r;
  }
  int getcwd(std::string *o) override {
    ++getcwds;
    return DosEnvWrapper::getcwd(o);
  }
  int close_dir(int fd) override {
    ++closed_dirs;
    return DosEnvWrapper::close_dir(fd);
  }
  int lists = 0;
  int getcwds = 0;
  int opened_dirs = 0, closed_dirs = 0;
  std::map<std::string, int> stats, failed_stats;  // by host path

 private:
  std::map<int, std::string> dirs_;
};

int total(const std::map<std::string, int> &counts) {
  int n = 0;
  for (const auto &c : counts) n += c.second;
  return n;
}

void set_old(const std::string &dir) {
  fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace

TEST(DosFind, WildcardTable) {
  struct Case {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*.*", "FILE.TXT", true},     {"*.*", "README", true},       {"*.*", "a.b", true},
      {"*.ZIP", "pkg.zip", true},    {"*.ZIP", "PKG.ZI", false},    {"*.ZIP", "ZIP", false},
      {"A?.*", "A.TXT", true},       {"A?.*", "AB.TXT", true},      {"A?.*", "ABC.TXT", false},
      {"A?.*", "AB", true},          {"FILE?.TXT", "FILE.TXT", true},
      {"FILE?.TXT", "FILE1.TXT", true}, {"FILE?.TXT", "FILE12.TXT", false},
      {"FILE?.TXT", "FILE1.TX", false}, {"*", "README", true},      {"*", "README.TXT", false},
      {"*.", "README", true},        {"*.", "README.TXT", false},   {"R*E.TXT", "ROUTE.TXT", true},
      {"README.TXT", "readme.txt", true}, {"README.TXT", "README.TX", false},
      {"????????.???", "ABCDEFGH.IJK", true}, {"????????.???", "X", true},
      {"*.T?T", "A.TXT", true},      {"*.T?T", "A.T", false},       {"*.T?", "A.T", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.match, dos_wildcard_match(c.pattern, c.name)) << c.pattern << " vs " << c.name;
  }
}

TEST(DosFind, ValidNames) {
  for (const char *ok : {"A", "ABCDEFGH", "X.Y", "ABCDEFGH.IJK", "FILES.BBS", "FILESBBS.DA$", "~1.$$$"}) {
    EXPECT_TRUE(dos_is_83_name(ok)) << ok;
  }
  for (const char *bad : {"", ".", "ABCDEFGHI", "A.BCDE", "A.", ".A", "A.B.C", "A B", "A+B",
                          "A,B", "A;B", "A=B", "A[1]", "A|B", "A\"B", "A<B"}) {
    EXPECT_FALSE(dos_is_83_name(bad)) << bad;
  }
}

TEST(DosFind, OrdinaryVisible83FilesSortedByUpperCaseName) {
  boardgen::TempBoard t;
  for (const char *n : {"zeta.zip", "Alpha.ZIP", "beta.zip", "b.zip", ".hidden.zip",
                        "longfilename.zip", "two words.zip", "readme"}) {
    write_file(t.file(n), "data");
  }
  fs::create_directory(t.file("dir.zip"));
  fs::create_symlink(t.file("beta.zip"), t.file("link.zip"));
  fs::create_symlink(t.file("missing"), t.file("dangle.zip"));
  EXPECT_EQ((std::vector<std::string>{"ALPHA.ZIP", "B.ZIP", "BETA.ZIP", "LINK.ZIP", "ZETA.ZIP"}),
            find_all(t.path + "\\*.ZIP"));
  EXPECT_EQ((std::vector<std::string>{"ALPHA.ZIP", "B.ZIP", "BETA.ZIP", "LINK.ZIP", "README",
                                      "ZETA.ZIP"}),
            find_all(t.path + "/*.*"));
  errno = 0;
  DosFind state;
  DosFindData d;
  EXPECT_EQ(-1, dos_findfirst((t.path + "/*.ARJ").c_str(), &d, &state));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, dos_findfirst((t.path + "/NODIR/*.*").c_str(), &d, &state));
  EXPECT_EQ(ENOENT, errno);
  // One name without wildcards: found in any case, hidden and long names not.
  EXPECT_EQ((std::vector<std::string>{"ALPHA.ZIP"}), find_all(t.path + "/alpha.zip"));
  EXPECT_TRUE(find_all(t.path + "/DIR.ZIP").empty());
  EXPECT_TRUE(find_all(t.path + "/.hidden.zip").empty());
}

TEST(DosFind, SizeAndPackedDate) {
  boardgen::TempBoard t;
  write_file(t.file("a.txt"), "12345");
  int64_t when = local_time(2003, 7, 14, 13, 45, 31);
  fs::last_write_time(t.file("a.txt"), fs::file_time_type::clock::from_sys(
                                       std::chrono::system_clock::from_time_t(when)));
  DosFind state;
  DosFindData d;
  ASSERT_EQ(0, dos_findfirst((t.path + "/A.TXT").c_str(), &d, &state));
  EXPECT_STREQ("A.TXT", d.name);
  EXPECT_EQ(5, d.size);
  EXPECT_EQ(14 + 32 * 7 + 512 * (2003 - 1980), d.date);
  EXPECT_EQ(31 / 2 + 32 * 45 + 2048 * 13, d.time);
  EXPECT_EQ(-1, dos_findnext(&d, &state));
}

TEST(DosFind, FilesPast31BitsAreInvisible) {
  boardgen::TempBoard t;
  fs::resize_file((write_file(t.file("big.dat"), ""), t.file("big.dat")), 0x80000000LL);
  fs::resize_file((write_file(t.file("max.dat"), ""), t.file("max.dat")), 0x7FFFFFFFLL);
  EXPECT_EQ((std::vector<std::string>{"MAX.DAT"}), find_all(t.path + "/*.DAT"));
  errno = 0;
  EXPECT_EQ(-1, dos_file_size((t.path + "/BIG.DAT").c_str()));
  EXPECT_EQ(EOVERFLOW, errno);
}

TEST(DosFind, PackTimeClampsToDosRange) {
  uint16_t date, time;
  dos_pack_time(local_time(1979, 12, 31, 23, 59, 59), &date, &time);
  EXPECT_EQ(1 + 32 * 1, date);
  EXPECT_EQ(0, time);
  dos_pack_time(local_time(1980, 1, 1, 0, 0, 1), &date, &time);
  EXPECT_EQ(1 + 32 * 1, date);
  EXPECT_EQ(0, time);
  dos_pack_time(local_time(2107, 12, 31, 23, 59, 59), &date, &time);
  EXPECT_EQ(31 + 32 * 12 + 512 * 127, date);
  EXPECT_EQ(29 + 32 * 59 + 2048 * 23, time);
  // Times beyond what the calendar can hold clamp by their sign.
  for (int64_t when : {local_time(2150, 6, 1, 12, 0, 0), INT64_MAX}) {
    dos_pack_time(when, &date, &time);
    EXPECT_EQ(31 + 32 * 12 + 512 * 127, date) << when;
    EXPECT_EQ(29 + 32 * 59 + 2048 * 23, time) << when;
  }
  dos_pack_time(INT64_MIN, &date, &time);
  EXPECT_EQ(1 + 32 * 1, date);
  EXPECT_EQ(0, time);
}

TEST(DosFind, ThousandsOfLookupsReadTheDirectoryOnce) {
  boardgen::TempBoard t;
  constexpr int kFiles = 10000;
  char name[16];
  for (int i = 0; i < kFiles; ++i) {
    snprintf(name, sizeof name, "f%05d.dat", i);
    FILE *f = fopen(t.file(name).c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
  }
  // A directory changed long ago: its listing can be trusted.
  fs::last_write_time(t.path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  CountingEnv env;
  DosEnvGuard guard(&env);
  for (int i = 0; i < kFiles; ++i) {
    snprintf(name, sizeof name, "/F%05d.DAT", i);
    DosFind state;
    DosFindData d;
    ASSERT_EQ(0, dos_findfirst((t.path + name).c_str(), &d, &state)) << name;
    ASSERT_STREQ(name + 1, d.name);
    if (i % 10 == 0) {
      int fh = dos_open((t.path + name).c_str(), DOS_READ);
      ASSERT_GE(fh, 3);
      dos_close(fh);
    }
  }
  EXPECT_LE(env.lists, 2);
  EXPECT_GE(env.lists, 1);
  // A new entry changes the directory's time: the next lookup reads it again.
  write_file(t.file("new.dat"), "n");
  int before = env.lists;
  EXPECT_EQ(1, dos_exists((t.path + "/NEW.DAT").c_str()));
  EXPECT_EQ(before + 1, env.lists);
}

// A file added right after a directory was read (within the same timestamp
// tick, as a rule) is found all the same.
TEST(DosFind, ChangeRightAfterReadingIsSeen) {
  boardgen::TempBoard t;
  write_file(t.file("a.dat"), "a");
  EXPECT_EQ((std::vector<std::string>{"A.DAT"}), find_all(t.path + "/*.DAT"));
  write_file(t.file("b.dat"), "b");
  EXPECT_EQ(1, dos_exists((t.path + "/B.DAT").c_str()));
  EXPECT_EQ((std::vector<std::string>{"A.DAT", "B.DAT"}), find_all(t.path + "/*.DAT"));
}

// A directory whose time lies ahead of the host clock (a share with another
// clock or time zone) is not read again for every lookup; a change made now
// gives it an earlier time and is seen.
TEST(DosFind, DirectoryTimeAheadOfTheClockIsReadOnce) {
  boardgen::TempBoard t;
  for (const char *n : {"a.dat", "b.dat", "c.dat"}) write_file(t.file(n), n);
  fs::last_write_time(t.path, fs::file_time_type::clock::now() + std::chrono::hours(1));
  CountingEnv env;
  DosEnvGuard guard(&env);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(1, dos_exists((t.path + "/B.DAT").c_str()));
    ASSERT_EQ((std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT"}), find_all(t.path + "/*.DAT"));
  }
  EXPECT_EQ(1, env.lists);
  write_file(t.file("d.dat"), "d");
  EXPECT_EQ((std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "D.DAT"}),
            find_all(t.path + "/*.DAT"));
}

// A tool done with an area drops the listings it kept: their directories
// are closed, the next lookup reads its directory again, and a search that
// was under way goes on with what it found.
TEST(DosFind, ForgottenListingsAreClosedAndReadAgain) {
  boardgen::TempBoard t;
  for (const char *d : {"one", "two"}) {
    fs::create_directories(t.file(d));
    for (const char *n : {"a.dat", "b.dat"}) write_file(t.file(std::string(d) + "/" + n), n);
    set_old(t.file(d));
  }
  dos_forget_listings();  // what tests before this one left kept is not counted
  CountingEnv env;
  DosEnvGuard guard(&env);
  DosFind search;
  DosFindData d;
  ASSERT_EQ(0, dos_findfirst((t.path + "/ONE/*.DAT").c_str(), &d, &search));
  ASSERT_EQ(1, dos_exists((t.path + "/TWO/B.DAT").c_str()));
  const int lists = env.lists;
  ASSERT_EQ(1, dos_exists((t.path + "/TWO/A.DAT").c_str()));
  EXPECT_EQ(lists, env.lists);  // kept
  EXPECT_LT(env.closed_dirs, env.opened_dirs);
  dos_forget_listings();
  EXPECT_EQ(env.opened_dirs, env.closed_dirs);
  const int closed = env.closed_dirs;
  dos_forget_listings();
  EXPECT_EQ(closed, env.closed_dirs);
  ASSERT_EQ(0, dos_findnext(&d, &search));
  EXPECT_STREQ("B.DAT", d.name);
  EXPECT_EQ(lists, env.lists);
  ASSERT_EQ(1, dos_exists((t.path + "/TWO/A.DAT").c_str()));
  EXPECT_EQ(lists + 1, env.lists);
}

// A read of a directory that fails part way (an I/O error in the middle of
// its entries) leaves no listing behind with the names read so far: the
// search fails, and the next one reads the whole directory again; so does a
// kept listing whose directory changed and then fails to be read.
TEST(DosFind, ListingCutShortByAReadErrorIsNotKept) {
  class FailingEnv : public CountingEnv {
   public:
    int list_dir(const char *p, std::vector<std::string> *o) override {
      int r = CountingEnv::list_dir(p, o);
      if (r != 0 || !fail) return r;
      o->resize(1);
      errno = EIO;
      return -1;
    }
    bool fail = false;
  };
  boardgen::TempBoard t;
  for (const char *n : {"a.dat", "b.dat", "c.dat"}) write_file(t.file(n), n);
  set_old(t.path);
  FailingEnv env;
  DosEnvGuard guard(&env);
  const std::vector<std::string> all{"A.DAT", "B.DAT", "C.DAT"};
  env.fail = true;
  EXPECT_EQ(std::vector<std::string>{}, find_all(t.path + "/*.DAT"));
  EXPECT_EQ(0, dos_exists((t.path + "/B.DAT").c_str()));
  env.fail = false;
  EXPECT_EQ(all, find_all(t.path + "/*.DAT"));
  EXPECT_EQ(1, dos_exists((t.path + "/B.DAT").c_str()));

  write_file(t.file("d.dat"), "d");
  set_old(t.path);
  env.fail = true;
  EXPECT_EQ(std::vector<std::string>{}, find_all(t.path + "/*.DAT"));
  env.fail = false;
  EXPECT_EQ((std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "D.DAT"}),
            find_all(t.path + "/*.DAT"));
}

// A lookup of a listed name costs one stat of the file itself, which gives
// its size and time: its directories are resolved once, the kept listing
// is not stat'ed for every lookup, and an absolute path needs no current
// directory.
TEST(DosFind, LookupStatsOnlyTheFileItself) {
  boardgen::TempBoard t;
  fs::create_directories(t.file("files/area1"));
  constexpr int kFiles = 2000;
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    snprintf(name, sizeof name, "files/area1/f%04d.zip", i);
    write_file(t.file(name), std::string(i % 7, 'x'));
  }
  set_old(t.file("files/area1"));
  set_old(t.file("files"));
  const std::string dos_dir = t.path + "\\FILES\\AREA1\\";
  CountingEnv env;
  DosEnvGuard guard(&env);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kFiles; ++i) {
    snprintf(name, sizeof name, "F%04d.ZIP", i);
    DosFind state;
    DosFindData d;
    ASSERT_EQ(0, dos_findfirst((dos_dir + name).c_str(), &d, &state)) << name;
    ASSERT_EQ(i % 7, d.size) << name;
  }
  for (int i = 0; i < kFiles; ++i) {
    snprintf(name, sizeof name, "files/area1/f%04d.zip", i);
    ASSERT_EQ(1, env.stats[t.file(name)]) << name;
  }
  // FILES, AREA1 and the first name, whose host names are in lower case,
  // fail their exact stat once each; the listings of their directories are
  // read once; the rest is a revalidation now and then.
  // However slowly the lookups ran, the directory of the files was stat'ed
  // once when it was read and then at most once per recheck interval.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - started).count();
  const int area_stats = env.stats[t.file("files/area1")];
  EXPECT_EQ(3, total(env.failed_stats));
  EXPECT_EQ(3, env.lists);
  EXPECT_LE(area_stats, 2 + elapsed / DOS_LISTING_RECHECK_NS);
  EXPECT_LT(total(env.stats) - kFiles - area_stats, 10);
  EXPECT_EQ(0, env.getcwds);
}

// A wildcard search after the lookups of some of a directory's names stats
// only the names not looked up since the directory was read (the orphan
// search after an area's listing), and still reports each one as looked up.
TEST(DosFind, SearchAfterLookupsStatsOnlyTheOtherNames) {
  boardgen::TempBoard t;
  fs::create_directories(t.file("area"));
  for (const char *name : {"a.zip", "b.zip", "c.zip", "d.zip"}) write_file(t.file(std::string("area/") + name), name);
  write_file(t.file("area/e.zip"), "longer text");
  set_old(t.file("area"));
  const std::string dir = t.path + "\\AREA\\";
  CountingEnv env;
  DosEnvGuard guard(&env);
  DosFind state;
  DosFindData d;
  for (const char *name : {"A.ZIP", "C.ZIP"}) ASSERT_EQ(0, dos_findfirst((dir + name).c_str(), &d, &state));
  ASSERT_EQ(0, dos_findfirst((dir + "*.*").c_str(), &d, &state));
  std::vector<std::pair<std::string, int32_t>> seen;
  do seen.push_back({d.name, d.size});
  while (dos_findnext(&d, &state) == 0);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{
                      {"A.ZIP", 5}, {"B.ZIP", 5}, {"C.ZIP", 5}, {"D.ZIP", 5}, {"E.ZIP", 11}}));
  for (const char *name : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip"})
    EXPECT_EQ(1, env.stats[t.file(std::string("area/") + name)]) << name;
  // A lookup of one name takes its status afresh.
  write_file(t.file("area/a.zip"), "now seven");
  ASSERT_EQ(0, dos_findfirst((dir + "A.ZIP").c_str(), &d, &state));
  EXPECT_EQ(9, d.size);
  EXPECT_EQ(2, env.stats[t.file("area/a.zip")]);
}

// A kept listing holds its directory open; a directory renamed through the
// layer takes no listing with it, so a new directory under the old name is
// the one searched.
TEST(DosFind, RenamedDirectoryLeavesNoListingBehind) {
  boardgen::TempBoard t;
  fs::create_directories(t.file("area"));
  write_file(t.file("area/old.zip"), "old");
  set_old(t.file("area"));
  const std::string dir = t.path + "\\AREA\\";
  DosFind state;
  DosFindData d;
  ASSERT_EQ(0, dos_findfirst((dir + "*.*").c_str(), &d, &state));
  ASSERT_EQ(0, dos_rename((t.path + "\\AREA").c_str(), (t.path + "\\MOVED").c_str()));
  fs::create_directories(t.file("area"));
  write_file(t.file("area/old.zip"), "the new one");
  ASSERT_EQ(0, dos_findfirst((dir + "OLD.ZIP").c_str(), &d, &state));
  EXPECT_EQ(11, d.size);
}

// A kept listing sees at once what another program changed in its
// directory: a new name is looked for again, a name gone from the disk is
// found gone, and each wildcard search revalidates the listing. What the
// layer itself changes is seen even when the directory's time does not
// show it.
TEST(DosFind, KeptListingSeesCreatedRenamedAndDeletedFiles) {
  boardgen::TempBoard t;
  write_file(t.file("a.dat"), "a");
  write_file(t.file("b.dat"), "bb");
  const std::string dir = t.path + "/";
  const auto settle = [&t] {  // the same old time, so the listing is trusted
    fs::last_write_time(t.path, fs::file_time_type::clock::from_sys(
                                      std::chrono::system_clock::from_time_t(1000000000)));
  };
  using Names = std::vector<std::string>;
  settle();
  EXPECT_EQ((Names{"A.DAT", "B.DAT"}), find_all(dir + "*.DAT"));
  std::ofstream(t.file("c.dat")) << "ccc";
  EXPECT_EQ(Names{"C.DAT"}, find_all(dir + "C.DAT"));
  settle();
  EXPECT_EQ((Names{"A.DAT", "B.DAT", "C.DAT"}), find_all(dir + "*.DAT"));
  fs::remove(t.file("b.dat"));
  EXPECT_EQ(Names{}, find_all(dir + "B.DAT"));
  settle();
  EXPECT_EQ((Names{"A.DAT", "C.DAT"}), find_all(dir + "*.DAT"));
  fs::rename(t.file("a.dat"), t.file("d.dat"));
  EXPECT_EQ(Names{"D.DAT"}, find_all(dir + "D.DAT"));
  EXPECT_EQ(Names{}, find_all(dir + "A.DAT"));
  EXPECT_EQ((Names{"C.DAT", "D.DAT"}), find_all(dir + "*.DAT"));

  // Through the layer, with the directory's time put back each time.
  settle();
  EXPECT_EQ((Names{"C.DAT", "D.DAT"}), find_all(dir + "*.DAT"));
  int fh = dos_create((dir + "E.DAT").c_str());
  ASSERT_GE(fh, 3);
  dos_close(fh);
  settle();
  EXPECT_EQ(Names{"E.DAT"}, find_all(dir + "E.DAT"));
  EXPECT_EQ((Names{"C.DAT", "D.DAT", "E.DAT"}), find_all(dir + "*.DAT"));
  ASSERT_EQ(0, dos_rename((dir + "E.DAT").c_str(), (dir + "F.DAT").c_str()));
  settle();
  EXPECT_EQ(Names{}, find_all(dir + "E.DAT"));
  EXPECT_EQ((Names{"C.DAT", "D.DAT", "F.DAT"}), find_all(dir + "*.DAT"));
  ASSERT_EQ(0, dos_delete((dir + "F.DAT").c_str()));
  settle();
  EXPECT_EQ(0, dos_exists((dir + "F.DAT").c_str()));
  EXPECT_EQ((Names{"C.DAT", "D.DAT"}), find_all(dir + "*.DAT"));
  FILE *f = dos_fopen((dir + "G.DAT").c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  settle();
  EXPECT_EQ((Names{"C.DAT", "D.DAT", "G.DAT"}), find_all(dir + "*.DAT"));
}

// Only the listings of the few directories used last are kept: a directory
// searched again after five others is read again, the recent ones are not.
TEST(DosFind, OnlyTheDirectoriesUsedLastAreKept) {
  boardgen::TempBoard t;
  for (int i = 0; i < 6; ++i) {
    const std::string d = t.file("d" + std::to_string(i));
    fs::create_directory(d);
    write_file(d + "/x.dat", "x");
    set_old(d);
  }
  CountingEnv env;
  DosEnvGuard guard(&env);
  const auto search = [&](int i) {
    EXPECT_EQ(std::vector<std::string>{"X.DAT"}, find_all(t.file("d" + std::to_string(i)) + "/*.DAT"));
  };
  for (int i = 0; i < 6; ++i) search(i);
  EXPECT_EQ(6, env.lists);
  for (int i = 5; i >= 3; --i) search(i);
  EXPECT_EQ(6, env.lists);
  search(0);
  EXPECT_EQ(7, env.lists);
}

// A directory that another program replaced by a new one of the same name
// and time is read again: the listing knows which directory it read.
TEST(DosFind, ReplacedDirectoryIsReadAgain) {
  boardgen::TempBoard t;
  const std::string d = t.file("area");
  const auto settle = [&d] {
    fs::last_write_time(d, fs::file_time_type::clock::from_sys(
                               std::chrono::system_clock::from_time_t(1000000000)));
  };
  fs::create_directory(d);
  write_file(d + "/a.dat", "a");
  settle();
  EXPECT_EQ(std::vector<std::string>{"A.DAT"}, find_all(d + "/*.DAT"));
  fs::rename(d, t.file("old"));
  fs::create_directory(d);
  write_file(d + "/b.dat", "bb");
  settle();
  EXPECT_EQ(std::vector<std::string>{"B.DAT"}, find_all(d + "/*.DAT"));
  DosFind state;
  DosFindData found;
  ASSERT_EQ(0, dos_findfirst((d + "/B.DAT").c_str(), &found, &state));
  EXPECT_EQ(2, found.size);
}
