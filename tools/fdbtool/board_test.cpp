// Reading the board: a data file that no record position can span is
// refused before any of it is read.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>

#include "boardgen.h"
#include "dos_env.h"
#include "fdbtool.h"
#include "testsupport.h"

namespace {

// Counts the bytes read from filesbbs.dat, and fails each read past the
// first MiB (as memory would run short long before 2 GiB were read).
class DataReadsEnv : public DosEnvWrapper {
 public:
  int64_t bytes = 0;
  int open(const char *p, int f, int m) override {
    const int fd = DosEnvWrapper::open(p, f, m);
    if (fd >= 0 && std::filesystem::path(p).filename() == "filesbbs.dat") dat_fd_ = fd;
    return fd;
  }
  ssize_t read(int fd, void *b, size_t n) override {
    if (fd != dat_fd_) return DosEnvWrapper::read(fd, b, n);
    if (bytes > (int64_t{1} << 20)) {
      errno = EIO;
      return -1;
    }
    const ssize_t got = DosEnvWrapper::read(fd, b, n);
    if (got > 0) bytes += got;
    return got;
  }

 private:
  int dat_fd_ = -1;
};

TEST(FdbtoolBoard, DataFilePastTwoGigabytesIsRefusedUnread) {
  boardgen::TempBoard t;
  ASSERT_TRUE(testsupport::write_live_board(t.path));
  const std::string dir = t.path + "/bbs/";
  std::filesystem::resize_file(dir + "filesbbs.dat", uintmax_t{INT32_MAX} + 100);
  DataReadsEnv env;
  Board board;
  testing::internal::CaptureStderr();
  {
    DosEnvGuard guard(&env);
    EXPECT_EQ(open_board_readonly(dir, &board), EXIT_FATAL);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fdbtool: " + dir + "filesbbs.dat is larger than a data file can be\n");
  EXPECT_EQ(env.bytes, 0);
  EXPECT_TRUE(board.dat.empty());
}

}  // namespace
