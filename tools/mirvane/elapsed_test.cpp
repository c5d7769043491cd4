// The timing line at the end of a run.
#include <gtest/gtest.h>

#include "converter.h"

namespace {

TEST(Elapsed, HoursMinutesSeconds) {
  const struct {
    int32_t seconds;
    const char *line;
  } cases[] = {{0, "Processing took 00:00:00\n"},
               {3725, "Processing took 01:02:05\n"},
               {360000, "Processing took 100:00:00\n"}};
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    print_elapsed(c.seconds);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

}  // namespace
