// The inputs kept from fuzzing (fuzz/regressions/<target>/, each one that
// once showed a fault) replayed through their targets, each in a child
// process: it must end normally or through the fatal path (status 0 or
// 3), with no sanitizer report and no broken invariant (abort).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "boardgen.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

bool ended_cleanly(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
}

TEST(FuzzRegressions, EveryKeptInputEndsCleanly) {
  const fs::path kept = fs::path(QAVO_SOURCE_DIR) / "fuzz" / "regressions";
  int replayed = 0;
  for (const fs::directory_entry &dir : fs::directory_iterator(kept)) {
    const FuzzTarget *target = find_fuzz_target(dir.path().filename().c_str());
    ASSERT_NE(target, nullptr) << "no fuzz target " << dir.path();
    for (const fs::directory_entry &file : fs::directory_iterator(dir.path())) {
      SCOPED_TRACE(file.path().string());
      const std::string input = boardgen::read_file(file.path().string());
      EXPECT_EXIT(
          {
            if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(99);
            target->setup();
            target->run(reinterpret_cast<const uint8_t *>(input.data()), input.size());
            std::exit(0);
          },
          ended_cleanly, "");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
