// Reading the board: a data file past 2^31 - 1 bytes is opened and
// measured without a byte of it read, and walked through a window, each
// read of it bounded, never read whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>

#include "boardgen.h"
#include "dos_env.h"
#include "fdbtool.h"
#include "testsupport.h"

namespace {

// Counts the bytes read from filesbbs.dat and keeps the largest single
// read of it.
class DataReadsEnv : public DosEnvWrapper {
 public:
  int64_t bytes = 0;
  size_t largest = 0;
  int open(const char *p, int f, int m) override {
    const int fd = DosEnvWrapper::open(p, f, m);
    if (fd >= 0 && std::filesystem::path(p).filename() == "filesbbs.dat") dat_fd_ = fd;
    return fd;
  }
  ssize_t read(int fd, void *b, size_t n) override {
    const ssize_t got = DosEnvWrapper::read(fd, b, n);
    if (fd == dat_fd_) note(n, got);
    return got;
  }
  ssize_t pread(int fd, void *b, size_t n, int64_t offset) override {
    const ssize_t got = DosEnvWrapper::pread(fd, b, n, offset);
    if (fd == dat_fd_) note(n, got);
    return got;
  }

 private:
  void note(size_t asked, ssize_t got) {
    largest = std::max(largest, asked);
    if (got > 0) bytes += got;
  }
  int dat_fd_ = -1;
};

TEST(FdbtoolBoard, DataFilePastTwoGigabytesIsOpenedUnreadAndWalkedThroughAWindow) {
  boardgen::TempBoard t;
  ASSERT_TRUE(testsupport::write_live_board(t.path));
  const std::string dir = t.path + "/bbs/";
  const int64_t size = int64_t{INT32_MAX} + 100;
  std::filesystem::resize_file(dir + "filesbbs.dat", static_cast<uintmax_t>(size));
  DataReadsEnv env;
  Board board;
  RecordTable table;
  testing::internal::CaptureStderr();
  {
    DosEnvGuard guard(&env);
    ASSERT_EQ(open_board_readonly(dir, &board), EXIT_OK);
    EXPECT_EQ(board.dat_size, size);
    EXPECT_EQ(env.bytes, 0);
    EXPECT_TRUE(read_records(board, &table));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Every byte read once or a little more, none in a read of more than 1 MiB.
  EXPECT_GE(env.bytes, size);
  EXPECT_LT(env.bytes, size + size / 8);
  EXPECT_LE(env.largest, size_t{1} << 20);
  // The records before the zero bytes that stand where the rest was; the
  // zero bytes are damage up to the end.
  EXPECT_FALSE(table.records.empty());
  ASSERT_FALSE(table.damage.empty());
  EXPECT_TRUE(table.damage.back().to_end);
}

}  // namespace
