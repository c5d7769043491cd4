// The listing reader under both readers' rules, with a writer that records
// every record it is handed.
#include "listing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos_env.h"

namespace fs = std::filesystem;

namespace {

// Holds its own copies of the texts, since the reader releases the entry's strings and clears the
// record before the next line.
struct Seen {
  int flags;
  std::string name;
  int32_t size;
  std::string descr;
  std::string altpath;
};

// Reached by the hooks below through the writer's context pointer. It collects over several reads
// until a test assigns a new one.
struct Recorder {
  std::vector<Seen> records;
  std::vector<std::string> opened;
  int skipped = 0;
  int finished = 0;
  int before_expanded = 0;
};

// Makes a null text and an empty one compare equal, so the tests do not tell the two apart.
std::string text(const char *t) { return t ? t : ""; }

// Besides storing the record, checks for every test that the stored lengths agree with the texts
// handed over.
void record(FileEntry *e, void *context) {
  auto *r = static_cast<Recorder *>(context);
  EXPECT_EQ(e->afile->descr_len, text(e->descr).size());
  EXPECT_EQ(e->afile->altpath_len, text(e->altpath).size());
  r->records.push_back({e->afile->flags, e->afile->name, e->afile->size, text(e->descr),
                        text(e->altpath)});
}
void opened(const char *path, void *context) {
  static_cast<Recorder *>(context)->opened.push_back(path);
}
void skipped(void *context) { ++static_cast<Recorder *>(context)->skipped; }
void finished(void *context) { ++static_cast<Recorder *>(context)->finished; }
void before_expanded(FileEntry *e, void *context) {
  // Shows that the record is already complete as an expanded entry when this hook runs, before
  // `write` gets it.
  EXPECT_EQ(e->afile->flags, AF_FILE | AF_EXPANDED);
  ++static_cast<Recorder *>(context)->before_expanded;
}

// Each test writes a listing into a scratch directory, runs it through read() and then looks at
// seen_, area_ and the printed text. entry_ points at afile_, so both must live as long as the
// fixture.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    downpath_ = board_.system_dir();
    // The counters belong to the process, so without this the counts of earlier tests would be
    // added to the expected ones.
    listing_counters = ListingCounters{};
  }
  void TearDown() override {
    // read_listing releases its own strings; this is needed for a test that fills entry_ itself.
    free_strings(&entry_);
  }

  void make_file(const std::string &name, size_t size) {
    std::ofstream(board_.file(name), std::ios::binary) << std::string(size, 'x');
  }
  void write_listing(const std::string &bytes) {
    // Binary mode keeps the CR and LF bytes exactly as the test spells them.
    std::ofstream(board_.file("files.bbs"), std::ios::binary) << bytes;
  }
  // Reads the listing; returns what was printed.
  std::string read(const ListingRules *rules, uint16_t area = 7, bool *found = nullptr) {
    // The area is rebuilt for each read, so a privilege raised by one listing does not reach the
    // next. Area 7 by default keeps the special rule for area 0 out of the way, and 16 lies below
    // the raised value. seen_ is not cleared here.
    area_ = ListingArea{area, downpath_.c_str(), 16, 0x55};
    ListingWriter writer{record, before_expanded, opened, skipped, finished, &seen_};
    testing::internal::CaptureStdout();
    const bool ok = read_listing(&area_, (downpath_ + "files.bbs").c_str(), rules, &writer,
                                 &entry_);
    if (found) *found = ok;
    return testing::internal::GetCapturedStdout();
  }

  boardgen::TempBoard board_;
  std::string downpath_;
  Afile afile_{};
  FileEntry entry_{0, &afile_, nullptr, nullptr, nullptr};
  ListingArea area_{};
  Recorder seen_;
};

