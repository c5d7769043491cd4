// B-tree library internals: process-wide state, handles, the shared record
// of each open file, failure reporting, node access, search and cursors.
// The file format is described at the top of btree_format.h.
//
// For the insert/delete code, use these and nothing below them:
//   cbt_enter(function, clear)        first step of every public operation
//   cbt_fail(error, context)          sets the pair (first failure of the
//                                     call counts), returns -1
//   cbt_check_handle(t)               the handle check (errors 15 / 14)
//   cbt_buffer_size()                 pool buffer size, cbt_function untouched
//   cbt_fetch(c, block, ctx[, bad])   pinned, validated node (errors 6, 20)
//   cbt_fetch_raw(c, block, ctx)      pinned block as it is (error 6)
//   cbt_put(c, data, ctx)             write back lazily (error 8)
//   cbt_release(c, data, ctx)         unchanged (error 9)
//   cbt_alloc_block(c, &block)        new or reused node block (ctx 23)
//   cbt_free_block(c, block, data)    unlink a node and put it on the free
//                                     list (ctx 32 / 33); caller writes it back
//   cbt_compare_entry, cbt_search_node, cbt_child_for
//                                     entry order, in-node search, descent rule
//   cbt_descend(t, key, len, item, contexts, &path, leaf_out)
//                                     root-to-leaf path (blocks and indexes)
//   cbt_low_path_value(t, block, ctx, key, &len, &item)
//                                     first entry of the leftmost leaf below
//   node_insert_entry / node_remove_entry / node_remove_lowpath,
//   node_range_bytes / node_used_bytes (btree_format.h)
//                                     byte-level entry placement and space
//   cbt_cursor_inserted / _removed / _split / _joined
//                                     keep every handle's cursor on its entry
//                                     after a leaf changed (call once per
//                                     entry placed in or removed from a leaf;
//                                     an entry moved to a sibling: call
//                                     _inserted for the sibling first, then
//                                     _removed for the node it left)
// Rules the checks rely on: cbt_descend wants every leaf exactly `depth`
// levels down (update root and depth together); a node with 0 in bytes 0-3
// is never fetched with cbt_fetch (it is a free block); an internal node
// with entry count -1 keeps a non-zero value in bytes 0-3.
#pragma once

#include <cstdint>

#include "btree_format.h"
#include "cbtree.h"
#include "lru.h"

// ---- Numbers of the fixed text tables --------------------------------------

// Function numbers (cbt_function) of this library's operations.
constexpr int CBF_INIT = 1, CBF_EXIT = 2, CBF_CLOSE = 3, CBF_CREATE = 4, CBF_FLUSH = 5,
              CBF_OPEN = 6, CBF_NEXT = 9, CBF_KEY = 12, CBF_INSERT = 14, CBF_DELETE = 15,
              CBF_FIND = 17, CBF_BUFCNT = 21, CBF_BUFSIZE = 22, CBF_ADDBUFS = 23, CBF_RMBUFS = 24;

// Error numbers (cbt_error).
constexpr int CBE_NONE = 0, CBE_CREATE = 1, CBE_OPEN = 2, CBE_NO_POOL = 3, CBE_POOL = 4,
              CBE_MEMORY = 5, CBE_GET = 6, CBE_GET_EMPTY = 7, CBE_PUT = 8, CBE_RELEASE = 9,
              CBE_FLUSH = 10, CBE_LRU_CLOSE = 11, CBE_PARITY = 12, CBE_BLOCK_SIZE = 13,
              CBE_BAD_CONTROL = 14, CBE_BAD_TREE = 15, CBE_BAD_CURSOR = 16, CBE_DUP_KEY = 17,
              CBE_DUP_PAIR = 18, CBE_EMPTY = 19, CBE_CORRUPT = 20, CBE_NOT_FOUND = 21;

