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
//     clean, 0 pins,                             |          pool release
//     mark -1                                    +-- release (dirty flag unchanged)
//
//   pinned   (pins > 0): never chosen for replacement; flush writes it if dirty.
//   unpinned (pins = 0): may be chosen for replacement (written first if dirty).
//
// Below the pools lies the block cache (block_cache.h), one for the
// process. "Read" and "written" above mean read from and written to the
// cache, which stands for the file:
//   - a read takes the cache's copy of the block when it has one, else reads
//     the file (dos_pread) and keeps a copy;
//   - a replacement (and rmbufs) hands a dirty block down to the cache,
//     which keeps it dirty until the file is flushed or the cache needs the
//     room (written at once when the cache cannot keep it);
//   - put with write-now, flush and pool release write to the file at once
//     (dos_pwrite), and flush then writes every dirty block the cache keeps
//     for the file, so after a flush that succeeds the file holds exactly
//     the bytes it would hold without the cache;
//   - close flushes, then forgets the file's blocks: a file opened again is
//     read afresh.
// A failed write leaves the pool buffer (or the cache's block) dirty, as a
// failed write to the file does without the cache; lru_error is 4. The
// cache's bound is lru_cache_limit(); with 0 every read and write goes
// straight to the file.
//
// Each buffer carries a mark for its caller (the B-tree library stores the
// last block number under which it checked the node): -1 whenever the data
// comes from the file or is claimed empty, kept by put and release and
// carried through the cache with the block, so a check made once need not
// be made again. A caller whose change may undo what it checked sets the
// mark again (lru_set_block_mark).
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
// never stops the process and, in the pools, never allocates outside pool
// create / grow (the cache allocates its blocks up to its bound).
#pragma once

#include <cstddef>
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
// The system's error number (errno) behind the last LRU_IO of the layer or
// its cache: a failed open, read or write; a block written short gives
// ENOSPC, one read short (the file is cut: damage, which no system call
// failed for) 0. Set whenever lru_error becomes LRU_IO and left
// as it is otherwise (the B-tree library clears it when an operation
// begins, and takes it as the reason of that operation's failure).
extern int lru_os_error;
// Notes errno as lru_os_error, for a system call of the B-tree library's
// own that failed (creating a file).
void lru_note_os_error();

struct alignas(64) LruBuffer {
  LruBuffer *next;    // towards the most recent end, or nullptr
  LruBuffer *prev;    // towards the least recent end, or nullptr
  int16_t pins;       // outstanding gets; 0 = replaceable
  int16_t handle;     // file handle; -1 = free
  int32_t block;      // block held; -1 = none
  uint16_t io_size;   // bytes to write: block size of the file when loaded
  uint8_t dirty;      // 0 or 1
  int32_t mark;       // the caller's mark (see above); -1 = none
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
// Writes every dirty buffer (pinned or not) and the dirty blocks that the
// cache keeps for the pool's files, frees all buffers and the pool.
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
// Writes every dirty buffer of the file, pinned or not, then every dirty
// block that the cache keeps for it.
int lru_flush(LruFile *file);

// The header of the buffer whose data area is `data`.
inline LruBuffer *lru_buffer_of(uint8_t *data) { return reinterpret_cast<LruBuffer *>(data) - 1; }

// The caller's mark on pinned block data (-1 = none), and setting it; the
// cache keeps the mark with its copy while the buffer is clean.
// Requires: data from a get on `file`, still pinned.
inline int32_t lru_block_mark(uint8_t *data) { return lru_buffer_of(data)->mark; }
void lru_set_block_mark(LruFile *file, uint8_t *data, int32_t mark);

// ---- The block cache below the pools ----------------------------------------

// The cache's bound in bytes (blocks with their headers): until set, the
// setting QAVO_INDEX_CACHE (dos_setting) in KiB, or in MiB with the suffix M
// ("8M", "512K", "2048"; 0 turns the cache off), else LRU_CACHE_DEFAULT.
constexpr size_t LRU_CACHE_DEFAULT = 8u << 20;
size_t lru_cache_limit();
// The bound that a QAVO_INDEX_CACHE text gives (nullptr: not set).
size_t lru_cache_limit_of(const char *text);
// Writes every dirty block the cache keeps, forgets all of them and sets
// the bound. 1, or -1 when a write failed (the bound is left then).
int lru_cache_set_limit(size_t bytes);

// Consistency check of the cache for tests: list links, the key of every
// block, the dirty list, byte count against the bound. Returns the number
// of blocks kept and fills *state (may be null), or -1 (and a short reason
// in *why when why is not null).
struct LruCacheState {
  size_t blocks, dirty, bytes;
};
int lru_cache_check(LruCacheState *state, const char **why);

// Consistency check of a pool for tests: list links both ways, both ends,
// free buffers with handle, block and mark -1, clean and unpinned, no negative pin
// count, no block of one handle held twice. Returns the number of buffers,
// or -1 (and a short reason in *why when why is not null).
int lru_pool_check(const LruPool *pool, const char **why);
