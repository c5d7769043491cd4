#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "boardgen.h"
#include "coding.h"
#include "dos.h"
#include "dos_env.h"
#include "filedb.h"
#include "test_util.h"

using boardgen::make_record;
using boardgen::Record;

namespace {

// The multi-byte values have differing bytes, so a swapped or shifted field shows up. The expected
// head covers bytes 0 to 43; `unused` starts at 44, which puts unused[19] at byte 63, the last of
// the record.
TEST(AfileFormat, FieldsAtTheirOffsets) {
  Afile a{};
  a.area = 0x0102;
  std::strcpy(a.name, "FILE.ZIP");
  a.privilege = 0x30;
  a.size = 0x11223344;
  a.date = 0x5566;
  a.time = 0x7788;
  a.flags = 0x0041;
  a.keys = 0xA1B2C3D4u;
  a.upload_date = 0x0A0B;
  a.upload_time = 0x0C0D;
  // A negative count shows that the field is signed: -2 is stored as FE FF.
  a.download_count = -2;
  a.descr_len = 0x0123;
  a.altpath_len = 7;
  a.upld_len = 9;
  a.link = 0x10203040;
  a.unused[19] = 0xEE;
  uint8_t b[AFILE_SIZE];
  afile_encode(&a, b);
  const uint8_t head[] = {0x02, 0x01, 'F', 'I', 'L', 'E', '.', 'Z', 'I', 'P', 0, 0, 0, 0, 0,
                          0x30, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x41, 0x00,
                          0xD4, 0xC3, 0xB2, 0xA1, 0x0B, 0x0A, 0x0D, 0x0C, 0xFE, 0xFF,
                          0x23, 0x01, 7, 9, 0x40, 0x30, 0x20, 0x10};
  EXPECT_EQ(std::memcmp(b, head, sizeof head), 0);
  EXPECT_EQ(b[63], 0xEE);
  Afile back;
  // `back` starts uninitialised and is compared by encoding it again, so the bytes of every field
  // count while padding inside the struct does not.
  afile_decode(b, &back);
  uint8_t again[AFILE_SIZE];
  afile_encode(&back, again);
  EXPECT_EQ(std::memcmp(b, again, AFILE_SIZE), 0);
}

TEST(AfileFormat, EndRecordBytes) {
  uint8_t b[AFILE_SIZE];
  // The non-zero fill exposes any byte that end_record_encode would leave unwritten.
  std::memset(b, 0x55, sizeof b);
  end_record_encode(b);
  uint8_t want[AFILE_SIZE] = {};
  // The area 0xFFFE is stored low byte first; byte 15 is the privilege and byte 24 the low byte of
  // the flags.
  want[0] = 0xFE;
  want[1] = 0xFF;
  want[15] = 0xE0;
  want[24] = 0x80;
  EXPECT_EQ(std::memcmp(b, want, AFILE_SIZE), 0);
}

// Thirteen characters fill the name field and leave no terminator. Decoding puts a zero over the
// thirteenth, so the M is lost and the name is a valid C string.
TEST(AfileFormat, ThirteenCharacterNameIsCutOnDecoding) {
  uint8_t b[AFILE_SIZE] = {};
  std::memcpy(b + AF_NAME, "ABCDEFGHIJKLM", 13);
  Afile a;
  afile_decode(b, &a);
  EXPECT_STREQ(a.name, "ABCDEFGHIJKL");
}

TEST(PackDateTime, TheCurrentLocalTime) {
  for (;;) {
    std::time_t before = std::time(nullptr);
    uint16_t date, time;
    pack_date_time(&date, &time);
    if (std::time(nullptr) != before) continue;  // a second boundary passed
    std::tm tm = *std::localtime(&before);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    EXPECT_EQ(date, boardgen::pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    EXPECT_EQ(time, boardgen::pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec));
    break;
  }
}

// ---- A database on disk -------------------------------------------------------

// The areas of the test board's index:
//   1  plain block
//   2  plain block (used for damaged chains)
//   3  insertion record (flag 02h)
//   4  "@" comment (flag 01h)
//   5  "@" comment and insertion record (flags 03h)
class Database : public testing::Test {
 protected:
  // Must stay ahead of `dat`, whose initializer calls it: members are initialised in the order of
  // their declaration.
  boardgen::TempBoard board;
  std::string dat = board.file("filesbbs.dat");
  std::vector<Record> records;
  // pos[i] is the position of records[i] in filesbbs.dat. It is empty until build() runs; a test
  // that needs a position earlier computes it with size_of.
  std::vector<int32_t> pos;
  Afile afile{};
  FileEntry entry{};

