// The keys both index engines are timed on.
#include <random>

#include "bench.h"

namespace bench {

// Draws all names, extensions and repeats from one seeded generator, so the same count and seed
// give the same set on every run.
KeySet make_keys(size_t count, uint32_t seed) {
  static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  static const char *const exts[] = {"ZIP", "ARJ", "LZH", "TXT", "EXE", "GIF", "RAR", "DOC"};
  std::mt19937 rng(seed);
  KeySet set;
  set.keys.reserve(count);
  set.items.reserve(count);
  std::vector<size_t> distinct;
  for (size_t i = 0; i < count; ++i) {
    if (i % 10 == 9) {
      // The first repeat is at i = 9, when distinct already holds 0 to 8, so the modulo never
      // divides by zero.
      set.keys.push_back(set.keys[distinct[rng() % distinct.size()]]);
    } else {
      std::string name;
      for (size_t n = 0, len = 5 + rng() % 4; n < len; ++n) name += chars[rng() % (sizeof chars - 1)];
      set.keys.push_back(name + "." + exts[rng() % 8]);
      distinct.push_back(i);
    }
    set.items.push_back(static_cast<int32_t>(i * 64));
  }
  return set;
}

}  // namespace bench
