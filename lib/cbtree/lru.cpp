// LRU buffered block file; buffer states and conventions in lru.h.
#include "lru.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "block_cache.h"
#include "coding.h"
#include "dos.h"

int lru_error = LRU_OK;
int lru_os_error = 0;

void lru_note_os_error() { lru_os_error = errno; }

namespace {

// A system call failed: errno, left by it (or by the cache for a short
// count; 0 for a read cut short by the end of the file), is the reason.
void io_failed() {
  lru_error = LRU_IO;
  lru_note_os_error();
}

LruPool *pools = nullptr;   // newest first
LruFile *files = nullptr;   // newest first
// The last file found registered on a registered pool by file_ok; cleared
// whenever a file or a pool leaves its list, so it is still both.
const LruFile *checked_file = nullptr;

// Compares addresses only and never follows `pool`, so it can be asked about a pool that has
// already been freed.
bool pool_registered(const LruPool *pool) {
  for (LruPool *p = pools; p; p = p->next_pool)
    if (p == pool) return true;
  return false;
}

bool file_registered(const LruFile *file) {
  for (LruFile *f = files; f; f = f->next_file)
    if (f == file) return true;
  return false;
}

void unregister_pool(LruPool *pool) {
  checked_file = nullptr;
  // `p` is the address of the link that leads to an entry, so the head of the list and a later
  // entry are removed by the same assignment.
  for (LruPool **p = &pools; *p; p = &(*p)->next_pool)
    if (*p == pool) {
      *p = pool->next_pool;
      return;
    }
}

void unregister_file(LruFile *file) {
  checked_file = nullptr;
  for (LruFile **f = &files; *f; f = &(*f)->next_file)
    if (*f == file) {
      *f = file->next_file;
      return;
    }
}

// Takes a buffer out of its pool's list; both ends stay correct.
void unlink(LruPool *pool, LruBuffer *b) {
  if (b->prev) b->prev->next = b->next; else pool->lru = b->next;
  if (b->next) b->next->prev = b->prev; else pool->mru = b->prev;
  b->next = b->prev = nullptr;
}

// With the list A B C (least recent first), moving A gives B C A. unlink has already cleared
// `next`, as the last entry requires.
void move_to_mru(LruPool *pool, LruBuffer *b) {
  if (pool->mru == b) return;
  unlink(pool, b);
  b->prev = pool->mru;
  if (pool->mru) pool->mru->next = b; else pool->lru = b;
  pool->mru = b;
}

// Leaves the pin count alone: choose_buffer comes here only with unpinned buffers, and
// detach_buffers clears the count itself.
void make_free(LruBuffer *b) {
  b->handle = -1;
  b->block = -1;
  b->dirty = 0;
  b->mark = -1;
}

// A dirty buffer that gives up its block: the cache takes it.
bool hand_down(LruBuffer *b) {
  // The length is io_size, not the pool's block size: a 512-byte block held in a 1024-byte buffer
  // is passed on as 512 bytes, so the unused rest never spills into the next block.
  return block_cache_write_later(b->handle, b->block, b->io_size, b->data(), b->mark) == 1;
}

// A buffer whose block must reach the file now.
bool write_through(LruBuffer *b) {
  return block_cache_write_now(b->handle, b->block, b->io_size, b->data(), b->mark) == 1;
}

// Chooses a buffer for new contents: the least recently used unpinned one
// that is clean or can be written back. Its list place does not change.
LruBuffer *choose_buffer(LruPool *pool) {
  lru_error = LRU_OK;
  for (LruBuffer *b = pool->lru; b; b = b->next) {
    if (b->pins > 0) continue;
    if (b->dirty && !hand_down(b)) {
      io_failed();
      continue;
    }
    make_free(b);
    return b;
  }
  lru_error = LRU_ALL_PINNED;
  return nullptr;
}

// Registration checks of get, get_empty, put and release.
bool file_ok(const LruFile *file) {
  if (file == checked_file) return true;
  // The file must be found on the list before `file->pool` is read, because a closed file's memory
  // has been freed.
  if (!file_registered(file)) {
    lru_error = LRU_BAD_FILE;
    return false;
  }
  if (!pool_registered(file->pool)) {
    lru_error = LRU_BAD_POOL;
    return false;
  }
  checked_file = file;
  return true;
}

// Every buffer of the file becomes free, pinned or not (see lru.h).
void detach_buffers(LruFile *file) {
  // Buffers keep their places in the list; only their contents are given up, without writing.
  // Dirty data must have been flushed before.
  for (LruBuffer *b = file->pool->lru; b; b = b->next)
    if (b->handle == file->handle) {
      make_free(b);
      b->pins = 0;
    }
}

}  // namespace

