// cbinsert: adding one (key, item) entry. The layout that a sequence of
// insertions leaves is part of the file format (btree_format.h), so room is
// made in a fixed order: entries are pushed into the right sibling, then
// into the left sibling (only siblings under the same parent), and only then
// is the node split. After a child changed, the parent's missing separators
// are made again from the low path values of the children that lack one; a
// root that split gets a new root above it.
//
// Positions in an internal node run from -1 to the entry count: -1 is the
// place before the low path child (the new separator's child becomes the
// low path child, and the old one receives its low path value as separator
// at entry 0; the new separator's own key is not stored).
//
// Blocks are pinned only while a step works on them; the descent releases
// each node before the next, and a step pins at most four buffers (node,
// sibling, parent, one node of a low path walk), the smallest pool.
#include <cstdlib>

#include "btree_move.h"

namespace {

// What inserting into one node reports to the level above.
enum Outcome { PLAIN, CHANGED, SPLIT, FAILED };

// An entry on its way into a node: in a leaf the caller's pair, in an
// internal node a separator with the child it leads to.
struct NewEntry {
  const uint8_t *key;
  uint16_t len;
  int32_t item;
  int32_t child;
  bool dups;
};

// Where an entry ended up, seen from the node it was inserted into: side -1
// its left sibling, 0 the node itself, +1 a node to its right.
struct Landing {
  int32_t block = 0;
  int side = 0;
};

// Splits nest only when a very long key does not fit a half; this bounds
// the nesting of a damaged tree.
constexpr int MAX_NESTING = 16;

struct Insert {
  CbTree *t;
  CbControl *c;
  uint16_t B;
  int nesting;
};

Outcome insert_node(Insert &s, int32_t nb, int32_t pb, int i, const NewEntry &e, Landing *land,
                    uint8_t *pinned = nullptr);

Outcome fail(int error, int context) {
  cbt_fail(error, context);
  return FAILED;
}

// Position of e in node n (steps 1 and 2 of inserting into a node): the
// search result, and in an internal node -1 when e is below the node's low
// path value. An exact match is error 18. 1 or -1.
int insert_position(Insert &s, const uint8_t *n, const NewEntry &e, int *pos) {
  if (cbt_search_node(s.t, n, e.key, e.len, e.item, pos) == 0)
    return cbt_fail(CBE_DUP_PAIR, CBC_INSERT_NODE);
  if (node_is_leaf(n) || *pos != 0) return 1;
  if (node_count(n) < 0) {
    *pos = -1;
    return 1;
  }
  CbKeyCopy low;
  int got = cbt_copy_low_path(s.t, node_lowpath(n), CBC_LOW_PATH_LEAF, &low);
  if (got < 0) return -1;
  int cmp = got == 0 ? -1
                     : cbt_compare_pair(s.t, e.key, e.len, e.item, low.key(), low.len,
                                        low.item);
  if (cmp == 0) return cbt_fail(CBE_DUP_PAIR, CBC_INSERT_NODE);
  if (cmp < 0) *pos = -1;
  return 1;
}

// Places e at position pos of node nb (data n) if it fits there: 1 placed,
// 0 no room, -1 failure. At -1 of an internal node the entry that must fit
// is the low path value of the current low path child, at entry 0.
int place_if_fits(Insert &s, int32_t nb, uint8_t *n, int pos, const NewEntry &e, int context) {
  if (node_is_leaf(n)) {
    if (!cbt_fits(s.t, n, pos, e.key, e.len)) return 0;
    cbt_leaf_insert(s.t, nb, n, pos, e.key, e.len, e.item);
    return 1;
  }
  if (pos >= 0) {
    if (!cbt_fits(s.t, n, pos, e.key, e.len)) return 0;
    node_insert_entry(n, s.B, s.t->compare, pos, e.key, e.len, e.item, e.child);
    return 1;
  }
  if (node_count(n) < 0) {
    set_node_lowpath(n, e.child);
    set_node_count(n, 0);
    return 1;
  }
  CbKeyCopy low;
  int32_t old = node_lowpath(n);
  int got = cbt_copy_low_path(s.t, old, context, &low);
  if (got <= 0) return got < 0 ? -1 : cbt_fail(CBE_CORRUPT, context);
  if (!cbt_fits(s.t, n, 0, low.key(), low.len)) return 0;
  node_insert_entry(n, s.B, s.t->compare, 0, low.key(), low.len, low.item, old);
  set_node_lowpath(n, e.child);
  return 1;
}

// Removes from parent pb the separator whose child is `child`, if it has
// one. 1 or -1.
int remove_separator(Insert &s, int32_t pb, int32_t child, int context) {
  uint8_t *p = cbt_fetch(s.c, pb, context);
  if (!p) return -1;
  for (int j = 0; j < node_count(p); ++j) {
    if (entry_child(p, j) == child) {
      node_remove_entry(p, s.B, j);
      return cbt_put(s.c, p, context);
    }
  }
  return cbt_release(s.c, p, context);
}

// A cursor on the first entry of leaf `from` that moves to position m at
// the end of its left sibling `to` follows it there.
void cursor_follows_left(CbControl *c, int32_t from, int32_t to, int m) {
  for (CbTree *t = cbt_lib.trees; t; t = t->next)
    if (t->control == c && t->cursor.state == CB_CURSOR_ON && t->cursor.leaf == from &&
        t->cursor.index == 0)
      t->cursor = {CB_CURSOR_ON, to, static_cast<int16_t>(m)};
}

// Pushes entries of node nb (data n, new entry at *pos) into its right
// sibling (context 28), largest first, until the new entry fits into n, or
// places it at the front of the sibling when everything from *pos on has
// moved. The sibling's separator goes from the parent when its first entry
// changed. 1 placed, 0 not placed, -1 failure; *moved tells whether an entry
// moved.
int push_right(Insert &s, int32_t nb, uint8_t *n, int32_t pb, int pos, const NewEntry &e,
               bool *moved, Landing *land) {
  const int ctx = CBC_SHIFT_RIGHT;
  int32_t rb = node_right(n);
  if (rb == 0) return 0;
  uint8_t *r = cbt_fetch(s.c, rb, ctx);
  if (!r) return -1;
  bool leaf = node_is_leaf(n);
  // A sibling that is the node itself or its parent is damage.
  if (rb == nb || rb == pb || node_left(r) != nb || node_is_leaf(r) != leaf) {
    cbt_release(s.c, r, ctx);
    return cbt_fail(CBE_CORRUPT, ctx);
  }
  int placed = 0;
  bool front_changed = false;
  int lowest = pos < 0 ? 0 : pos;
  while (node_count(n) - 1 >= lowest) {
    int k = node_count(n) - 1;
    NewEntry m{entry_key(n, k), entry_klen(n, k), entry_item(n, k),
               leaf ? 0 : entry_child(n, k), true};
    int r0 = place_if_fits(s, rb, r, leaf ? 0 : -1, m, ctx);
    if (r0 < 0) placed = -1;
    if (r0 <= 0) break;
    if (leaf)
      cbt_leaf_remove(s.c, nb, n, k);
    else
      node_remove_entry(n, s.B, k);
    *moved = front_changed = true;
    placed = place_if_fits(s, nb, n, pos, e, ctx);
    if (placed != 0) {
      *land = {nb, 0};
      break;
    }
  }
  if (placed == 0 && pos >= 0 && node_count(n) == pos) {
    placed = place_if_fits(s, rb, r, leaf ? 0 : -1, e, ctx);
    if (placed == 1) {
      *land = {rb, 1};
      front_changed = true;
    }
  }
  if (placed >= 0 && front_changed && remove_separator(s, pb, rb, ctx) != 1) placed = -1;
  if (cbt_put(s.c, r, ctx) != 1) return -1;
  return placed;
}

// Pushes entries of node nb (data n, new entry at *pos) into its left
// sibling (context 29), smallest first, until the new entry fits into n, or
// appends it to the sibling when everything before *pos has moved. The
// node's own separator goes from the parent when the sibling took anything.
int push_left(Insert &s, int32_t nb, uint8_t *n, int32_t pb, int *pos, const NewEntry &e,
              bool *moved, Landing *land) {
  const int ctx = CBC_SHIFT_LEFT;
  int32_t lb = node_left(n);
  if (lb == 0) return 0;
  uint8_t *l = cbt_fetch(s.c, lb, ctx);
  if (!l) return -1;
  bool leaf = node_is_leaf(n);
  if (lb == nb || lb == pb || node_right(l) != nb || node_is_leaf(l) != leaf ||
      (!leaf && node_count(l) < 0)) {
    cbt_release(s.c, l, ctx);
    return cbt_fail(CBE_CORRUPT, ctx);
  }
  int placed = 0;
  bool took = false;
  CbKeyCopy low;
  while (*pos >= (leaf ? 1 : 0)) {
    int m = node_count(l);
    if (leaf) {
      if (!cbt_fits(s.t, l, m, entry_key(n, 0), entry_klen(n, 0))) break;
      cbt_leaf_insert(s.t, lb, l, m, entry_key(n, 0), entry_klen(n, 0), entry_item(n, 0));
      cursor_follows_left(s.c, nb, lb, m);
      cbt_leaf_remove(s.c, nb, n, 0);
    } else {
      int32_t child = node_lowpath(n);
      int got = cbt_copy_low_path(s.t, child, ctx, &low);
      if (got <= 0) {
        placed = got < 0 ? -1 : cbt_fail(CBE_CORRUPT, ctx);
        break;
      }
      if (!cbt_fits(s.t, l, m, low.key(), low.len)) break;
      node_insert_entry(l, s.B, s.t->compare, m, low.key(), low.len, low.item, child);
      node_remove_lowpath(n, s.B);
    }
    --*pos;
    *moved = took = true;
    placed = place_if_fits(s, nb, n, *pos, e, ctx);
    if (placed != 0) {
      *land = {nb, 0};
      break;
    }
  }
  if (placed == 0 && *pos == (leaf ? 0 : -1)) {
    int m = node_count(l);
    if (cbt_fits(s.t, l, m, e.key, e.len)) {
      if (leaf)
        cbt_leaf_insert(s.t, lb, l, m, e.key, e.len, e.item);
      else
        node_insert_entry(l, s.B, s.t->compare, m, e.key, e.len, e.item, e.child);
      placed = 1;
      took = true;
      *land = {lb, -1};
    }
  }
  if (placed >= 0 && took && remove_separator(s, pb, nb, ctx) != 1) placed = -1;
  if (cbt_put(s.c, l, ctx) != 1) return -1;
  return placed;
}

// Split point and side for a new entry at position p of the full node n
// whose stored key would be (nk, nl). Returns the split point k; *left is
// true when the new entry stays in n, always so with `stays`.
int choose_split(Insert &s, const uint8_t *n, int p, const uint8_t *nk, uint16_t nl, bool stays,
                 bool *left) {
  bool leaf = node_is_leaf(n);
  int count = node_count(n), slot = node_slot(n);
  const int C = s.B - CB_HDR_SIZE;
  bool eq_prev = p > 0 && cbt_key_equals(s.t, n, p - 1, nk, nl);
  bool eq_at = p < count && cbt_key_equals(s.t, n, p, nk, nl);
  auto right_of = [&](int k) { return node_range_bytes(n, leaf ? k : k + 1, count - 1); };
  int lsize = node_range_bytes(n, 0, p - 1);
  int rsize = right_of(p);
  int s_new = slot + (eq_prev ? 0 : nl);
  int k = p;
  *left = stays || (rsize >= lsize && lsize + s_new < C);
  if (*left) {
    int side = lsize + s_new;
    while (rsize > side && k < count) {
      bool shared = k == p ? eq_at : node_shares_bytes(n, k, k - 1);
      int add = slot + (shared ? 0 : entry_klen(n, k));
      if (side + add >= C || std::abs(rsize - side - add) >= std::abs(rsize - side)) break;
      side += add;
      ++k;
      rsize = right_of(k);
    }
    // Both halves keep an entry (with the default order the loop never
    // takes the last one).
    if (k >= count) k = count - 1;
    return k;
  }
  int side = node_range_bytes(n, p, count - 1);
  if (leaf) side += slot + (eq_at ? 0 : nl);
  while (lsize > side && k > 1) {
    int add;
    if (leaf) {
      bool shared = k == p ? cbt_key_equals(s.t, n, k - 1, nk, nl) : node_shares_bytes(n, k - 1, k);
      add = slot + (shared ? 0 : entry_klen(n, k - 1));
    } else if (k == p) {
      add = slot + (eq_at ? 0 : nl);
    } else if (k == p - 1) {
      add = slot + (cbt_key_equals(s.t, n, k, nk, nl) ? 0 : entry_klen(n, k));
    } else {
      add = slot + (node_shares_bytes(n, k, k + 1) ? 0 : entry_klen(n, k));
    }
    if (side + add >= C || std::abs(lsize - add - side) >= std::abs(lsize - side)) break;
    side += add;
    --k;
    lsize = node_range_bytes(n, 0, k - 1);
  }
  return k;
}

// Splits node nb (data n, pinned; released here) whose new entry goes to
// position pos into itself and a new right sibling, then inserts the entry
// into the side chosen.
Outcome split(Insert &s, int32_t nb, uint8_t *n, int32_t pb, int i, int pos, const NewEntry &e,
              Landing *land) {
  bool leaf = node_is_leaf(n);
  int count = node_count(n);
  // At -1 of an internal node the key that is stored is the low path value
  // of the low path child, at entry 0. The new entry then stays in N: its
  // child becomes N's low path child and lies left of every other child, so
  // it cannot go to the new right sibling.
  const uint8_t *nk = e.key;
  uint16_t nl = e.len;
  int p = pos;
  CbKeyCopy low;
  if (p < 0) {
    int got = cbt_copy_low_path(s.t, node_lowpath(n), CBC_INSERT_NODE, &low);
    if (got <= 0) {
      cbt_release(s.c, n, CBC_INSERT_NODE);
      return got < 0 ? FAILED : fail(CBE_CORRUPT, CBC_INSERT_NODE);
    }
    nk = low.key();
    nl = low.len;
    p = 0;
  }
  bool left;
  int k = choose_split(s, n, p, nk, nl, pos < 0, &left);

  int32_t mb;
  uint8_t *m = cbt_alloc_block(s.c, &mb);
  if (!m) {
    cbt_release(s.c, n, CBC_INSERT_NODE);
    return FAILED;
  }
  int32_t rb = node_right(n);
  bool moves = k < count;
  int32_t low_child = leaf ? CB_LEAF_MARK : moves ? entry_child(n, k) : e.child;
  node_init(m, s.B, low_child, nb, rb, leaf ? 0 : moves ? 0 : -1);
  if (rb != 0) {
    uint8_t *r = cbt_fetch(s.c, rb, CBC_FIX_LEFT);
    if (r) set_node_left(r, mb);
    if (!r || cbt_put(s.c, r, CBC_FIX_LEFT) != 1) {
      cbt_put(s.c, m, CBC_MOVE_RIGHT);
      cbt_release(s.c, n, CBC_INSERT_NODE);
      return FAILED;
    }
  } else if (leaf) {
    s.c->last_leaf = mb;
  }
  set_node_right(n, mb);
  if (moves) {
    cbt_append_entries(s.t, m, n, leaf ? k : k + 1, count - 1);
    for (int j = count - 1; j >= k; --j) node_remove_entry(n, s.B, j);
    if (leaf) cbt_cursor_split(s.c, nb, k, mb);
  }
  int okm = cbt_put(s.c, m, CBC_MOVE_RIGHT);
  if (cbt_put(s.c, n, CBC_MOVE_RIGHT) != 1 || okm != 1) return FAILED;

  Landing sub;
  if (insert_node(s, left ? nb : mb, pb, i, e, &sub) == FAILED) return FAILED;
  if (left || sub.side > 0)
    *land = sub;
  else
    *land = sub.side < 0 ? Landing{nb, 0} : Landing{mb, 1};
  return SPLIT;
}

// Inserts e into node nb whose parent is pb (0: none) with nb's index i in
// it (context 21). `pinned`: nb's checked data when the caller holds it
// pinned (the pin is handed over), else nb is fetched here.
Outcome insert_node(Insert &s, int32_t nb, int32_t pb, int i, const NewEntry &e, Landing *land,
                    uint8_t *pinned) {
  const int ctx = CBC_INSERT_NODE;
  if (++s.nesting > MAX_NESTING || nb == pb) {
    if (pinned) cbt_release(s.c, pinned, ctx);
    return fail(CBE_CORRUPT, ctx);
  }
  struct Leave {
    int &n;
    ~Leave() { --n; }
  } leave{s.nesting};
  uint8_t *n = pinned ? pinned : cbt_fetch(s.c, nb, ctx);
  if (!n) return FAILED;
  auto give_up = [&] {
    cbt_release(s.c, n, ctx);
    return FAILED;
  };
  int pos;
  if (insert_position(s, n, e, &pos) != 1) return give_up();
  bool leaf = node_is_leaf(n);
  if (leaf && !e.dups &&
      ((pos < node_count(n) && cbt_key_equals(s.t, n, pos, e.key, e.len)) ||
       (pos > 0 && cbt_key_equals(s.t, n, pos - 1, e.key, e.len)))) {
    cbt_fail(CBE_DUP_KEY, ctx);
    return give_up();
  }
  int placed = place_if_fits(s, nb, n, pos, e, ctx);
  if (placed < 0) return give_up();
  *land = {nb, 0};
  if (placed == 1) return cbt_put(s.c, n, ctx) == 1 ? PLAIN : FAILED;

  bool moved = false;
  // Whether a sibling has the same parent is told by i alone: the index the
  // node had in pb on the way down (a node made by a split, or one taking a
  // node's place in the separator loop, carries that node's index) against
  // pb's entry count as it is now. After a push removed a separator from pb
  // this may say no for a sibling that is still under pb; the push is then
  // not tried, and the layout depends on that.
  if (pb != 0) {
    uint8_t *p = cbt_fetch(s.c, pb, CBC_SHIFT_RIGHT);
    if (!p) return give_up();
    int pcount = node_count(p);
    if (cbt_release(s.c, p, CBC_SHIFT_RIGHT) != 1) return give_up();
    if (i < pcount - 1) placed = push_right(s, nb, n, pb, pos, e, &moved, land);
    if (placed == 0 && i >= 0) placed = push_left(s, nb, n, pb, &pos, e, &moved, land);
    if (placed < 0) return give_up();
    if (placed == 1) return cbt_put(s.c, n, ctx) == 1 ? CHANGED : FAILED;
  }
  placed = place_if_fits(s, nb, n, pos, e, ctx);
  if (placed < 0) return give_up();
  if (placed == 1) {
    *land = {nb, 0};
    return cbt_put(s.c, n, ctx) == 1 ? (moved ? CHANGED : PLAIN) : FAILED;
  }
  return split(s, nb, n, pb, i, pos, e, land);
}

// Right sibling of node `block` (context 39). 1 or -1.
int right_of(Insert &s, int32_t block, int32_t *right) {
  uint8_t *b = cbt_fetch(s.c, block, CBC_RIGHT_SIBLING);
  if (!b) return -1;
  *right = node_right(b);
  return cbt_release(s.c, b, CBC_RIGHT_SIBLING);
}

// Inserts the separators of consecutive blocks start .. (not including)
// stop of one level into node nb (parent pb, index i) and its right
// siblings: a separator is the low path value of its block, with the block
// as child. `context` names the step. The outcome for the level above.
Outcome insert_separators(Insert &s, int32_t nb, int32_t pb, int i, int32_t start, int32_t stop,
                          int context) {
  Outcome outcome = PLAIN;
  int32_t target = nb;
  CbKeyCopy sep;
  int32_t steps = 0;
  for (int32_t b = start; b != stop && b != 0;) {
    if (++steps > s.c->last_block) return fail(CBE_CORRUPT, context);
    int got = cbt_copy_low_path(s.t, b, context, &sep);
    if (got <= 0) return got < 0 ? FAILED : fail(CBE_CORRUPT, context);
    Landing land;
    NewEntry e{sep.key(), sep.len, sep.item, b, true};
    Outcome o = insert_node(s, target, pb, i, e, &land);
    if (o == FAILED) return FAILED;
    if (o != PLAIN) {
      outcome = o;
      if (land.side > 0) target = land.block;
    }
    if (right_of(s, b, &b) != 1) return FAILED;
  }
  return outcome;
}

// Brings the separators of node nb (parent pb, index i) up to date after
// its child at index x (-1: the low path child) changed siblings or split
// (context 42): every block from the first child without separator on to
// the next child that still has one gets its separator again.
Outcome update_separators(Insert &s, int32_t nb, int32_t pb, int i, int x) {
  const int ctx = CBC_RESYNC;
  uint8_t *n = cbt_fetch(s.c, nb, ctx);
  if (!n) return FAILED;
  int count = node_count(n);
  int32_t base = node_child(n, x - 1 < -1 ? -1 : x - 1);
  int32_t next = node_right(n);
  int32_t start, stop = 0;
  int j = x < 0 ? 0 : x;
  bool ok = right_of(s, base, &start) == 1;
  if (ok && j < count && entry_child(n, j) == start) {
    ok = right_of(s, start, &start) == 1;
    ++j;
  }
  if (j < count) stop = entry_child(n, j);
  if (cbt_release(s.c, n, ctx) != 1 || !ok) return FAILED;
  if (j >= count && next != 0) {
    uint8_t *r = cbt_fetch(s.c, next, ctx);
    if (!r) return FAILED;
    stop = node_lowpath(r);
    if (cbt_release(s.c, r, ctx) != 1) return FAILED;
  }
  return insert_separators(s, nb, pb, i, start, stop, ctx);
}

// Puts a new root above the root level while that level holds more than
// one node (context 38).
int grow_root(Insert &s) {
  const int ctx = CBC_NEW_ROOT;
  for (int levels = 0;; ++levels) {
    if (levels >= CB_MAX_DEPTH || s.c->depth >= CB_MAX_DEPTH) return cbt_fail(CBE_CORRUPT, ctx);
    int32_t old = s.c->root, first;
    if (right_of(s, old, &first) != 1) return -1;
    if (first == 0) return 1;
    int32_t nb;
    uint8_t *n = cbt_alloc_block(s.c, &nb);
    if (!n) return -1;
    node_init(n, s.B, old, 0, 0, 0);
    if (cbt_put(s.c, n, ctx) != 1) return -1;
    s.c->root = nb;
    ++s.c->depth;
    if (insert_separators(s, nb, 0, -1, first, 0, ctx) == FAILED) return -1;
  }
}

// The first node of an empty tree: a leaf holding the entry (context 22).
int first_node(Insert &s, const void *key, uint16_t len, int32_t item) {
  int32_t nb;
  uint8_t *n = cbt_alloc_block(s.c, &nb);
  if (!n) return -1;
  node_init(n, s.B, CB_LEAF_MARK, 0, 0, 0);
  cbt_leaf_insert(s.t, nb, n, 0, key, len, item);
  if (cbt_put(s.c, n, CBC_FIRST_NODE) != 1) return -1;
  s.c->root = s.c->first_leaf = s.c->last_leaf = nb;
  s.c->depth = 1;
  return 1;
}

}  // namespace

