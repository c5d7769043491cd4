// The B-tree reader on any bytes: the input is an index file, opened, walked
// from its first key, searched, changed by a few inserts and deletes,
// checked and closed. Nothing may crash, hang or leave a buffer pinned.
//
// Input: byte (buffers of the pool, 0 = the default five), part (the
// operations: three bytes each, kind/length, key seed, item), rest (the
// index file).
#include <cstring>
#include <string>

#include "btree_state.h"
#include "cbtree.h"
#include "fuzz_support.h"
#include "lru.h"

namespace {

constexpr int kWalkLimit = 20000;  // a damaged file may hold a loop of leaves

void key_of(uint8_t seed, uint8_t length, char *key) {
  for (uint8_t i = 0; i < length; ++i) key[i] = static_cast<char>('A' + (seed + i * 7) % 26);
}

}  // namespace

void btree_setup() {}

void btree_run(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t buffers = in.byte() % 8;
  const std::string ops = in.part();
  fuzz_file("tree.idx", in.rest());
  if (cbinit(buffers, 0) != 1) return;
  CbTree *t = cbopen((fuzz_dir() + "tree.idx").c_str(), nullptr);
  if (t != nullptr) {
    int32_t item = 0;
    int result = cbfind(t, "A", 1, &item);
    for (int n = 0; n < kWalkLimit && (result == 1 || result == CB_FOUND || result == CB_NOT_FOUND); ++n)
      result = cbnext(t, &item);
    for (size_t at = 0; at + 3 <= ops.size(); at += 3) {
      const uint8_t kind = static_cast<uint8_t>(ops[at]);
      char key[32];
      const uint8_t length = static_cast<uint8_t>(1 + kind % 20);
      key_of(static_cast<uint8_t>(ops[at + 1]), length, key);
      const int32_t value = static_cast<uint8_t>(ops[at + 2]) * 64;
      switch ((kind >> 5) % 4) {
        case 0: cbfind(t, key, length, &item); break;
        case 1: cbinsert(t, key, length, value, 1); break;
        case 2: cbdelete(t, key, length, value); break;
        default: cbnext(t, &item); break;
      }
    }
    cbcheck(t, nullptr);
    for (const LruBuffer *b = cbt_lib.pool->lru; b != nullptr; b = b->next)
      fuzz_expect(b->pins == 0, "no buffer stays pinned between calls");
    cbflush(t);
    cbclose(t);
  }
  cbexit();
}

void btree_reset() { cbexit(); }
