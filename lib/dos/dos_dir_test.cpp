/*
 * Runs the directory, listing and named-file calls of dos.h against real files in a temporary
 * board and checks the result on the host through std::filesystem or by reading the files back.
 * Paths given to the path-taking calls vary in case, slashes and links, while the named calls get
 * a host directory and a name that is used as it stands. Where a failure's errno is checked, errno
 * is cleared first, so that the value must come from the call under test. One test swaps in an
 * environment whose rename will not replace a file, to reach the path that deletes the target
 * first.
 */
#include <errno.h>

#include <filesystem>

#include "dos.h"
#include "dos_env.h"
#include "dos_test_util.h"

namespace fs = std::filesystem;

namespace {

TEST(DosDir, IdentityIsTheEntryWhateverTheSpelling) {
  boardgen::TempBoard t;
  ASSERT_TRUE(boardgen::make_dir(t.file("bbs/files")));
  ASSERT_TRUE(write_file(t.file("bbs/list.txt"), "x"));
  fs::create_symlink(t.file("bbs"), t.file("link"));
  DosFileId a, b, c;
  ASSERT_EQ(0, dos_file_id((t.path + "\\BBS\\FILES").c_str(), &a));
  // Goes through the symbolic link, down into files and back up, and still must give the device
  // and inode of bbs/files.
  ASSERT_EQ(0, dos_file_id((t.path + "/link/files/../FILES/").c_str(), &b));
  ASSERT_EQ(0, dos_file_id((t.path + "/bbs/LIST.TXT").c_str(), &c));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  errno = 0;
  EXPECT_EQ(-1, dos_file_id((t.path + "/bbs/none").c_str(), &c));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(1, dos_is_dir((t.path + "\\BBS").c_str()));
  EXPECT_EQ(1, dos_is_dir((t.path + "\\BBS\\").c_str()));  // as tic.cfg names an inbound directory
  // A plain file and a missing entry both give 0: dos_is_dir reports no error of its own.
  EXPECT_EQ(0, dos_is_dir((t.path + "/bbs/list.txt").c_str()));
  EXPECT_EQ(0, dos_is_dir((t.path + "/bbs/none").c_str()));
}

TEST(DosDir, MakeDirAndListEveryName) {
  boardgen::TempBoard t;
  ASSERT_EQ(0, dos_make_dir((t.path + "\\Site").c_str()));
  EXPECT_TRUE(fs::is_directory(t.file("site")));
  errno = 0;
  // SITE has to resolve to the directory just made, so the host's mkdir finds it there.
  EXPECT_EQ(-1, dos_make_dir((t.path + "\\SITE").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(-1, dos_make_dir((t.path + "/none/site").c_str()));
  for (const char *name : {"index.html", "area-12.html", ".hidden", "B.JS"})
    ASSERT_TRUE(write_file(t.file(std::string("site/") + name), ""));
  // The old element shows that the listing replaces the vector's contents and does not append to
  // them.
  std::vector<std::string> names = {"left over"};
  ASSERT_EQ(0, dos_list_names((t.path + "\\SITE\\").c_str(), &names));
  // Byte order, not alphabetical order: '.' (2Eh) sorts before 'B' (42h), and 'B' before 'a'
  // (61h).
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B.JS", "area-12.html", "index.html"}));
  EXPECT_EQ(-1, dos_list_names((t.path + "/none").c_str(), &names));
}

// A rename that refuses an existing target, as on a DOS file system.
class RefusingRename : public DosEnvWrapper {
 public:
  int rename(const char *a, const char *b) override {
    // Counted before the refusal, so refused attempts are in the total too.
    ++calls;
    if (fs::exists(b)) {
      errno = EEXIST;
      return -1;
    }
    return DosEnvWrapper::rename(a, b);
  }
  int calls = 0;
};

TEST(DosDir, ReplaceTakesThePlaceOfTheOldFileInOneStepOrAfterDeletingIt) {
  boardgen::TempBoard t;
  ASSERT_TRUE(boardgen::make_dir(t.file("web/sub")));
  const std::string host = t.file("web");
  ASSERT_TRUE(write_file(t.file("web/index.html"), "old"));
  ASSERT_TRUE(write_file(t.file("web/new.tmp"), "new"));
  ASSERT_EQ(0, dos_replace_named(host, "new.tmp", "index.html"));
  EXPECT_EQ(read_file(t.file("web/index.html")), "new");
  EXPECT_FALSE(fs::exists(t.file("web/new.tmp")));

  // Declared before the guard, so it is destroyed after it.
  RefusingRename refusing;
  DosEnvGuard guard(&refusing);
  ASSERT_TRUE(write_file(t.file("web/second.tmp"), "second"));
  ASSERT_EQ(0, dos_replace_named(host, "second.tmp", "index.html"));
  // The first rename is refused with EEXIST, index.html is deleted, and the second rename goes
  // through.
  EXPECT_EQ(refusing.calls, 2);
  EXPECT_EQ(read_file(t.file("web/index.html")), "second");
  ASSERT_TRUE(write_file(t.file("web/third.tmp"), "third"));
  ASSERT_EQ(0, dos_replace_named(host, "third.tmp", "new.html"));
  // new.html does not exist yet, so one rename is enough: 2 + 1 = 3.
  EXPECT_EQ(refusing.calls, 3);
  EXPECT_EQ(read_file(t.file("web/new.html")), "third");

  errno = 0;
  // A directory as target is turned down before any rename or delete, which leaves the source in
  // place.
  EXPECT_EQ(-1, dos_replace_named(host, "new.html", "sub"));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_EQ(read_file(t.file("web/new.html")), "third");
}

}  // namespace

namespace {

TEST(DosDir, FilesOfOwnNamingAreMadeByNameInADirectoryResolvedOnce) {
  boardgen::TempBoard t;
  ASSERT_TRUE(boardgen::make_dir(t.file("Site")));
  std::string host;
  ASSERT_EQ(0, dos_host_path((t.path + "\\SITE").c_str(), &host));
  EXPECT_EQ(host, t.file("Site"));
  int fh = dos_create_named(host, ".page.tmp");
  // Descriptors 0 to 2 are kept for the standard streams, so a file's handle starts at 3.
  ASSERT_GE(fh, 3);
  EXPECT_EQ(4, dos_write(fh, "page", 4));
  EXPECT_EQ(0, dos_close(fh));
  ASSERT_TRUE(write_file(t.file("Site/page.html"), "old"));
  ASSERT_EQ(0, dos_replace_named(host, ".page.tmp", "page.html"));
  EXPECT_EQ(read_file(t.file("Site/page.html")), "page");
  EXPECT_FALSE(fs::exists(t.file("Site/.page.tmp")));
  // The name is taken as given: another case is another file on the host.
  fh = dos_create_named(host, "PAGE.HTML");
  ASSERT_GE(fh, 3);
  EXPECT_EQ(0, dos_close(fh));
  EXPECT_TRUE(fs::exists(t.file("Site/page.html")));
  EXPECT_EQ(0, dos_delete_named(host, "PAGE.HTML"));
  EXPECT_FALSE(fs::exists(t.file("Site/PAGE.HTML")));
  errno = 0;
  EXPECT_EQ(-1, dos_delete_named(host, "none.html"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, dos_create_named(t.file("none"), "page.html"));
  // Made new: a name that is taken, by a file or by a link, is refused and
  // what it names stays as it was.
  ASSERT_TRUE(write_file(t.file("victim.dat"), "keep"));
  // Creation with O_EXCL does not follow a link in the last part of the path; otherwise the open
  // would reach victim.dat.
  fs::create_symlink(t.file("victim.dat"), t.file("Site/.link.tmp"));
  for (const char *taken : {"page.html", ".link.tmp"}) {
    errno = 0;
    EXPECT_EQ(-1, dos_create_named(host, taken)) << taken;
    EXPECT_EQ(EEXIST, errno) << taken;
  }
  EXPECT_EQ(read_file(t.file("Site/page.html")), "page");
  EXPECT_EQ(read_file(t.file("victim.dat")), "keep");
}

}  // namespace
