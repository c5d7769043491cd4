#include <unistd.h>

#include <cstdio>

#include "dos.h"
#include "dos_env.h"
#include "dos_test_util.h"

// Answers come from a file as standard input: one key per line, an empty
// line is Enter, the end of input answers 'n'. Line input between keys reads
// the same buffered stream.
TEST(DosConsole, KeysFromRedirectedInput) {
  boardgen::TempBoard t;
  write_file(t.file("answers"), "yes please\n\nN\nline question\nx");
  FILE *saved = fdopen(dup(0), "r");
  ASSERT_NE(nullptr, freopen(t.file("answers").c_str(), "r", stdin));
  EXPECT_EQ('y', dos_getkey());
  EXPECT_EQ('\r', dos_getkey());
  EXPECT_EQ('N', dos_getkey());
  char line[64];
  ASSERT_NE(nullptr, fgets(line, sizeof line, stdin));
  EXPECT_STREQ("line question\n", line);
  EXPECT_EQ('x', dos_getkey());
  EXPECT_EQ('n', dos_getkey());
  EXPECT_EQ('n', dos_getkey());
  // Put the original standard input back for the rest of the run.
  dup2(fileno(saved), 0);
  clearerr(stdin);
  fclose(saved);
}

namespace {

// A terminal that answers with the given keys, then end of input.
class FakeTerminal : public DosEnvWrapper {
 public:
  explicit FakeTerminal(std::string keys) : keys_(std::move(keys)) {}
  int isatty(int fd) override { return fd == 0; }
  int read_key(int) override {
    if (keys_.empty()) return -1;
    int c = static_cast<unsigned char>(keys_[0]);
    keys_.erase(0, 1);
    return c;
  }

 private:
  std::string keys_;
};

}  // namespace

TEST(DosConsole, KeysFromTerminal) {
  FakeTerminal term("Y\r");
  DosEnvGuard guard(&term);
  EXPECT_EQ('Y', dos_getkey());
  EXPECT_EQ('\r', dos_getkey());
  EXPECT_EQ('n', dos_getkey());
}
