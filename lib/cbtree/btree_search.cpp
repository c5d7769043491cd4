// Entry order, search inside a node, descent from the root, cbfind, cbnext,
// cbkey and the cursor maintenance that insertion and deletion call.
#include <cstring>

#include "btree_state.h"

namespace {

// 'A'..'Z' to 'a'..'z', every other byte as it is.
constexpr struct FoldTable {
  uint8_t to[256];
  constexpr FoldTable() : to() {
    for (int c = 0; c < 256; ++c) to[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  }
} fold;

inline int default_order(const void *a, uint16_t alen, const void *b, uint16_t blen) {
  if (alen == 0) return blen == 0 ? 0 : -1;
  if (blen == 0) return 1;
  const uint8_t *x = static_cast<const uint8_t *>(a);
  const uint8_t *y = static_cast<const uint8_t *>(b);
  uint16_t n = alen < blen ? alen : blen;
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t cx = fold.to[x[i]], cy = fold.to[y[i]];
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  if (alen == blen) return 0;
  return alen < blen ? -1 : 1;
}

}  // namespace

int cb_default_compare(const void *a, uint16_t alen, const void *b, uint16_t blen) {
  return default_order(a, alen, b, blen);
}

namespace {

// The default order, which every index of the tools uses, is searched with
// its comparison inlined; any other through the handle's routine.
struct DefaultOrder {
  int operator()(const void *a, uint16_t alen, const void *b, uint16_t blen) const {
    return default_order(a, alen, b, blen);
  }
};
struct HandleOrder {
  CbCompare compare;
  int operator()(const void *a, uint16_t alen, const void *b, uint16_t blen) const {
    return compare(a, alen, b, blen);
  }
};

template <typename Order>
inline int compare_entry(Order order, const uint8_t *n, int i, const void *key, uint16_t len,
                         int32_t item) {
  int c = order(key, len, entry_key(n, i), entry_klen(n, i));
  if (c != 0) return c < 0 ? -1 : 1;
  int32_t other = entry_item(n, i);
  return item < other ? -1 : item > other ? 1 : 0;
}

template <typename Order>
int search_node(Order order, const uint8_t *n, const void *key, uint16_t len, int32_t item,
                int *pos) {
  int count = node_count(n);
  if (count <= 0) {
    *pos = 0;
    return 1;
  }
  int low = 0, high = count - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int cmp = compare_entry(order, n, middle, key, len, item);
    if (cmp < 0) {
      high = middle - 1;
    } else if (cmp > 0) {
      low = middle + 1;
    } else {
      *pos = middle;
      return 0;
    }
  }
  // Every entry below low compared less, and the one at low (high only ever
  // fell to one below an entry that compared greater) greater.
  *pos = low;
  return low < count ? -1 : 1;
}

}  // namespace

int cbt_compare_entry(const CbTree *t, const uint8_t *n, int i, const void *key, uint16_t len,
                      int32_t item) {
  if (t->compare == cb_default_compare) return compare_entry(DefaultOrder{}, n, i, key, len, item);
  return compare_entry(HandleOrder{t->compare}, n, i, key, len, item);
}

int cbt_search_node(const CbTree *t, const uint8_t *n, const void *key, uint16_t len,
                    int32_t item, int *pos) {
  if (t->compare == cb_default_compare) return search_node(DefaultOrder{}, n, key, len, item, pos);
  return search_node(HandleOrder{t->compare}, n, key, len, item, pos);
}

int32_t cbt_child_for(const CbTree *t, const uint8_t *n, const void *key, uint16_t len,
                      int32_t item, int *index) {
  int pos;
  int r = cbt_search_node(t, n, key, len, item, &pos);
  *index = r == 0 ? pos : pos - 1;
  return node_child(n, *index);
}

int cbt_descend(CbTree *t, const void *key, uint16_t len, int32_t item,
                const CbDescentContexts &contexts, CbPath *path, uint8_t **leaf_out) {
  CbControl *c = t->control;
  int32_t block = c->root;
  int index = -2;
  path->levels = 0;
  for (;;) {
    // Every leaf lies `depth` levels down; a longer path is a damaged tree
    // (and bounds the walk should child links form a cycle).
    if (path->levels >= c->depth || path->levels >= CB_MAX_DEPTH)
      return cbt_fail(CBE_CORRUPT, contexts.damaged);
    bool root = path->levels == 0;
    int context = root ? contexts.root : contexts.child;
    uint8_t *n = cbt_fetch(c, block, context, root ? contexts.damaged_root : contexts.damaged);
    if (!n) return -1;
    path->block[path->levels] = block;
    path->index[path->levels] = index;
    ++path->levels;
    if (node_is_leaf(n)) {
      if (path->levels != c->depth) {
        cbt_release(c, n, context);
        return cbt_fail(CBE_CORRUPT, contexts.damaged);
      }
      if (leaf_out) {
        *leaf_out = n;
        return 1;
      }
      return cbt_release(c, n, context);
    }
    if (node_count(n) < 0) {
      cbt_release(c, n, context);
      return cbt_fail(CBE_CORRUPT, contexts.damaged);
    }
    block = cbt_child_for(t, n, key, len, item, &index);
    if (cbt_release(c, n, context) != 1) return -1;
  }
}

