// The block cache below the LRU pools; its invariants are listed in
// block_cache.h, its setting in lru.h.
//
// Entries are single allocations (header, then the block's bytes) found
// through an open-addressing table of (handle, block) that holds the keys
// itself (a lookup that misses touches no entry), kept on a recency list
// from the oldest to the newest (each stamped with the use count when it
// last moved to the newest end, which tells its age), and, while dirty, on
// a dirty list that flushes walk. The table stays at most half full, growing when it must;
// nothing is allocated before the first block is kept.
#include "block_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "lru.h"

namespace {

// The bytes of a block follow the header directly: an entry is one plain
// allocation, so what the limit counts is what the process holds (an
// aligned allocation would cost a fifth more than the bytes it serves).
struct Entry {
  Entry *older, *newer;              // recency list
  Entry *dirty_prev, *dirty_next;    // dirty list, while dirty
  int32_t block;
  int32_t mark;
  uint32_t used_at;                  // the cache's clock when last used
  int16_t handle;
  uint16_t size;
  uint8_t dirty;
  uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// A table slot: the key of an entry, or empty (entry null).
struct Slot {
  int32_t block;
  int16_t handle;
  Entry *entry;
};

struct Cache {
  bool configured = false;
  size_t limit = 0;
  size_t used = 0;      // bytes of entries with their headers
  size_t count = 0;
  size_t dirty = 0;
  Slot *slots = nullptr;
  size_t mask = 0;      // slot count - 1
  int shift = 64;       // 64 - log2(slot count)
  Entry *oldest = nullptr, *newest = nullptr;
  Entry *dirty_head = nullptr;
  uint32_t clock = 0;   // counts the uses of entries
};
Cache cache;

// An entry's bytes as the allocator holds them: its size word before the
// entry, the whole rounded up to 16 bytes.
size_t footprint(uint16_t size) { return (sizeof(size_t) + sizeof(Entry) + size + 15u) / 16u * 16u; }

void configure() {
  if (cache.configured) return;
  cache.configured = true;
  cache.limit = lru_cache_limit_of(dos_setting("QAVO_INDEX_CACHE"));
}

size_t home_of(int16_t handle, int32_t block) {
  uint64_t key = static_cast<uint64_t>(static_cast<uint16_t>(handle)) << 32 |
                 static_cast<uint32_t>(block);
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> cache.shift);
}

void place(const Slot &s) {
  size_t i = home_of(s.handle, s.block);
  while (cache.slots[i].entry) i = (i + 1) & cache.mask;
  cache.slots[i] = s;
}

// A table of `count` slots (a power of two) holding the entries kept so far.
bool make_table(size_t count) {
  Slot *old = cache.slots;
  size_t old_count = old ? cache.mask + 1 : 0;
  Slot *fresh = static_cast<Slot *>(std::calloc(count, sizeof(Slot)));
  if (!fresh) return false;
  cache.slots = fresh;
  cache.mask = count - 1;
  cache.shift = 64;
  for (size_t n = count; n > 1; n /= 2) --cache.shift;
  for (size_t i = 0; i < old_count; ++i)
    if (old[i].entry) place(old[i]);
  std::free(old);
  return true;
}

// Room in the table for one more entry: it doubles whenever it would be
// more than half full, so it stays as small as the blocks kept allow.
bool table_room() {
  if (cache.slots && 2 * (cache.count + 1) <= cache.mask + 1) return true;
  return make_table(cache.slots ? 2 * (cache.mask + 1) : 64);
}

Entry *lookup(int16_t handle, int32_t block) {
  if (!cache.slots) return nullptr;
  for (size_t i = home_of(handle, block);; i = (i + 1) & cache.mask) {
    const Slot &s = cache.slots[i];
    if (!s.entry) return nullptr;
    if (s.block == block && s.handle == handle) return s.entry;
  }
}

// Takes an entry's key out of the table; the keys after it in its run move
// back, so that every key stays reachable from its home slot.
void hash_remove(Entry *e) {
  size_t i = home_of(e->handle, e->block);
  while (cache.slots[i].entry != e) i = (i + 1) & cache.mask;
  for (size_t j = i;;) {
    cache.slots[i].entry = nullptr;
    for (;;) {
      j = (j + 1) & cache.mask;
      if (!cache.slots[j].entry) return;
      size_t home = home_of(cache.slots[j].handle, cache.slots[j].block);
      // The key at j stays when its home lies cyclically in (i, j].
      bool stays = i <= j ? i < home && home <= j : i < home || home <= j;
      if (!stays) break;
    }
    cache.slots[i] = cache.slots[j];
    i = j;
  }
}

void unlink_recency(Entry *e) {
  if (e->older) e->older->newer = e->newer; else cache.oldest = e->newer;
  if (e->newer) e->newer->older = e->older; else cache.newest = e->older;
  e->older = e->newer = nullptr;
}

void link_newest(Entry *e) {
  e->used_at = ++cache.clock;
  e->older = cache.newest;
  e->newer = nullptr;
  if (cache.newest) cache.newest->newer = e; else cache.oldest = e;
  cache.newest = e;
}

void touch(Entry *e) {
  if (cache.newest == e) return;
  unlink_recency(e);
  link_newest(e);
}

void set_dirty(Entry *e) {
  if (e->dirty) return;
  e->dirty = 1;
  e->dirty_prev = nullptr;
  e->dirty_next = cache.dirty_head;
  if (cache.dirty_head) cache.dirty_head->dirty_prev = e;
  cache.dirty_head = e;
  ++cache.dirty;
}

void set_clean(Entry *e) {
  if (!e->dirty) return;
  e->dirty = 0;
  if (e->dirty_prev) e->dirty_prev->dirty_next = e->dirty_next; else cache.dirty_head = e->dirty_next;
  if (e->dirty_next) e->dirty_next->dirty_prev = e->dirty_prev;
  e->dirty_prev = e->dirty_next = nullptr;
  --cache.dirty;
}

// Takes an entry out of every list; its memory is the caller's.
void detach(Entry *e) {
  hash_remove(e);
  unlink_recency(e);
  set_clean(e);
  cache.used -= footprint(e->size);
  --cache.count;
}

// The byte position of a block, or false (EFBIG) when it lies outside
// 0..2^31-1.
bool offset_of(int32_t block, uint16_t size, int32_t *pos) {
  int64_t at = static_cast<int64_t>(block) * size;
  if (block < 0 || at > INT32_MAX) {
    errno = EFBIG;
    return false;
  }
  *pos = static_cast<int32_t>(at);
  return true;
}

// True when a positional read or write moved all `want` bytes; otherwise
// errno tells why (the system's own, or `short_errno` for a count cut
// short: 0 for a read, which met the end of a cut file), for the layer's
// lru_os_error.
bool moved_all(int32_t got, int64_t want, int short_errno) {
  if (got == want) return true;
  if (got >= 0) errno = short_errno;
  return false;
}

// Writes `blocks` adjacent blocks of `size` bytes from `block` on.
bool write_block(int16_t handle, int32_t block, uint16_t size, const uint8_t *data,
                 uint32_t blocks = 1) {
  int32_t pos;
  int64_t bytes = static_cast<int64_t>(size) * blocks;
  if (!offset_of(block, size, &pos)) return false;
  if (pos + bytes - 1 > INT32_MAX) {
    errno = EFBIG;
    return false;
  }
  return moved_all(dos_pwrite(handle, data, static_cast<uint32_t>(bytes), pos), bytes, ENOSPC);
}

bool write_entry(Entry *e) {
  if (!write_block(e->handle, e->block, e->size, e->data())) return false;
  set_clean(e);
  return true;
}

// Writes the entries run[0..k) of adjacent blocks (same handle and size, in
// block order) with one write through `buffer` (room for k blocks), and
// marks them clean when it succeeds.
bool write_run(Entry *const *run, size_t k, uint8_t *buffer) {
  if (k == 1) return write_entry(run[0]);
  const uint16_t size = run[0]->size;
  for (size_t m = 0; m < k; ++m) std::memcpy(buffer + m * size, run[m]->data(), size);
  if (!write_block(run[0]->handle, run[0]->block, size, buffer, static_cast<uint32_t>(k)))
    return false;
  for (size_t m = 0; m < k; ++m) set_clean(run[m]);
  return true;
}

// A dirty entry that must make room goes out together with the dirty
// entries of the blocks next to it in the file (up to kEvictRun blocks in
// one write): under random changes many of its neighbours are dirty too, and
// each write of them now is a system call spared when they leave in turn.
// Only neighbours in the older half of the recency order go along: a block
// used lately is likely to change again before it leaves.
constexpr size_t kEvictRunBytes = 8 * 1024;
constexpr size_t kEvictRun = 16;
alignas(64) uint8_t evict_buffer[kEvictRunBytes];

Entry *dirty_neighbour(const Entry *e, int32_t step) {
  if (step < 0 ? e->block == 0 : e->block == INT32_MAX) return nullptr;
  Entry *n = lookup(e->handle, e->block + step);
  if (!n || !n->dirty || n->size != e->size) return nullptr;
  return cache.clock - n->used_at >= cache.count / 2 ? n : nullptr;
}

bool write_evicted(Entry *victim) {
  size_t most = std::min(kEvictRun, kEvictRunBytes / victim->size);
  if (most < 2) return write_entry(victim);
  Entry *run[kEvictRun];
  size_t k = 0;
  Entry *first = victim;
  for (size_t below = 0; below < most / 2; ++below) {
    Entry *n = dirty_neighbour(first, -1);
    if (!n) break;
    first = n;
  }
  for (Entry *e = first; e && k < most; e = dirty_neighbour(e, +1)) run[k++] = e;
  return write_run(run, k, evict_buffer);
}

// A new entry for a block the cache does not hold, at the newest end, or
// nullptr: the cache is off, memory is short, or the oldest entry is dirty
// and cannot be written (it then moves to the newest end, so that the next
// attempt tries another one, and keeps its bytes for the flush).
Entry *make_entry(int16_t handle, int32_t block, uint16_t size) {
  configure();
  size_t need = footprint(size);
  if (need > cache.limit || !table_room()) return nullptr;
  Entry *reuse = nullptr;
  while (cache.used + need > cache.limit) {
    Entry *victim = cache.oldest;
    if (victim->dirty && !write_evicted(victim)) {
      touch(victim);
      std::free(reuse);
      return nullptr;
    }
    detach(victim);
    if (!reuse && victim->size == size)
      reuse = victim;
    else
      std::free(victim);
  }
  Entry *e = reuse ? reuse : static_cast<Entry *>(std::malloc(sizeof(Entry) + size));
  if (!e) return nullptr;
  e->handle = handle;
  e->block = block;
  e->size = size;
  e->dirty = 0;
  e->mark = -1;
  e->dirty_prev = e->dirty_next = nullptr;
  place({block, handle, e});
  link_newest(e);
  cache.used += need;
  ++cache.count;
  return e;
}

// The entry of a block, made when the cache does not hold it yet.
Entry *entry_for(int16_t handle, int32_t block, uint16_t size) {
  Entry *e = lookup(handle, block);
  return e ? e : make_entry(handle, block, size);
}

void keep(Entry *e, const uint8_t *data, int32_t mark) {
  std::memcpy(e->data(), data, e->size);
  e->mark = mark;
  touch(e);
}

void drop_all() {
  while (Entry *e = cache.oldest) {
    detach(e);
    std::free(e);
  }
  std::free(cache.slots);
  cache.slots = nullptr;
  cache.mask = 0;
}

}  // namespace