// Errors: 15 / 14 (handle), 18 exact pair present, 17 equal key beside the
// place with dups 0, 20 damaged node, 6 / 7 / 8 / 9 block operations, 5 no
// memory for a key copy. A key longer than the buffer size or the file's
// block size allows (minus 28) is refused with -1 and no error set.
int cbinsert(CbTree *t, const void *key, uint16_t len, int32_t item, int16_t dups) {
  cbt_enter(CBF_INSERT, false);
  if (cbt_check_writable(t) != 1) return -1;
  CbControl *c = t->control;
  // The longest key is one that an internal node can hold as its only
  // separator: B - 16 - 12. Longer keys are refused before anything
  // happens, by the pool's buffer size and by the file's own block size.
  if (len > cbt_buffer_size() - 28 || len > c->block_size - 28) return -1;
  Insert s{t, c, c->block_size, 0};
  if (c->root == 0) return first_node(s, key, len, item);

  CbPath path;
  // On the way down the root and each child are read in context 24, and a
  // damaged node is error 20 in context 21.
  uint8_t *leaf_data;
  if (cbt_descend(t, key, len, item,
                  {CBC_LOW_PATH, CBC_LOW_PATH, CBC_INSERT_NODE, CBC_INSERT_NODE}, &path,
                  &leaf_data) != 1)
    return -1;

  int leaf = path.levels - 1;
  NewEntry e{static_cast<const uint8_t *>(key), len, item, 0, dups != 0};
  Landing land;
  Outcome o = insert_node(s, path.block[leaf], leaf > 0 ? path.block[leaf - 1] : 0,
                          path.index[leaf], e, &land, leaf_data);
  for (int l = leaf - 1; l >= 0 && (o == CHANGED || o == SPLIT); --l)
    o = update_separators(s, path.block[l], l > 0 ? path.block[l - 1] : 0, path.index[l],
                          path.index[l + 1]);
  if (o == FAILED) return -1;
  if (o == SPLIT && grow_root(s) != 1) return -1;
  return 1;
}
