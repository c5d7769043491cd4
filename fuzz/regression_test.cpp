// The inputs kept from fuzzing (fuzz/regressions/<target>/, each one that
// once showed a fault) replayed through their targets, each in a child
// process: it must end normally or through the fatal path (status 0 or
// 3), with no sanitizer report, no broken invariant (abort) and no failed
// assertion (which takes the fatal path too, after "Assertion failed" on
// standard error).
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "boardgen.h"
#include "filedb.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

bool ended_cleanly(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
}

// Standard error of a clean end: anything but a failed assertion.
class NoFailedAssertion : public testing::MatcherInterface<const std::string &> {
 public:
  bool MatchAndExplain(const std::string &err, testing::MatchResultListener *) const override {
    return err.find("Assertion failed") == std::string::npos;
  }
  void DescribeTo(std::ostream *os) const override { *os << "holds no \"Assertion failed\""; }
};

void replay(const FuzzTarget &target, const std::string &input) {
  EXPECT_EXIT(
      {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(99);
        target.setup();
        target.run(reinterpret_cast<const uint8_t *>(input.data()), input.size());
        std::exit(0);
      },
      ended_cleanly, testing::Matcher<const std::string &>(testing::MakeMatcher(new NoFailedAssertion)));
}

TEST(FuzzRegressions, EveryKeptInputEndsCleanly) {
  const fs::path kept = fs::path(QAVO_SOURCE_DIR) / "fuzz" / "regressions";
  int replayed = 0;
  for (const fs::directory_entry &dir : fs::directory_iterator(kept)) {
    const FuzzTarget *target = find_fuzz_target(dir.path().filename().c_str());
    ASSERT_NE(target, nullptr) << "no fuzz target " << dir.path();
    for (const fs::directory_entry &file : fs::directory_iterator(dir.path())) {
      SCOPED_TRACE(file.path().string());
      replay(*target, boardgen::read_file(file.path().string()));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

// A target whose code under test fails an assertion: status 3, like a
// clean fatal stop, but a finding.
const FuzzTarget asserting_target = {
    "asserting", [] {}, [](const uint8_t *, size_t) { FILEDB_ASSERT(false); }, [] {}};

TEST(FuzzRegressions, AFailedAssertionIsAFinding) {
  EXPECT_NONFATAL_FAILURE(replay(asserting_target, ""), "Assertion failed");
}

}  // namespace
