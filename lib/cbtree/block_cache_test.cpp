// The block cache below the LRU pools: what reaches the file and when,
// coherence across handles and files, and files byte for byte equal to
// those written without the cache.
#include "block_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "cbtree_test_util.h"
#include "dos.h"
#include "dos_env.h"
#include "lru.h"

namespace {

constexpr int16_t B = 64;

LruCacheState cache_state() {
  LruCacheState state{};
  const char *why = nullptr;
  EXPECT_GE(lru_cache_check(&state, &why), 0) << why;
  return state;
}

// The bytes one cached block of size B takes: a first block is kept and
// measured.
size_t block_footprint(LruFile *file) {
  lru_release_block(file, lru_get_block(file, 1));
  size_t bytes = cache_state().bytes;
  EXPECT_EQ(lru_flush(file), 1);
  return bytes;
}

// A pool of one buffer over a file of 8 blocks of B bytes (block n holds
// the byte n) and a cache bound of `blocks` blocks.
class CacheTest : public CbTreeTest {
 protected:
  void open_file(int blocks) {
    pool_ = lru_pool_create(B, 1);
    ASSERT_NE(pool_, nullptr);
    write_block_file(path("a.blk"), 8, B);
    file_ = lru_open(path("a.blk").c_str(), pool_);
    ASSERT_NE(file_, nullptr);
    size_t one = block_footprint(file_);
    ASSERT_GT(one, static_cast<size_t>(B));
    lru_close(file_);
    ASSERT_EQ(lru_cache_set_limit(blocks * one), 1);
    file_ = lru_open(path("a.blk").c_str(), pool_);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    if (file_) lru_close(file_);
    if (pool_) lru_pool_release(pool_);
    CbTreeTest::TearDown();
  }
  // Changes byte 5 of a block and puts it back without immediate write.
  void change(int32_t block, uint8_t value) {
    uint8_t *d = lru_get_block(file_, block);
    ASSERT_NE(d, nullptr);
    d[5] = value;
    ASSERT_EQ(lru_put_block(file_, d, 0), 1);
  }
  // Gets and releases a block, so that the pool's one buffer gives up its
  // block.
  void visit(int32_t block) {
    uint8_t *d = lru_get_block(file_, block);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(lru_release_block(file_, d), 1);
  }
  uint8_t on_disk(int32_t block) { return read_file(path("a.blk"))[block * B + 5]; }