LruPool *lru_pool_create(uint16_t block_size, uint16_t count) {
  lru_error = LRU_OK;
  LruPool *pool = static_cast<LruPool *>(std::malloc(sizeof(LruPool)));
  if (!pool) {
    lru_error = LRU_NO_MEMORY;
    return nullptr;
  }
  pool->block_size = block_size;
  pool->lru = pool->mru = nullptr;
  pool->next_pool = pools;
  // The pool has to be registered before it is filled, since lru_pool_addbufs refuses an unknown
  // pool.
  pools = pool;
  uint16_t added = lru_pool_addbufs(pool, count);
  if (added < count) {
    // The buffers just added are clean and unpinned, so all of them can be removed again. The call
    // resets lru_error, which is why the error is set after it.
    lru_pool_rmbufs(pool, added);
    unregister_pool(pool);
    std::free(pool);
    lru_error = LRU_NO_MEMORY;
    return nullptr;
  }
  return pool;
}

uint16_t lru_pool_addbufs(LruPool *pool, uint16_t count) {
  if (!pool_registered(pool)) {
    lru_error = LRU_BAD_POOL;
    return 0;
  }
  lru_error = LRU_OK;
  uint16_t added = 0;
  for (; added < count; ++added) {
    // The data area starts on a cache line, as the block cache's copies do:
    // whole blocks are copied between them on every miss.
    size_t bytes = (sizeof(LruBuffer) + pool->block_size + 63) / 64 * 64;
    // aligned_alloc wants a size that is a multiple of the alignment. With a 64-byte header and
    // 500-byte blocks, 564 is rounded up to 576.
    void *mem = std::aligned_alloc(alignof(LruBuffer), bytes);
    if (!mem) {
      lru_error = LRU_NO_MEMORY;
      break;
    }
    LruBuffer *b = static_cast<LruBuffer *>(mem);
    b->prev = nullptr;
    // New buffers join at the least recent end, so they are used up before any block already held
    // has to be replaced.
    b->next = pool->lru;
    if (pool->lru) pool->lru->prev = b; else pool->mru = b;
    pool->lru = b;
    b->pins = 0;
    b->io_size = 0;
    make_free(b);
    std::memset(b->data(), 0, pool->block_size);
  }
  return added;
}

uint16_t lru_pool_rmbufs(LruPool *pool, uint16_t count) {
  if (!pool_registered(pool)) {
    lru_error = LRU_BAD_POOL;
    return 0;
  }
  // Stops early when no further buffer can be taken; the shortfall shows only in the returned
  // count.
  uint16_t removed = 0;
  for (; removed < count; ++removed) {
    LruBuffer *b = choose_buffer(pool);
    if (!b) break;
    unlink(pool, b);
    std::free(b);
  }
  lru_error = LRU_OK;
  return removed;
}

int lru_pool_release(LruPool *pool) {
  if (!pool_registered(pool)) {
    lru_error = LRU_BAD_POOL;
    return -1;
  }
  lru_error = LRU_OK;
  LruBuffer *b = pool->lru;
  while (b) {
    LruBuffer *next = b->next;
    if (b->dirty && !write_through(b)) io_failed();
    std::free(b);
    b = next;
  }
  for (LruFile *f = files; f; f = f->next_file)
    if (f->pool == pool && block_cache_flush(f->handle) != 1) io_failed();
  unregister_pool(pool);
  std::free(pool);
  return lru_error == LRU_OK ? 1 : -1;
}