int block_cache_read(int16_t handle, int32_t block, uint16_t size, uint8_t *out, int32_t *mark) {
  int32_t pos;
  if (!offset_of(block, size, &pos)) return -1;
  if (Entry *e = lookup(handle, block)) {
    std::memcpy(out, e->data(), size);
    *mark = e->mark;
    touch(e);
    return 1;
  }
  if (!moved_all(dos_pread(handle, out, size, pos), size, 0)) return -1;
  *mark = -1;
  if (Entry *e = make_entry(handle, block, size)) keep(e, out, -1);
  return 1;
}

int block_cache_write_later(int16_t handle, int32_t block, uint16_t size, const uint8_t *data,
                            int32_t mark) {
  int32_t pos;
  if (!offset_of(block, size, &pos)) return -1;
  Entry *e = entry_for(handle, block, size);
  if (!e) return moved_all(dos_pwrite(handle, data, size, pos), size, ENOSPC) ? 1 : -1;
  keep(e, data, mark);
  set_dirty(e);
  return 1;
}

int block_cache_write_now(int16_t handle, int32_t block, uint16_t size, const uint8_t *data,
                          int32_t mark) {
  if (!write_block(handle, block, size, data)) return -1;
  if (Entry *e = entry_for(handle, block, size)) {
    keep(e, data, mark);
    set_clean(e);
  }
  return 1;
}

