// Real GORVA and DASKO processes killed (SIGKILL) at random moments of a
// run: the next run of the tool succeeds, the database passes the structure
// check and holds every record it held before. The moments come from a
// seeded generator; the seed is printed, and QAVO_TEST_SEED repeats a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"

namespace {

constexpr int kTrials = 12;

// Starts the built tool in `root` on the live board, its output thrown away.
pid_t start_tool(const std::string &tool, const std::string &root,
                 const std::vector<std::string> &args) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child != 0) return child;
  std::error_code ec;
  std::filesystem::current_path(root, ec);
  for (const auto &[name, value] : testsupport::live_board_env(root))
    setenv(name.c_str(), value.c_str(), 1);
  if (ec || std::freopen("/dev/null", "r", stdin) == nullptr ||
      std::freopen("/dev/null", "w", stdout) == nullptr ||
      std::freopen("/dev/null", "w", stderr) == nullptr)
    _exit(99);
  const std::string path = testsupport::tool_path(tool);
  std::vector<char *> argv = {const_cast<char *>(path.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  _exit(98);
}

// The wall time of one whole run, in microseconds.
int64_t run_time(const std::string &tool, const std::string &root,
                 const std::vector<std::string> &args) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start_tool(tool, root, args), &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

unsigned seed() {
  const char *given = std::getenv("QAVO_TEST_SEED");
  const unsigned s = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                      : std::random_device{}();
  std::printf("kill test seed %u (QAVO_TEST_SEED=%u repeats it)\n", s, s);
  return s;
}

std::string bbs(const std::string &root) { return root + "/bbs"; }

// Kills runs of `tool` at random moments of a run on fresh copies of
// `board`; after each, the tool runs again to its end and `check` judges
// the board. Returns how many runs the kill really ended early.
template <typename Check>
int kill_at_random(const std::string &tool, const std::vector<std::string> &args,
                   const std::string &board, Check check) {
  std::mt19937 random(seed());
  boardgen::TempBoard timing(testsupport::sync_free_temp_dir());
  EXPECT_TRUE(testsupport::copy_tree(board, timing.file("c")));
  const int64_t duration = run_time(tool, timing.file("c"), args);
  int killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    boardgen::TempBoard copy(testsupport::sync_free_temp_dir());
    const std::string root = copy.file("c");
    EXPECT_TRUE(testsupport::copy_tree(board, root));
    const int64_t at = std::uniform_int_distribution<int64_t>(0, duration)(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(at) + " us");
    const pid_t child = start_tool(tool, root, args);
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    const testsupport::ToolResult r = testsupport::run_live_tool(tool, root, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string why;
    EXPECT_TRUE(testsupport::check_database(bbs(root), &why)) << why;
    check(root);
  }
  return killed;
}

class KilledRuns : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::write_live_board(board.path, 150)); }
  boardgen::TempBoard board{testsupport::sync_free_temp_dir()};
};

TEST_F(KilledRuns, GorvaIsRolledBackAndImportsAgain) {
  boardgen::TempBoard clean(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::copy_tree(board.path, clean.file("c")));
  ASSERT_EQ(testsupport::run_live_tool("gorva", clean.file("c"), {"/d", "/q"}).status, 0);
  const auto complete = testsupport::live_entries(bbs(clean.file("c")) + "/filesbbs.dat");
  const int killed =
      kill_at_random("gorva", {"/d", "/q"}, board.path, [&](const std::string &root) {
        EXPECT_EQ(testsupport::live_entries(bbs(root) + "/filesbbs.dat"), complete);
      });
  EXPECT_GT(killed, 0);
}

TEST_F(KilledRuns, DaskoLeavesOneWholeGeneration) {
  // A database with chains to fold back into the areas' blocks.
  ASSERT_EQ(testsupport::run_live_tool("gorva", board.path, {"/q"}).status, 0);
  const auto entries = testsupport::live_entries(bbs(board.path) + "/filesbbs.dat");
  const int killed = kill_at_random("dasko", {}, board.path, [&](const std::string &root) {
    EXPECT_EQ(testsupport::live_entries(bbs(root) + "/filesbbs.dat"), entries);
    EXPECT_FALSE(std::filesystem::exists(bbs(root) + "/filesbbs.swp"));
  });
  EXPECT_GT(killed, 0);
}

}  // namespace
