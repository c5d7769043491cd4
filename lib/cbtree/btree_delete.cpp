// cbdelete: removing one (key, item) entry. The entry goes from its leaf; a
// leaf that becomes empty is released, one that uses fewer bytes than the
// join threshold T = (3 * B - 48) / 4 is joined with its left neighbour (or,
// as a low path child, its right one) when both together stay below T.
// Parents drop the separators of released children and try to join in turn;
// a root left with a single child gives way to that child. Released blocks
// head the free list and are the next ones allocated. Separators are not
// refreshed: they stay valid as lower bounds. The layout is described at
// the top of btree_format.h.
#include <cstring>

#include "btree_move.h"

namespace {

// What deleting below a node reports to the level above.
enum Outcome { KEPT, REMOVED, FAILED };

struct Delete {
  CbTree *t;
  CbControl *c;
  uint16_t B;
  int threshold;
};

// Joins node ab and its right neighbour rb (children of one parent) when
// they are small enough together: rb's content goes to the end of ab and rb
// is released. 1 joined, 0 not, -1 failure.
int join(Delete &s, int32_t ab, int32_t rb) {
  uint8_t *a = cbt_fetch(s.c, ab, CBC_KEY_COUNT);
  if (!a) return -1;
  uint8_t *r = cbt_fetch(s.c, rb, CBC_NODE_SPACE);
  if (!r) {
    cbt_release(s.c, a, CBC_KEY_COUNT);
    return -1;
  }
  auto give_up = [&](int result) {
    cbt_release(s.c, r, CBC_NODE_SPACE);
    cbt_release(s.c, a, CBC_KEY_COUNT);
    return result;
  };
  bool leaf = node_is_leaf(a);
  int ca = node_count(a), cr = node_count(r);
  if (ab == rb || node_right(a) != rb || node_left(r) != ab || node_is_leaf(r) != leaf ||
      (!leaf && (ca < 0 || cr < 0)))
    return give_up(cbt_fail(CBE_CORRUPT, CBC_NODE_SPACE));

  // R's low path child needs a separator after the join: its low path value.
  CbKeyCopy low;
  if (!leaf) {
    int got = cbt_copy_low_path(s.t, node_lowpath(r), CBC_NODE_SPACE, &low);
    if (got <= 0) return give_up(got < 0 ? -1 : cbt_fail(CBE_CORRUPT, CBC_NODE_SPACE));
  }
  bool joined;
  if (!leaf && ca == 0 && cr == 0) {
    joined = true;
  } else {
    int size = node_entry_bytes(a) + node_entry_bytes(r) + CB_HDR_SIZE;
    if (leaf) {
      if (ca > 0 && cr > 0 && cbt_key_equals(s.t, a, ca - 1, entry_key(r, 0), entry_klen(r, 0)))
        size -= entry_klen(r, 0);
    } else {
      bool with_a = ca > 0 && cbt_key_equals(s.t, a, ca - 1, low.key(), low.len);
      bool with_r = cr > 0 && cbt_key_equals(s.t, r, 0, low.key(), low.len);
      size += CB_INNER_SLOT + (with_a && with_r    ? -low.len
                               : with_a || with_r ? 0
                                                  : low.len);
    }
    joined = size < s.threshold;
  }
  if (!joined) return give_up(0);

  int m = ca;
  if (!leaf)
    node_insert_entry(a, s.B, s.t->compare, ca, low.key(), low.len, low.item,
                      node_lowpath(r));
  cbt_append_entries(s.t, a, r, 0, cr - 1);
  if (leaf) cbt_cursor_joined(s.c, rb, ab, m);
  bool ok = cbt_free_block(s.c, rb, r) == 1;
  // Cleared apart from the free-list link.
  std::memset(r + CB_FREE_NEXT + 4, 0, s.B - CB_FREE_NEXT - 4);
  ok = cbt_put(s.c, r, CBC_JOIN) == 1 && ok;
  ok = cbt_put(s.c, a, CBC_JOIN) == 1 && ok;
  return ok ? 1 : -1;
}

// Tries to join around the child at index x (-1: low path child) of parent
// pb (0: the child is the root): first the child with its left neighbour,
// and if that worked or the child is the low path child, the result with its
// right neighbour (context 46).
Outcome join_around(Delete &s, int32_t pb, int x) {
  if (pb == 0) return KEPT;
  uint8_t *p = cbt_fetch(s.c, pb, CBC_REMOVE_UNUSED);
  if (!p) return FAILED;
  int count = node_count(p);
  int32_t a = node_child(p, x < 0 ? -1 : x - 1);
  int32_t here = x < 0 ? a : node_child(p, x);
  int32_t next = x < count - 1 ? node_child(p, x + 1) : 0;
  if (cbt_release(s.c, p, CBC_REMOVE_UNUSED) != 1) return FAILED;
  bool joined = false;
  if (x >= 0) {
    int j = join(s, a, here);
    if (j < 0) return FAILED;
    if (j == 0) return KEPT;
    joined = true;
  }
  if (next != 0) {
    int j = join(s, a, next);
    if (j < 0) return FAILED;
    joined = joined || j == 1;
  }
  return joined ? REMOVED : KEPT;
}

// Deletes the pair from leaf fb (parent pb, index x in it; context 27).
// f: the leaf's data, pinned by the descent (the pin is handed over).
Outcome delete_from_leaf(Delete &s, int32_t fb, uint8_t *f, int32_t pb, int x, const void *key,
                         uint16_t len, int32_t item) {
  const int ctx = CBC_DELETE_KEY;
  int pos;
  if (cbt_search_node(s.t, f, key, len, item, &pos) != 0) {
    cbt_release(s.c, f, ctx);
    cbt_fail(CBE_NOT_FOUND, ctx);
    return FAILED;
  }
  bool last = node_count(f) == 1;
  cbt_leaf_remove(s.c, fb, f, pos);
  bool ok = !last || cbt_free_block(s.c, fb, f) == 1;
  int used = node_used_bytes(f, s.B);
  if (cbt_put(s.c, f, ctx) != 1 || !ok) return FAILED;
  if (last) return REMOVED;
  return used < s.threshold ? join_around(s, pb, x) : KEPT;
}

// Whether block b is released (0 in bytes 0-3): 1, 0, or -1.
int released(Delete &s, int32_t b) {
  uint8_t *d = cbt_fetch_raw(s.c, b, CBC_REMOVE_UNUSED);
  if (!d) return -1;
  int gone = node_lowpath(d) == 0;
  return cbt_release(s.c, d, CBC_REMOVE_UNUSED) == 1 ? gone : -1;
}

// Drops from node nb (parent pb, index i) the separators of its children
// that were released below index x, then releases nb when it has no child
// left or tries to join around it (context 46).
Outcome drop_separators(Delete &s, int32_t nb, int32_t pb, int i, int x) {
  const int ctx = CBC_REMOVE_UNUSED;
  uint8_t *n = cbt_fetch(s.c, nb, ctx);
  if (!n) return FAILED;
  auto give_up = [&] {
    cbt_release(s.c, n, ctx);
    return FAILED;
  };
  int count = node_count(n);
  int j = x - 1 < -1 ? -1 : x - 1;
  int gone = released(s, node_child(n, j));
  if (gone < 0) return give_up();
  if (!gone) {
    gone = j + 1 < count ? released(s, node_child(n, j + 1)) : 0;
    if (gone < 0) return give_up();
    j += gone ? 1 : 2;
  }
  // The block that follows the released ones on their level.
  int32_t follow = 0;
  if (j == -1) {
    follow = count > 0 ? entry_child(n, 0) : 0;
  } else if (j <= count) {
    uint8_t *b = cbt_fetch(s.c, node_child(n, j - 1), CBC_RIGHT_SIBLING);
    if (!b) return give_up();
    follow = node_right(b);
    if (cbt_release(s.c, b, CBC_RIGHT_SIBLING) != 1) return give_up();
  }
  while (j < node_count(n) && node_child(n, j) != follow) {
    if (j < 0)
      node_remove_lowpath(n, s.B);
    else
      node_remove_entry(n, s.B, j);
  }
  count = node_count(n);
  Outcome outcome = KEPT;
  if (pb == 0) {
    if (count <= 0) outcome = REMOVED;
  } else if (count < 0) {
    if (cbt_free_block(s.c, nb, n) != 1) return give_up();
    outcome = REMOVED;
  }
  if (cbt_put(s.c, n, ctx) != 1) return FAILED;
  if (pb != 0 && outcome == KEPT) return join_around(s, pb, i);
  return outcome;
}

// The root has a single child or none: the child becomes the root, or the
// tree is empty (context 48).
int remove_root(Delete &s) {
  const int ctx = CBC_REMOVE_ROOT;
  CbControl *c = s.c;
  uint8_t *r = cbt_fetch_raw(c, c->root, ctx);
  if (!r) return -1;
  if (node_lowpath(r) == 0) {
    // The root was a leaf, released with its last entry.
    c->root = 0;
    --c->depth;
    return cbt_put(c, r, ctx);
  }
  // An internal root without any child left had every leaf below released.
  int32_t child = node_count(r) < 0 ? 0 : node_lowpath(r);
  if (cbt_free_block(c, c->root, r) != 1) {
    cbt_release(c, r, ctx);
    return -1;
  }
  c->root = child;
  c->depth = child == 0 ? 0 : static_cast<int16_t>(c->depth - 1);
  return cbt_put(c, r, ctx);
}

}  // namespace

