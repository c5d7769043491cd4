// Text helpers of the echo library: ASCII-only case folding (A-Z to a-z),
// independent of the host's locale, and zero-terminated copies taken from
// the tools' allocator.
#pragma once

#include <cstddef>

// True when the first n characters of a and b agree, ASCII case folded
// (a shorter text agrees only up to its terminator).
bool ascii_equal_n(const char *a, const char *b, size_t n);
// True when a and b are the same text, ASCII case folded.
bool ascii_equal(const char *a, const char *b);
// A copy of text in `extra` + strlen(text) + 1 bytes from checked_malloc
// (out_of_memory when there is no room).
char *copy_text(const char *text, size_t extra = 0);