  CacheLimit saved_{LRU_CACHE_DEFAULT};
  LruPool *pool_ = nullptr;
  LruFile *file_ = nullptr;
};

TEST_F(CacheTest, LimitFromTheEnvironmentText) {
  struct Case {
    const char *text;
    size_t bytes;
  } cases[] = {{nullptr, LRU_CACHE_DEFAULT}, {"", LRU_CACHE_DEFAULT}, {"0", 0},
               {"2048", 2048 * 1024},        {"512K", 512 * 1024},    {"512k", 512 * 1024},
               {"8M", 8 << 20},              {"3m", 3 << 20},         {"8MB", LRU_CACHE_DEFAULT},
               {"-1", LRU_CACHE_DEFAULT},    {"M", LRU_CACHE_DEFAULT}, {"1G", LRU_CACHE_DEFAULT}};
  for (const Case &c : cases)
    EXPECT_EQ(lru_cache_limit_of(c.text), c.bytes) << (c.text ? c.text : "(none)");
}

// A block the pool gives up is read again from the cache, not the file.
TEST_F(CacheTest, BlockGivenUpByThePoolIsNotReadAgain) {
  open_file(8);
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  visit(2);
  visit(3);
  visit(2);
  visit(3);
  EXPECT_EQ(env.calls(DOS_FAULT_READ), 2);
  EXPECT_EQ(cache_state().blocks, 2u);
}

// Under a bound of two blocks: a dirty block handed down by the pool stays
// in the cache until the cache needs its room, and is written then.
TEST_F(CacheTest, SmallBoundWritesDirtyBlocksBackWhenItNeedsRoom) {
  open_file(2);
  change(1, 0xA1);
  visit(2);                      // block 1 goes down to the cache, dirty
  EXPECT_EQ(on_disk(1), 1);
  EXPECT_EQ(cache_state().dirty, 1u);
  change(2, 0xA2);
  visit(3);                      // block 2 goes down; block 1 makes room
  EXPECT_EQ(on_disk(1), 0xA1);
  EXPECT_EQ(on_disk(2), 2);
  LruCacheState s = cache_state();
  EXPECT_EQ(s.blocks, 2u);
  EXPECT_EQ(s.dirty, 1u);
  visit(1);                      // read back from the file
  uint8_t *d = lru_get_block(file_, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[5], 0xA1);
  lru_release_block(file_, d);
  EXPECT_EQ(lru_flush(file_), 1);
  EXPECT_EQ(on_disk(2), 0xA2);
  EXPECT_EQ(cache_state().dirty, 0u);
}

int32_t refuse_writes(int, int64_t, uint32_t, void *) {
  errno = EROFS;
  return -1;
}

// A write of a deferred block that fails, or that the write watch refuses,
// is reported by the next flush (error 4); the block stays dirty in the
// cache and the next flush writes it.
TEST_F(CacheTest, FailedDeferredWriteIsReportedAtFlush) {
  for (bool watch : {false, true}) {
    SCOPED_TRACE(watch ? "refused by the write watch" : "failed write");
    open_file(8);
    change(1, 0xB1);
    visit(2);
    ASSERT_EQ(cache_state().dirty, 1u);
    {
      FaultInjectingEnv env;
      DosEnvGuard guard(&env);
      if (watch)
        dos_watch_writes(file_->handle, refuse_writes, nullptr);
      else
        env.fail(DOS_FAULT_WRITE, 1, EIO);
      EXPECT_EQ(lru_flush(file_), -1);
      EXPECT_EQ(lru_error, LRU_IO);
      EXPECT_EQ(env.calls(DOS_FAULT_WRITE), watch ? 0 : 1);
      dos_watch_writes(file_->handle, nullptr, nullptr);
    }
    EXPECT_EQ(on_disk(1), 1);
    EXPECT_EQ(cache_state().dirty, 1u);
    EXPECT_EQ(lru_flush(file_), 1);
    EXPECT_EQ(on_disk(1), 0xB1);
    EXPECT_EQ(cache_state().dirty, 0u);
    ASSERT_EQ(lru_close(file_), 1);
    file_ = nullptr;
    ASSERT_EQ(lru_pool_release(pool_), 1);
    pool_ = nullptr;
  }
}

// Through the B-tree library: a flush whose writes the watch refuses is
// error 10 in context 49 and keeps the blocks; the next flush writes them.
TEST_F(CacheTest, RefusedWritesFailTheTreeFlush) {
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, 0);
  ASSERT_NE(t, nullptr);
  Model m;
  for (int32_t n = 0; n < 3000; ++n) {
    std::string key = "K" + std::to_string(n * 7919 % 3000);
    ASSERT_EQ(insert(t, key, n), 1);
    m.insert({key, n});
  }
  const int fh = t->control->file->handle;
  ASSERT_GT(cache_state().dirty, 0u);
  dos_watch_writes(fh, refuse_writes, nullptr);
  EXPECT_EQ(cbflush(t), -1);
  EXPECT_EQ(cbt_error, CBE_FLUSH);
  EXPECT_EQ(cbt_context, CBC_FLUSH);
  EXPECT_GT(cache_state().dirty, 0u);
  dos_watch_writes(fh, nullptr, nullptr);
  EXPECT_EQ(cbflush(t), 1);
  EXPECT_EQ(cache_state().dirty, 0u);
  ASSERT_EQ(cbclose(t), 1);
  t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(walk_items(t), model_items(m));
}

// A flush writes adjacent dirty blocks together; a run whose write fails
// stays dirty as a whole, the other blocks are written.
TEST_F(CacheTest, FlushWritesAdjacentBlocksInOneWrite) {
  open_file(8);
  for (bool fault : {true, false}) {
    SCOPED_TRACE(fault ? "the run's write fails" : "all written");
    change(2, 0xD2);
    change(1, 0xD1);
    change(5, 0xD5);
    visit(3);
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    if (fault) env.fail(DOS_FAULT_WRITE, 1, EIO);
    EXPECT_EQ(lru_flush(file_), fault ? -1 : 1);
    EXPECT_EQ(env.calls(DOS_FAULT_WRITE), 2);
    EXPECT_EQ(cache_state().dirty, fault ? 2u : 0u);
    EXPECT_EQ(on_disk(1), fault ? 1 : 0xD1);
    EXPECT_EQ(on_disk(2), fault ? 2 : 0xD2);
    EXPECT_EQ(on_disk(5), 0xD5);
  }
}