// Context numbers (cbt_context) used by this library.
constexpr int CBC_CREATE = 1, CBC_OPEN = 2, CBC_RELEASE_ALL = 3, CBC_POOL = 4,
              CBC_RELEASE_POOL = 5, CBC_CONTROL_ALLOC = 6, CBC_READ_CONTROL = 7,
              CBC_WRITE_CONTROL = 8, CBC_NEW_CONTROL = 9, CBC_ARGS = 10, CBC_TREE_ALLOC = 11,
              CBC_GET_ITEM = 13, CBC_NEXT_KEY = 16, CBC_PHYS_CLOSE = 18, CBC_GET_KEY = 19,
              CBC_FIND_LEAF = 20, CBC_INSERT_NODE = 21, CBC_FIRST_NODE = 22,
              CBC_ALLOC_BLOCK = 23, CBC_LOW_PATH = 24, CBC_DELETE_EMPTY = 25,
              CBC_DELETE_UNUSED = 26, CBC_DELETE_KEY = 27, CBC_SHIFT_RIGHT = 28,
              CBC_SHIFT_LEFT = 29, CBC_LOCATE_SUBTREE = 30, CBC_LOW_PATH_LEAF = 31,
              CBC_FIX_RIGHT = 32, CBC_FIX_LEFT = 33, CBC_MOVE_RIGHT = 34, CBC_MOVE_LEFT = 35,
              CBC_NEW_ROOT = 38, CBC_RIGHT_SIBLING = 39, CBC_KEY_COUNT = 41, CBC_RESYNC = 42,
              CBC_NODE_SPACE = 45, CBC_REMOVE_UNUSED = 46, CBC_JOIN = 47, CBC_REMOVE_ROOT = 48,
              CBC_FLUSH = 49;

// ---- Records ---------------------------------------------------------------

// The in-memory control record of one open index file, shared by every
// handle opened on the same name.
struct CbControl {
  CbControl *next;      // list of open files, newest first
  uint16_t block_size;  // B
  int32_t root, last_block, first_leaf, last_leaf, free_list;
  int16_t depth;
  uint16_t open_count;  // handles using this record
  bool read_only;       // opened with cbopen_readonly: never written
  LruFile *file;        // nullptr until the file is open
  char *name;           // as passed to cbopen / cbcreate, malloc'd
};

constexpr int16_t CB_CURSOR_UNSET = -2;  // a new handle
constexpr int16_t CB_CURSOR_ON = 1;      // on (leaf, index)
constexpr int16_t CB_CURSOR_END = CB_END;  // after the last entry

struct CbCursor {
  int16_t state;
  int32_t leaf;    // -1 at end
  int16_t index;   // -1 at end
};

struct CbTree {
  CbTree *next;     // list of open trees, newest first
  CbControl *control;
  CbCompare compare;
  CbCursor cursor;
};

struct CbLibrary {
  LruPool *pool;        // nullptr before cbinit and after cbexit
  uint16_t buffer_size;
  uint16_t buffer_count;
  CbTree *trees;
  CbControl *files;
};
extern CbLibrary cbt_lib;

// ---- Failure reporting ------------------------------------------------------

// Stores the function number; with `clear` also clears error and context.
// Starts a new call: the next cbt_fail counts.
void cbt_enter(int function, bool clear);
// The first failure of the current call sets cbt_error / cbt_context; later
// ones are ignored. Always returns -1.
int cbt_fail(int error, int context);

// 1 when t is an open handle on an open file; else -1 with error 15 or 14,
// context 10.
int cbt_check_handle(CbTree *t);
// The handle check, and a file opened read-only is refused with error 8
// (context 10) before anything changes: the check of every operation that
// writes the tree.
int cbt_check_writable(CbTree *t);

uint16_t cbt_buffer_size();

// ---- Blocks ----------------------------------------------------------------

// Pinned data of a node, checked with node_valid when its bytes came from
// the file since their last check (the block's mark, lru.h; a block that
// cbt_free_block released is checked again). A block number outside 1..last block or a damaged node:
// released, error 20 with `bad_context` (-1: `context`). Cannot be fetched:
// error 6 with `context`. nullptr on failure.
uint8_t *cbt_fetch(CbControl *c, int32_t block, int context, int bad_context = -1);
// Pinned data of any block 0..last block, unchecked (error 6).
uint8_t *cbt_fetch_raw(CbControl *c, int32_t block, int context);
// Hands a changed block back without immediate write; 1 or -1 (error 8).
int cbt_put(CbControl *c, uint8_t *data, int context);
// Hands an unchanged block back; 1 or -1 (error 9).
int cbt_release(CbControl *c, uint8_t *data, int context);

