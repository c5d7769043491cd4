// B+tree index file format. Every index file (filesbbs.ndx, number.fdx,
// filesbbs.nd$) has this layout; other programs read these files, so every
// field and rule below is binding. All integers are little-endian (coding.h).
//
// The file is an array of blocks of B bytes (B = the first two bytes of the
// file; cbcreate makes 33 <= B, cbopen takes 26 <= B, and B never exceeds
// the pool's buffer size); block n is the bytes n*B ..
// n*B+B-1. A block number is signed 32-bit; block 0 is the control record,
// so 0 in any link field means "none". Positions inside a block are 16-bit.
//
// Control record (block 0)
//   offset width field        meaning
//   0      2     block size   B
//   2      4     root         root node; 0 = empty tree
//   6      4     last block   highest block allocated; the file holds 0..last
//   10     4     first leaf   leftmost leaf; 0 = empty tree
//   14     4     last leaf    rightmost leaf; 0 = empty tree
//   18     4     free list    first free block; 0 = none
//   22     2     depth        levels, signed: 0 empty, 1 while the root is a leaf
//   24     2     parity       XOR of the twelve 16-bit words at 0, 2, .., 22
//   26     B-26  reserved     zero in a new file; kept when rewritten
// A new file is exactly B bytes: B at 0, zeros, parity B at 24, zeros. For
// B = 512: 00 02, 22 zero bytes, 00 02, 486 zero bytes.
//
// Node header (first 16 bytes of every node)
//   0   4  low path      leaf: -1 (FF FF FF FF); internal: child holding all
//                        entries below entry 0 (the low path child), >= 1
//   4   4  left sibling  previous node on the same level, 0 = none
//   8   4  right sibling next node on the same level, 0 = none
//   12  2  entry count   signed; internal -1 = not even a low path child
//                        (only in the middle of an insertion or deletion)
//   14  2  key start     offset of the first key byte; B while no key bytes
//   16  .. entry array   packed, ascending
//
// Leaf entry (8 bytes)           Internal entry (12 bytes)
//   0 2 key offset                 0 2 key offset
//   2 2 key length                 2 2 key length
//   4 4 item, signed               4 4 item of the separator, signed
//                                  8 4 child block
//
// Free block: bytes 0-3 = 0, bytes 4-7 = next free block (0 = end); the
// rest carries no meaning.
//
// Invariants
//   1. Key bytes lie between key start and B-1 in entry order without gaps:
//      entry 0's key begins at key start, each next key where the previous
//      one ends, the last ends at B-1. Keys are not terminated.
//   2. Adjacent entries with keys equal by the comparison routine share one
//      copy of the bytes (same offset and length); an entry inserted next to
//      an equal key always takes the neighbour's bytes.
//   3. Bytes between the entry array and key start carry no meaning (zero in
//      a never-used block, cleared when entries or keys are removed).
//   4. Used bytes of a node: 16 + count * slot + (B - key start).
//   5. An internal node with n >= 0 entries has n + 1 children: the low path
//      child and the children of entries 0..n-1.
//   6. Every (key, item) pair is in exactly one leaf; all leaves are `depth`
//      levels below and including the root.
//   7. Entries are ordered by key, equal keys by item (signed); no two
//      entries have the same key and item.
//   8. The nodes of every level form a doubly linked list in ascending order
//      through their sibling fields; the control record names the first and
//      last leaf.
//   9. Separator i (entry i of an internal node) is a lower bound of every
//      entry below child i and greater than every entry below child i - 1
//      (or the low path child); it is the first entry of the leftmost leaf
//      below child i when made and is not refreshed after deletions.
//  10. Bytes 0-3 = 0 marks a block that is not a node (a free block);
//      meeting one while walking the tree is error 20.
//  11. Every block from 1 to last block is either in the tree or on the free
//      list, exactly once. The file never shrinks; freed blocks are reused
//      most recently freed first.
//
// Key order (cb_default_compare): an empty key is less than any other; else
// bytes are compared unsigned after mapping 'A'..'Z' to 'a'..'z'; on a
// common prefix the shorter key is less.
#pragma once

#include <cstdint>

