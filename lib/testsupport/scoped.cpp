// Environment variables and the current directory set for one test, and
// the directory for boards that sync often.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "testsupport.h"

namespace testsupport {

// Changes the environment or current directory for the life of an object and puts the earlier
// state back in its destructor, so nested objects must end in reverse order. The two functions
// choose a temporary directory and a number of trials from the machine and the environment.
ScopedEnv::ScopedEnv(const char *name_, const char *value) : name(name_) {
  const char *old = std::getenv(name_);
  had_value = old != nullptr;
  // Copied, since setenv may invalidate the pointer from getenv.
  if (had_value) old_value = old;
  if (value != nullptr) {
    setenv(name_, value, 1);
  } else {
    unsetenv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_value) {
    setenv(name.c_str(), old_value.c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string &dir) {
  std::error_code ec;
  old_dir = std::filesystem::current_path(ec).string();
  std::filesystem::current_path(dir, ec);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which would end the program in a
  // destructor.
  std::filesystem::current_path(old_dir, ec);
}

std::string sync_free_temp_dir() {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  if (std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0) return shm.string();
  return std::filesystem::temp_directory_path().string();
}

int sweep_trials(int fast, int long_run) {
  const char *value = std::getenv("QAVO_LONG_SWEEPS");
  return value != nullptr && *value != '\0' ? long_run : fast;
}

}  // namespace testsupport