  // Prepares the board and the default records but opens nothing, so that a test can still damage
  // or extend `records` before it calls build().
  void SetUp() override {
    std::strcpy(system_path, board.system_dir().c_str());
    std::vector<boardgen::Area> areas;
    for (uint16_t n = 1; n <= 5; ++n) {
      boardgen::Area a;
      a.number = n;
      a.name = "Area";
      a.downpath = "C:\\FILES\\";
      areas.push_back(a);
    }
    ASSERT_TRUE(boardgen::write_board(board.path, areas));
    // Blocks: area 1 = 0 A.ZIP, 1 comment, 2 C.ZIP; area 2 = 3 D.ZIP;
    // area 3 = 4 E.ZIP, 5 ">" comment, 6 F.ZIP; area 4 = 7 G.ZIP;
    // area 5 = 8 ">" comment; 9 the end record.
    records = {make_record(1, "A.ZIP", AF_FILE, "first"),
               make_record(1, "", AF_COMMENT, "a comment"),
               make_record(1, "C.ZIP", AF_FILE),
               make_record(2, "D.ZIP", AF_FILE, "dee"),
               make_record(3, "E.ZIP", AF_FILE),
               make_record(3, "", AF_COMMENT, "> new files go here"),
               make_record(3, "F.ZIP", AF_FILE),
               make_record(4, "G.ZIP", AF_FILE),
               make_record(5, "", AF_COMMENT, "> insert"),
               boardgen::end_record()};
    // C.ZIP has no description but both other texts, so reading it shows that an absent text is
    // skipped without shifting those behind it.
    records[2].altpath = "D:\\ALT\\";
    records[2].upld = "Some One";
  }

  // Copes with a set that was never opened or that the test has closed itself, hence the checks.
  // The trees are closed before cbexit ends the library. The handles go back to 0 because
  // open_board_files keeps a non-zero sysfile_fh instead of opening the file of the next board.
  void TearDown() override {
    if (filesbbs_ndx != nullptr) cbclose(filesbbs_ndx);
    if (number_fdx != nullptr) cbclose(number_fdx);
    filesbbs_ndx = number_fdx = nullptr;
    cbexit();
    if (filesbbs_fh != 0) hclose(filesbbs_fh);
    if (sysfile_fh != 0) hclose(sysfile_fh);
    filesbbs_fh = sysfile_fh = 0;
    release_area_table();
    system_path[0] = '\0';
  }

  // Writes filesbbs.dat (records), filesbbs.adx and filesbbs.ndx, then opens
  // the database set.
  void build() {
    ASSERT_TRUE(boardgen::write_records(dat, records, &pos));
    // The name index below takes its positions from the records, so they must be filled in first.
    for (size_t i = 0; i < records.size(); ++i) records[i].position = pos[i];
    numb_idx idx[5] = {};
    // The first record of each area's block, as indexes into `records`: 0, 3, 4, 7 and 8.
    int32_t firsts[5] = {pos[0], pos[3], pos[4], pos[7], pos[8]};
    for (int i = 0; i < 5; ++i) {
      idx[i].area = static_cast<uint16_t>(i + 1);
      idx[i].first = firsts[i];
    }
    idx[2].flags = NUMB_HAS_INSERT_REC;
    // Area 3's insertion record is the second of its block, not its first, so the tests can tell
    // which of the two got the link. In area 5 one record is both.
    idx[2].insert_rec = pos[5];
    idx[3].flags = NUMB_HAS_AT_COMMENT;
    idx[4].flags = NUMB_HAS_AT_COMMENT | NUMB_HAS_INSERT_REC;
    idx[4].insert_rec = pos[8];
    // Written out of order: the table is sorted when loaded.
    ASSERT_TRUE(boardgen::write_area_index(board.file("filesbbs.adx"),
                                           {idx[4], idx[0], idx[2], idx[1], idx[3]}));
    std::vector<boardgen::KeyItem> names;
    for (const Record &r : records) {
      if (r.afile.flags & AF_FILE) names.push_back({r.afile.name, r.position});
    }
    ASSERT_TRUE(boardgen::write_index(board.file("filesbbs.ndx"), names));
    // All files must be on disk by now. The handle that `entry` needs exists only after this call.
    open_database();
    entry.datfh = filesbbs_fh;
    entry.afile = &afile;
  }

  // Appends records after the end record (already linked by the caller).
  void append(const std::vector<Record> &more) {
    // Call before build(). The first appended record will lie at the value size_of(records) had
    // before the call, which is what the caller's link must hold.
    records.insert(records.end(), more.begin(), more.end());
  }
  // Records lie in the file without gaps, so the size of the first n records is also the position
  // of record n. Tests use this to set links before `pos` is known.
  int32_t size_of(const std::vector<Record> &rs) {
    int32_t n = 0;
    for (const Record &r : rs) n += static_cast<int32_t>(boardgen::record_bytes(r).size());
    return n;
  }