// A dirty block that makes room takes the dirty blocks next to it in the
// file along in one write when they are in the older half of the cache's
// recency order; a neighbour used lately stays dirty for the flush.
TEST_F(CacheTest, EvictedBlockTakesItsOlderDirtyNeighboursAlong) {
  open_file(4);
  change(1, 0xE1);
  change(2, 0xE2);
  change(3, 0xE3);
  visit(5);                      // kept: 1, 2, 3 dirty (oldest first), 5
  {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    visit(6);                    // 1 makes room, 2 goes along, 3 is recent
    EXPECT_EQ(env.calls(DOS_FAULT_WRITE), 1);
  }
  EXPECT_EQ(on_disk(1), 0xE1);
  EXPECT_EQ(on_disk(2), 0xE2);
  EXPECT_EQ(on_disk(3), 3);
  LruCacheState s = cache_state();
  EXPECT_EQ(s.blocks, 4u);
  EXPECT_EQ(s.dirty, 1u);
  EXPECT_EQ(lru_flush(file_), 1);
  EXPECT_EQ(on_disk(3), 0xE3);
}
// A dirty block that cannot be written when the cache needs its room stays
// in the cache; nothing is lost and the flush writes it.
TEST_F(CacheTest, FailedWriteOnEvictionKeepsTheBlock) {
  open_file(2);
  change(1, 0xC1);
  visit(2);
  {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(DOS_FAULT_WRITE, 1, EIO);
    visit(3);                    // block 1 cannot make room: 3 is not kept
    EXPECT_EQ(env.injected(DOS_FAULT_WRITE), 1);
  }
  EXPECT_EQ(on_disk(1), 1);
  EXPECT_EQ(cache_state().dirty, 1u);
  EXPECT_EQ(lru_flush(file_), 1);
  EXPECT_EQ(on_disk(1), 0xC1);
}

// Releasing the pool writes the dirty blocks the cache keeps for the pool's
// files as well as its own dirty buffers; the file, whose pool is gone, is
// still closed (error 1) and leaves nothing behind in the cache.
TEST_F(CacheTest, PoolReleaseWritesTheCachedBlocks) {
  open_file(8);
  change(3, 0xE3);
  visit(1);                      // block 3 goes down to the cache, dirty
  change(4, 0xE4);               // block 4 stays dirty in the pool
  ASSERT_EQ(cache_state().dirty, 1u);
  EXPECT_EQ(on_disk(3), 3);
  ASSERT_EQ(lru_pool_release(pool_), 1);
  pool_ = nullptr;
  EXPECT_EQ(on_disk(3), 0xE3);
  EXPECT_EQ(on_disk(4), 0xE4);
  EXPECT_EQ(cache_state().dirty, 0u);
  EXPECT_EQ(lru_close(file_), -1);
  EXPECT_EQ(lru_error, LRU_BAD_POOL);
  file_ = nullptr;
  EXPECT_EQ(cache_state().blocks, 0u);
}

// Closing writes the file's blocks and forgets them: a change made behind
// the library's back while the file is closed is seen after the reopen.
TEST_F(CacheTest, ClosedFileIsReadAfreshWhenOpenedAgain) {
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, 0);
  ASSERT_NE(t, nullptr);
  for (int32_t n = 0; n < 200; ++n) ASSERT_EQ(insert(t, "F" + std::to_string(n), n), 1);
  int32_t item = 0;
  ASSERT_EQ(find(t, "F7", &item), CB_FOUND);
  ASSERT_EQ(cbclose(t), 1);
  EXPECT_EQ(cache_state().blocks, 0u);
  Bytes bytes = read_file(path("t.ndx"));
  bool changed = false;
  for (size_t b = 512; b < bytes.size() && !changed; b += 512) {
    uint8_t *n = bytes.data() + b;
    if (!node_is_leaf(n)) continue;
    for (int i = 0; i < node_count(n) && !changed; ++i)
      if (entry_klen(n, i) == 2 && std::memcmp(entry_key(n, i), "F7", 2) == 0) {
        put_i32(n + CB_HDR_SIZE + i * CB_LEAF_SLOT + CB_ENT_ITEM, 7007);
        changed = true;
      }
  }
  ASSERT_TRUE(changed);
  write_file(path("t.ndx"), bytes);
  t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(find(t, "F7", &item), CB_FOUND);
  EXPECT_EQ(item, 7007);
  EXPECT_EQ(cbclose(t), 1);
}

