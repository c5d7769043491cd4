// Prefix keyword lookup shared by tic.cfg and the TIC/FLEA control files.
#include <cstddef>

#include "echo.h"
#include "echo_text.h"

const Keyword tic_keywords[] = {
    {"in", 2},
    {"area", 4},
    {"flea", 4},
    {"local", 5},
    {nullptr, 0},
};

int keyword_lookup(const char *token, const Keyword *table) {
  FILEDB_ASSERT(token != NULL);
  FILEDB_ASSERT(*token != '\0');
  for (int i = 0; table[i].length != 0; ++i) {
    if (ascii_equal_n(token, table[i].word, table[i].length)) return i + 1;
  }
  return -1;
}