  // add_record of a new record; returns its position.
  int32_t add(uint16_t area, const char *name, uint16_t flags, const char *descr = nullptr,
              const char *altpath = nullptr, const char *upld = nullptr,
              uint8_t privilege = 16) {
    afile = Afile{};
    afile.area = area;
    std::strcpy(afile.name, name);
    afile.flags = flags;
    afile.privilege = privilege;
    afile.size = 1234;
    // With a predecessor whose link is 0 the new record must end up with 0; the non-zero start
    // value would reveal a link that was left alone.
    afile.link = 0x7777;  // set by add_record
    // The texts come from checked_malloc because free_strings releases them with checked_free.
    // They must be writable copies, since add_record cuts a long uploader in place.
    auto copy = [](const char *text) -> char * {
      if (text == nullptr) return nullptr;
      char *c = static_cast<char *>(checked_malloc(static_cast<uint16_t>(std::strlen(text) + 1)));
      std::strcpy(c, text);
      return c;
    };
    entry.descr = copy(descr);
    entry.altpath = copy(altpath);
    entry.upld = copy(upld);
    // add_record takes the end of the file as the new record's position, so the end measured just
    // before the call is where the record will be.
    int32_t end = hseek(filesbbs_fh, 0, DOS_SEEK_END);
    EXPECT_EQ(add_record(&entry), 0);
    free_strings(&entry);
    return end;
  }