// Errors: 15 / 14 (handle), 19 empty tree, 21 no entry with this key and
// item, 20 damaged node, 6 / 8 / 9 block operations, 5 no memory for a key
// copy.
int cbdelete(CbTree *t, const void *key, uint16_t len, int32_t item) {
  cbt_enter(CBF_DELETE, false);
  if (cbt_check_writable(t) != 1) return -1;
  CbControl *c = t->control;
  if (c->root == 0) return cbt_fail(CBE_EMPTY, CBC_DELETE_EMPTY);
  Delete s{t, c, c->block_size, (3 * c->block_size - 48) / 4};

  CbPath path;
  // On the way down the root and each child are read in context 24; a
  // damaged root is error 20 in context 26, a damaged child in context 27.
  uint8_t *leaf_data;
  if (cbt_descend(t, key, len, item,
                  {CBC_LOW_PATH, CBC_LOW_PATH, CBC_DELETE_UNUSED, CBC_DELETE_KEY}, &path,
                  &leaf_data) != 1)
    return -1;

  int leaf = path.levels - 1;
  Outcome o = delete_from_leaf(s, path.block[leaf], leaf_data, leaf > 0 ? path.block[leaf - 1] : 0,
                               path.index[leaf], key, len, item);
  for (int l = leaf - 1; l >= 0 && o == REMOVED; --l)
    o = drop_separators(s, path.block[l], l > 0 ? path.block[l - 1] : 0, path.index[l],
                        path.index[l + 1]);
  if (o == FAILED) return -1;
  if (o == REMOVED && remove_root(s) != 1) return -1;
  return 1;
}