// A block for a new node (context 23): the head of the free list (old bytes
// kept), or a new block last block + 1, written at once as zeros. Returns the
// pinned data and its number in *block; nullptr with error 6, 7 or 8.
uint8_t *cbt_alloc_block(CbControl *c, int32_t *block);
// Releases node `block` whose pinned data is `data`: for a leaf first / last
// leaf are updated; the siblings are linked to each other (context 32 / 33);
// bytes 0-3 become 0, bytes 4-7 the old free list head, and the block heads
// the free list. The caller still puts `data` back. 1 or -1.
int cbt_free_block(CbControl *c, int32_t block, uint8_t *data);

// ---- Order, search, descent -------------------------------------------------

// The searched pair (key, len, item) against entry i of node n: -1 less, 0
// same key (t->compare) and item, +1 greater.
int cbt_compare_entry(const CbTree *t, const uint8_t *n, int i, const void *key, uint16_t len,
                      int32_t item);
// Binary search of a node: *pos and the result -1 / 0 / +1 (0 exact match at
// *pos; -1 entry *pos is the first greater; +1 all entries less, *pos =
// count).
int cbt_search_node(const CbTree *t, const uint8_t *n, const void *key, uint16_t len,
                    int32_t item, int *pos);
// Descent rule in an internal node: the child to follow for the pair and its
// index in n (-1 = low path child).
int32_t cbt_child_for(const CbTree *t, const uint8_t *n, const void *key, uint16_t len,
                      int32_t item, int *index);

constexpr int CB_MAX_DEPTH = 64;
struct CbPath {
  int levels;                     // nodes on the path; the last one is the leaf
  int32_t block[CB_MAX_DEPTH];    // block[0] = root
  int index[CB_MAX_DEPTH];        // index of block[l] in block[l-1]; index[0] = -2
};
// Contexts of a descent: `root` for fetching the root, `child` for fetching
// each child, `damaged_root` for error 20 on a damaged root block,
// `damaged` for every other error 20.
struct CbDescentContexts {
  int root, child, damaged_root, damaged;
};
// Walks from the root to the leaf for the pair, fetching and releasing each
// node before the next. Error 6 with the fetch's context, 20 (a damaged
// node, a path longer than the depth) with `damaged_root` / `damaged`.
// Requires a non-empty tree. With leaf_out the leaf stays pinned and is
// returned there. 1 or -1.
int cbt_descend(CbTree *t, const void *key, uint16_t len, int32_t item,
                const CbDescentContexts &contexts, CbPath *path, uint8_t **leaf_out);

// The low path value of the subtree at `block`: copies the key of the first
// entry of its leftmost leaf to `key` (room for B bytes) and sets *len and
// *item. Returns 1, 0 when the subtree holds no entry (an empty leaf, or an
// internal node with entry count -1 on the way), or -1 (errors 6 / 20 with
// `context`).
int cbt_low_path_value(CbTree *t, int32_t block, int context, uint8_t *key, uint16_t *len,
                       int32_t *item);

// ---- Cursor maintenance (every handle on control c) --------------------------

// Entry inserted at p of `leaf`: cursors with index >= p move up one.
void cbt_cursor_inserted(CbControl *c, int32_t leaf, int p);
// Entry p of `leaf`, which held `count_before` entries and has right sibling
// `right`, removed: index > p moves down one; index = p stays, or when p was
// the last entry moves to (right, 0), or to at end when right is 0.
void cbt_cursor_removed(CbControl *c, int32_t leaf, int p, int count_before, int32_t right);
// Entries k.. of `leaf` moved to the new right sibling `to`.
void cbt_cursor_split(CbControl *c, int32_t leaf, int k, int32_t to);
// All entries of `from` appended to `to`, which held m entries.
void cbt_cursor_joined(CbControl *c, int32_t from, int32_t to, int m);
