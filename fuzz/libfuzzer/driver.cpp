// libFuzzer's entry points for the target named by QAVO_FUZZ_TARGET.
//
// The fatal path is a normal outcome of damaged input, but it ends the
// process (abnormal_end calls _Exit(3)). The program is linked with
// --wrap=_Exit, so every call of _Exit comes here first: while an input
// runs, status 3 throws FatalStop, which unwinds to the driver; the target's
// reset then releases what it held and the descriptors it left open are
// closed. Every other _Exit (libFuzzer's own) goes on to the C library. A
// failed assertion ends the same way but is a broken precondition, never an
// outcome of input: assert_failed is wrapped too and aborts, so libFuzzer
// reports it. The libraries keep no code for this: the seam is the link.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "dos_env.h"
#include "fuzz_support.h"

namespace {

struct FatalStop {};

bool in_input = false;
const FuzzTarget *target = nullptr;

// Remembers the descriptors opened while an input runs and not closed.
class OpenFiles : public DosEnvWrapper {
 public:
  int open(const char *p, int f, int m) override {
    const int fd = DosEnvWrapper::open(p, f, m);
    if (fd > 2 && in_input) left_.insert(fd);
    return fd;
  }
  int close(int fd) override {
    left_.erase(fd);
    return DosEnvWrapper::close(fd);
  }
  void close_left() {
    for (int fd : left_) DosEnvWrapper::close(fd);
    left_.clear();
  }

 private:
  std::set<int> left_;
};

OpenFiles *open_files = nullptr;

}  // namespace

extern "C" [[noreturn]] void __real__Exit(int status);

extern "C" [[noreturn]] void __wrap__Exit(int status) {
  if (in_input && status == 3) throw FatalStop{};
  __real__Exit(status);
}

// assert_failed(const char *, const char *, int), by its linker name.
extern "C" [[noreturn]] void __wrap__Z13assert_failedPKcS0_i(const char *condition, const char *source, int line) {
  std::fprintf(stderr, "fuzz: broken precondition: %s, file %s, line %d\n", condition, source, line);
  std::abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  target = find_fuzz_target(QAVO_FUZZ_TARGET);
  if (target == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  open_files = new OpenFiles;  // lives as long as the process
  dos_set_env(open_files);
  setenv("QAVO_CONF", "", 1);  // the machine's qavo.conf is no input of a target
  target->setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  in_input = true;
  try {
    target->run(data, size);
  } catch (const FatalStop &) {
    target->reset();
  }
  in_input = false;
  open_files->close_left();
  return 0;
}
