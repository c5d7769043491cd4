// Answers typed at the console: one line of standard input each.
#include <cstdio>
#include <cstring>

#include "nidrel.h"

bool read_answer(std::string *answer) {
  std::fflush(stdout);  // the prompt stands before the answer is read
  char line[CONSOLE_LINE_SIZE];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') {
    line[--length] = '\0';
  } else {
    // The buffer is full: the rest of this line is no part of any answer.
    int c;
    do c = std::getc(stdin);
    while (c != '\n' && c != EOF);
  }
  answer->assign(line, length);
  return true;
}
