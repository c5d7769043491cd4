// The generators' random numbers and words: one linear congruential
// sequence from a seed, so that the same seed always gives the same board
// on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace boardgen {

class SeededRandom {
 public:
  explicit SeededRandom(uint32_t seed) : state_(seed) {}
  // A number from 0 to bound - 1.
  uint32_t below(uint32_t bound) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_;
};

// at_least + below(more) words of `vocabulary` (of `size` words), parted
// by blanks.
inline std::string random_words(SeededRandom &random, const char *const *vocabulary, size_t size, int at_least,
                                int more) {
  std::string text;
  int n = at_least + static_cast<int>(random.below(static_cast<uint32_t>(more)));
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += vocabulary[random.below(static_cast<uint32_t>(size))];
  }
  return text;
}

}  // namespace boardgen
