// Console input of one key without echo.
//
// On a terminal the key is read in raw mode. Otherwise (a pipe or a file, as
// in batch runs and tests) the key is the first character of the next line
// of the buffered standard input that line questions read too, and the rest
// of that line is dropped: an empty line is the Enter key (CR). At end of
// input the key is 'n', the safe answer to every yes/no question.
#include <cstdio>

#include "dos.h"
#include "dos_internal.h"

namespace {

bool input_ended = false;  // a key was asked for at the end of input

}  // namespace

bool dos_input_ended() { return input_ended; }

int dos_getkey() {
  // The question must be on the screen before the answer is awaited.
  fflush(stdout);
  if (dos_env()->isatty(0)) {
    int key = dos_env()->read_key(0);
    input_ended = key < 0;
    return key < 0 ? 'n' : key;
  }
  int c = getc(stdin);
  input_ended = c == EOF;
  if (c == EOF) return 'n';
  if (c == '\n') return '\r';
  for (int rest = c; rest != '\n' && rest != EOF;) rest = getc(stdin);
  return c;
}