#include "cbtree.h"
#include "coding.h"

// Whether two keys are equal by `cmp`. Keys of different lengths are never
// equal in the default order, which spares the comparison.
inline bool cb_keys_equal(CbCompare cmp, const void *a, uint16_t alen, const void *b,
                          uint16_t blen) {
  if (cmp == cb_default_compare && alen != blen) return false;
  return cmp(a, alen, b, blen) == 0;
}

// ---- Control record -------------------------------------------------------

constexpr int CB_CTL_BLOCKSIZE = 0;
constexpr int CB_CTL_ROOT = 2;
constexpr int CB_CTL_LAST_BLOCK = 6;
constexpr int CB_CTL_FIRST_LEAF = 10;
constexpr int CB_CTL_LAST_LEAF = 14;
constexpr int CB_CTL_FREE_LIST = 18;
constexpr int CB_CTL_DEPTH = 22;
constexpr int CB_CTL_PARITY = 24;
constexpr int CB_CTL_SIZE = 26;

constexpr uint16_t CB_MIN_BLOCK = 33;   // smallest block size cbcreate makes
constexpr uint16_t CB_DEFAULT_BLOCK = 512;

// XOR of the twelve 16-bit words at offsets 0..22.
inline uint16_t cb_control_parity(const uint8_t *b) {
  uint16_t x = 0;
  for (int off = 0; off < CB_CTL_PARITY; off += 2) x ^= get_u16(b + off);
  return x;
}

// ---- Node header ----------------------------------------------------------

constexpr int CB_HDR_LOWPATH = 0;
constexpr int CB_HDR_LEFT = 4;
constexpr int CB_HDR_RIGHT = 8;
constexpr int CB_HDR_COUNT = 12;
constexpr int CB_HDR_KSTART = 14;
constexpr int CB_HDR_SIZE = 16;

constexpr int32_t CB_LEAF_MARK = -1;
constexpr int CB_LEAF_SLOT = 8;
constexpr int CB_INNER_SLOT = 12;

constexpr int CB_ENT_KOFF = 0;
constexpr int CB_ENT_KLEN = 2;
constexpr int CB_ENT_ITEM = 4;
constexpr int CB_ENT_CHILD = 8;   // internal entries only

constexpr int CB_FREE_NEXT = 4;   // free block: next free block

inline int32_t node_lowpath(const uint8_t *n) { return get_i32(n + CB_HDR_LOWPATH); }
inline bool node_is_leaf(const uint8_t *n) { return node_lowpath(n) == CB_LEAF_MARK; }
inline int32_t node_left(const uint8_t *n) { return get_i32(n + CB_HDR_LEFT); }
inline int32_t node_right(const uint8_t *n) { return get_i32(n + CB_HDR_RIGHT); }
inline int16_t node_count(const uint8_t *n) { return get_i16(n + CB_HDR_COUNT); }
inline uint16_t node_kstart(const uint8_t *n) { return get_u16(n + CB_HDR_KSTART); }
inline int node_slot(const uint8_t *n) { return node_is_leaf(n) ? CB_LEAF_SLOT : CB_INNER_SLOT; }

inline void set_node_lowpath(uint8_t *n, int32_t v) { put_i32(n + CB_HDR_LOWPATH, v); }
inline void set_node_left(uint8_t *n, int32_t v) { put_i32(n + CB_HDR_LEFT, v); }
inline void set_node_right(uint8_t *n, int32_t v) { put_i32(n + CB_HDR_RIGHT, v); }
inline void set_node_count(uint8_t *n, int16_t v) { put_i16(n + CB_HDR_COUNT, v); }
inline void set_node_kstart(uint8_t *n, uint16_t v) { put_u16(n + CB_HDR_KSTART, v); }

// Writes a node header: low path (CB_LEAF_MARK for a leaf), siblings, entry
// count, key start = B. The rest of the block is left as it is.
inline void node_init(uint8_t *n, uint16_t B, int32_t lowpath, int32_t left, int32_t right,
                      int16_t count) {
  set_node_lowpath(n, lowpath);
  set_node_left(n, left);
  set_node_right(n, right);
  set_node_count(n, count);
  set_node_kstart(n, B);
}