namespace {

// lru_open and lru_open_readonly: the file opened with the DOS access mode.
LruFile *open_file(const char *path, LruPool *pool, int mode) {
  LruFile *file = static_cast<LruFile *>(std::malloc(sizeof(LruFile)));
  if (!file) {
    lru_error = LRU_NO_MEMORY;
    return nullptr;
  }
  int fh = dos_open(path, mode);
  if (fh < 0 || fh > INT16_MAX) {
    if (fh >= 0) {
      dos_close(fh);
      errno = EMFILE;  // a handle the layer's 16 bits cannot hold
    }
    std::free(file);
    io_failed();
    return nullptr;
  }
  uint8_t head[2];
  if (const int32_t got = dos_pread(fh, head, 2, 0); got != 2) {
    if (got >= 0) errno = 0;  // a file too short for its block size: damage, no system failure
    dos_close(fh);
    std::free(file);
    io_failed();
    return nullptr;
  }
  int16_t block_size = get_i16(head);
  // A block size of 0 or below cannot address blocks; it is refused like one
  // that is too large for the pool's buffers.
  if (block_size <= 0 || pool->block_size < block_size) {
    dos_close(fh);
    std::free(file);
    lru_error = LRU_BLOCK_SIZE;
    return nullptr;
  }
  file->handle = static_cast<int16_t>(fh);
  file->pool = pool;
  file->block_size = block_size;
  file->next_file = files;
  files = file;
  lru_error = LRU_OK;
  return file;
}

}  // namespace

LruFile *lru_open(const char *path, LruPool *pool) { return open_file(path, pool, DOS_READWRITE); }

LruFile *lru_open_readonly(const char *path, LruPool *pool) {
  return open_file(path, pool, DOS_READ);
}

int lru_close(LruFile *file) {
  if (!file_registered(file)) {
    lru_error = LRU_BAD_FILE;
    return -1;
  }
  int result = lru_flush(file);
  // The pool may have been released before the file; its buffers may then no longer be touched.
  bool pool_ok = pool_registered(file->pool);
  // Comes before the handle is closed, because the system may give the same number to the next
  // file, which would then meet this file's blocks.
  block_cache_forget(file->handle);
  if (result != 1) {
    dos_close(file->handle);
    if (pool_ok) detach_buffers(file);
    unregister_file(file);
    std::free(file);
    return -1;
  }
  // Pins must be looked for before detach_buffers sets the counts to 0.
  bool pinned = false;
  for (LruBuffer *b = file->pool->lru; b; b = b->next)
    if (b->handle == file->handle && b->pins > 0) pinned = true;
  detach_buffers(file);
  dos_close(file->handle);
  unregister_file(file);
  std::free(file);
  lru_error = pinned ? LRU_PINNED_CLOSE : LRU_OK;
  return pinned ? -1 : 1;
}

uint8_t *lru_get_block(LruFile *file, int32_t block) {
  if (!file_ok(file)) return nullptr;
  lru_error = LRU_OK;
  LruPool *pool = file->pool;
  LruBuffer *b = pool->mru;
  while (b && !(b->handle == file->handle && b->block == block)) b = b->prev;
  if (!b) {
    b = choose_buffer(pool);
    if (!b) return nullptr;
    uint16_t size = static_cast<uint16_t>(file->block_size);
    if (block_cache_read(file->handle, block, size, b->data(), &b->mark) != 1) {
      make_free(b);
      io_failed();
      return nullptr;
    }
    b->handle = file->handle;
    b->block = block;
    b->io_size = static_cast<uint16_t>(file->block_size);
    b->dirty = 0;
  }
  ++b->pins;
  move_to_mru(pool, b);
  return b->data();
}