int cbt_low_path_value(CbTree *t, int32_t block, int context, uint8_t *key, uint16_t *len,
                       int32_t *item) {
  CbControl *c = t->control;
  for (int level = 0; level < CB_MAX_DEPTH; ++level) {
    uint8_t *n = cbt_fetch(c, block, context);
    if (!n) return -1;
    int count = node_count(n);
    if (node_is_leaf(n)) {
      int found = 0;
      if (count > 0) {
        *len = entry_klen(n, 0);
        std::memcpy(key, entry_key(n, 0), *len);
        *item = entry_item(n, 0);
        found = 1;
      }
      return cbt_release(c, n, context) == 1 ? found : -1;
    }
    int32_t next = node_lowpath(n);
    if (cbt_release(c, n, context) != 1) return -1;
    if (count < 0) return 0;
    block = next;
  }
  return cbt_fail(CBE_CORRUPT, context);
}

namespace {

void cursor_at_end(CbCursor *cur) { *cur = {CB_CURSOR_END, -1, -1}; }

// Reads the entry at the cursor from n, the cursor's leaf, pinned, and
// releases n: its item into *item and, with a key, whether the entry's key
// equals it by the comparison routine alone (CB_FOUND / CB_NOT_FOUND;
// without a key 1). An index outside the leaf, or a block that is no leaf,
// is error 16 (context 13); -1 then.
int read_entry(CbTree *t, uint8_t *n, int32_t *item, const void *key, uint16_t len) {
  CbControl *c = t->control;
  int i = t->cursor.index;
  if (!node_is_leaf(n) || i < 0 || i >= node_count(n)) {
    cbt_release(c, n, CBC_GET_ITEM);
    return cbt_fail(CBE_BAD_CURSOR, CBC_GET_ITEM);
  }
  *item = entry_item(n, i);
  int result = 1;
  if (key)
    result = cb_keys_equal(t->compare, key, len, entry_key(n, i), entry_klen(n, i)) ? CB_FOUND
                                                                                   : CB_NOT_FOUND;
  return cbt_release(c, n, CBC_GET_ITEM) == 1 ? result : -1;
}

// The entry at the cursor, fetching its leaf (context 13).
int fetch_entry(CbTree *t, int32_t *item, const void *key, uint16_t len) {
  uint8_t *n = cbt_fetch(t->control, t->cursor.leaf, CBC_GET_ITEM);
  if (!n) return -1;
  return read_entry(t, n, item, key, len);
}

// Checks the step from leaf n (number `block`) to its right sibling r: the
// sibling must point back and begin above n's last entry, so that a damaged
// chain cannot make a walk run in circles (error 20, context 16).
int check_step(CbTree *t, int32_t block, const uint8_t *n, const uint8_t *r) {
  bool ok = node_is_leaf(r) && node_left(r) == block;
  int last = node_count(n) - 1;
  if (ok && last >= 0 && node_count(r) > 0)
    ok = cbt_compare_entry(t, r, 0, entry_key(n, last), entry_klen(n, last),
                           entry_item(n, last)) < 0;
  return ok ? 1 : cbt_fail(CBE_CORRUPT, CBC_NEXT_KEY);
}

}  // namespace

int cbfind(CbTree *t, const void *key, uint16_t len, int32_t *item) {
  cbt_enter(CBF_FIND, false);
  if (cbt_check_handle(t) != 1) return -1;
  CbControl *c = t->control;
  if (c->root == 0) {
    cursor_at_end(&t->cursor);
    return CB_END;
  }
  CbPath path;
  uint8_t *leaf;
  const CbDescentContexts find_contexts{CBC_FIND_LEAF, CBC_FIND_LEAF, CBC_FIND_LEAF,
                                        CBC_FIND_LEAF};
  if (cbt_descend(t, key, len, 0, find_contexts, &path, &leaf) != 1) return -1;
  int pos;
  int r = cbt_search_node(t, leaf, key, len, 0, &pos);
  if (r <= 0) {
    t->cursor = {CB_CURSOR_ON, path.block[path.levels - 1], static_cast<int16_t>(pos)};
    return read_entry(t, leaf, item, key, len);
  }
  int32_t right = node_right(leaf);
  if (cbt_release(c, leaf, CBC_FIND_LEAF) != 1) return -1;
  if (right == 0) {
    cursor_at_end(&t->cursor);
    return CB_END;
  }
  t->cursor = {CB_CURSOR_ON, right, 0};
  return fetch_entry(t, item, key, len);
}

