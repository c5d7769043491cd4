// cbcheck: the structure check of an index file. It walks every node from
// the root depth first, left to right, and checks the invariants listed at
// the top of btree_format.h: the control record, node decoding, key-area
// packing, order, leaf level, sibling chains on every level both ways,
// first and last leaf, separators as bounds, and that every block from 1 to
// the last is in the tree or on the free list exactly once. Blocks are
// copied out of the pool as soon as they are read, so the walk pins at most
// one buffer at a time. It changes nothing and leaves the error triple alone.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "btree_state.h"
#include "dos.h"

namespace {

// A bound: entry `index` of a copied node, or none.
struct Bound {
  const uint8_t *node;
  int index;
};

struct Check {
  CbTree *t;
  CbControl *c;
  FILE *report;
  int violations;
  uint8_t *seen;                       // per block: 1 in tree, 2 on free list
  int32_t prev_block[CB_MAX_DEPTH];    // last node met on each level
  int32_t prev_right[CB_MAX_DEPTH];
  int32_t first_leaf;
};

void say(Check *k, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(Check *k, const char *fmt, ...) {
  ++k->violations;
  if (!k->report) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(k->report, fmt, ap);
  va_end(ap);
  std::fputc('\n', k->report);
}

// Copies block `block` into `out` (B bytes); false when it cannot be read.
bool read_copy(Check *k, int32_t block, uint8_t *out) {
  uint8_t *b = lru_get_block(k->c->file, block);
  if (!b) return false;
  std::memcpy(out, b, k->c->block_size);
  lru_release_block(k->c->file, b);
  return true;
}

// Entry i of n against bound b: <0, 0, >0 (entry less, equal, greater).
int against(Check *k, const uint8_t *n, int i, Bound b) {
  return cbt_compare_entry(k->t, b.node, b.index, entry_key(n, i), entry_klen(n, i),
                            entry_item(n, i));
}

void check_packing(Check *k, int32_t block, const uint8_t *n) {
  uint16_t B = k->c->block_size;
  int count = node_count(n);
  if (count <= 0) {
    if (node_kstart(n) != B) say(k, "block %d: no entries but key start %u", block, node_kstart(n));
    return;
  }
  if (entry_koff(n, 0) != node_kstart(n))
    say(k, "block %d: first key at %u, key start %u", block, entry_koff(n, 0), node_kstart(n));
  for (int i = 1; i < count; ++i) {
    uint16_t off = entry_koff(n, i), len = entry_klen(n, i);
    uint16_t prev_off = entry_koff(n, i - 1), prev_len = entry_klen(n, i - 1);
    bool shared = off == prev_off && len == prev_len;
    if (!shared && off != prev_off + prev_len) {
      say(k, "block %d: key of entry %d at %u, expected %u", block, i, off, prev_off + prev_len);
    }
  }
  int end = entry_koff(n, count - 1) + entry_klen(n, count - 1);
  if (end != B) say(k, "block %d: keys end at %d, not at the block end %u", block, end, B);
}

// The chain of one level: n (number `block`) follows the node met before.
void check_chain(Check *k, int level, int32_t block, const uint8_t *n) {
  if (node_left(n) != k->prev_block[level])
    say(k, "block %d: left sibling %d, expected %d", block, node_left(n), k->prev_block[level]);
  if (k->prev_block[level] != 0 && k->prev_right[level] != block)
    say(k, "block %d: right sibling %d, expected %d", k->prev_block[level],
        k->prev_right[level], block);
  k->prev_block[level] = block;
  k->prev_right[level] = node_right(n);
}

void check_node(Check *k, int32_t block, int level, Bound lo, Bound hi) {
  CbControl *c = k->c;
  if (block < 1 || block > c->last_block) {
    say(k, "level %d: child block %d outside 1..%d", level, block, c->last_block);
    return;
  }
  if (k->seen[block]) {
    say(k, "block %d: reached twice", block);
    return;
  }
  k->seen[block] = 1;
  if (level >= c->depth || level >= CB_MAX_DEPTH) {
    say(k, "block %d: below the depth %d", block, c->depth);
    return;
  }
  uint8_t *n = static_cast<uint8_t *>(std::malloc(c->block_size));
  if (!n) {
    say(k, "block %d: out of memory", block);
    return;
  }
  if (!read_copy(k, block, n)) {
    say(k, "block %d: cannot be read", block);
  } else if (!node_bounds_valid(n, c->block_size, c->last_block)) {
    say(k, "block %d: damaged node", block);
  } else {
    bool leaf = node_is_leaf(n);
    int count = node_count(n);
    if (leaf != (level == c->depth - 1))
      say(k, "block %d: %s on level %d of %d", block, leaf ? "leaf" : "internal node",
          level + 1, c->depth);
    if (!leaf && count < 0) say(k, "block %d: internal node without children", block);
    if (leaf && count == 0 && c->depth > 1) say(k, "block %d: empty leaf", block);
    check_packing(k, block, n);
    check_chain(k, level, block, n);
    if (leaf && k->first_leaf == 0) k->first_leaf = block;
    for (int i = 0; i < count; ++i) {
      if (i > 0 && cbt_compare_entry(k->t, n, i - 1, entry_key(n, i), entry_klen(n, i),
                                     entry_item(n, i)) <= 0)
        say(k, "block %d: entry %d not above entry %d", block, i, i - 1);
      if (lo.node && against(k, n, i, lo) < 0)
        say(k, "block %d: entry %d below its separator", block, i);
      if (hi.node && against(k, n, i, hi) >= 0)
        say(k, "block %d: entry %d not below the next separator", block, i);
    }
    if (!leaf)
      for (int j = -1; j < count; ++j) {
        Bound child_lo = j < 0 ? lo : Bound{n, j};
        Bound child_hi = j + 1 < count ? Bound{n, j + 1} : hi;
        check_node(k, node_child(n, j), level + 1, child_lo, child_hi);
      }
  }
  std::free(n);
}

void check_free_list(Check *k) {
  CbControl *c = k->c;
  uint8_t head[8];
  int32_t block = c->free_list;
  while (block != 0) {
    if (block < 1 || block > c->last_block) {
      say(k, "free list: block %d outside 1..%d", block, c->last_block);
      return;
    }
    if (k->seen[block]) {
      say(k, "free list: block %d is %s", block,
          k->seen[block] == 1 ? "in the tree" : "on the list twice");
      return;
    }
    k->seen[block] = 2;
    uint8_t *b = lru_get_block(c->file, block);
    if (!b) {
      say(k, "free list: block %d cannot be read", block);
      return;
    }
    std::memcpy(head, b, sizeof head);
    lru_release_block(c->file, b);
    if (get_i32(head) != 0) say(k, "free list: block %d does not hold 0 in bytes 0-3", block);
    block = get_i32(head + CB_FREE_NEXT);
  }
}

bool handle_open(CbTree *t) {
  for (CbTree *x = cbt_lib.trees; x; x = x->next)
    if (x == t)
      for (CbControl *c = cbt_lib.files; c; c = c->next)
        if (c == t->control) return true;
  return false;
}

}  // namespace

int cbcheck(CbTree *t, FILE *report) {
  if (!handle_open(t)) {
    if (report) std::fprintf(report, "not an open tree\n");
    return -1;
  }
  CbControl *c = t->control;
  Check k{};
  k.t = t;
  k.c = c;
  k.report = report;
  uint8_t ctl[CB_CTL_SIZE];
  uint8_t *b0 = lru_get_block(c->file, 0);
  if (!b0) {
    say(&k, "control record cannot be read");
    return -1;
  }
  std::memcpy(ctl, b0, sizeof ctl);
  lru_release_block(c->file, b0);
  if (get_u16(ctl + CB_CTL_PARITY) != cb_control_parity(ctl))
    say(&k, "control record: parity word %04X, expected %04X", get_u16(ctl + CB_CTL_PARITY),
        cb_control_parity(ctl));
  if (get_u16(ctl) != c->block_size) say(&k, "control record: block size changed");
  bool empty = c->root == 0;
  if (empty != (c->depth == 0) || empty != (c->first_leaf == 0) || empty != (c->last_leaf == 0))
    say(&k, "control record: root %d, depth %d, first leaf %d, last leaf %d disagree", c->root,
        c->depth, c->first_leaf, c->last_leaf);
  if (c->depth < 0 || c->depth > CB_MAX_DEPTH) say(&k, "control record: depth %d", c->depth);
  if (c->last_block < 0) {
    say(&k, "control record: last block %d", c->last_block);
    return -1;
  }
  int32_t end = dos_seek(c->file->handle, 0, DOS_SEEK_END);
  if (end < 0 || end / c->block_size < static_cast<int64_t>(c->last_block) + 1) {
    say(&k, "file holds %d bytes, fewer than %d blocks", end, c->last_block + 1);
    return -1;
  }
  k.seen = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(c->last_block) + 1, 1));
  if (!k.seen) {
    say(&k, "out of memory for %d blocks", c->last_block);
    return -1;
  }
  if (!empty) {
    check_node(&k, c->root, 0, Bound{nullptr, 0}, Bound{nullptr, 0});
    int levels = c->depth < CB_MAX_DEPTH ? c->depth : CB_MAX_DEPTH;
    for (int level = 0; level < levels; ++level)
      if (k.prev_block[level] != 0 && k.prev_right[level] != 0)
        say(&k, "block %d: last node of level %d has right sibling %d", k.prev_block[level],
            level + 1, k.prev_right[level]);
    if (levels > 0 && k.first_leaf != c->first_leaf)
      say(&k, "first leaf is %d, control record says %d", k.first_leaf, c->first_leaf);
    if (levels > 0 && k.prev_block[levels - 1] != c->last_leaf)
      say(&k, "last leaf is %d, control record says %d", k.prev_block[levels - 1], c->last_leaf);
  }
  check_free_list(&k);
  for (int32_t block = 1; block <= c->last_block; ++block)
    if (!k.seen[block]) say(&k, "block %d: neither in the tree nor on the free list", block);
  std::free(k.seen);
  return k.violations == 0 ? 1 : -1;
}