int block_cache_flush(int16_t handle) {
  size_t n = 0;
  for (Entry *e = cache.dirty_head; e; e = e->dirty_next) n += e->handle == handle;
  if (n == 0) return 1;
  // In block order, adjacent blocks go out in one write of up to kRunBytes;
  // without memory for that, one write per block.
  constexpr size_t kRunBytes = 64 * 1024;
  Entry **list = static_cast<Entry **>(std::malloc(n * sizeof(Entry *)));
  uint8_t *run = list ? static_cast<uint8_t *>(std::malloc(kRunBytes)) : nullptr;
  int result = 1;
  if (!run) {
    std::free(list);
    for (Entry *e = cache.dirty_head; e;) {
      Entry *next = e->dirty_next;
      if (e->handle == handle && !write_entry(e)) result = -1;
      e = next;
    }
    return result;
  }
  size_t k = 0;
  for (Entry *e = cache.dirty_head; e; e = e->dirty_next)
    if (e->handle == handle) list[k++] = e;
  std::sort(list, list + n, [](const Entry *a, const Entry *b) { return a->block < b->block; });
  for (size_t i = 0, j; i < n; i = j) {
    const uint16_t size = list[i]->size;
    size_t bytes = size;
    for (j = i + 1; j < n && list[j]->block == list[j - 1]->block + 1 && list[j]->size == size &&
                    bytes + size <= kRunBytes;
         ++j)
      bytes += size;
    if (!write_run(list + i, j - i, run)) result = -1;
  }
  std::free(run);
  std::free(list);
  return result;
}

