// The block cache: copies of file blocks kept below every LRU pool (lru.h),
// so that a block the pool gave up a moment ago is not read again through
// the kernel and a changed block is written once, when its file is flushed,
// however often the pool hands it down before that.
//
// One cache serves the whole process: entries are keyed by (DOS handle,
// block number), and every pool and every open file share its bound. The
// pools reach their files only through the calls below; these in turn reach
// them only through dos_pread and dos_pwrite (so a write watch of the DOS
// layer sees every block write).
//
// Invariants
//   1. At most one entry per (handle, block); entries exist only for the
//      handles of open LruFiles (lru_close forgets a file's entries before
//      it closes the handle, so a file opened again is read afresh and a
//      reused handle never meets another file's blocks).
//   2. A clean entry holds the bytes the file holds; a dirty entry holds
//      bytes not yet written, newer than the file's, and is on the dirty
//      list. A dirty entry stays dirty until a write of it succeeds.
//   3. A pool buffer that holds a block is at least as new as the block's
//      entry; a clean pool buffer holds the entry's bytes (or, without an
//      entry, the file's).
//   4. Every write of a block carries its newest bytes, so after
//      block_cache_flush succeeds the file holds exactly the bytes that the
//      pool would have written without the cache.
//   5. Entries with their headers never take more than the limit
//      (lru_cache_set_limit; the table that finds them comes on top, 16
//      bytes a slot, at most four slots a block); at the limit the least
//      recently used entry makes room, written first when dirty (in one
//      write with the dirty entries of the adjacent blocks that are in the
//      older half of the recency order; they stay, clean). A limit of 0
//      keeps nothing: every read and write goes straight to the file.
//   6. Each entry carries its caller's mark (lru.h): -1 for bytes just read
//      from the file, else what the pool handed down with the bytes or set
//      for a clean buffer holding the same bytes.
//
// Results: 1, or -1 when the file could not be read or written (a short
// count is a failure); errno is left as the DOS layer set it.
#pragma once

#include <cstdint>

// Block `block` (`size` bytes at block * size) of `handle` into `out`: from
// the cache, or read from the file and kept as a clean entry. *mark is the
// entry's mark (-1 for a block read now).
int block_cache_read(int16_t handle, int32_t block, uint16_t size, uint8_t *out, int32_t *mark);
// A changed block handed down by the pool: kept as a dirty entry, or, when
// the cache cannot hold it, written at once. -1 only when that write fails;
// nothing changed then.
int block_cache_write_later(int16_t handle, int32_t block, uint16_t size, const uint8_t *data,
                            int32_t mark);
// A block that must reach the file now: written, then kept as a clean entry.
// On failure the cache is left as it was.
int block_cache_write_now(int16_t handle, int32_t block, uint16_t size, const uint8_t *data,
                          int32_t mark);
// Writes every dirty entry of `handle`. A failed write leaves its entry
// dirty, the others are still tried, and the result is -1.
int block_cache_flush(int16_t handle);
// Drops every entry of `handle`, dirty or not.
void block_cache_forget(int16_t handle);
// Sets the mark of the entry of (handle, block), if the cache holds one.
void block_cache_set_mark(int16_t handle, int32_t block, int32_t mark);