// Does not search the pool: if a buffer already held the block, two would hold it, which
// lru_pool_check reports.
uint8_t *lru_get_empty_block(LruFile *file, int32_t block) {
  if (!file_ok(file)) return nullptr;
  lru_error = LRU_OK;
  LruPool *pool = file->pool;
  LruBuffer *b = choose_buffer(pool);
  if (!b) return nullptr;
  ++b->pins;
  b->handle = file->handle;
  b->block = block;
  b->io_size = static_cast<uint16_t>(file->block_size);
  // The buffer starts clean, so its contents are written only after a put; after a mere release
  // they may be dropped at replacement.
  b->dirty = 0;
  b->mark = -1;
  std::memset(b->data(), 0, pool->block_size);
  move_to_mru(pool, b);
  return b->data();
}

int lru_put_block(LruFile *file, uint8_t *data, int write_now) {
  if (!file_ok(file)) return -1;
  LruBuffer *b = lru_buffer_of(data);
  if (b->pins > 0) --b->pins;
  if (write_now) {
    if (!write_through(b)) {
      io_failed();
      return -1;
    }
    b->dirty = 0;
  } else {
    b->dirty = 1;
  }
  move_to_mru(file->pool, b);
  lru_error = LRU_OK;
  return 1;
}

int lru_release_block(LruFile *file, uint8_t *data) {
  if (!file_ok(file)) return -1;
  LruBuffer *b = lru_buffer_of(data);
  if (b->pins > 0) --b->pins;
  move_to_mru(file->pool, b);
  lru_error = LRU_OK;
  return 1;
}

int lru_flush(LruFile *file) {
  lru_error = LRU_OK;
  if (!file_ok(file)) return -1;
  int result = 1;
  for (LruBuffer *b = file->pool->lru; b; b = b->next) {
    if (b->handle != file->handle || !b->dirty) continue;
    if (write_through(b)) {
      b->dirty = 0;
    } else {
      io_failed();
      result = -1;
    }
  }
  if (block_cache_flush(file->handle) != 1) {
    io_failed();
    result = -1;
  }
  return result;
}

// On a dirty buffer the mark is only stored here; it reaches the cache together with the bytes,
// through hand_down or write_through.
void lru_set_block_mark(LruFile *file, uint8_t *data, int32_t mark) {
  LruBuffer *b = lru_buffer_of(data);
  b->mark = mark;
  // A clean buffer holds the cache's bytes, so the mark holds for them too.
  if (!b->dirty) block_cache_set_mark(file->handle, b->block, mark);
}

int lru_pool_check(const LruPool *pool, const char **why) {
  const char *dummy;
  if (!why) why = &dummy;
  if (!pool_registered(pool)) return *why = "pool not registered", -1;
  int n = 0;
  const LruBuffer *prev = nullptr;
  for (const LruBuffer *b = pool->lru; b; prev = b, b = b->next) {
    // A count above 65535 is taken for a list that loops, so the walk ends in any case.
    if (++n > 65535) return *why = "list does not end", -1;
    if (b->prev != prev) return *why = "previous link broken", -1;
    if (b->pins < 0) return *why = "negative pin count", -1;
    if (b->dirty > 1) return *why = "dirty flag not 0 or 1", -1;
    if (b->handle == -1 && (b->block != -1 || b->dirty || b->pins || b->mark != -1))
      return *why = "free buffer not clean and unpinned", -1;
    if (b->handle != -1)
      for (const LruBuffer *o = b->next; o; o = o->next)
        if (o->handle == b->handle && o->block == b->block)
          return *why = "block held by two buffers", -1;
  }
  // After the loop `prev` is the last buffer, or nullptr for an empty pool, and `mru` must equal
  // it in both cases.
  if (pool->mru != prev) return *why = "most recent end wrong", -1;
  if ((pool->lru == nullptr) != (pool->mru == nullptr)) return *why = "ends disagree", -1;
  *why = "";
  return n;
}
