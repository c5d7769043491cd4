// Entry moves shared by insertion and deletion (see btree_move.h).
#include "btree_move.h"

// Returns 0 with the copy left unfilled when the subtree is empty, so a caller may use k only
// after a result of 1.
int cbt_copy_low_path(CbTree *t, int32_t block, int context, CbKeyCopy *k) {
  uint8_t *room = k->room(t->control->block_size);
  if (!room) return cbt_fail(CBE_MEMORY, context);
  return cbt_low_path_value(t, block, context, room, &k->len, &k->item);
}

int cbt_compare_pair(const CbTree *t, const void *akey, uint16_t alen, int32_t aitem,
                     const void *bkey, uint16_t blen, int32_t bitem) {
  // The routine may return any negative or positive number; only its sign is kept. Items decide
  // between equal keys, so (k, 5) sorts before (k, 9).
  int c = t->compare(akey, alen, bkey, blen);
  if (c != 0) return c < 0 ? -1 : 1;
  return aitem < bitem ? -1 : aitem > bitem ? 1 : 0;
}

bool cbt_key_equals(const CbTree *t, const uint8_t *n, int i, const void *key, uint16_t len) {
  return cb_keys_equal(t->compare, key, len, entry_key(n, i), entry_klen(n, i));
}

bool cbt_fits(const CbTree *t, const uint8_t *n, int p, const void *key, uint16_t len) {
  if (node_is_empty(n)) return true;
  int count = node_count(n);
  // These must be the same two neighbours that node_insert_entry tries, or a key counted as shared
  // would still need bytes there. In a 64-byte leaf holding a and mm the entries take 2 * 8 + 3 =
  // 19 bytes, which leaves 29: zzz needs 8 + 3 = 11, while MM next to mm needs 8.
  bool shared = (p < count && cbt_key_equals(t, n, p, key, len)) ||
                (p > 0 && cbt_key_equals(t, n, p - 1, key, len));
  int need = node_slot(n) + (shared ? 0 : len);
  return need <= t->control->block_size - CB_HDR_SIZE - node_entry_bytes(n);
}

void cbt_leaf_insert(CbTree *t, int32_t leaf, uint8_t *n, int p, const void *key, uint16_t len,
                     int32_t item) {
  node_insert_entry(n, t->control->block_size, t->compare, p, key, len, item, 0);
  cbt_cursor_inserted(t->control, leaf, p);
}

void cbt_leaf_remove(CbControl *c, int32_t leaf, uint8_t *n, int p) {
  // Read before the removal: cbt_cursor_removed needs the old count to tell that p was the last
  // entry, whose cursors go to the right sibling.
  int count = node_count(n);
  node_remove_entry(n, c->block_size, p);
  cbt_cursor_removed(c, leaf, p, count, node_right(n));
}

void cbt_append_entries(const CbTree *t, uint8_t *to, const uint8_t *from, int first, int last) {
  bool leaf = node_is_leaf(from);
  for (int i = first; i <= last; ++i)
    node_insert_entry(to, t->control->block_size, t->compare, node_count(to), entry_key(from, i),
                      entry_klen(from, i), entry_item(from, i), leaf ? 0 : entry_child(from, i));
}
