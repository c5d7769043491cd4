// Index files: the buffer pool, creating, opening, flushing and closing
// files and handles, and the block access of the tree code (fetch, put,
// release, allocation and release of node blocks with the free list).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "btree_state.h"
#include "dos.h"

namespace {

CbControl *find_control(const char *name) {
  for (CbControl *c = cbt_lib.files; c; c = c->next)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

// A new record for `name` at the head of the open files, open count 0.
CbControl *make_control(const char *name) {
  CbControl *c = new (std::nothrow) CbControl{};
  if (!c) return nullptr;
  size_t len = std::strlen(name);
  c->name = static_cast<char *>(std::malloc(len + 1));
  if (!c->name) {
    delete c;
    return nullptr;
  }
  std::memcpy(c->name, name, len + 1);
  c->next = cbt_lib.files;
  cbt_lib.files = c;
  return c;
}

// Unlinks and frees a record that no handle uses any more.
void drop_control_if_unused(CbControl *c) {
  if (c->open_count > 0) return;
  for (CbControl **p = &cbt_lib.files; *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      break;
    }
  std::free(c->name);
  delete c;
}

CbTree *make_tree(CbControl *c, CbCompare cmp) {
  CbTree *t = new (std::nothrow) CbTree{};
  if (!t) return nullptr;
  t->control = c;
  t->compare = cmp ? cmp : cb_default_compare;
  t->cursor = {CB_CURSOR_UNSET, -1, -1};
  t->next = cbt_lib.trees;
  cbt_lib.trees = t;
  return t;
}

void drop_tree(CbTree *t) {
  for (CbTree **p = &cbt_lib.trees; *p; p = &(*p)->next)
    if (*p == t) {
      *p = t->next;
      break;
    }
  delete t;
}

// Fills the CbControl fields from a control record.
void read_control(CbControl *c, const uint8_t *b) {
  c->block_size = get_u16(b + CB_CTL_BLOCKSIZE);
  c->root = get_i32(b + CB_CTL_ROOT);
  c->last_block = get_i32(b + CB_CTL_LAST_BLOCK);
  c->first_leaf = get_i32(b + CB_CTL_FIRST_LEAF);
  c->last_leaf = get_i32(b + CB_CTL_LAST_LEAF);
  c->free_list = get_i32(b + CB_CTL_FREE_LIST);
  c->depth = get_i16(b + CB_CTL_DEPTH);
}

// Stores the fields at offsets 0..23 and the parity word; the reserved
// bytes from 26 on are kept.
void write_control(const CbControl *c, uint8_t *b) {
  put_u16(b + CB_CTL_BLOCKSIZE, c->block_size);
  put_i32(b + CB_CTL_ROOT, c->root);
  put_i32(b + CB_CTL_LAST_BLOCK, c->last_block);
  put_i32(b + CB_CTL_FIRST_LEAF, c->first_leaf);
  put_i32(b + CB_CTL_LAST_LEAF, c->last_leaf);
  put_i32(b + CB_CTL_FREE_LIST, c->free_list);
  put_i16(b + CB_CTL_DEPTH, c->depth);
  put_u16(b + CB_CTL_PARITY, cb_control_parity(b));
}

// Writes the changed blocks, then the control record; the first failure
// counts. 1 or -1. With `only_changed` (a close) a control record whose
// bytes the file holds already is not written again: a close after a flush
// then writes nothing, so a file that its writer has made durable and
// committed (the journal of an update, safe_update.h) is not touched again
// while nothing guards it.
int flush_tree(CbTree *t, bool only_changed) {
  CbControl *c = t->control;
  // Nothing of a read-only file can have changed: no block is dirty and the
  // control record is the one read.
  if (c->read_only) return 1;
  int result = 1;
  if (lru_flush(c->file) != 1) result = cbt_fail(CBE_FLUSH, CBC_FLUSH);
  uint8_t *b = lru_get_block(c->file, 0);
  if (!b) return cbt_fail(CBE_GET, CBC_WRITE_CONTROL);
  uint8_t now[CB_CTL_SIZE];
  std::memcpy(now, b, CB_CTL_SIZE);
  write_control(c, b);
  if (only_changed && std::memcmp(now, b, CB_CTL_SIZE) == 0) {
    if (lru_release_block(c->file, b) != 1) return cbt_fail(CBE_RELEASE, CBC_WRITE_CONTROL);
    return result;
  }
  if (lru_put_block(c->file, b, 1) != 1) return cbt_fail(CBE_PUT, CBC_WRITE_CONTROL);
  return result;
}

// True when the file's first 26 bytes can be read and their parity word
// disagrees with them. A damaged block size word makes the block layer
// refuse the file or read block 0 short before the parity could be looked
// at; this tells such a file as a parity error.
bool parity_damaged(const char *name) {
  int fh = dos_open(name, DOS_READ);
  if (fh < 0) return false;
  uint8_t ctl[CB_CTL_SIZE];
  bool complete = dos_read(fh, ctl, sizeof ctl) == static_cast<int32_t>(sizeof ctl);
  dos_close(fh);
  return complete && get_u16(ctl + CB_CTL_PARITY) != cb_control_parity(ctl);
}

// Makes the file: block size in its first two bytes (error 1 / 8, context 1).
int create_file(const char *name, uint16_t size) {
  int fh = dos_create(name);
  if (fh < 0) {
    lru_note_os_error();
    return cbt_fail(CBE_CREATE, CBC_CREATE);
  }
  uint8_t head[2];
  put_u16(head, size);
  const int32_t put = dos_write(fh, head, 2);
  bool written = put == 2;
  if (!written) {
    if (put >= 0) errno = ENOSPC;
    lru_note_os_error();
  }
  if (dos_close(fh) != 0 && written) {
    written = false;
    lru_note_os_error();
  }
  return written ? 1 : cbt_fail(CBE_PUT, CBC_CREATE);
}

// Writes the control record of an empty tree into block 0 at once
// (context 9).
int make_empty_control(CbControl *c) {
  uint8_t *b = lru_get_empty_block(c->file, 0);
  if (!b) return cbt_fail(CBE_GET_EMPTY, CBC_NEW_CONTROL);
  write_control(c, b);
  if (lru_put_block(c->file, b, 1) != 1) return cbt_fail(CBE_PUT, CBC_NEW_CONTROL);
  return 1;
}

// Removes a handle whose file could not be closed cleanly: the handle goes,
// and with the last handle the file is closed without further reporting.
void discard_tree(CbTree *t) {
  CbControl *c = t->control;
  drop_tree(t);
  if (--c->open_count == 0) {
    if (c->file) lru_close(c->file);
    drop_control_if_unused(c);
  }
}

}  // namespace

// ---- Pool ------------------------------------------------------------------

int cbinit(uint16_t count, uint16_t size) {
  cbt_enter(CBF_INIT, false);
  if (cbt_lib.pool) return cbt_fail(CBE_POOL, CBC_POOL);
  if (count == 0) count = 5;
  if (size == 0) size = 512;
  if (count < 4) count = 4;
  if (size < 26) size = 512;
  LruPool *pool = lru_pool_create(size, count);
  if (!pool) return cbt_fail(CBE_MEMORY, CBC_POOL);
  cbt_lib.pool = pool;
  cbt_lib.buffer_size = size;
  cbt_lib.buffer_count = count;
  return 1;
}

int cbexit() {
  cbt_enter(CBF_EXIT, true);
  if (!cbt_lib.pool) return cbt_fail(CBE_NO_POOL, CBC_RELEASE_ALL);
  int16_t first_error = 0, first_context = 0;
  bool close_failed = false;
  CbTree *t = cbt_lib.trees;
  while (t) {
    CbTree *next = t->next;
    if (cbclose(t) != 1) {
      if (!close_failed) {
        first_error = cbt_error;
        first_context = cbt_context;
        close_failed = true;
      }
      // A handle whose close failed is destroyed all the same: nothing could
      // use it once the pool is gone.
      if (cbt_check_handle(t) == 1) discard_tree(t);
    }
    t = next;
  }
  int16_t function = cbt_function;
  int released = lru_pool_release(cbt_lib.pool);
  cbt_lib.pool = nullptr;
  cbt_lib.buffer_size = cbt_lib.buffer_count = 0;
  cbt_function = function;
  if (close_failed) {
    cbt_error = first_error;
    cbt_context = first_context;
    return -1;
  }
  if (released != 1) {
    cbt_error = CBE_POOL;
    cbt_context = CBC_RELEASE_POOL;
    return -1;
  }
  return 1;
}

uint16_t cbbufsize() {
  cbt_enter(CBF_BUFSIZE, false);
  return cbt_lib.buffer_size;
}

uint16_t cbbufcnt() {
  cbt_enter(CBF_BUFCNT, false);
  return cbt_lib.buffer_count;
}

uint16_t cbaddbufs(uint16_t n) {
  cbt_enter(CBF_ADDBUFS, false);
  if (!cbt_lib.pool) {
    cbt_fail(CBE_NO_POOL, CBC_POOL);
    return 0;
  }
  uint16_t added = lru_pool_addbufs(cbt_lib.pool, n);
  if (added < n) cbt_fail(CBE_MEMORY, CBC_POOL);
  cbt_lib.buffer_count = static_cast<uint16_t>(cbt_lib.buffer_count + added);
  return added;
}

uint16_t cbrmbufs(uint16_t n) {
  cbt_enter(CBF_RMBUFS, false);
  if (!cbt_lib.pool) {
    cbt_fail(CBE_NO_POOL, CBC_POOL);
    return 0;
  }
  if (cbt_lib.buffer_count < 4 + n)
    n = static_cast<uint16_t>(cbt_lib.buffer_count > 4 ? cbt_lib.buffer_count - 4 : 0);
  uint16_t removed = lru_pool_rmbufs(cbt_lib.pool, n);
  cbt_lib.buffer_count = static_cast<uint16_t>(cbt_lib.buffer_count - removed);
  return removed;
}

// ---- Files and handles -------------------------------------------------------

CbTree *cbcreate(const char *name, CbCompare cmp, uint16_t blocksize) {
  cbt_enter(CBF_CREATE, true);
  if (blocksize == 0) blocksize = CB_DEFAULT_BLOCK;
  if (blocksize < CB_MIN_BLOCK) blocksize = CB_MIN_BLOCK;
  if (blocksize > cbt_buffer_size()) return cbt_fail(CBE_BLOCK_SIZE, CBC_NEW_CONTROL), nullptr;
  // A name that is open is not created again: truncating it would leave the
  // open handles on a file that no longer matches their tree.
  if (find_control(name)) return cbt_fail(CBE_CREATE, CBC_CREATE), nullptr;
  CbControl *c = make_control(name);
  if (!c) return cbt_fail(CBE_MEMORY, CBC_CONTROL_ALLOC), nullptr;
  CbTree *t = make_tree(c, cmp);
  if (!t) {
    drop_control_if_unused(c);
    return cbt_fail(CBE_MEMORY, CBC_TREE_ALLOC), nullptr;
  }
  c->block_size = blocksize;
  bool ok = false;
  if (create_file(name, blocksize) == 1) {
    c->file = lru_open(name, cbt_lib.pool);
    if (!c->file) {
      cbt_fail(CBE_OPEN, CBC_OPEN);
    } else if (make_empty_control(c) == 1) {
      ok = true;
    } else {
      lru_close(c->file);
    }
  }
  if (!ok) {
    drop_tree(t);
    drop_control_if_unused(c);
    return nullptr;
  }
  ++c->open_count;
  return t;
}

namespace {

// cbopen and cbopen_readonly; a file already open keeps the mode of its
// first open.
CbTree *open_tree(const char *name, CbCompare cmp, bool read_only) {
  cbt_enter(CBF_OPEN, true);
  if (!cbt_lib.pool) return cbt_fail(CBE_NO_POOL, CBC_OPEN), nullptr;
  CbControl *c = find_control(name);
  if (!c && !(c = make_control(name))) return cbt_fail(CBE_MEMORY, CBC_CONTROL_ALLOC), nullptr;
  CbTree *t = make_tree(c, cmp);
  if (!t) {
    drop_control_if_unused(c);
    return cbt_fail(CBE_MEMORY, CBC_TREE_ALLOC), nullptr;
  }
  if (c->open_count == 0) {
    bool ok = false;
    c->file = read_only ? lru_open_readonly(name, cbt_lib.pool) : lru_open(name, cbt_lib.pool);
    c->read_only = read_only;
    bool bad_size = c->file ? c->file->block_size < CB_CTL_SIZE : lru_error == LRU_BLOCK_SIZE;
    uint8_t *b = nullptr;
    if (bad_size && parity_damaged(name)) {
      cbt_fail(CBE_PARITY, CBC_READ_CONTROL);
    } else if (bad_size) {
      // Larger than the pool's buffers, not positive, or too small for the
      // control record.
      cbt_fail(CBE_BLOCK_SIZE, CBC_OPEN);
    } else if (!c->file) {
      cbt_fail(CBE_OPEN, CBC_OPEN);
    } else if (b = lru_get_block(c->file, 0); !b) {
      cbt_fail(parity_damaged(name) ? CBE_PARITY : CBE_GET, CBC_READ_CONTROL);
    } else if (get_u16(b + CB_CTL_PARITY) != cb_control_parity(b)) {
      lru_release_block(c->file, b);
      cbt_fail(CBE_PARITY, CBC_READ_CONTROL);
    } else {
      read_control(c, b);
      if (lru_release_block(c->file, b) != 1)
        cbt_fail(CBE_RELEASE, CBC_READ_CONTROL);
      else
        ok = true;
    }
    if (!ok) {
      if (c->file) lru_close(c->file);
      c->file = nullptr;
      drop_tree(t);
      drop_control_if_unused(c);
      return nullptr;
    }
  }
  ++c->open_count;
  return t;
}

}  // namespace

CbTree *cbopen(const char *name, CbCompare cmp) { return open_tree(name, cmp, false); }

CbTree *cbopen_readonly(const char *name, CbCompare cmp) { return open_tree(name, cmp, true); }

int cbflush(CbTree *t) {
  cbt_enter(CBF_FLUSH, true);
  if (cbt_check_handle(t) != 1) return -1;
  return flush_tree(t, false);
}

int cbclose(CbTree *t) {
  cbt_enter(CBF_CLOSE, true);
  if (cbt_check_handle(t) != 1) return -1;
  if (flush_tree(t, true) != 1) return -1;
  CbControl *c = t->control;
  drop_tree(t);
  int result = 1;
  if (--c->open_count == 0) {
    if (lru_close(c->file) != 1) result = cbt_fail(CBE_LRU_CLOSE, CBC_PHYS_CLOSE);
    drop_control_if_unused(c);
  }
  return result;
}

int cbhandle(CbTree *t) {
  for (CbTree *open = cbt_lib.trees; open; open = open->next)
    if (open == t) return t->control && t->control->file ? t->control->file->handle : -1;
  return -1;
}

// ---- Block access of the tree code -------------------------------------------

uint8_t *cbt_fetch(CbControl *c, int32_t block, int context, int bad_context) {
  if (bad_context < 0) bad_context = context;
  if (block < 1 || block > c->last_block) return cbt_fail(CBE_CORRUPT, bad_context), nullptr;
  uint8_t *n = lru_get_block(c->file, block);
  if (!n) return cbt_fail(CBE_GET, context), nullptr;
  // The mark is the last block number under which these bytes passed the
  // check; a node that is sound with fewer blocks is sound with more. The
  // library's own changes keep a node sound (entries are placed and removed
  // by the fit rule and the packing of btree_format.h, links name allocated
  // blocks), so they keep the mark; a released block loses it.
  int32_t checked = lru_block_mark(n);
  if (checked < 0 || checked > c->last_block) {
    if (!node_valid(n, c->block_size, c->last_block)) {
      lru_release_block(c->file, n);
      return cbt_fail(CBE_CORRUPT, bad_context), nullptr;
    }
    lru_set_block_mark(c->file, n, c->last_block);
  }
  return n;
}

uint8_t *cbt_fetch_raw(CbControl *c, int32_t block, int context) {
  if (block < 0 || block > c->last_block) return cbt_fail(CBE_CORRUPT, context), nullptr;
  uint8_t *n = lru_get_block(c->file, block);
  if (!n) return cbt_fail(CBE_GET, context), nullptr;
  return n;
}

int cbt_put(CbControl *c, uint8_t *data, int context) {
  if (lru_put_block(c->file, data, 0) != 1) return cbt_fail(CBE_PUT, context);
  return 1;
}

int cbt_release(CbControl *c, uint8_t *data, int context) {
  if (lru_release_block(c->file, data) != 1) return cbt_fail(CBE_RELEASE, context);
  return 1;
}

uint8_t *cbt_alloc_block(CbControl *c, int32_t *block) {
  if (c->free_list != 0) {
    int32_t head = c->free_list;
    if (head < 1) return cbt_fail(CBE_CORRUPT, CBC_ALLOC_BLOCK), nullptr;
    uint8_t *b = cbt_fetch_raw(c, head, CBC_ALLOC_BLOCK);
    if (!b) return nullptr;
    int32_t next = get_i32(b + CB_FREE_NEXT);
    // A free block holds 0 in bytes 0-3; anything else is a live node that
    // must not be handed out twice.
    if (get_i32(b) != 0 || next < 0 || next > c->last_block) {
      lru_release_block(c->file, b);
      return cbt_fail(CBE_CORRUPT, CBC_ALLOC_BLOCK), nullptr;
    }
    c->free_list = next;
    *block = head;
    return b;
  }
  if (c->last_block < 0 || c->last_block == INT32_MAX)
    return cbt_fail(CBE_CORRUPT, CBC_ALLOC_BLOCK), nullptr;
  // The new block must follow a block that the file holds: a damaged last
  // block number beyond the end of the file would otherwise place it far
  // out, with a gap of unowned blocks before it.
  if (c->last_block > 0) {
    uint8_t *last = cbt_fetch_raw(c, c->last_block, CBC_ALLOC_BLOCK);
    if (!last) return nullptr;
    if (cbt_release(c, last, CBC_ALLOC_BLOCK) != 1) return nullptr;
  }
  int32_t fresh = c->last_block + 1;
  uint8_t *b = lru_get_empty_block(c->file, fresh);
  if (!b) return cbt_fail(CBE_GET_EMPTY, CBC_ALLOC_BLOCK), nullptr;
  if (lru_put_block(c->file, b, 1) != 1) return cbt_fail(CBE_PUT, CBC_ALLOC_BLOCK), nullptr;
  // Counted only once the block is on disk, so the control record never
  // names a block that the file does not hold.
  c->last_block = fresh;
  b = lru_get_block(c->file, fresh);
  if (!b) return cbt_fail(CBE_GET, CBC_ALLOC_BLOCK), nullptr;
  *block = fresh;
  return b;
}

int cbt_free_block(CbControl *c, int32_t block, uint8_t *data) {
  int32_t left = node_left(data), right = node_right(data);
  if (node_is_leaf(data)) {
    if (left == 0) c->first_leaf = right;
    if (right == 0) c->last_leaf = left;
  }
  if (left != 0) {
    uint8_t *l = cbt_fetch(c, left, CBC_FIX_RIGHT);
    if (!l) return -1;
    set_node_right(l, right);
    if (cbt_put(c, l, CBC_FIX_RIGHT) != 1) return -1;
  }
  if (right != 0) {
    uint8_t *r = cbt_fetch(c, right, CBC_FIX_LEFT);
    if (!r) return -1;
    set_node_left(r, left);
    if (cbt_put(c, r, CBC_FIX_LEFT) != 1) return -1;
  }
  put_i32(data + CB_FREE_NEXT, c->free_list);
  put_i32(data, 0);
  // No longer a node: the next fetch of it checks it again (error 20).
  lru_set_block_mark(c->file, data, -1);
  c->free_list = block;
  return 1;
}
