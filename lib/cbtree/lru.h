// LRU buffered block file: the only way the B-tree library reaches the disk.
//
// A pool owns a list of fixed-size buffers shared by every file opened on
// it. The list runs from the least recently used buffer (`lru`) to the most
// recently used one (`mru`); every get, put and release moves its buffer to
// the most recent end. A file is an array of blocks of its block size B:
// block n is the bytes n*B .. n*B+B-1, and the first two bytes of the file
// (little-endian, signed) hold B.
//
// Buffer states (a buffer is in exactly one of the three on the left and,
// independently, pinned or not):
//
//                     get / get_empty (pins)
//            +-------------------------------------+
//            |                                     v
//        +------+   replace, close, rmbufs    +---------+  put(no write-now)  +---------+
//        | free | <-------------------------- |  clean  | ------------------> |  dirty  |
//        +------+   (a dirty one is written   +---------+ <------------------ +---------+
//     handle -1,     first; if that write        ^          put(write-now),
//     block -1,      fails it stays dirty)       |          flush, replace,
//     clean, 0 pins                              |          pool release
//                                                +-- release (dirty flag unchanged)
//
//   pinned   (pins > 0): never chosen for replacement; flush writes it if dirty.
//   unpinned (pins = 0): may be chosen for replacement (written first if dirty).
//
// A data pointer handed out by a get is valid only while its buffer is
// pinned. The buffer header sits directly before its data area in one
// allocation, so put and release find the header from the data pointer.
//
// Close with pinned blocks: lru_close flushes the file first (pinned dirty
// blocks are written), then makes every buffer of the file free, pinned or
// not: handle -1, block -1, clean, pin count 0. The pin a caller still holds
// is void (the file is no longer registered, so it could not be handed back
// anyway); the buffer can never be found again by a lookup nor written for
// another file that later receives the same handle, and the pool keeps its
// full number of usable buffers. The result is -1 with lru_error 6.
//
// Results: 1 / -1, a pointer or nullptr, counts for addbufs / rmbufs; every
// operation also leaves its outcome in lru_error. The layer never prints,
// never stops the process and never allocates outside pool create / grow.
#pragma once

#include <cstdint>

// lru_error values.
constexpr int LRU_OK = 0;
constexpr int LRU_BAD_POOL = 1;     // not a registered pool
constexpr int LRU_NO_MEMORY = 2;
constexpr int LRU_ALL_PINNED = 3;   // no buffer can be taken
constexpr int LRU_IO = 4;           // open, seek, read or write failed or was short
constexpr int LRU_PINNED_CLOSE = 6; // blocks still pinned when the file was closed
constexpr int LRU_BLOCK_SIZE = 7;   // the file's block size does not fit the pool
constexpr int LRU_BAD_FILE = 8;     // not a registered open file

extern int lru_error;

struct alignas(16) LruBuffer {
  LruBuffer *next;    // towards the most recent end, or nullptr
  LruBuffer *prev;    // towards the least recent end, or nullptr
  int16_t pins;       // outstanding gets; 0 = replaceable
  int16_t handle;     // file handle; -1 = free
  int32_t block;      // block held; -1 = none
  uint16_t io_size;   // bytes to write: block size of the file when loaded
  uint8_t dirty;      // 0 or 1
  // The data area (pool block size bytes) follows the header.
  uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

struct LruPool {
  uint16_t block_size;  // size of every data area; the largest file block size
  LruBuffer *lru;       // least recently used, first of the list
  LruBuffer *mru;       // most recently used, last of the list
  LruPool *next_pool;   // process-wide list, newest first
};

struct LruFile {
  int16_t handle;       // DOS handle, open read/write (or read only)
  LruPool *pool;
  int16_t block_size;   // from the first two bytes of the file
  LruFile *next_file;   // process-wide list, newest first
};

// Creates a pool of `count` buffers of `block_size` bytes (0 buffers is a
// valid, empty pool). nullptr with error 2 when memory runs out.
LruPool *lru_pool_create(uint16_t block_size, uint16_t count);
// Writes every dirty buffer (pinned or not), frees all buffers and the pool.
// -1 (error 4) when a write failed, -1 (error 1) for an unknown pool.
int lru_pool_release(LruPool *pool);
// Number of buffers actually added (error 2 when short) / removed.
uint16_t lru_pool_addbufs(LruPool *pool, uint16_t count);
uint16_t lru_pool_rmbufs(LruPool *pool, uint16_t count);

// Opens an existing file (DOS path) for reading and writing. Errors: 2, 4
// (open failed, or the file is shorter than two bytes), 7 (block size
// larger than the pool's buffers, or not positive).
LruFile *lru_open(const char *path, LruPool *pool);
// The same, opened for reading only: every write of its blocks fails
// (error 4), so nothing can change the file.
LruFile *lru_open_readonly(const char *path, LruPool *pool);
// Flushes, frees the file's buffers and closes. Errors: 8, 1, 4, 6 (see the
// note on pinned blocks above).
int lru_close(LruFile *file);
// Pinned data of a block; errors 8, 1, 3, 4 (also for a block past the end).
uint8_t *lru_get_block(LruFile *file, int32_t block);
// Pinned zero-filled data for a block that no buffer holds; nothing is read.
uint8_t *lru_get_empty_block(LruFile *file, int32_t block);
// Unpins; with write_now the block is written before the call returns
// (error 4 on failure, the pin is released all the same), else it is dirty.
int lru_put_block(LruFile *file, uint8_t *data, int write_now);
// Unpins without changing the dirty flag.
int lru_release_block(LruFile *file, uint8_t *data);
// Writes every dirty buffer of the file, pinned or not.
int lru_flush(LruFile *file);

// The header of the buffer whose data area is `data`.
inline LruBuffer *lru_buffer_of(uint8_t *data) { return reinterpret_cast<LruBuffer *>(data) - 1; }

// Consistency check of a pool for tests: list links both ways, both ends,
// free buffers with handle and block -1, clean and unpinned, no negative pin
// count, no block of one handle held twice. Returns the number of buffers,
// or -1 (and a short reason in *why when why is not null).
int lru_pool_check(const LruPool *pool, const char **why);
