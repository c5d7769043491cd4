// Entry moves shared by insertion and deletion: the fit rule, copies of keys
// taken out of blocks (separators in the making), leaf edits that keep every
// handle's cursor on its entry, and the bulk copy of entries between two
// nodes of one level. The layout is described at the top of btree_format.h.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "btree_state.h"

// A key and item copied out of a block, with room for a whole block: in
// the record itself for blocks of up to 512 bytes (every file of the
// tools), on the heap for larger ones.
struct CbKeyCopy {
  uint16_t len = 0;
  int32_t item = 0;
  const uint8_t *key() const { return heap ? heap.get() : local; }
  // Room for `size` bytes; nullptr when memory is short.
  uint8_t *room(uint16_t size) {
    if (size <= sizeof local) return local;
    if (!heap) heap.reset(new (std::nothrow) uint8_t[size]);
    return heap.get();
  }

 private:
  uint8_t local[CB_DEFAULT_BLOCK];
  std::unique_ptr<uint8_t[]> heap;
};

// The low path value of the subtree at `block` (the first entry of its
// leftmost leaf) into *k. Returns 1; 0 when the subtree holds no entry; -1
// with errors 6 / 20 (`context`) or 5 when no memory is left for the copy.
int cbt_copy_low_path(CbTree *t, int32_t block, int context, CbKeyCopy *k);

// Pair order: (akey, aitem) against (bkey, bitem) by key (t->compare), then
// by item; -1, 0 or +1.
int cbt_compare_pair(const CbTree *t, const void *akey, uint16_t alen, int32_t aitem,
                     const void *bkey, uint16_t blen, int32_t bitem);

// True when the key of entry i of n equals `key` by t->compare.
bool cbt_key_equals(const CbTree *t, const uint8_t *n, int i, const void *key, uint16_t len);

// True when entries i and j of n carry one shared copy of their key bytes.
inline bool node_shares_bytes(const uint8_t *n, int i, int j) {
  return entry_koff(n, i) == entry_koff(n, j) && entry_klen(n, i) == entry_klen(n, j);
}

// A leaf without entries or an internal node without any child.
inline bool node_is_empty(const uint8_t *n) {
  return node_is_leaf(n) ? node_count(n) == 0 : node_count(n) < 0;
}

// The fit rule for a new entry with `key` at position p (0 .. count) of n:
// it needs its slot alone when the key equals that of entry p or p - 1, its
// slot plus its key length otherwise, and fits when that need is at most
// B - 16 - the bytes of all entries. An empty node accepts any entry.
bool cbt_fits(const CbTree *t, const uint8_t *n, int p, const void *key, uint16_t len);

// Places (key, item) at position p of leaf `leaf` (data n) and moves the
// cursors of every handle on the file. Requires: the entry fits.
void cbt_leaf_insert(CbTree *t, int32_t leaf, uint8_t *n, int p, const void *key, uint16_t len,
                     int32_t item);
// Removes entry p of leaf `leaf` (data n) and moves the cursors.
void cbt_leaf_remove(CbControl *c, int32_t leaf, uint8_t *n, int p);

// Appends entries first .. last of `from` to the end of `to` (both of one
// kind), in order: an entry whose key equals the key before it shares that
// key's bytes. No cursors move. Requires: the entries fit.
void cbt_append_entries(const CbTree *t, uint8_t *to, const uint8_t *from, int first, int last);