// ---- Entries (i from 0 to count - 1) --------------------------------------

inline uint8_t *entry_at(uint8_t *n, int i) { return n + CB_HDR_SIZE + i * node_slot(n); }
inline const uint8_t *entry_at(const uint8_t *n, int i) {
  return n + CB_HDR_SIZE + i * node_slot(n);
}
inline uint16_t entry_koff(const uint8_t *n, int i) { return get_u16(entry_at(n, i) + CB_ENT_KOFF); }
inline uint16_t entry_klen(const uint8_t *n, int i) { return get_u16(entry_at(n, i) + CB_ENT_KLEN); }
inline int32_t entry_item(const uint8_t *n, int i) { return get_i32(entry_at(n, i) + CB_ENT_ITEM); }
inline int32_t entry_child(const uint8_t *n, int i) { return get_i32(entry_at(n, i) + CB_ENT_CHILD); }
inline const uint8_t *entry_key(const uint8_t *n, int i) { return n + entry_koff(n, i); }

// Child `index` of an internal node: -1 is the low path child, 0.. the
// children of the entries.
inline int32_t node_child(const uint8_t *n, int index) {
  return index < 0 ? node_lowpath(n) : entry_child(n, index);
}

// ---- Validation -----------------------------------------------------------

// The one decoder check of a fetched node block of size B in a file whose
// last block is `last_block`, in two halves:
// - bounds: bytes 0-3 are -1 or a child 1..last_block; siblings
//   0..last_block; entry count 0.. (internal also -1) with the entry array
//   ending at or before key start <= B; every entry's key inside
//   key start..B-1 and every internal entry's child 1..last_block;
// - packing (invariant 1): the keys run from key start to B-1 in entry
//   order without gaps, adjacent entries sharing only a whole copy (same
//   offset and length); key start = B in a node without entries.
// A block that fails either is "node in tree is corrupted" (error 20). The
// space accounting and entry moves below are safe on every block that
// passes; order is not checked here (cbcheck does).
bool node_valid(const uint8_t *n, uint16_t B, int32_t last_block);
// The bounds half alone (cbcheck reports packing faults one by one).
bool node_bounds_valid(const uint8_t *n, uint16_t B, int32_t last_block);

// ---- Space ----------------------------------------------------------------

// Bytes of entries i..j: (j - i + 1) * slot + (end of entry j's key - key
// offset of entry i). 0 for an empty range; i below 0 counts as 0.
int node_range_bytes(const uint8_t *n, int i, int j);
// Bytes of all entries (0 for a node without entries).
inline int node_entry_bytes(const uint8_t *n) { return node_range_bytes(n, 0, node_count(n) - 1); }
// Used bytes: 16 + count * slot + (B - key start); count -1 counts as 0.
int node_used_bytes(const uint8_t *n, uint16_t B);

// ---- Entry placement and removal (byte level; no cursors, no fit check) ----

// Places (key, len, item[, child]) at position p (0 <= p <= count, count >=
// 0): entries from p on move one slot up. When the key compares equal (cmp)
// to the key of the entry now following it, or else of the entry before it,
// the new entry shares that entry's bytes; otherwise the bytes go directly
// before the key bytes of the entry that was at p (at B - len when p ==
// count), the key bytes before that point move down by len and key start
// falls by len. `child` is ignored in a leaf.
// Requires: the entry fits (the caller applied the fit rule).
void node_insert_entry(uint8_t *n, uint16_t B, CbCompare cmp, int p, const void *key,
                       uint16_t len, int32_t item, int32_t child);
// Removes entry p (0 <= p < count): following slots move down, the vacated
// slot is cleared, the count falls by one; the key bytes go too unless a
// neighbour shares them (they close up from key start, the vacated bytes are
// cleared, key start grows by len).
void node_remove_entry(uint8_t *n, uint16_t B, int p);
// Removes the low path of an internal node: with no entries the count
// becomes -1; otherwise the child of entry 0 becomes the low path child and
// entry 0 is removed.
void node_remove_lowpath(uint8_t *n, uint16_t B);