  Record at(int32_t position) {
    bool ok = false;
    Record r = boardgen::read_record_at(dat, position, &ok);
    EXPECT_TRUE(ok) << "no record at " << position;
    return r;
  }
  // Positions along the chain from `from` (the record itself first).
  std::vector<int32_t> chain(int32_t from) {
    // The limit of 50 ends the walk on a cyclic chain; the overlong list then fails the caller's
    // comparison instead of hanging the test.
    std::vector<int32_t> out;
    int32_t p = from;
    do {
      out.push_back(p);
      p = at(p).afile.link;
    } while (p != 0 && out.size() < 50);
    return out;
  }
  // True when cbfind/cbnext reach (name, position) in filesbbs.ndx.
  bool indexed_at(const char *name, int32_t position) {
    // cbfind delivers one item of the key; further records of the same name are reached with
    // cbnext. Because cbnext is asked only for a position, the name in the record there tells when
    // the walk has left the key.
    int32_t item = 0;
    int result = cbfind(filesbbs_ndx, name, static_cast<uint16_t>(std::strlen(name)), &item);
    if (result != CB_FOUND) return false;
    while (item != position) {
      if (cbnext(filesbbs_ndx, &item) != 1) return false;
      if (at(item).afile.name != std::string(name)) return false;
    }
    return true;
  }
  // Every record of the file reads back whole with read_record, and every
  // live file record is indexed at its position.
  void verify_all() {
    // Uses an entry of its own, so the shared `entry` is not disturbed. The index check reads
    // through filesbbs_ndx, so the database set must be open.
    bool ok = false;
    std::vector<Record> all = boardgen::read_records(dat, &ok);
    ASSERT_TRUE(ok);
    Afile a;
    FileEntry e{filesbbs_fh, &a, nullptr, nullptr, nullptr};
    for (const Record &r : all) {
      // read_record frees the texts of the previous round first, so reusing `e` leaks nothing;
      // only the last round's texts are freed after the loop.
      ASSERT_EQ(read_record(r.position, &e), 0);
      // Only the 64 afile bytes are compared here, with the texts left empty and cut off; the
      // texts themselves are compared below.
      EXPECT_EQ(boardgen::record_bytes({0, a, "", "", ""}, true).substr(0, AFILE_SIZE),
                boardgen::record_bytes(r, true).substr(0, AFILE_SIZE))
          << "at " << r.position;
      EXPECT_EQ(e.descr ? std::string(e.descr) : "", r.descr);
      EXPECT_EQ(e.altpath ? std::string(e.altpath) : "", r.altpath);
      EXPECT_EQ(e.upld ? std::string(e.upld) : "", r.upld);
      if ((r.afile.flags & AF_FILE) && !(r.afile.flags & AF_DELETED)) {
        EXPECT_TRUE(indexed_at(r.afile.name, r.position)) << r.afile.name;
      }
    }
    free_strings(&e);
    // A read that starts exactly at the end of the file is the normal end, reported as -1, not a
    // fatal error.
    EXPECT_EQ(read_record(static_cast<int32_t>(boardgen::read_file(dat).size()), &e), -1);
  }
};

TEST_F(Database, FreshDatabaseLinksFromTheFirstRecord) {
  build();
  int32_t n1 = add(1, "NEW1.ZIP", AF_FILE, "one");
  EXPECT_EQ(n1, static_cast<int32_t>(size_of(records)));
  // Records of a block follow one another without links. The first record's link is 0, so it
  // counts as the chain's end and the addition goes directly behind it.
  EXPECT_EQ(chain(pos[0]), (std::vector<int32_t>{pos[0], n1}));
  EXPECT_EQ(at(pos[1]).afile.link, 0);  // the rest of the block is untouched
  EXPECT_EQ(at(pos[2]).afile.link, 0);
  // This addition starts from the remembered end n1 rather than from pos[0], and must give the
  // same chain as a full walk.
  int32_t n2 = add(1, "NEW2.ZIP", AF_FILE);
  EXPECT_EQ(chain(pos[0]), (std::vector<int32_t>{pos[0], n1, n2}));
  Record r = at(n1);
  EXPECT_EQ(r.afile.size, 1234);
  EXPECT_EQ(r.descr, "one");
  verify_all();
}

// The end of a chain that add_record remembers belongs to the open database
// set: a database built anew and opened again is walked from its first
// record (the remembered position lies past its end).
TEST_F(Database, ChainEndIsWalkedAgainAfterReopening) {
  build();
  add(1, "NEW1.ZIP", AF_FILE);
  add(1, "NEW2.ZIP", AF_FILE);
  ASSERT_EQ(close_database(), 0);
  // The additions never went into `records`, so the files are rebuilt with their links still 0 and
  // at their former, shorter size.
  build();
  int32_t n = add(1, "NEW3.ZIP", AF_FILE);
  EXPECT_EQ(chain(pos[0]), (std::vector<int32_t>{pos[0], n}));
  verify_all();
}

TEST_F(Database, ChainWithTwoEarlierAdditions) {
  int32_t base = size_of(records);
  Record x = make_record(1, "X.ZIP", AF_FILE, "earlier one");
  // X goes right behind the end record. Y follows X's 64 bytes and the 11 characters of its
  // description, so y_pos is base + 75.
  int32_t x_pos = base, y_pos = base + static_cast<int32_t>(boardgen::record_bytes(x).size());
  x.afile.link = y_pos;
  records[0].afile.link = x_pos;
  append({x, make_record(1, "Y.ZIP", AF_FILE)});
  build();
  int32_t former_size = size_of(records);
  int32_t n = add(1, "NEW.ZIP", AF_FILE);
  EXPECT_EQ(n, former_size);
  EXPECT_EQ(at(y_pos).afile.link, former_size);
  EXPECT_EQ(at(n).afile.link, 0);
  EXPECT_EQ(chain(pos[0]), (std::vector<int32_t>{pos[0], x_pos, y_pos, n}));
  verify_all();
}

TEST_F(Database, InsertionRecordTakesEveryNewRecordFirst) {
  int32_t x_pos = size_of(records);
  records[5].afile.link = x_pos;  // the ">" comment already leads to X
  append({make_record(3, "X.ZIP", AF_FILE)});
  build();
  int32_t n1 = add(3, "N1.ZIP", AF_FILE);
  int32_t n2 = add(3, "N2.ZIP", AF_FILE);
  // Each new record takes over the insertion record's old link: N1 leads to X, then N2 leads to
  // N1. The newest addition therefore comes first.
  EXPECT_EQ(chain(pos[5]), (std::vector<int32_t>{pos[5], n2, n1, x_pos}));
  EXPECT_EQ(at(pos[4]).afile.link, 0);  // the area's first record is not used
  verify_all();
}

// Bytes behind a name's terminator are not defined, and a record written by
// another program may hold anything there (or in the unused tail): linking a
// new record behind it changes its link and nothing else.
TEST_F(Database, PredecessorIsWrittenBackAsStoredButForItsLink) {
  for (int i : {5, 7}) {  // area 3's insertion record, area 4's only record
    Afile &a = records[i].afile;
    size_t len = std::strlen(a.name);
    // Fills from behind the terminator to the end of the field: bytes 6 to 12 for G.ZIP, bytes 1
    // to 12 for the comment's empty name.
    std::memset(a.name + len + 1, 'Q', sizeof a.name - len - 1);
    std::memset(a.unused, 0xA5, sizeof a.unused);
  }
  build();
  std::string expected = boardgen::read_file(dat);
  // Makes sure the filler really reached the file; otherwise the comparison below would prove
  // nothing.
  ASSERT_EQ(expected[pos[7] + AF_NAME + 12], 'Q');
  int32_t chained = add(4, "NEW1.ZIP", AF_FILE);
  int32_t inserted = add(3, "NEW2.ZIP", AF_FILE);
  // The expected file is the original with just the two links patched. The new records lie behind
  // its old size and are cut off before comparing.
  put_i32(reinterpret_cast<uint8_t *>(expected.data()) + pos[7] + AF_LINK, chained);
  put_i32(reinterpret_cast<uint8_t *>(expected.data()) + pos[5] + AF_LINK, inserted);
  EXPECT_EQ(boardgen::read_file(dat).substr(0, expected.size()), expected);
  verify_all();
}

TEST_F(Database, PrivilegeRaisedTo176ByAnAtCommentWithoutInsertionRecord) {
  build();
  // Only area 4 has the "@" comment flag without an insertion record, so 16 is raised to 176
  // there. The 200 is already higher and stays, as does the 16 in area 5 (both flags) and in area
  // 1 (neither).
  EXPECT_EQ(at(add(4, "LOW.ZIP", AF_FILE, nullptr, nullptr, nullptr, 16)).afile.privilege, 176);
  EXPECT_EQ(at(add(4, "HIGH.ZIP", AF_FILE, nullptr, nullptr, nullptr, 200)).afile.privilege, 200);
  EXPECT_EQ(at(add(5, "KEEP.ZIP", AF_FILE, nullptr, nullptr, nullptr, 16)).afile.privilege, 16);
  EXPECT_EQ(at(add(1, "PLAIN.ZIP", AF_FILE, nullptr, nullptr, nullptr, 16)).afile.privilege, 16);
  verify_all();
}

TEST_F(Database, RecordSizes64And80) {
  build();
  int32_t bare = add(2, "BARE.ZIP", AF_FILE);
  int32_t texts = add(2, "TEXTS.ZIP", AF_FILE, "0123456789", "C:\\ALT");
  EXPECT_EQ(texts, bare + 64);
  int32_t next = add(2, "NEXT.ZIP", AF_FILE);
  // 64 bytes of afile, 10 of description and 6 of alternate path make 80; the texts are stored
  // without terminators.
  EXPECT_EQ(next, texts + 80);
  Record r = at(texts);
  EXPECT_EQ(r.afile.descr_len, 10);
  EXPECT_EQ(r.afile.altpath_len, 6);
  EXPECT_EQ(r.afile.upld_len, 0);
  EXPECT_EQ(r.descr, "0123456789");
  EXPECT_EQ(r.altpath, "C:\\ALT");
  // read_record gives each text two zero bytes and leaves the file at the
  // next record.
  Afile a;
  FileEntry e{filesbbs_fh, &a, nullptr, nullptr, nullptr};
  ASSERT_EQ(read_record(texts, &e), 0);
  EXPECT_EQ(std::memcmp(e.descr, "0123456789\0\0", 12), 0);
  EXPECT_EQ(std::memcmp(e.altpath, "C:\\ALT\0\0", 8), 0);
  EXPECT_EQ(e.upld, nullptr);
  EXPECT_EQ(htell(filesbbs_fh), next);
  free_strings(&e);
  EXPECT_EQ(e.descr, nullptr);
  verify_all();
}

TEST_F(Database, NameIndexTakesFileRecordsWhole) {
  build();
  int32_t comment = add(1, "", AF_COMMENT, "just a comment");
  int32_t twelve = add(1, "ABCDEFGH.ZIP", AF_FILE);
  int32_t again = add(2, "A.ZIP", AF_FILE);  // same name in another area
  // The tree may still hold changes in memory, while read_index looks at the file, so it must be
  // flushed first.
  ASSERT_EQ(cbflush(filesbbs_ndx), 1);
  bool ok = false;
  std::vector<boardgen::KeyItem> keys = boardgen::read_index(board.file("filesbbs.ndx"), &ok);
  ASSERT_TRUE(ok);
  // Ordered by name, and by position for the two records that share A.ZIP. The twelve-character
  // name is a key at full length, and the comment has no key.
  std::vector<boardgen::KeyItem> expected = {{"A.ZIP", pos[0]},        {"A.ZIP", again},
                                             {"ABCDEFGH.ZIP", twelve}, {"C.ZIP", pos[2]},
                                             {"D.ZIP", pos[3]},        {"E.ZIP", pos[4]},
                                             {"F.ZIP", pos[6]},        {"G.ZIP", pos[7]}};
  EXPECT_EQ(keys, expected);
  for (const auto &k : keys) EXPECT_NE(k.item, comment);
  EXPECT_TRUE(indexed_at("A.ZIP", again));
  verify_all();
}

TEST_F(Database, LongUploaderIsCutAndLongAltpathRefused) {
  build();
  // Uploader and alternate path lengths are stored in one byte, at most 255. The uploader is cut
  // to fit, while a longer path is refused before the file is touched.
  std::string upld(300, 'u');
  int32_t p = add(1, "UP.ZIP", AF_FILE, nullptr, nullptr, upld.c_str());
  Record r = at(p);
  EXPECT_EQ(r.afile.upld_len, 255);
  EXPECT_EQ(r.upld, std::string(255, 'u'));
  verify_all();

  std::string before = boardgen::read_file(dat);
  std::string altpath(256, 'p');
  EXPECT_FATAL(add(1, "ALT.ZIP", AF_FILE, nullptr, altpath.c_str()),
               "alternate path `" + altpath + "' is longer than 255 characters\n", kTermination);
  EXPECT_EQ(boardgen::read_file(dat), before);  // nothing was changed
}

// Positions are signed 32-bit: a record that would end past 2^31 - 1 is
// refused before any byte of it or of its predecessor is written, also in
// a data file that is longer already (sparse files near 2 GiB).
TEST_F(Database, RecordPastTwoGigabytesIsRefusedBeforeAnyWrite) {
  build();
  // The file is read in pieces: whole, it would be 2 GiB.
  auto afile_at = [](int64_t position) {
    uint8_t raw[AFILE_SIZE];
    EXPECT_EQ(dos_pread64(filesbbs_fh, raw, AFILE_SIZE, position), AFILE_SIZE);
    Afile a;
    afile_decode(raw, &a);
    return a;
  };
  const size_t written = boardgen::read_file(dat).size();
  auto head = [written] {
    std::string bytes(written, '\0');
    EXPECT_EQ(dos_pread64(filesbbs_fh, bytes.data(), static_cast<uint32_t>(written), 0),
              static_cast<int32_t>(written));
    return bytes;
  };
  const std::string before = head();
  for (int64_t length : {int64_t{INT32_MAX} - 63, int64_t{INT32_MAX} + 1000}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(dos_truncate64(filesbbs_fh, length), 0);
    EXPECT_FATAL(add(1, "FULL.ZIP", AF_FILE),
                 "filesbbs.dat is full (2 GiB): run DASKO to compact it\n", kTermination);
    EXPECT_EQ(dos_seek64(filesbbs_fh, 0, DOS_SEEK_END), length);
    EXPECT_TRUE(head() == before);
  }
  // A record that ends at 2^31 - 1 exactly still fits.
  ASSERT_EQ(dos_truncate64(filesbbs_fh, INT32_MAX - AFILE_SIZE), 0);
  const int32_t p = add(1, "EDGE.ZIP", AF_FILE);
  EXPECT_EQ(p, INT32_MAX - AFILE_SIZE);
  EXPECT_EQ(dos_seek64(filesbbs_fh, 0, DOS_SEEK_END), INT32_MAX);
  EXPECT_STREQ(afile_at(p).name, "EDGE.ZIP");
  EXPECT_EQ(afile_at(pos[0]).link, p);
}

TEST_F(Database, ReadRecordAtTheEndAndInsideTheLastRecord) {
  build();
  int32_t size = size_of(records);
  Afile a;
  FileEntry e{filesbbs_fh, &a, nullptr, nullptr, nullptr};
  EXPECT_EQ(read_record(size, &e), -1);
  // Ten bytes are left where 64 are needed. A short read inside a record is fatal, unlike the read
  // of 0 bytes at the exact end.
  EXPECT_FATAL(read_record(size - 10, &e), "", "^data file read error: .*\n" + std::string(kTermination));
}

TEST_F(Database, NegativePositionIsAFailedSeek) {
  build();
  Afile a;
  FileEntry e{filesbbs_fh, &a, nullptr, nullptr, nullptr};
  ASSERT_EQ(read_record(0, &e), 0);  // the file now stands at the second record
  // hseek reports failure as -1, which would equal the requested position. If seek_exact did not
  // refuse negative positions itself, the read would go on and return the second record as if it
  // were the one asked for.
  EXPECT_FATAL(read_record(-1, &e), "", "^seek failed: Invalid argument\n" + std::string(kTermination));
  free_strings(&e);
}

TEST_F(Database, UnknownAreaIsFatal) {
  build();
  EXPECT_FATAL(add(77, "X.ZIP", AF_FILE), "area 77 not found\n", kTermination);
}

TEST_F(Database, CyclicChainIsReportedNotFollowedForEver) {
  // The position D.ZIP will have: the size of the three records before it. It is needed for X's
  // link before build() runs and is checked against `pos` afterwards.
  int32_t d_pos = size_of({records.begin(), records.begin() + 3});
  records[3].afile.link = size_of(records);  // D -> X -> D
  append({make_record(2, "X.ZIP", AF_FILE, "", d_pos)});
  build();
  ASSERT_EQ(pos[3], d_pos);
  Afile last;
  // The walk visits D and X, then meets D's position again and gives up with -1. add_record turns
  // that into a fatal stop.
  EXPECT_EQ(get_last_link(pos[3], &last, filesbbs_fh), -1);
  // A first record with link 0 is its own chain's end.
  EXPECT_EQ(get_last_link(pos[0], &last, filesbbs_fh), pos[0]);
  EXPECT_FATAL(add(2, "NEW.ZIP", AF_FILE), "get_last_link() failed\n", kTermination);
}

TEST_F(Database, ChainIntoTheEndOfTheFileCannotBeRead) {
  // A link outside the file is refused by the range check before any seek, so get_last_link
  // returns -1 instead of stopping the run.
  records[7].afile.link = size_of(records) + 64;  // G links past the end
  build();
  Afile last;
  EXPECT_EQ(get_last_link(pos[7], &last, filesbbs_fh), -1);
}

// An insertion record that is no whole record of its area (a damaged index
// entry) is never written through: the new record goes behind the area's
// chain from `first`, and only that record's link changes.
TEST_F(Database, DamagedInsertionRecordIsPassedOverForTheChain) {
  const int32_t size = size_of(records);
  const int32_t comment = size_of({records.begin(), records.begin() + 5});
  const struct {
    const char *what;
    int32_t insert_rec;
  } cases[] = {
      {"past the end", size + 100},    {"negative", -64},
      {"inside a record", comment + 3}, {"at its texts", comment + AFILE_SIZE},
      {"another area's", size_of({records.begin(), records.begin() + 7})},
      {"the last 64 bytes", size - 64 + 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    build();
    const std::string original = boardgen::read_file(dat);
    // Changes the loaded table, not filesbbs.adx, so it has to come after build().
    find_area(3)->insert_rec = c.insert_rec;
    testing::internal::CaptureStdout();
    const int32_t n = add(3, "X.ZIP", AF_FILE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "area 3 - no insertion record at " + hex(c.insert_rec) + " - adding behind the chain\n");
    // The new record hangs behind E.ZIP, the area's first record; the real insertion record keeps
    // its link.
    EXPECT_EQ(chain(pos[4]), (std::vector<int32_t>{pos[4], n}));
    std::string expected = original;
    put_i32(reinterpret_cast<uint8_t *>(expected.data()) + pos[4] + AF_LINK, n);
    EXPECT_EQ(boardgen::read_file(dat).substr(0, original.size()), expected);
    verify_all();
    ASSERT_EQ(close_database(), 0);
    // close_database does not release the area table. Without this call the altered insert_rec
    // could carry over into the next case.
    release_area_table();
  }
}

// A chain whose records are not all whole records of the area (a link into
// another area's block, between two records, onto the end record) gives no
// record to link behind: the run stops before anything is written, also
// when the insertion record was passed over first.
TEST_F(Database, DamagedChainStopsTheRunBeforeAnyWrite) {
  auto start_of = [&](size_t i) { return size_of({records.begin(), records.begin() + i}); };
  const int32_t into_text = start_of(0) + AFILE_SIZE + 2;  // inside A.ZIP's description
  const struct {
    const char *what;
    uint16_t area;   // 2: D.ZIP's link is damaged; 3: E.ZIP's, and insert_rec too
    int32_t link;
  } cases[] = {
      {"another area's block", 2, start_of(7)},
      {"between two records", 2, into_text},
      {"the end record", 2, start_of(9)},
      {"insertion record and chain", 3, into_text},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // `records` persists from case to case, so both links are set each time to undo the damage of
    // the case before.
    records[3].afile.link = c.area == 2 ? c.link : 0;
    records[4].afile.link = c.area == 3 ? c.link : 0;
    build();
    if (c.area == 3) find_area(3)->insert_rec = pos[5] + 1;
    const std::string before = boardgen::read_file(dat);
    const std::string passed_over =
        c.area == 3 ? "area 3 - no insertion record at " + hex(pos[5] + 1) + " - adding behind the chain\n" : "";
    EXPECT_FATAL(add(c.area, "NEW.ZIP", AF_FILE), passed_over + "get_last_link() failed\n", kTermination);
    // add_record writes the predecessor only after the whole chain has been accepted, so the file
    // must be byte for byte the same.
    EXPECT_EQ(boardgen::read_file(dat), before);
    ASSERT_EQ(close_database(), 0);
    release_area_table();
  }
}

TEST_F(Database, DataFileNotOpen) {
  build();
  // add() measures the end through filesbbs_fh, so it still works and it is add_record that
  // refuses the entry.
  entry.datfh = 0;
  EXPECT_FATAL(add(1, "X.ZIP", AF_FILE), "data file not open\n", kTermination);
}

TEST_F(Database, EveryFailedWriteIsFatalWithItsName) {
  build();
  // The order in which add_record writes. All three texts are given below, since an empty one is
  // not written and would shift the count.
  const char *names[] = {"update afile", "write afile", "write descr", "write altpath",
                         "write upld"};
  std::string original = boardgen::read_file(dat);
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE(names[nth - 1]);
    // The child that failed last time left the file half changed.
    ASSERT_TRUE(boardgen::write_file(dat, original));
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(DOS_FAULT_WRITE, nth, ENOSPC);
    EXPECT_FATAL(add(1, "X.ZIP", AF_FILE, "d", "a", "u"), "",
                 "^" + std::string(names[nth - 1]) + ": No space left on device\n" +
                     kTermination);
  }
}

TEST_F(Database, EveryFailedSeekIsFatalWithItsName) {
  build();
  struct Case {
    uint16_t area;
    // Counts the seeks of one add_record. With an insertion record they are: file end, insertion
    // record, predecessor again, new position. Area 1 has none, so its second seek is the first
    // step of the chain.
    int nth;
    const char *name;
  } cases[] = {
      {3, 1, "seek end failed"},        {3, 2, "seek insert_rec failed"},
      {1, 2, "seek failed"},            // the first step along area 1's chain
      {3, 3, "seek current failed"},    {3, 4, "end seek failed"},
  };
  std::string original = boardgen::read_file(dat);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(boardgen::write_file(dat, original));  // the last child linked a predecessor
    // The entry is set up by hand rather than with add(), whose own hseek would be counted as the
    // first seek.
    afile = Afile{};
    afile.area = c.area;
    std::strcpy(afile.name, "X.ZIP");
    afile.flags = AF_FILE;
    EXPECT_FATAL(
        {
          FaultInjectingEnv env;
          DosEnvGuard guard(&env);
          env.fail(DOS_FAULT_SEEK, c.nth, EINVAL);
          add_record(&entry);
        },
        "", "^" + std::string(c.name) + ": Invalid argument\n" + kTermination);
  }
}

