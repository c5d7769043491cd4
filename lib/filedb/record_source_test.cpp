#include "record_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "boardgen.h"
#include "coding.h"
#include "dos.h"
#include "dos_env.h"
#include "test_util.h"

namespace {

// What a read gives: its result, the 64 bytes and the three texts.
struct Read {
  int result;
  std::string afile, descr, altpath, upld;
  bool operator==(const Read &o) const {
    return result == o.result && afile == o.afile && descr == o.descr && altpath == o.altpath &&
           upld == o.upld;
  }
};

class SourceTest : public testing::Test {
 protected:
  // A data file of `count` records whose texts vary in length (up to a
  // description longer than a window), and their positions.
  void build(int count) {
    std::vector<boardgen::Record> records;
    for (int i = 0; i < count; ++i) {
      std::string descr(i % 97 == 5 ? 20000 : i % 41, static_cast<char>('a' + i % 26));
      boardgen::Record r = boardgen::make_record(static_cast<uint16_t>(1 + i % 3), "F.ZIP", AF_FILE, descr);
      r.altpath = i % 3 == 0 ? "" : "C:\\P" + std::to_string(i) + "\\";
      r.upld = i % 5 == 0 ? "" : "U" + std::to_string(i);
      r.afile.size = i;
      records.push_back(r);
    }
    ASSERT_TRUE(boardgen::write_records(path, records, &positions));
    fh = dos_open(path.c_str(), DOS_READ);
    ASSERT_GT(fh, 2);
  }
  void TearDown() override {
    free_strings(&entry);
    if (fh > 0) dos_close(fh);
  }
  Read got(int result) {
    uint8_t bytes[AFILE_SIZE];
    afile_encode(&afile, bytes);
    auto text = [](const char *t) { return t ? std::string(t) : std::string("(none)"); };
    return {result, result == 0 ? std::string(reinterpret_cast<char *>(bytes), AFILE_SIZE) : "",
            text(entry.descr), text(entry.altpath), text(entry.upld)};
  }
  Read plain(int32_t position) { return got(read_record(position, &entry)); }
  Read buffered(int32_t position) { return got(source_read_record(&source, fh, position, &entry)); }

  boardgen::TempBoard board;
  std::string path = board.file("filesbbs.dat");
  std::vector<int32_t> positions;
  int fh = 0;
  Afile afile{};
  FileEntry entry{0, &afile, nullptr, nullptr, nullptr};
  RecordSource source;
};

// Every record, in file order and at random, and the end of the file read
// through the source is what read_record reads, in few reads for a walk.
TEST_F(SourceTest, ReadsWhatReadRecordReads) {
  build(3000);
  entry.datfh = fh;
  const int32_t end = dos_seek(fh, 0, DOS_SEEK_END);
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  for (int32_t p : positions) {
    ASSERT_EQ(buffered(p), plain(p)) << p;
  }
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const int32_t p = positions[random() % positions.size()];
    ASSERT_EQ(buffered(p), plain(p)) << p;
  }
  EXPECT_EQ(buffered(end), plain(end));
  EXPECT_EQ(buffered(end).result, -1);

  // A walk alone: one read per window, and the file position stays.
  source_reset(&source);
  ASSERT_EQ(dos_seek(fh, 10, DOS_SEEK_SET), 10);
  const int reads = env.calls(DOS_FAULT_READ);
  for (int32_t p : positions) ASSERT_EQ(source_read_record(&source, fh, p, &entry), 0);
  EXPECT_LE(env.calls(DOS_FAULT_READ) - reads, end / static_cast<int32_t>(RECORD_SOURCE_SIZE) + 40);
  EXPECT_EQ(dos_tell(fh), 10);
}

// Bytes added behind the end after a window was read are seen; bytes
// changed inside it are seen after a reset.
TEST_F(SourceTest, SeesAppendedRecordsAndChangesAfterAReset) {
  build(3);
  const std::string first = boardgen::read_file(path);
  ASSERT_EQ(buffered(positions[2]).result, 0);
  const int32_t end = static_cast<int32_t>(first.size());
  EXPECT_EQ(buffered(end).result, -1);
  boardgen::Record added = boardgen::make_record(9, "NEW.ZIP", AF_FILE, "added");
  ASSERT_TRUE(boardgen::write_file(path, first + boardgen::record_bytes(added)));
  ASSERT_EQ(buffered(end).result, 0);
  EXPECT_EQ(afile.area, 9);
  EXPECT_STREQ(entry.descr, "added");

  std::string changed = first + boardgen::record_bytes(added);
  put_u16(reinterpret_cast<uint8_t *>(changed.data()) + AF_AREA, 7);
  ASSERT_TRUE(boardgen::write_file(path, changed));
  source_reset(&source);
  ASSERT_EQ(buffered(0).result, 0);
  EXPECT_EQ(afile.area, 7);
}

// A damaged file stops a read through the source as it stops read_record.
TEST_F(SourceTest, DamageIsFatalWithTheMessagesOfReadRecord) {
  build(2);
  const std::string bytes = boardgen::read_file(path);
  const int32_t second = positions[1];
  std::string long_descr = bytes;
  put_u16(reinterpret_cast<uint8_t *>(long_descr.data()) + second + AF_DESCR_LEN, 0xFFFF);
  struct Case {
    const char *what;
    std::string file;
    int32_t position;
  } cases[] = {
      {"cut in the afile", bytes.substr(0, second + 30), second},
      {"cut in the texts", bytes.substr(0, bytes.size() - 1), second},
      {"description too long", long_descr, second},
      {"negative position", bytes, -64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(boardgen::write_file(path, c.file));
    const std::string message = c.position < 0 ? "seek failed: Invalid argument\n"
                                               : "data file read error: Input/output error\n";
    entry.datfh = fh;
    EXPECT_FATAL(read_record(c.position, &entry), "", "^" + message + kTermination);
    EXPECT_FATAL(source_read_record(&source, fh, c.position, &entry), "", "^" + message + kTermination);
  }
}

// A failed read is fatal with the system's error.
TEST_F(SourceTest, FailedReadIsFatal) {
  build(2);
  EXPECT_FATAL(
      {
        FaultInjectingEnv env;
        DosEnvGuard guard(&env);
        env.fail(DOS_FAULT_READ, 1, EBADF);
        source_read_record(&source, fh, 0, &entry);
      },
      "", "^data file read error: Bad file descriptor\n" + std::string(kTermination));
}

}  // namespace
