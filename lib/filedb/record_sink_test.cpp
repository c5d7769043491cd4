#include "record_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos.h"
#include "dos_env.h"
#include "test_util.h"

namespace {

// Record i: a file record with texts of lengths that vary with i (some
// absent), so that the pieces of one record fall on either side of the
// buffer's size somewhere in a long run.
boardgen::Record sample(int i) {
  boardgen::Record r = boardgen::make_record(static_cast<uint16_t>(1 + i % 5), "FILE.ZIP", AF_FILE,
                                             std::string(i % 37, 'd'));
  r.altpath = i % 3 == 0 ? "" : "C:\\ALT" + std::string(i % 11, 'a') + "\\";
  r.upld = i % 4 == 0 ? "" : std::string(1 + i % 9, 'u');
  r.afile.size = i;
  r.afile.descr_len = static_cast<uint16_t>(r.descr.size());
  r.afile.altpath_len = static_cast<uint8_t>(r.altpath.size());
  r.afile.upld_len = static_cast<uint8_t>(r.upld.size());
  return r;
}

// Puts the record as the tools do: a FileEntry over the record's texts.
void put(RecordSink *sink, boardgen::Record r) {
  FileEntry entry{0, &r.afile, r.descr.empty() ? nullptr : r.descr.data(),
                  r.altpath.empty() ? nullptr : r.altpath.data(),
                  r.upld.empty() ? nullptr : r.upld.data()};
  sink_put_record(sink, &entry);
}

class SinkTest : public testing::Test {
 protected:
  void SetUp() override {
    fh = dos_create(path.c_str());
    ASSERT_GT(fh, 2);
  }
  void TearDown() override { dos_close(fh); }

  boardgen::TempBoard board;
  std::string path = board.file("filesbbs.dat");
  int fh = 0;
};

// Many records go to the file in few writes, byte for byte as the record
// writes stored them; each record's position is the end before it, and the
// bytes not yet written are known to be held.
TEST_F(SinkTest, RecordsReachTheFileUnchangedInFewWrites) {
  constexpr int kRecords = 5000;
  std::string expected = "HEAD";
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  RecordSink sink;
  sink_begin(&sink, fh, 0);
  sink_put(&sink, "HEAD", 4, "write head");
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(sink_end(&sink), static_cast<int32_t>(expected.size()));
    put(&sink, sample(i));
    expected += boardgen::record_bytes(sample(i), true);
  }
  EXPECT_TRUE(sink_holds(&sink, static_cast<int32_t>(expected.size()) - 1));
  sink_flush(&sink);
  EXPECT_FALSE(sink_holds(&sink, static_cast<int32_t>(expected.size()) - 1));
  EXPECT_EQ(sink_end(&sink), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(boardgen::read_file(path), expected);
  EXPECT_GE(env.calls(DOS_FAULT_WRITE), static_cast<int>(expected.size() / RECORD_SINK_SIZE));
  EXPECT_LE(env.calls(DOS_FAULT_WRITE), static_cast<int>(expected.size() / RECORD_SINK_SIZE) + 1);

  // Begun again at an earlier position, the sink writes over what is there.
  sink_begin(&sink, fh, 4);
  put(&sink, sample(1));
  sink_flush(&sink);
  expected.replace(4, boardgen::record_bytes(sample(1), true).size(),
                   boardgen::record_bytes(sample(1), true));
  EXPECT_EQ(boardgen::read_file(path), expected);
}

// A write that fails in a flush stops the run with the name of the piece
// that its first byte not stored belongs to.
TEST_F(SinkTest, FailedFlushNamesThePieceItStoppedIn) {
  // Two records of 64 + 3 + 2 + 1 bytes: where the device is full decides.
  boardgen::Record r = boardgen::make_record(1, "A.ZIP", AF_FILE, "ddd");
  r.altpath = "pp";
  r.upld = "u";
  r.afile.descr_len = 3;
  r.afile.altpath_len = 2;
  r.afile.upld_len = 1;
  struct Case {
    int64_t room;
    const char *report;
  } cases[] = {
      {0, "write afile"},    {63, "write afile"}, {64, "write descr"},   {66, "write descr"},
      {67, "write altpath"}, {69, "write upld"},  {70, "write afile"},   {134, "write descr"},
      {139, "write upld"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.room);
    EXPECT_FATAL(
        {
          FaultInjectingEnv env;
          DosEnvGuard guard(&env);
          env.fill_device_after(c.room);
          RecordSink sink;
          sink_begin(&sink, fh, 0);
          put(&sink, r);
          put(&sink, r);
          sink_flush(&sink);
        },
        "", "^" + std::string(c.report) + ": No space left on device\n" + kTermination);
  }
}

// A write that stores nothing and reports no error is a failure too.
TEST_F(SinkTest, WriteThatStoresNothingIsAFailure) {
  class StoresNothing : public DosEnvWrapper {
    ssize_t pwrite(int, const void *, size_t, int64_t) override { return 0; }
  };
  EXPECT_FATAL(
      {
        StoresNothing env;
        DosEnvGuard guard(&env);
        RecordSink sink;
        sink_begin(&sink, fh, 0);
        put(&sink, sample(0));
        sink_flush(&sink);
      },
      "", "^write afile: No space left on device\n" + std::string(kTermination));
}

}  // namespace

namespace {

// The rebuilders stop as the in-place writers do at the format's end: a
// record or piece that would end past 2^31 - 1 is refused before it is
// buffered, and nothing of it reaches the file.
TEST_F(SinkTest, RecordPastTwoGigabytesIsRefused) {
  const boardgen::Record r = sample(5);
  const int64_t size = static_cast<int64_t>(boardgen::record_bytes(r).size());
  for (bool whole_record : {true, false}) {
    SCOPED_TRACE(whole_record);
    EXPECT_FATAL(
        {
          RecordSink sink;
          sink_begin(&sink, fh, static_cast<int32_t>(INT32_MAX - (whole_record ? size : 9) + 1));
          if (whole_record)
            put(&sink, r);
          else
            sink_put(&sink, "endrecord", 9, "write afile");
          sink_flush(&sink);
        },
        "filesbbs.dat is full (2 GiB): run DASKO to compact it\n", kTermination);
  }
  RecordSink sink;
  sink_begin(&sink, fh, static_cast<int32_t>(INT32_MAX - size));  // ends at 2^31 - 1
  put(&sink, r);
  sink_flush(&sink);
  EXPECT_EQ(dos_seek64(fh, 0, DOS_SEEK_END), INT32_MAX);
}

}  // namespace