// get_area_number opens SYSFILE.DAT before the database when the TIC
// configuration is read first; the database set goes on with that handle.
TEST_F(Database, SysfileHandleOpenedEarlierIsKept) {
  // All five areas share this download path, and the first of them is the answer.
  EXPECT_EQ(get_area_number("C:\\FILES"), 1);
  int fh = sysfile_fh;
  ASSERT_NE(fh, 0);
  // Opening the database must not open the file a second time, or the earlier handle would be lost
  // without being closed.
  build();
  EXPECT_EQ(sysfile_fh, fh);
}

TEST_F(Database, OpenDatabaseFailures) {
  ASSERT_TRUE(boardgen::write_records(dat, records));
  ASSERT_TRUE(boardgen::write_index(board.file("filesbbs.ndx"), {}));
  std::string name = board.system_dir() + "filesbbs.dat";
  // database_name capitalizes the path before it is opened and reported, so the expected name gets
  // the same treatment.
  capitalize_words(name.data());
  ASSERT_EQ(std::remove(dat.c_str()), 0);
  EXPECT_FATAL(open_database(), "Unable to open `" + name + "'\n",
               "^No such file or directory\n" + std::string(kTermination));
}

// Needs no database: each assertion stops the process before any file is used. The handles 1 and 5
// merely have to be non-zero.
TEST(RecordPreconditions, AssertionReports) {
  Afile a;
  FileEntry none{1, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EXIT(read_record(0, nullptr), testing::ExitedWithCode(3),
              "Assertion failed: aaf != NULL, file sub2");
  FileEntry closed{0, &a, nullptr, nullptr, nullptr};
  EXPECT_EXIT(read_record(0, &closed), testing::ExitedWithCode(3),
              "Assertion failed: datfh != 0, file sub2");
  EXPECT_EXIT(add_record(&none), testing::ExitedWithCode(3),
              "Assertion failed: aaf->afile != NULL, file sub2");
  EXPECT_EXIT(free_strings(&none), testing::ExitedWithCode(3), "aaf->afile != NULL");
  EXPECT_EXIT(get_last_link(0, nullptr, 5), testing::ExitedWithCode(3),
              "Assertion failed: lastl != NULL, file sub2");
  EXPECT_EXIT(get_last_link(0, &a, 0), testing::ExitedWithCode(3),
              "Assertion failed: datfh != 0, file sub2");
}

}  // namespace

