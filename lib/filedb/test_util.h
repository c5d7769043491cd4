// Helpers shared by the filedb tests (and the re-indexer's, which build on
// them): the fatal-path check, a log of file calls, positions in hex.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos_env.h"
#include "testsupport.h"

// A position as the messages show it: "%lX" of its 32 bits.
using testsupport::hex;

// In a death-test child: standard output goes to the file from here on.
inline void stdout_to_file(const std::string &path) {
  if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
}

// The statement must end the process with exit status `status`, standard
// error matching err_regex and exactly out_text on standard output.
#define EXPECT_RUN_END(statement, status, out_text, err_regex)                        \
  do {                                                                                \
    boardgen::TempBoard fatal_dir_;                                                   \
    std::string fatal_out_ = fatal_dir_.file("stdout.txt");                           \
    EXPECT_EXIT(                                                                      \
        {                                                                             \
          stdout_to_file(fatal_out_);                                                 \
          statement;                                                                  \
        },                                                                            \
        testing::ExitedWithCode(status), err_regex);                                  \
    EXPECT_EQ(boardgen::read_file(fatal_out_), out_text);                             \
  } while (0)

// The statement must end the process through the fatal path: exit status
// 3, standard error matching err_regex (which ends with the termination
// line), and exactly out_text on standard output.
#define EXPECT_FATAL(statement, out_text, err_regex) EXPECT_RUN_END(statement, 3, out_text, err_regex)

constexpr const char *kTermination = "abnormal program termination\n$";

// Records the file calls that change or close files, each with the file's
// name (last path component); files must be opened while it is installed.
class LoggingEnv : public DosEnvWrapper {
 public:
  using DosEnvWrapper::DosEnvWrapper;
  std::vector<std::string> log;
  int open(const char *p, int f, int m) override {
    const int fd = DosEnvWrapper::open(p, f, m);
    if (fd >= 0) names_[fd] = base(p);
    return fd;
  }
  int fsync(int fd) override {
    log.push_back("fsync " + names_[fd]);
    return DosEnvWrapper::fsync(fd);
  }
  int close(int fd) override {
    log.push_back("close " + names_[fd]);
    return DosEnvWrapper::close(fd);
  }
  int unlink(const char *p) override {
    log.push_back("unlink " + base(p));
    return DosEnvWrapper::unlink(p);
  }
  int rename(const char *a, const char *b) override {
    log.push_back("rename " + base(a) + " " + base(b));
    return DosEnvWrapper::rename(a, b);
  }
  int link(const char *a, const char *b) override {
    const int r = DosEnvWrapper::link(a, b);
    log.push_back("link " + base(a) + " " + base(b) + (r == 0 ? "" : " (failed)"));
    return r;
  }

 private:
  static std::string base(const char *p) { return std::filesystem::path(p).filename().string(); }
  std::map<int, std::string> names_;
};