// One line for each kind, in listing order. FOO.ZIP exists with 5 bytes and is found; bar.zip is
// never created, so it comes back missing, with its name upper-cased by the converter rules.
TEST_F(ListingTest, LineKinds) {
  make_file("FOO.ZIP", 5);
  // "\r\r\n" reads as a line of one CR: shorter than 2, kept as it is.
  write_listing(std::string("\r\n") + "x\r\n" + "\r\r\n" + "\rtext\r\n" + "   three\r\n" +
                "\tTab\r\n" + "-dash\r\n" + ">insert\r\n" + "\x01" "ctl\r\n" + "FOO.ZIP\r\n" +
                "FOO.ZIP   Good\x1a  \r\n" + "bar.zip\tBar file \t\r\n");
  EXPECT_EQ(read(&converter_rules), "    1\r    2\r    3\r    4\r    5\r    6\r    7\r"
                                    "    8\r    9\r   10\r   11\r   12\r\n");
  // "\x01" and "ctl" are separate literals because a hex escape takes every hex digit that
  // follows, and the "c" would become part of it.
  const std::vector<Seen> expected = {
      {AF_COMMENT, "", 0, "", ""},
      {AF_COMMENT, "", 0, "x", ""},
      {AF_COMMENT, "", 0, "\r", ""},
      {AF_COMMENT, "", 0, " ", ""},
      {AF_COMMENT, "", 0, "   three", ""},
      {AF_COMMENT, "", 0, "\tTab", ""},
      {AF_COMMENT, "", 0, "-dash", ""},
      {AF_COMMENT, "", 0, ">insert", ""},
      {AF_COMMENT, "", 0, "\x01" "ctl", ""},
      {AF_FILE, "FOO.ZIP", 5, "", ""},
      {AF_FILE, "FOO.ZIP", 5, "Good", ""},
      {AF_FILE | AF_MISSING, "BAR.ZIP", 0, "Bar file", ""},
  };
  // Must stop the test on a mismatch, as the loop indexes both lists by the expected size.
  ASSERT_EQ(seen_.records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen_.records[i].flags, expected[i].flags);
    EXPECT_EQ(seen_.records[i].name, expected[i].name);
    EXPECT_EQ(seen_.records[i].size, expected[i].size);
    EXPECT_EQ(seen_.records[i].descr, expected[i].descr);
    EXPECT_EQ(seen_.records[i].altpath, expected[i].altpath);
  }
  EXPECT_EQ(listing_counters.lines_read, 12);
  EXPECT_EQ(seen_.opened, std::vector<std::string>{downpath_ + "files.bbs"});
  EXPECT_EQ(seen_.finished, 1);
  // No line begins with "@", so the privilege stays at its starting value.
  EXPECT_EQ(area_.privilege, 16);
}

TEST_F(ListingTest, AtCommentRaisesPrivilegeForTheRestOfTheArea) {
  write_listing("@private\r\n");
  read(&reindexer_rules);
  EXPECT_EQ(area_.privilege, 176);
  ASSERT_EQ(seen_.records.size(), 1u);
  EXPECT_EQ(seen_.records[0].descr, "@private");
}

// The same line under both rules: the name comes out as FOO.ZIP each time, but only the converter
// changes the path.
TEST_F(ListingTest, TokenPathAndCaseUnderBothRules) {
  write_listing("C:\\other\\foo.zip  A tool\r\n");
  read(&converter_rules);
  ASSERT_EQ(seen_.records.size(), 1u);
  EXPECT_EQ(seen_.records[0].name, "FOO.ZIP");
  EXPECT_EQ(seen_.records[0].altpath, "C:\\OTHER\\");
  EXPECT_EQ(seen_.records[0].descr, "A tool");

  // Without a new recorder the second read would append to the first and records[0] would still be
  // the converter's.
  seen_ = Recorder{};
  read(&reindexer_rules);
  ASSERT_EQ(seen_.records.size(), 1u);
  EXPECT_EQ(seen_.records[0].name, "FOO.ZIP");
  EXPECT_EQ(seen_.records[0].altpath, "C:\\other\\");
  EXPECT_EQ(seen_.records[0].flags, AF_FILE | AF_MISSING);
}

TEST_F(ListingTest, FileInItsOwnAlternateDirectory) {
  fs::create_directories(board_.file("other"));
  std::ofstream(board_.file("other/TOOL.ZIP")) << "1234";
  // The reader splits a token at backslashes only, so the slashes of the scratch path are turned
  // round below. The re-indexer's rules fit here because they leave the path as written while
  // "tool.zip" becomes TOOL.ZIP, the name on disk.
  std::string token = downpath_ + "other\\tool.zip";
  for (char &c : token)
    if (c == '/') c = '\\';
  write_listing(token + " x\r\n");
  read(&reindexer_rules);
  ASSERT_EQ(seen_.records.size(), 1u);
  EXPECT_EQ(seen_.records[0].flags, AF_FILE);
  EXPECT_EQ(seen_.records[0].size, 4);
}