int cbnext(CbTree *t, int32_t *item) {
  cbt_enter(CBF_NEXT, false);
  if (cbt_check_handle(t) != 1) return -1;
  CbControl *c = t->control;
  CbCursor *cur = &t->cursor;
  if (cur->state == CB_CURSOR_END) return CB_END;
  if (cur->state == CB_CURSOR_UNSET) {
    if (c->root == 0) {
      cursor_at_end(cur);
      return CB_END;
    }
    *cur = {CB_CURSOR_ON, c->first_leaf, 0};
    return fetch_entry(t, item, nullptr, 0);
  }
  uint8_t *n = cbt_fetch(c, cur->leaf, CBC_NEXT_KEY);
  if (!n) return -1;
  if (cur->index != node_count(n) - 1) {
    ++cur->index;
    return read_entry(t, n, item, nullptr, 0);
  }
  // From the last entry of a leaf to the first of its right sibling, which
  // is read once for the check of the step and the entry.
  int32_t block = cur->leaf, right = node_right(n);
  uint8_t *r = right != 0 ? cbt_fetch(c, right, CBC_NEXT_KEY) : nullptr;
  bool stepped = r && check_step(t, block, n, r) == 1;
  if (cbt_release(c, n, CBC_NEXT_KEY) != 1) stepped = false;
  if (right == 0) {
    cursor_at_end(cur);
    return CB_END;
  }
  if (!stepped) {
    if (r) cbt_release(c, r, CBC_NEXT_KEY);
    return -1;
  }
  *cur = {CB_CURSOR_ON, right, 0};
  return read_entry(t, r, item, nullptr, 0);
}

int cbkey(CbTree *t, void *key, uint16_t *len) {
  cbt_enter(CBF_KEY, false);
  if (cbt_check_handle(t) != 1) return -1;
  if (t->cursor.state != CB_CURSOR_ON) return cbt_fail(CBE_BAD_CURSOR, CBC_GET_KEY);
  CbControl *c = t->control;
  uint8_t *n = cbt_fetch(c, t->cursor.leaf, CBC_GET_KEY);
  if (!n) return -1;
  int i = t->cursor.index;
  if (!node_is_leaf(n) || i < 0 || i >= node_count(n)) {
    cbt_release(c, n, CBC_GET_KEY);
    return cbt_fail(CBE_BAD_CURSOR, CBC_GET_KEY);
  }
  *len = entry_klen(n, i);
  std::memcpy(key, entry_key(n, i), *len);
  return cbt_release(c, n, CBC_GET_KEY);
}

// ---- Cursor maintenance ------------------------------------------------------

namespace {

template <typename F>
void for_cursors_on(CbControl *c, int32_t leaf, F f) {
  for (CbTree *t = cbt_lib.trees; t; t = t->next)
    if (t->control == c && t->cursor.state == CB_CURSOR_ON && t->cursor.leaf == leaf)
      f(&t->cursor);
}

}  // namespace

void cbt_cursor_inserted(CbControl *c, int32_t leaf, int p) {
  for_cursors_on(c, leaf, [p](CbCursor *cur) {
    if (cur->index >= p) ++cur->index;
  });
}

void cbt_cursor_removed(CbControl *c, int32_t leaf, int p, int count_before, int32_t right) {
  for_cursors_on(c, leaf, [=](CbCursor *cur) {
    if (cur->index > p) {
      --cur->index;
    } else if (cur->index == p && p == count_before - 1) {
      if (right != 0)
        *cur = {CB_CURSOR_ON, right, 0};
      else
        cursor_at_end(cur);
    }
  });
}

void cbt_cursor_split(CbControl *c, int32_t leaf, int k, int32_t to) {
  for_cursors_on(c, leaf, [=](CbCursor *cur) {
    if (cur->index >= k) *cur = {CB_CURSOR_ON, to, static_cast<int16_t>(cur->index - k)};
  });
}

void cbt_cursor_joined(CbControl *c, int32_t from, int32_t to, int m) {
  for_cursors_on(c, from, [=](CbCursor *cur) {
    *cur = {CB_CURSOR_ON, to, static_cast<int16_t>(m + cur->index)};
  });
}