// File-name-like keys with about one in ten repeated, and items that are
// unique, as record positions are.
class Workload {
 public:
  explicit Workload(uint32_t seed) : rng_(seed) {}
  std::pair<std::string, int32_t> next_pair() {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    std::string key;
    if (!keys_.empty() && rng_() % 10 == 0) {
      key = keys_[rng_() % keys_.size()];
    } else {
      for (int i = 0, len = 1 + static_cast<int>(rng_() % 8); i < len; ++i)
        key += chars[rng_() % (sizeof chars - 1)];
      key += ".ZIP";
      keys_.push_back(key);
    }
    return {key, ++item_};
  }
  uint32_t next() { return rng_(); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> keys_;
  int32_t item_ = 0;
};

// Runs one seeded sequence of inserts, deletes and finds over two index
// files, checking it against a model, and returns both files' bytes after
// every flush and after the close.
std::vector<Bytes> run_sequence(const std::string &a, const std::string &b, uint32_t seed) {
  std::vector<Bytes> images;
  EXPECT_EQ(cbinit(0, 0), 1);
  CbTree *trees[2] = {cbcreate(a.c_str(), nullptr, 0), cbcreate(b.c_str(), nullptr, 0)};
  if (!trees[0] || !trees[1]) return ADD_FAILURE() << "cbcreate", images;
  Model models[2];
  std::vector<std::pair<std::string, int32_t>> stored[2];
  Workload w(seed);
  for (int op = 0; op < 12000; ++op) {
    int f = w.next() % 2;
    if (stored[f].empty() || w.next() % 4 != 0) {
      auto pair = w.next_pair();
      models[f].insert(pair);
      stored[f].push_back(pair);
      if (insert(trees[f], pair.first, pair.second) != 1) return ADD_FAILURE() << op, images;
    } else {
      size_t at = w.next() % stored[f].size();
      auto pair = stored[f][at];
      stored[f][at] = stored[f].back();
      stored[f].pop_back();
      models[f].erase(pair);
      if (erase(trees[f], pair.first, pair.second) != 1) return ADD_FAILURE() << op, images;
    }
    if (op % 1500 == 1499) {
      for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(cbflush(trees[g]), 1);
        EXPECT_EQ(walk_items(trees[g]), model_items(models[g]));
      }
      images.push_back(read_file(a));
      images.push_back(read_file(b));
    }
  }
  EXPECT_EQ(cbexit(), 1);
  images.push_back(read_file(a));
  images.push_back(read_file(b));
  return images;
}

// The same operations leave the same bytes at every flush and at the end,
// whatever the bound (none, one that evicts all the time, the default).
TEST_F(CacheTest, FilesAreByteIdenticalWithAndWithoutTheCache) {
  const uint32_t seed = 20261221;
  std::printf("[ seed ] %u\n", seed);
  std::vector<Bytes> plain;
  {
    CacheLimit off(0);
    plain = run_sequence(path("a0.ndx"), path("b0.ndx"), seed);
  }
  ASSERT_EQ(plain.size(), 18u);
  EXPECT_GT(plain.back().size(), 100u * 512);
  for (size_t limit : {size_t{4096}, size_t{64 * 1024}, LRU_CACHE_DEFAULT}) {
    SCOPED_TRACE("cache " + std::to_string(limit));
    CacheLimit cache(limit);
    std::vector<Bytes> cached = run_sequence(path("a1.ndx"), path("b1.ndx"), seed);
    ASSERT_EQ(cached.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(cached[i] == plain[i]) << "image " << i;
  }
}

// Two handles on one file and a handle on another, used in turn, see every
// change at once, with a bound far below the files' size.
TEST_F(CacheTest, HandlesAndFilesStayCoherent) {
  CacheLimit cache(8 * 1024);
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *a = cbcreate(path("a.ndx").c_str(), nullptr, 0);
  CbTree *a2 = cbopen(path("a.ndx").c_str(), nullptr);
  CbTree *b = cbcreate(path("b.ndx").c_str(), nullptr, 0);
  ASSERT_TRUE(a && a2 && b);
  CbTree *handles[3] = {a, a2, b};
  Model models[2];
  Workload w(77);
  for (int op = 0; op < 6000; ++op) {
    int h = w.next() % 3;
    Model &m = models[h == 2];
    auto pair = w.next_pair();
    ASSERT_EQ(insert(handles[h], pair.first, pair.second), 1);
    m.insert(pair);
    // Every key inserted so far is found through each handle on its file,
    // with its smallest item.
    int other = h == 2 ? 2 : static_cast<int>(w.next() % 2);
    int32_t item = -1;
    auto probe = *std::next(m.begin(), w.next() % m.size());
    ASSERT_EQ(find(handles[other], probe.first, &item), CB_FOUND);
    EXPECT_EQ(item, m.lower_bound({probe.first, INT32_MIN})->second);
    if (op % 1000 == 999) {
      ASSERT_EQ(cbflush(handles[w.next() % 3]), 1);
    }
  }
  EXPECT_EQ(walk_items(a2), model_items(models[0]));
  EXPECT_EQ(walk_items(a), model_items(models[0]));
  EXPECT_EQ(walk_items(b), model_items(models[1]));
  EXPECT_LE(cache_state().bytes, 8u * 1024);
  ASSERT_EQ(cbexit(), 1);
  ASSERT_EQ(cbinit(0, 0), 1);
  a = cbopen(path("a.ndx").c_str(), nullptr);
  b = cbopen(path("b.ndx").c_str(), nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(cbcheck(a, stdout), 1);
  EXPECT_EQ(cbcheck(b, stdout), 1);
  EXPECT_EQ(walk_items(a), model_items(models[0]));
  EXPECT_EQ(walk_items(b), model_items(models[1]));
}

}  // namespace