TEST_F(ListingTest, WildcardWithAndWithoutMatches) {
  make_file("A.ZIP", 1);
  make_file("B.ZIP", 2);
  make_file("C.ARJ", 3);
  write_listing("*.ZIP Archive\r\n*.LZH None\r\n");
  read(&converter_rules);
  // Three records from the first line (the star name, A.ZIP and B.ZIP; C.ARJ does not match) and
  // one from the second.
  ASSERT_EQ(seen_.records.size(), 4u);
  EXPECT_EQ(seen_.records[0].flags, AF_WILDCARD | AF_MISSING);
  EXPECT_EQ(seen_.records[0].name, "*.ZIP");
  EXPECT_EQ(seen_.records[1].flags, AF_FILE | AF_EXPANDED);
  EXPECT_EQ(seen_.records[1].name, "A.ZIP");
  EXPECT_EQ(seen_.records[1].size, 1);
  EXPECT_EQ(seen_.records[2].name, "B.ZIP");
  EXPECT_EQ(seen_.records[2].size, 2);
  // The star name and both of its expanded entries carry the one description of the line.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen_.records[i].descr, "Archive");
  EXPECT_EQ(seen_.records[3].flags, AF_FILE | AF_MISSING);
  EXPECT_EQ(seen_.records[3].name, "*.LZH");
  // "*.LZH" has no match and is handed over as missing, so it does not count as a star name.
  EXPECT_EQ(listing_counters.star_names, 1);
  EXPECT_EQ(listing_counters.expanded, 2);
  EXPECT_EQ(seen_.before_expanded, 2);
}

TEST_F(ListingTest, LongNamesAreReportedAndSkipped) {
  write_listing("VERYLONGNAME.ZIP Text\r\nVERYLONGNAME*.ZIP Text\r\nFOO.ZIP ok\r\n");
  const std::string out = read(&converter_rules);
  // The names have 16 and 17 characters against a limit of 12. Skipped lines still take a number,
  // and as that ends in CR only, the message follows it directly.
  EXPECT_EQ(out, "    1\rfile name error `VERYLONGNAME.ZIP'\n"
                 "    2\rfile name error `VERYLONGNAME*.ZIP'\n    3\r\n");
  ASSERT_EQ(seen_.records.size(), 1u);
  EXPECT_EQ(seen_.records[0].name, "FOO.ZIP");
  EXPECT_EQ(seen_.skipped, 2);
}

// A token that ends in a backslash has no file name: no record may carry an
// empty name (nor the name index an empty key).
TEST_F(ListingTest, PathWithoutFileNameIsReportedAndSkipped) {
  write_listing("c:\\files\\ some text\r\n\\ x\r\nFOO.ZIP ok\r\n");
  EXPECT_EQ(read(&converter_rules), "    1\rfile name error `C:\\FILES\\'\n"
                                    "    2\rfile name error `\\'\n    3\r\n");
  EXPECT_EQ(read(&reindexer_rules), "    1\rfile name error `c:\\files\\'\n"
                                    "    2\rfile name error `\\'\n    3\r\n");
  // Both reads went into the same recorder: one good record and two skipped lines from each.
  ASSERT_EQ(seen_.records.size(), 2u);
  for (const Seen &s : seen_.records) EXPECT_EQ(s.name, "FOO.ZIP");
  EXPECT_EQ(seen_.skipped, 4);
}

TEST_F(ListingTest, LongLinesAreReadInPieces) {
  // 600 characters: a file line of 511, then a piece of 89 beginning with a blank.
  std::string line = "FOO.ZIP " + std::string(503, 'd') + " " + std::string(88, 'e');
  ASSERT_EQ(line.size(), 600u);
  // Exactly 511 characters: one line, no empty piece behind it.
  std::string exact = "BAR.ZIP " + std::string(503, 'b');
  write_listing(line + "\r\n" + exact + "\r\n");
  read(&converter_rules);
  ASSERT_EQ(seen_.records.size(), 3u);
  EXPECT_EQ(seen_.records[0].descr, std::string(503, 'd'));
  EXPECT_EQ(seen_.records[1].flags, AF_COMMENT);
  // The blank is the 512th character, which the reader fetches to look for a line feed. Finding it
  // here shows that it was put back.
  EXPECT_EQ(seen_.records[1].descr, " " + std::string(88, 'e'));
  EXPECT_EQ(seen_.records[2].name, "BAR.ZIP");
  // Two pieces of the long line and one exact line; a line feed left behind by the exact line
  // would make it 4.
  EXPECT_EQ(listing_counters.lines_read, 3);
}