void block_cache_forget(int16_t handle) {
  for (Entry *e = cache.oldest; e;) {
    Entry *newer = e->newer;
    if (e->handle == handle) {
      detach(e);
      std::free(e);
    }
    e = newer;
  }
}

void block_cache_set_mark(int16_t handle, int32_t block, int32_t mark) {
  if (Entry *e = lookup(handle, block)) e->mark = mark;
}

// ---- Setting and check (lru.h) ---------------------------------------------

size_t lru_cache_limit_of(const char *text) {
  if (!text || *text < '0' || *text > '9') return LRU_CACHE_DEFAULT;
  char *end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  size_t unit = 1024;
  if (*end == 'k' || *end == 'K') {
    ++end;
  } else if (*end == 'm' || *end == 'M') {
    unit = 1024 * 1024;
    ++end;
  }
  if (*end != '\0') return LRU_CACHE_DEFAULT;
  const unsigned long long most = (1ull << 40) / unit;  // 1 TiB is plenty
  return static_cast<size_t>(n > most ? most : n) * unit;
}

size_t lru_cache_limit() {
  configure();
  return cache.limit;
}

int lru_cache_set_limit(size_t bytes) {
  configure();
  for (Entry *e = cache.dirty_head; e;) {
    Entry *next = e->dirty_next;
    if (!write_entry(e)) return -1;
    e = next;
  }
  drop_all();
  cache.limit = bytes;
  return 1;
}

int lru_cache_check(LruCacheState *state, const char **why) {
  const char *dummy;
  if (!why) why = &dummy;
  size_t n = 0, dirty = 0, bytes = 0;
  const Entry *older = nullptr;
  for (const Entry *e = cache.oldest; e; older = e, e = e->newer) {
    if (++n > cache.count) return *why = "recency list longer than the count", -1;
    if (e->older != older) return *why = "recency link broken", -1;
    if (e->dirty > 1) return *why = "dirty flag not 0 or 1", -1;
    if (lookup(e->handle, e->block) != e) return *why = "entry not found by its key", -1;
    dirty += e->dirty;
    bytes += footprint(e->size);
  }
  if (cache.newest != older) return *why = "newest end wrong", -1;
  if (n != cache.count || bytes != cache.used) return *why = "count or bytes wrong", -1;
  if (bytes > cache.limit) return *why = "more bytes than the limit", -1;
  size_t listed = 0;
  for (const Entry *e = cache.dirty_head; e; e = e->dirty_next) {
    if (++listed > dirty || !e->dirty) return *why = "dirty list wrong", -1;
    if (e->dirty_next && e->dirty_next->dirty_prev != e) return *why = "dirty link broken", -1;
  }
  if (listed != dirty || dirty != cache.dirty) return *why = "dirty count wrong", -1;
  if (state) *state = {n, dirty, bytes};
  *why = "";
  return static_cast<int>(n);
}
