/*
 * Runs the cataloguing functions on a real board in a temporary directory and checks what they
 * print and what they leave on disk. The fixture opens the database through the same global
 * handles the tools use, and its two helpers each enter one file and capture stdout. Results are
 * read back from the data and index files with the boardgen readers, after a flush of the index,
 * so the checks do not lean on the lookup code under test. Two tests drive random but repeatable
 * sequences, one of them against a model. The fatal paths run in child processes, where injected
 * faults must lead to exit code 3.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos_env.h"
#include "echo_test_util.h"

namespace {

using echo_test::stdout_of;

// Folds ASCII letters only, whatever the locale, so names can be compared without regard to case.
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A fresh board per test: areas 1, 2 and 7, each with one comment record
// as its block, the end record, an empty name index, and an inbound
// directory with three files. tic.cfg maps NODES to area 1, UP (DupByCrc)
// to area 2 and SEVEN to area 7.
class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<boardgen::Area> areas = echo_test::board_areas();
    ASSERT_TRUE(boardgen::write_board(board_.path, areas));
    std::vector<boardgen::Record> records;
    // These records carry AF_COMMENT and not AF_FILE, so named and expect_index_matches_data pass
    // over them.
    for (const boardgen::Area &a : areas)
      records.push_back(boardgen::make_record(a.number, "", AF_COMMENT, "Area " + a.name));
    ASSERT_TRUE(boardgen::write_database(board_.path, records));

    ASSERT_TRUE(boardgen::make_files(inbound(), {{"NEW.ZIP", 1234, boardgen::local_time(2026, 3, 4, 5, 6, 8)},
                                                 {"A.ZIP", 10, 0},
                                                 {"B.ZIP", 20, 0}}));
    // Has to be set before open_database, which takes no path of its own; the board's files must
    // also be written by then.
    std::snprintf(system_path, sizeof system_path, "%s", board_.system_dir().c_str());
    open_database();
    std::string cfg = board_.file("tic.cfg");
    // The local line applies to the area line above it, so UP alone gets the flag. The order of
    // the area lines gives the indexes: NODES 0, UP 1, SEVEN 2.
    ASSERT_TRUE(boardgen::write_file(cfg, "in " + inbound() + "\n" +
                                              "area C:\\FILES\\NODES NODES\n"
                                              "area C:\\FILES\\UP UP\n"
                                              "local DupByCrc\n"
                                              "area C:\\FILES\\SEVEN SEVEN\n"));
    EchoOptions opt;
    opt.gorva_mode = true;
    opt.quiet = true;
    read_tic_config(cfg.c_str(), opt);
    ASSERT_EQ(tic_area_count, 3);
    // rec_ points at the fixture's own afile_ for the whole test, so the helpers can reset afile_
    // in place without touching the pointer or the strings.
    rec_.datfh = filesbbs_fh;
    rec_.afile = &afile_;
  }

  void TearDown() override {
    // Frees strings that a test set but never passed to a cataloguing call; those calls free them
    // and leave null pointers.
    free_strings(&rec_);
    cbclose(filesbbs_ndx);
    cbclose(number_fdx);
    hclose(filesbbs_fh);
    hclose(sysfile_fh);
    cbexit();
    // The handles are globals that outlive the fixture, so they are cleared to keep the next test
    // from starting with closed ones.
    filesbbs_ndx = nullptr;
    number_fdx = nullptr;
    filesbbs_fh = 0;
    sysfile_fh = 0;
    system_path[0] = '\0';
  }

  std::string dat_path() const { return board_.file("filesbbs.dat"); }
  std::string ndx_path() const { return board_.file("filesbbs.ndx"); }
  std::string inbound() const { return board_.file("in"); }

  // The record as NIDREL's prompt cycle leaves it.
  void prepare(uint16_t area, const char *name) {
    afile_ = Afile{};
    afile_.area = area;
    std::snprintf(afile_.name, sizeof afile_.name, "%s", name);
    afile_.flags = AF_FILE;
    afile_.size = 100;
    afile_.date = boardgen::pack_date(2025, 12, 31);
    afile_.time = boardgen::pack_time(23, 59, 58);
    area_defaults(area, &afile_);
  }
  std::string nidrel(uint16_t area, const char *name, const char *descr, EchoOptions opt = {}) {
    prepare(area, name);
    // Starts at 0, a value that differs from the success result 1 expected below.
    int result = 0;
    std::string out = stdout_of([&] { result = catalogue_file_nidrel(&rec_, descr, opt); });
    EXPECT_EQ(result, 1) << out;
    return out;
  }
  // The record as GORVA's control-file reader leaves it.
  std::string gorva(const char *tag, const char *name, EchoOptions opt = {}) {
    // Only afile_ is reset. A description or uploader that a test has put into rec_ beforehand
    // reaches the new record.
    afile_ = Afile{};
    std::snprintf(afile_.name, sizeof afile_.name, "%s", name);
    int index = -1;
    // Gives the area number, negative for an unknown tag, and stores the tag's place in tic_areas,
    // which catalogue_file_gorva needs as well.
    int area = find_tic_area(tag, &index);
    EXPECT_GE(area, 0) << tag;
    // The result is not checked here, because the test of a missing file goes through this helper
    // too and looks at the printed text.
    return stdout_of([&] {
      catalogue_file_gorva(&rec_, static_cast<uint16_t>(area), index, opt);
    });
  }

  std::vector<boardgen::Record> records() {
    bool ok = false;
    std::vector<boardgen::Record> all = boardgen::read_records(dat_path(), &ok);
    EXPECT_TRUE(ok);
    return all;
  }
  // File records named `name` (any case) in `area`, in file order.
  std::vector<boardgen::Record> named(uint16_t area, const char *name) {
    std::vector<boardgen::Record> found;
    // Retired records keep AF_FILE, so they are returned along with the live ones and tests can
    // check their flags.
    for (const boardgen::Record &r : records())
      if (r.afile.area == area && (r.afile.flags & AF_FILE) && upper(r.afile.name) == upper(name))
        found.push_back(r);
    return found;
  }

  // The name index holds exactly one key per live file record and none for
  // a deleted one.
  void expect_index_matches_data() {
    // Index changes may still sit in the buffer pool, while read_index looks at the file; without
    // the flush the comparison could see old keys.
    ASSERT_EQ(cbflush(filesbbs_ndx), 1);
    bool ok = false;
    std::vector<boardgen::KeyItem> keys = boardgen::read_index(ndx_path(), &ok);
    ASSERT_TRUE(ok);
    // Multisets, so that a key entered twice for one record shows up as a difference. The position
    // is part of each pair because one name may be live in several areas, or twice in one.
    std::multiset<std::pair<std::string, int32_t>> in_index, live;
    for (const boardgen::KeyItem &k : keys) in_index.insert({upper(k.key), k.item});
    for (const boardgen::Record &r : records())
      if ((r.afile.flags & AF_FILE) && !(r.afile.flags & AF_DELETED))
        live.insert({upper(r.afile.name), r.position});
    EXPECT_EQ(in_index, live);
  }

  boardgen::TempBoard board_;
  Afile afile_{};
  FileEntry rec_{};
};

TEST_F(CatalogueTest, ReplacesLiveEntryOfSameNameInSameArea) {
  EXPECT_EQ(nidrel(1, "FILE.ZIP", "first"), "area 1 - adding FILE.ZIP\n");
  std::vector<boardgen::Record> before = named(1, "FILE.ZIP");
  ASSERT_EQ(before.size(), 1u);
  // Names match without regard to case.
  EXPECT_EQ(nidrel(1, "file.zip", "second"), "area 1 - changing `file.zip' file info\n");
  std::vector<boardgen::Record> after = named(1, "FILE.ZIP");
  ASSERT_EQ(after.size(), 2u);
  // The old record is only flagged; everything else, its texts and its
  // place in the chain stay.
  boardgen::Record old = after[0];
  EXPECT_EQ(old.position, before[0].position);
  EXPECT_EQ(old.afile.flags, AF_FILE | AF_DELETED);
  EXPECT_EQ(old.afile.link, after[1].position);  // the new record is chained behind it
  // Flags and link are the two fields allowed to change, so they are set back to their old values
  // and the rest is compared as a whole.
  old.afile.flags = before[0].afile.flags;
  old.afile.link = before[0].afile.link;
  EXPECT_EQ(boardgen::record_bytes(old, true), boardgen::record_bytes(before[0], true));
  EXPECT_EQ(after[1].afile.flags, AF_FILE);
  EXPECT_EQ(after[1].descr, "second");
  expect_index_matches_data();
  bool ok = false;
  // The file is up to date here because expect_index_matches_data has just flushed the index.
  std::vector<boardgen::KeyItem> keys = boardgen::read_index(ndx_path(), &ok);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].item, after[1].position);
}

TEST_F(CatalogueTest, OtherAreasAndDeletedEntriesAreLeftAlone) {
  // The entry in area 2 goes in first, so a search that ignored the area would make the next line
  // say "changing" instead of "adding".
  EXPECT_EQ(nidrel(2, "A.ZIP", "in two"), "area 2 - adding A.ZIP\n");
  EXPECT_EQ(nidrel(1, "A.ZIP", "in one"), "area 1 - adding A.ZIP\n");
  EXPECT_EQ(nidrel(1, "A.ZIP", "again"), "area 1 - changing `A.ZIP' file info\n");
  // By now area 1 holds one deleted and one live A.ZIP. The live one must be retired, which leaves
  // two deleted records and the third live.
  EXPECT_EQ(nidrel(1, "A.ZIP", "third"), "area 1 - changing `A.ZIP' file info\n");
  std::vector<boardgen::Record> one = named(1, "A.ZIP");
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].afile.flags, AF_FILE | AF_DELETED);
  EXPECT_EQ(one[1].afile.flags, AF_FILE | AF_DELETED);
  EXPECT_EQ(one[2].afile.flags, AF_FILE);
  std::vector<boardgen::Record> two = named(2, "A.ZIP");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].afile.flags, AF_FILE);
  expect_index_matches_data();
}

TEST_F(CatalogueTest, FindDuplicateFollowsTheKeysOfOneNameOnly) {
  // Added first to get the lower position, which puts the false key planted further down ahead of
  // the real FILE.ZIP key.
  nidrel(1, "OTHER.ZIP", "");
  nidrel(1, "FILE.ZIP", "");
  int32_t other = named(1, "OTHER.ZIP")[0].position;
  int32_t file = named(1, "FILE.ZIP")[0].position;
  ASSERT_LT(other, file);
  EXPECT_EQ(find_duplicate(1, "FILE.ZIP"), 1);
  EXPECT_EQ(duplicate_position, file);
  EXPECT_EQ(find_duplicate(2, "FILE.ZIP"), 0);
  EXPECT_EQ(find_duplicate(1, "NONE.ZIP"), 0);
  // A key of FILE.ZIP ahead of the real one whose record has another name
  // ends the search.
  ASSERT_EQ(cbinsert(filesbbs_ndx, "FILE.ZIP", 8, other, 1), 1);
  EXPECT_EQ(find_duplicate(1, "FILE.ZIP"), 0);
  // A key beyond the end of the data file finds nothing.
  ASSERT_EQ(cbinsert(filesbbs_ndx, "GHOST.ZIP", 9, 1000000, 1), 1);
  // Reading at that offset returns no bytes, which read_afile treats as no record, not as a fatal
  // error.
  EXPECT_EQ(find_duplicate(1, "GHOST.ZIP"), 0);
}

TEST_F(CatalogueTest, AreaDefaultsFromSysfileOrSixteenAndZero) {
  // Areas 1 and 2 have their own values in SYSFILE.DAT. Areas 7 and 99 have no key, and area 3 has
  // a key whose record is cut short; all three must come out with 16 and 0.
  struct Case {
    uint16_t area;
    uint8_t privilege;
    uint32_t keys;
  } cases[] = {{1, 20, 0x12345678}, {2, 30, 0xF0}, {7, 16, 0}, {99, 16, 0}, {3, 16, 0}};
  // Area 3: number.fdx points 10 bytes before the end of SYSFILE.DAT.
  // The tools open number.fdx read-only; the key goes in through a handle
  // of its own, and the tools' handle reads it afresh.
  int32_t size = static_cast<int32_t>(boardgen::read_file(board_.file("SYSFILE.DAT")).size());
  const std::string fdx = database_name("number.fdx");
  ASSERT_EQ(cbclose(number_fdx), 1);
  CbTree *writer = cbopen(fdx.c_str(), nullptr);
  ASSERT_NE(writer, nullptr);
  // Only 10 bytes follow this offset, fewer than area_defaults asks for, so it must keep the
  // defaults instead of using a partial record.
  ASSERT_EQ(cbinsert(writer, "00003", 5, size - 10, 0), 1);
  ASSERT_EQ(cbclose(writer), 1);
  number_fdx = cbopen_readonly(fdx.c_str(), nullptr);
  ASSERT_NE(number_fdx, nullptr);
  for (const Case &c : cases) {
    Afile a{};
    // Both fields start at 1, which no case expects, so a field that area_defaults left unset
    // would be noticed.
    a.privilege = 1;
    a.keys = 1;
    area_defaults(c.area, &a);
    EXPECT_EQ(a.privilege, c.privilege) << c.area;
    EXPECT_EQ(a.keys, c.keys) << c.area;
  }
}

TEST_F(CatalogueTest, IndexErrorsAreReportedAndTreatedAsNotFound) {
  nidrel(1, "R.ZIP", "");
  // The global pointers keep their values after the close, so the lookups below get an error from
  // the index library, neither a hit nor a plain miss.
  ASSERT_EQ(cbclose(number_fdx), 1);
  ASSERT_EQ(cbclose(filesbbs_ndx), 1);
  Afile a{};
  std::string out = stdout_of([&] { area_defaults(1, &a); });
  EXPECT_EQ(a.privilege, 16);
  EXPECT_EQ(a.keys, 0u);
  // One report takes two lines, so two newlines mean that the error was reported exactly once.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  int found = 1;
  out = stdout_of([&] { found = find_duplicate(1, "R.ZIP"); });
  EXPECT_EQ(found, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  // Cleared so that TearDown does not pass the closed trees to cbclose a second time.
  number_fdx = nullptr;
  filesbbs_ndx = nullptr;
}

TEST_F(CatalogueTest, GorvaFillsTheRecordFromTheDirectoryEntry) {
  // A stamp far from the file's own date of 2026, so that mixing up the two pairs of fields would
  // show.
  upload_date = boardgen::pack_date(2001, 2, 3);
  upload_time = boardgen::pack_time(4, 5, 6);
  // Six bytes hold the five letters and the terminator. The text comes from checked_malloc because
  // catalogue_file_gorva frees it.
  rec_.descr = static_cast<char *>(checked_malloc(6));
  std::strcpy(rec_.descr, "Hello");
  EXPECT_EQ(gorva("UP", "NEW.ZIP"), "area 2 - adding NEW.ZIP\n");
  EXPECT_EQ(rec_.descr, nullptr);
  // Area 7 is unknown to number.fdx: privilege 16, keys 0, still added.
  EXPECT_EQ(gorva("SEVEN", "A.ZIP"), "area 7 - adding A.ZIP\n");
  std::vector<boardgen::Record> up = named(2, "NEW.ZIP");
  ASSERT_EQ(up.size(), 1u);
  const Afile &a = up[0].afile;
  EXPECT_EQ(a.flags, AF_FILE);
  EXPECT_EQ(a.size, 1234);
  EXPECT_EQ(a.date, boardgen::pack_date(2026, 3, 4));
  EXPECT_EQ(a.time, boardgen::pack_time(5, 6, 8));
  // Privilege 30 and keys 0xF0 are the SYSFILE.DAT values of area 2, looked up by the area number
  // that the tag UP led to.
  EXPECT_EQ(a.privilege, 30);
  EXPECT_EQ(a.keys, 0xF0u);
  EXPECT_EQ(up[0].descr, "Hello");
  std::vector<boardgen::Record> seven = named(7, "A.ZIP");
  ASSERT_EQ(seven.size(), 1u);
  EXPECT_EQ(seven[0].afile.privilege, 16);
  EXPECT_EQ(seven[0].afile.keys, 0u);
  // One upload stamp for every record of the run.
  EXPECT_EQ(a.upload_date, upload_date);
  EXPECT_EQ(a.upload_time, upload_time);
  EXPECT_EQ(seven[0].afile.upload_date, upload_date);
  EXPECT_EQ(seven[0].afile.upload_time, upload_time);
}

TEST_F(CatalogueTest, GorvaRetiresOnlyWithDupByCrcOrNoDuplicates) {
  // NODES has no DupByCrc: without /d a file that arrives twice stands twice.
  EXPECT_EQ(gorva("NODES", "A.ZIP"), "area 1 - adding A.ZIP\n");
  EXPECT_EQ(gorva("NODES", "A.ZIP"), "area 1 - adding A.ZIP\n");
  std::vector<boardgen::Record> one = named(1, "A.ZIP");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].afile.flags, AF_FILE);
  EXPECT_EQ(one[1].afile.flags, AF_FILE);
  // With /d the first live entry the keys lead to (the oldest) is retired.
  EchoOptions no_dupes;
  no_dupes.no_duplicates = true;
  // One call retires one entry: of the two live records the first is flagged, the second stays
  // live and the new one makes three.
  EXPECT_EQ(gorva("NODES", "A.ZIP", no_dupes), "area 1 - changing `A.ZIP' file info\n");
  one = named(1, "A.ZIP");
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].afile.flags, AF_FILE | AF_DELETED);
  EXPECT_EQ(one[1].afile.flags, AF_FILE);
  EXPECT_EQ(one[2].afile.flags, AF_FILE);
  // UP has DupByCrc: replaced without /d.
  EXPECT_EQ(gorva("UP", "B.ZIP"), "area 2 - adding B.ZIP\n");
  EXPECT_EQ(gorva("UP", "B.ZIP"), "area 2 - changing `B.ZIP' file info\n");
  std::vector<boardgen::Record> two = named(2, "B.ZIP");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].afile.flags, AF_FILE | AF_DELETED);
  EXPECT_EQ(two[1].afile.flags, AF_FILE);
  expect_index_matches_data();
}

TEST_F(CatalogueTest, GorvaSkipsAMissingFile) {
  // Records are appended to the data file, so an unchanged length at the end shows that none was
  // added.
  int32_t size = static_cast<int32_t>(boardgen::read_file(dat_path()).size());
  // Set so that the check after the call can show that the skip path frees the strings too.
  rec_.upld = static_cast<char *>(checked_malloc(4));
  std::strcpy(rec_.upld, "1:2");
  EXPECT_EQ(gorva("UP", "GONE.ZIP"),
            "ERROR - file `" + std::string(tic_inbound) + "GONE.ZIP' not found - skipping\n");
  EXPECT_EQ(rec_.upld, nullptr);
  EXPECT_EQ(static_cast<int32_t>(boardgen::read_file(dat_path()).size()), size);
}

TEST_F(CatalogueTest, NidrelUnknownAreaWritesNothing) {
  int32_t size = static_cast<int32_t>(boardgen::read_file(dat_path()).size());
  // Either condition alone must be enough for the refusal: an unknown area with a good name, or a
  // known area with an empty name.
  struct Case {
    uint16_t area;
    const char *name;
  } cases[] = {{TIC_UNKNOWN_AREA, "X.ZIP"}, {1, ""}};
  for (const Case &c : cases) {
    prepare(c.area, c.name);
    int result = 0;
    EXPECT_EQ(stdout_of([&] { result = catalogue_file_nidrel(&rec_, "some text", EchoOptions{}); }),
              "unknown area - can't update\n");
    EXPECT_EQ(result, -1);
    // The description is copied into the record before the area is checked, so a null pointer here
    // shows that the refusal freed the copy.
    EXPECT_EQ(rec_.descr, nullptr);
  }
  EXPECT_EQ(static_cast<int32_t>(boardgen::read_file(dat_path()).size()), size);
}

TEST_F(CatalogueTest, NidrelDescriptionCopiedOnlyWhenNotEmpty) {
  nidrel(1, "E.ZIP", "");
  nidrel(1, "D.ZIP", "A description");
  EXPECT_EQ(named(1, "E.ZIP")[0].descr, "");
  // The record was written with a null description, which is stored as length 0 and reads back as
  // an empty string.
  EXPECT_EQ(named(1, "E.ZIP")[0].afile.descr_len, 0);
  EXPECT_EQ(named(1, "D.ZIP")[0].descr, "A description");
}

TEST_F(CatalogueTest, VerboseBlock) {
  EchoOptions verbose;
  verbose.verbose = true;
  prepare(1, "NEW.ZIP");
  // The same size and times that SetUp gave NEW.ZIP on disk. The second half can therefore expect
  // the same first line, though there the values come from the directory search.
  afile_.size = 1234;
  afile_.date = boardgen::pack_date(2026, 3, 4);
  afile_.time = boardgen::pack_time(5, 6, 8);
  EXPECT_EQ(stdout_of([&] { catalogue_file_nidrel(&rec_, "A test file", verbose); }),
            "file NEW.ZIP      1234   03-04-126  05:06:08\n"
            "=>A test file\n"
            "uploader is (null)\n"
            "area is 1\n"
            "area 1 - adding NEW.ZIP\n");
  afile_ = Afile{};
  std::strcpy(afile_.name, "NEW.ZIP");
  // Nine characters and the terminator. The description is null by now, as the first call freed
  // its copy, so the two texts swap places in the expected output.
  rec_.upld = static_cast<char *>(checked_malloc(10));
  std::strcpy(rec_.upld, "2:200/100");
  // Area 2 goes with index 1, the entry of UP. Verbose does not turn on quiet, so the "adding"
  // line follows the block.
  EXPECT_EQ(stdout_of([&] { catalogue_file_gorva(&rec_, 2, 1, verbose); }),
            "file NEW.ZIP      1234   03-04-126  05:06:08\n"
            "=>(null)\n"
            "uploader is 2:200/100\n"
            "area is 2\n"
            "area 2 - adding NEW.ZIP\n");
}

TEST_F(CatalogueTest, QuietModePrintsOnlyTheChangedLine) {
  EchoOptions quiet;
  quiet.quiet = true;
  EXPECT_EQ(nidrel(1, "Q.ZIP", "", quiet), "");
  // Quiet mode hides additions but still tells when an existing entry is replaced.
  EXPECT_EQ(nidrel(1, "Q.ZIP", "", quiet), "area 1 - changing `Q.ZIP' file info\n");
  EXPECT_EQ(gorva("UP", "A.ZIP", quiet), "");
  EXPECT_EQ(gorva("UP", "A.ZIP", quiet), "area 2 - changing `A.ZIP' file info\n");
}

TEST_F(CatalogueTest, IndexMatchesDataAfterAnySequence) {
  // A fixed seed repeats the same sequence on each run, and the trace puts it into the failure
  // message.
  const unsigned seed = 20261220;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Two spellings of one name test the case folding of the index. Each name has a file in the
  // inbound directory, so the gorva steps do enter a record.
  const char *names[] = {"A.ZIP", "a.zip", "B.ZIP", "NEW.ZIP"};
  const char *tags[] = {"NODES", "UP", "SEVEN"};
  const uint16_t areas[] = {1, 2, 7};
  EchoOptions quiet;
  quiet.quiet = true;
  for (int step = 0; step < 60; ++step) {
    const char *name = names[random() % 4];
    int which = static_cast<int>(random() % 3);
    if (random() % 2 == 0) {
      nidrel(areas[which], name, "x", quiet);
    } else {
      EchoOptions opt = quiet;
      opt.no_duplicates = random() % 2 == 0;
      gorva(tags[which], upper(name).c_str(), opt);
    }
    // Checked after each step and not just at the end, so that a failure points at the step that
    // broke the index.
    expect_index_matches_data();
    if (HasFailure()) return;
  }
}

// Replaces masks against a model: retire_matching retires exactly the live
// file records of the area whose names the mask matches, whatever other
// names share the mask's fixed beginning, and keeps the index whole.
TEST_F(CatalogueTest, ReplacesMasksRetireWhatTheyMatchInTheArea) {
  const unsigned seed = 20270104;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const uint16_t areas[] = {1, 2, 7};
  auto pick = [&](const std::vector<std::string> &from) { return from[random() % from.size()]; };
  // Many stems begin alike, so keys that a mask must skip lie between keys it must retire. O and
  // NZ sort after the NO names and test where the walk ends.
  const std::vector<std::string> stems = {"N", "NO", "NOD", "NODELIST", "NODEDIFF", "O", "NZ"};
  const std::vector<std::string> extensions = {"", ".Z45", ".Z46", ".ZIP", ".A45", ".A"};
  // The model: area and name of each record that should be live. Names repeat within an area, so a
  // plain set would lose entries.
  std::multiset<std::pair<uint16_t, std::string>> live;
  auto add = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = pick(stems) + pick(extensions);
      prepare(areas[random() % 3], "");
      // The longest combination, such as NODELIST.Z45, has exactly 12 characters, so no name is
      // cut.
      std::snprintf(afile_.name, sizeof afile_.name, "%.12s", name.c_str());
      // Goes straight to add_record without a search for duplicates, so several live entries of
      // one name can build up and one mask has to retire them all.
      add_record(&rec_);
      live.insert({afile_.area, afile_.name});
    }
  };
  add(60);
  // NODELIST without an extension has no wildcard, so its prefix is the whole mask; *DIFF has no
  // fixed beginning and makes the walk cover the whole index.
  const std::vector<std::string> mask_stems = {"N*", "NOD*", "NODE????", "NO?", "N?", "*DIFF", "NODELIST"};
  const std::vector<std::string> mask_extensions = {"", ".*", ".Z??", ".Z4?", ".A*", ".ZIP"};
  int retired = 0;
  for (int round = 0; round < 40; ++round) {
    add(4);
    const std::string mask = pick(mask_stems) + pick(mask_extensions);
    const uint16_t area = areas[random() % 3];
    SCOPED_TRACE("mask " + mask + " in area " + std::to_string(area));
    size_t expected = 0;
    for (auto it = live.begin(); it != live.end();) {
      // The model uses the same matcher as the code under test, so this checks the key range, the
      // area and the retiring, not the wildcard rules themselves.
      const bool match = it->first == area && dos_wildcard_match(mask.c_str(), it->second.c_str());
      expected += match;
      // erase returns the iterator after the removed element, which keeps the loop valid while
      // entries are taken out.
      it = match ? live.erase(it) : std::next(it);
    }
    EXPECT_EQ(retire_matching(area, mask.c_str(), "NEW.ZIP"), static_cast<int>(expected));
    retired += static_cast<int>(expected);
    std::multiset<std::pair<uint16_t, std::string>> now;
    // The data file is compared with the model as well as with the index, so a wrong record
    // retired consistently in both files would still be found.
    for (const boardgen::Record &r : records())
      if ((r.afile.flags & AF_FILE) && !(r.afile.flags & AF_DELETED)) now.insert({r.afile.area, r.afile.name});
    EXPECT_EQ(now, live);
    expect_index_matches_data();
    if (HasFailure()) return;
  }
  // 60 records at the start and 4 in each of 40 rounds make 220.
  std::printf("220 records, 40 masks: %d retired, %zu live\n", retired, live.size());
  // Guards against a run that proves little: enough records must have been retired, and enough
  // must have survived.
  EXPECT_GT(retired, 60);
  EXPECT_GT(live.size(), 30u);
}

TEST(EchoUploadStamp, TakesTheCurrentLocalTime) {
  // Samples the clock before and after the call. If the packed time moves on in between, the stamp
  // must equal one of the two samples.
  auto packed_now = [] {
    std::time_t now = std::time(nullptr);
    std::tm local = *std::localtime(&now);
    return std::make_pair(
        boardgen::pack_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        boardgen::pack_time(local.tm_hour, local.tm_min, local.tm_sec));
  };
  auto before = packed_now();
  take_upload_stamp();
  auto after = packed_now();
  std::pair<uint16_t, uint16_t> got{upload_date, upload_time};
  EXPECT_TRUE(got == before || got == after) << got.first << " " << got.second;
}

// ---- Fatal paths ----------------------------------------------------------------

using CatalogueDeathTest = CatalogueTest;

TEST_F(CatalogueDeathTest, FailedWriteOfTheRetiredRecordIsFatal) {
  nidrel(1, "W.ZIP", "");
  // Sets duplicate_position, which retire_entry relies on. The child process started by
  // EXPECT_EXIT inherits it.
  ASSERT_EQ(find_duplicate(1, "W.ZIP"), 1);
  FaultInjectingEnv env;
  EXPECT_EXIT(
      {
        DosEnvGuard guard(&env);
        env.fail(DOS_FAULT_WRITE, 1, EIO);
        retire_entry("W.ZIP");
      },
      testing::ExitedWithCode(3), "^data file write error: Input/output error\nabnormal program termination");
}

// An older entry is retired before the new record is added: the retired
// record's write is the first write of a replacement, in both variants.
TEST_F(CatalogueDeathTest, OlderEntryIsRetiredBeforeTheNewRecordIsAdded) {
  // Both entries exist before the faults are set up, so each replacement below has an older record
  // to retire.
  nidrel(1, "W.ZIP", "");
  gorva("UP", "A.ZIP");
  const std::function<void()> replacements[] = {
      [&] {
        prepare(1, "W.ZIP");
        catalogue_file_nidrel(&rec_, "again", EchoOptions{});
      },
      [&] { gorva("UP", "A.ZIP"); },
  };
  // Each replacement runs in its own child process, so the exit and the fault do not reach the
  // parent or the next round.
  for (const auto &replace : replacements) {
    FaultInjectingEnv env;
    EXPECT_EXIT(
        {
          DosEnvGuard guard(&env);
          env.fail(DOS_FAULT_WRITE, 1, EIO);
          replace();
        },
        testing::ExitedWithCode(3), "^data file write error: Input/output error\nabnormal program termination");
  }
}

TEST_F(CatalogueDeathTest, SeekFailureInAreaDefaultsIsFatal) {
  Afile a{};
  area_defaults(1, &a);  // brings number.fdx into the buffer pool
  // With the index already buffered, the lookup needs no seek of its own, and the injected fault
  // hits the seek in SYSFILE.DAT.
  FaultInjectingEnv env;
  EXPECT_EXIT(
      {
        DosEnvGuard guard(&env);
        env.fail(DOS_FAULT_SEEK, 1, EINVAL);
        area_defaults(1, &a);
      },
      testing::ExitedWithCode(3), "^seek failed: Invalid argument\nabnormal program termination");
}

TEST_F(CatalogueDeathTest, ShortRecordBehindAKeyIsFatal) {
  int32_t size = static_cast<int32_t>(boardgen::read_file(dat_path()).size());
  // The key leads to 10 bytes before the end of the file, so the read gets part of a record,
  // unlike a key beyond the end, which gets nothing.
  ASSERT_EQ(cbinsert(filesbbs_ndx, "CUT.ZIP", 7, size - 10, 1), 1);
  // The report names what happened, whatever errno held before.
  EXPECT_EXIT(
      {
        errno = 0;
        find_duplicate(1, "CUT.ZIP");
      },
      testing::ExitedWithCode(3), "^data file read error: Input/output error\nabnormal program termination");
}

TEST_F(CatalogueDeathTest, FailedKeyDeletionIsFatalAfterTheReport) {
  nidrel(1, "K.ZIP", "");
  ASSERT_EQ(find_duplicate(1, "K.ZIP"), 1);
  // Takes the key away beforehand. The record can still be read and written, so retire_entry fails
  // at its last step, the key deletion.
  ASSERT_EQ(cbdelete(filesbbs_ndx, "K.ZIP", 5, duplicate_position), 1);
  // EXPECT_EXIT matches what the child writes to stderr, while the index report goes to stdout, so
  // that is sent to a file and read afterwards.
  std::string out = board_.file("stdout.txt");
  EXPECT_EXIT(
      {
        std::freopen(out.c_str(), "w", stdout);
        retire_entry("K.ZIP");
      },
      testing::ExitedWithCode(3), "abnormal program termination");
  std::string report = boardgen::read_file(out);
  EXPECT_FALSE(report.empty());
  // The two lines of a single report, written before the program ended.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
}

}  // namespace