TEST_F(ListingTest, AreaZeroCarriesItsDownpathUnderTheConverterRules) {
  write_listing("A.ZIP a\r\nC:\\X\\B.ZIP b\r\nC.ZIP c\r\nremark\r\n - comment\r\n");
  read(&converter_rules, 0);
  // "remark" is a file line with an empty description, as its first character marks no comment; "
  // - comment" starts with a blank and gets no alternate path even in area 0.
  ASSERT_EQ(seen_.records.size(), 5u);
  EXPECT_EQ(seen_.records[0].altpath, downpath_);
  EXPECT_EQ(seen_.records[1].altpath, "C:\\X\\");
  EXPECT_EQ(seen_.records[2].altpath, downpath_);
  EXPECT_EQ(seen_.records[4].altpath, "");

  seen_ = Recorder{};
  read(&reindexer_rules, 0);
  EXPECT_EQ(seen_.records[0].altpath, "");
  EXPECT_EQ(seen_.records[2].altpath, "");
}

TEST_F(ListingTest, MissingListing) {
  // Starts as true so that the check below proves the reader returned false.
  bool found = true;
  EXPECT_EQ(read(&converter_rules, 7, &found), "FILES.BBS not found for this area\n");
  EXPECT_FALSE(found);
  EXPECT_EQ(read(&reindexer_rules, 7, &found), "warning - FILES.BBS not found for this area\n");
  EXPECT_TRUE(seen_.records.empty());
  EXPECT_TRUE(seen_.opened.empty());
  EXPECT_EQ(seen_.finished, 0);
}

TEST_F(ListingTest, ReadErrorEndsTheListing) {
  // Written before the fault is set up, so that only the reading of the listing meets it.
  write_listing("FOO.ZIP one\r\nBAR.ZIP two\r\n");
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_READ, 1, EIO, true);
  bool found = false;
  // Not even a first line number is printed: the first read fails, the loop ends and only the
  // closing line feed remains.
  EXPECT_EQ(read(&converter_rules, 7, &found), "\n");
  EXPECT_GE(env.injected(DOS_FAULT_READ), 1);
  // The result tells whether the listing could be opened, not whether it was read to its end, and
  // `finished` is called as well.
  EXPECT_TRUE(found);
  EXPECT_TRUE(seen_.records.empty());
  EXPECT_EQ(seen_.finished, 1);
}

TEST_F(ListingTest, FindListedFileKeepsTheCallersTexts) {
  make_file("A.ZIP", 3);
  // Allocated with checked_malloc because free_strings releases it in TearDown; 6 bytes hold
  // "descr" and its NUL.
  entry_.descr = static_cast<char *>(checked_malloc(6));
  strcpy(entry_.descr, "descr");
  // find_listed_file does not set the lengths, and record() compares them with the texts, so the
  // test has to supply this one.
  afile_.descr_len = 5;
  ListingWriter writer{record, nullptr, nullptr, nullptr, nullptr, &seen_};
  strcpy(afile_.name, "A.ZIP");
  // The name passed in is the record's own field, which the function overwrites while it works.
  EXPECT_EQ(find_listed_file(downpath_.c_str(), afile_.name, &entry_, &writer), 1);
  ASSERT_EQ(seen_.records.size(), 1u);
  EXPECT_EQ(seen_.records[0].flags, AF_FILE);
  EXPECT_EQ(seen_.records[0].size, 3);
  EXPECT_EQ(seen_.records[0].descr, "descr");
}

TEST(ListingPath, UpperCasedAscii) {
  char path[LISTING_PATH_MAX + 1];
  make_listing_path("C:\\files\\util\\", path);
  EXPECT_STREQ(path, "C:\\FILES\\UTIL\\FILES.BBS");
}

}  // namespace