TEST_F(Database, CloseDatabaseWritesTheNameIndexBack) {
  build();
  int32_t p = add(2, "NEW.ZIP", AF_FILE);
  ASSERT_EQ(close_database(), 0);
  EXPECT_EQ(filesbbs_ndx, nullptr);
  EXPECT_EQ(filesbbs_fh, 0);
  bool ok = false;
  // The test itself never flushes, so finding the key in the file shows that close_database wrote
  // the tree back.
  std::vector<boardgen::KeyItem> keys = boardgen::read_index(board.file("filesbbs.ndx"), &ok);
  ASSERT_TRUE(ok);
  bool found = false;
  for (const auto &k : keys) found = found || (k.key == "NEW.ZIP" && k.item == p);
  EXPECT_TRUE(found);
}

TEST_F(Database, CloseDatabaseReportsAFailedFlushAndClosesEverything) {
  build();
  add(2, "NEW.ZIP", AF_FILE);
  // Installed after the addition, so that the addition succeeds and the failure hits the
  // write-back during closing.
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_WRITE, 1, EIO, true);
  testing::internal::CaptureStdout();
  int result = close_database();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -1);
  EXPECT_GE(env.injected(DOS_FAULT_WRITE), 1);
  EXPECT_NE(out.find("cbflush"), std::string::npos) << out;
  // A failed step is reported and remembered, but the remaining steps still run: both trees and
  // the handle are given up although the result is -1.
  EXPECT_EQ(filesbbs_ndx, nullptr);
  EXPECT_EQ(number_fdx, nullptr);
  EXPECT_EQ(sysfile_fh, 0);
  EXPECT_EQ(cbbufcnt(), 0);  // cbexit ran
}
