/*
 * Whole-text comparison is the prefix comparison stretched over the terminator, and copies are
 * sized to fit the allocator's 16-bit argument.
 */
#include "echo_text.h"

#include <cstring>

#include "filedb.h"

static char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_equal_n(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    // Both characters are the terminator here, so going on would read past the end of both texts.
    if (a[i] == '\0') return true;
  }
  return true;
}

bool ascii_equal(const char *a, const char *b) {
  return ascii_equal_n(a, b, std::strlen(a) + 1);
}

char *copy_text(const char *text, size_t extra) {
  size_t len = std::strlen(text);
  FILEDB_ASSERT(len + 1 + extra <= 0xFFFF);
  char *copy = static_cast<char *>(checked_malloc(static_cast<uint16_t>(len + 1 + extra)));
  if (copy == nullptr) out_of_memory();
  std::memcpy(copy, text, len + 1);
  return copy;
}
