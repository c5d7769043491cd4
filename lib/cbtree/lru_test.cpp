/*
 * Exercises a pool of block buffers shared by open files: pinning, reuse of the least recently
 * used buffer, delayed writing and the code left in lru_error. The fixture holds one pool and one
 * file, which open_pool fills in and TearDown gives back. The tests expect a block's bytes to hold
 * its own number, so a byte read back tells which block it came from. A test that closes the file
 * or releases the pool itself must null the member, or TearDown would do it again.
 */
#include "lru.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "cbtree_test_util.h"
#include "dos_env.h"

namespace {

// Block n starts at byte n * B of a file, so byte 5 of block 2 is at 2 * 64 + 5 = 133.
constexpr uint16_t B = 64;

// The pool's own reads and writes are what these tests watch in the file,
// so the block cache below it is off (block_cache_test.cpp tests it).
class LruTest : public CbTreeTest {
 protected:
  CacheLimit no_cache_{0};

  std::string make_blocks(const std::string &name, int blocks, int16_t size = B) {
    write_block_file(path(name), blocks, size);
    return path(name);
  }
  // The file goes first: closing it after its pool is released reports LRU_BAD_POOL. The null
  // checks cover tests that gave up either one themselves or stopped before it was made.
  void TearDown() override {
    if (file_) lru_close(file_);
    if (pool_) lru_pool_release(pool_);
    CbTreeTest::TearDown();
  }
  void open_pool(uint16_t buffers, int blocks = 8) {
    pool_ = lru_pool_create(B, buffers);
    ASSERT_NE(pool_, nullptr);
    file_ = lru_open(make_blocks("a.blk", blocks).c_str(), pool_);
    ASSERT_NE(file_, nullptr);
  }
  int pins(uint8_t *data) { return lru_buffer_of(data)->pins; }
  // Comparing the result with the buffer count also catches a buffer lost from the pool; on a
  // mismatch the reason is printed.
  void expect_consistent(int buffers) {
    const char *why = nullptr;
    EXPECT_EQ(lru_pool_check(pool_, &why), buffers) << why;
  }

  LruPool *pool_ = nullptr;
  LruFile *file_ = nullptr;
};

// Block 1 exists in the file, so the refusal comes from the lack of buffers and carries the same
// code as a fully pinned pool.
TEST_F(LruTest, EmptyPoolRefusesEveryGet) {
  open_pool(0);
  EXPECT_EQ(lru_get_block(file_, 1), nullptr);
  EXPECT_EQ(lru_error, LRU_ALL_PINNED);
  EXPECT_EQ(lru_get_empty_block(file_, 9), nullptr);
  EXPECT_EQ(lru_error, LRU_ALL_PINNED);
  expect_consistent(0);
}

TEST_F(LruTest, ReadsBlocksAndSharesPinnedBuffer) {
  open_pool(3);
  uint8_t *a = lru_get_block(file_, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[B - 1], 3);
  // A second get of a cached block adds a pin to the same buffer, so it takes two releases to make
  // the buffer replaceable.
  uint8_t *again = lru_get_block(file_, 3);
  EXPECT_EQ(again, a);
  EXPECT_EQ(pins(a), 2);
  EXPECT_EQ(pool_->mru, lru_buffer_of(a));
  EXPECT_EQ(lru_release_block(file_, a), 1);
  EXPECT_EQ(pins(a), 1);
  EXPECT_EQ(lru_release_block(file_, a), 1);
  EXPECT_EQ(pins(a), 0);
  expect_consistent(3);
}

TEST_F(LruTest, BlockPastTheEndFailsAndFreesTheBuffer) {
  open_pool(2, 4);
  // Four blocks are numbered 0 to 3, so block 4 would start at byte 256, exactly the end of the
  // file.
  EXPECT_EQ(lru_get_block(file_, 4), nullptr);
  EXPECT_EQ(lru_error, LRU_IO);
  // A buffer still labelled with the file after a failed read could later be served as a valid
  // block.
  for (LruBuffer *b = pool_->lru; b; b = b->next) EXPECT_EQ(b->handle, -1);
  expect_consistent(2);
}

TEST_F(LruTest, AllPinnedRefusesUncachedButServesCached) {
  open_pool(2);
  uint8_t *a = lru_get_block(file_, 1);
  uint8_t *b = lru_get_block(file_, 2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(lru_get_block(file_, 3), nullptr);
  EXPECT_EQ(lru_error, LRU_ALL_PINNED);
  // A cached block needs no free buffer, so it is served even now, and the success clears the
  // earlier error.
  EXPECT_EQ(lru_get_block(file_, 1), a);
  EXPECT_EQ(lru_error, LRU_OK);
  EXPECT_EQ(pins(a), 2);
  lru_release_block(file_, a);
  lru_release_block(file_, a);
  lru_release_block(file_, b);
  expect_consistent(2);
}

TEST_F(LruTest, ReplacedDirtyBufferIsWrittenBeforeReuse) {
  open_pool(1);
  uint8_t *a = lru_get_block(file_, 2);
  ASSERT_NE(a, nullptr);
  a[5] = 0xAB;
  // With 0 as the last argument the put only marks the buffer dirty and drops the pin; the write
  // waits for a flush or for reuse.
  ASSERT_EQ(lru_put_block(file_, a, 0), 1);
  EXPECT_EQ(lru_buffer_of(a)->dirty, 1);
  EXPECT_EQ(read_file(path("a.blk"))[2 * B + 5], 2);   // not yet on disk
  uint8_t *b = lru_get_block(file_, 5);
  ASSERT_EQ(b, a);                                       // the one buffer was reused
  EXPECT_EQ(b[5], 5);
  EXPECT_EQ(read_file(path("a.blk"))[2 * B + 5], 0xAB);
  lru_release_block(file_, b);
}

TEST_F(LruTest, FailedWriteBackKeepsBufferDirtyAndTriesTheNext) {
  open_pool(2);
  uint8_t *a = lru_get_block(file_, 1);
  a[0] = 0x11;
  lru_put_block(file_, a, 0);               // least recently used, dirty
  uint8_t *b = lru_get_block(file_, 2);
  lru_release_block(file_, b);              // clean, more recent
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_WRITE, 1, EIO);
  uint8_t *c = lru_get_block(file_, 3);
  // Block 1 is the first choice for reuse but cannot be written, so the clean buffer of block 2 is
  // taken and the change to block 1 survives.
  ASSERT_EQ(c, b);
  EXPECT_EQ(env.injected(DOS_FAULT_WRITE), 1);
  EXPECT_EQ(lru_buffer_of(a)->dirty, 1);
  EXPECT_EQ(lru_buffer_of(a)->block, 1);
  lru_release_block(file_, c);
  // With every write failing, no buffer can be had at all.
  lru_get_block(file_, 3);                  // pin block 3 ...
  env.fail(DOS_FAULT_WRITE, 1, EIO, true);
  EXPECT_EQ(lru_get_block(file_, 4), nullptr);  // ... and block 1 cannot be written
  // The failed write shows up as a lack of buffers, not as LRU_IO.
  EXPECT_EQ(lru_error, LRU_ALL_PINNED);
  lru_release_block(file_, c);
  expect_consistent(2);
}

TEST_F(LruTest, FlushWritesPinnedDirtyBuffers) {
  open_pool(3);
  uint8_t *a = lru_get_block(file_, 1);
  uint8_t *b = lru_get_block(file_, 1);      // pinned twice
  a[1] = 0x77;
  lru_put_block(file_, b, 0);                // still pinned once, dirty
  ASSERT_EQ(pins(a), 1);
  // A flush writes a dirty buffer even while it is pinned, and leaves the pin to its holder.
  EXPECT_EQ(lru_flush(file_), 1);
  EXPECT_EQ(read_file(path("a.blk"))[B + 1], 0x77);
  EXPECT_EQ(lru_buffer_of(a)->dirty, 0);
  lru_release_block(file_, a);
}

TEST_F(LruTest, FlushFailureIsReportedAndRetried) {
  open_pool(3);
  uint8_t *a = lru_get_block(file_, 1);
  a[1] = 0x55;
  lru_put_block(file_, a, 0);
  {
    // The inner scope ends the fault injection, so the second flush below reaches the file.
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(DOS_FAULT_WRITE, 1, EIO);
    EXPECT_EQ(lru_flush(file_), -1);
    EXPECT_EQ(lru_error, LRU_IO);
    EXPECT_EQ(env.injected(DOS_FAULT_WRITE), 1);
  }
  EXPECT_EQ(lru_buffer_of(a)->dirty, 1);
  EXPECT_EQ(lru_flush(file_), 1);
  EXPECT_EQ(read_file(path("a.blk"))[B + 1], 0x55);
}

TEST_F(LruTest, ImmediatePutFailureStillReleasesThePin) {
  open_pool(2);
  uint8_t *a = lru_get_block(file_, 1);
  a[2] = 0x99;
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_WRITE, 1, EIO);
  EXPECT_EQ(lru_put_block(file_, a, 1), -1);
  EXPECT_EQ(lru_error, LRU_IO);
  EXPECT_EQ(pins(a), 0);
  // Unlike a failed flush, a failed immediate put leaves nothing marked for a later retry.
  EXPECT_EQ(lru_buffer_of(a)->dirty, 0);
  EXPECT_EQ(read_file(path("a.blk"))[B + 2], 1);
}

TEST_F(LruTest, OpenRefusesShortAndOversizedFiles) {
  pool_ = lru_pool_create(B, 2);
  // One byte is too short for the 16-bit block size at the start of a file.
  write_file(path("short"), Bytes{0x40});
  EXPECT_EQ(lru_open(path("short").c_str(), pool_), nullptr);
  EXPECT_EQ(lru_error, LRU_IO);
  EXPECT_EQ(lru_open(path("missing").c_str(), pool_), nullptr);
  EXPECT_EQ(lru_error, LRU_IO);
  for (int16_t size : {int16_t{B + 1}, int16_t{0}, int16_t{-512}}) {
    // The file is built with a usable size, 4 when the tested one is not positive; the size field
    // is then overwritten with the value under test.
    make_blocks("big", 2, size > 0 ? size : 4);
    Bytes bytes = read_file(path("big"));
    put_i16(bytes.data(), size);
    write_file(path("big"), bytes);
    EXPECT_EQ(lru_open(path("big").c_str(), pool_), nullptr) << size;
    EXPECT_EQ(lru_error, LRU_BLOCK_SIZE) << size;
  }
}

TEST_F(LruTest, CloseWithPinnedBlockFreesItForGood) {
  open_pool(2);
  uint8_t *a = lru_get_block(file_, 3);
  a[0] = 0xEE;   // changed in place, never put: not dirty
  // The result is -1, yet the file is closed, so file_ must be nulled.
  EXPECT_EQ(lru_close(file_), -1);
  EXPECT_EQ(lru_error, LRU_PINNED_CLOSE);
  file_ = nullptr;
  expect_consistent(2);
  for (LruBuffer *b = pool_->lru; b; b = b->next) {
    EXPECT_EQ(b->handle, -1);
    EXPECT_EQ(b->pins, 0);
  }
  // Another file that may get the same handle never sees the old block, and
  // the old block is never written over either file.
  file_ = lru_open(make_blocks("b.blk", 8).c_str(), pool_);
  ASSERT_NE(file_, nullptr);
  uint8_t *b3 = lru_get_block(file_, 3);
  ASSERT_NE(b3, nullptr);
  EXPECT_EQ(b3[0], 3);
  lru_put_block(file_, b3, 0);
  // Four more blocks through two buffers force both to be replaced, which would bring out any
  // leftover write of the old block.
  for (int n = 4; n < 8; ++n) lru_release_block(file_, lru_get_block(file_, n));
  EXPECT_EQ(lru_flush(file_), 1);
  EXPECT_EQ(read_file(path("a.blk"))[3 * B], 3);
  EXPECT_EQ(read_file(path("b.blk"))[3 * B], 3);
}

TEST_F(LruTest, ReopenedFileIsReadAfresh) {
  open_pool(2);
  lru_release_block(file_, lru_get_block(file_, 2));
  ASSERT_EQ(lru_close(file_), 1);
  Bytes bytes = read_file(path("a.blk"));
  // Changed behind the pool's back: a block kept across the close would still show 2 here.
  bytes[2 * B + 7] = 0x42;
  write_file(path("a.blk"), bytes);
  file_ = lru_open(path("a.blk").c_str(), pool_);
  uint8_t *a = lru_get_block(file_, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[7], 0x42);
  lru_release_block(file_, a);
}

TEST_F(LruTest, EmptyBlockIsZeroedAndNotRead) {
  open_pool(2, 2);
  // Block 2 lies just past the two-block file, so a read would fail; the immediate put then
  // extends the file to 3 * 64 = 192 bytes.
  uint8_t *a = lru_get_empty_block(file_, 2);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < B; ++i) ASSERT_EQ(a[i], 0);
  a[0] = 9;
  ASSERT_EQ(lru_put_block(file_, a, 1), 1);
  EXPECT_EQ(read_file(path("a.blk")).size(), 3u * B);
}

TEST_F(LruTest, RemovingAndAddingBuffersKeepsTheList) {
  open_pool(3);
  uint8_t *a = lru_get_block(file_, 1);
  a[0] = 0x31;
  lru_put_block(file_, a, 0);
  uint8_t *pinned = lru_get_block(file_, 2);
  // Five are asked for, but only the two unpinned buffers go, and the dirty one is written first.
  EXPECT_EQ(lru_pool_rmbufs(pool_, 5), 2);   // the pinned one stays
  EXPECT_EQ(read_file(path("a.blk"))[B], 0x31);
  expect_consistent(1);
  lru_release_block(file_, pinned);
  EXPECT_EQ(lru_pool_rmbufs(pool_, 1), 1);
  expect_consistent(0);
  // Adding must also work from an empty list, with no neighbour to link to.
  EXPECT_EQ(lru_pool_addbufs(pool_, 4), 4);
  expect_consistent(4);
  uint8_t *b = lru_get_block(file_, 6);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 6);
  lru_release_block(file_, b);
  expect_consistent(4);
}

TEST_F(LruTest, UnregisteredFileAndReleasedPool) {
  open_pool(2);
  // The copy has the same contents at another address, so its refusal shows that files are
  // recognised by identity.
  LruFile fake = *file_;
  EXPECT_EQ(lru_get_block(&fake, 1), nullptr);
  EXPECT_EQ(lru_error, LRU_BAD_FILE);
  EXPECT_EQ(lru_flush(&fake), -1);
  EXPECT_EQ(lru_error, LRU_BAD_FILE);
  EXPECT_EQ(lru_close(&fake), -1);
  LruPool fake_pool = *pool_;
  EXPECT_EQ(lru_pool_addbufs(&fake_pool, 1), 0);
  EXPECT_EQ(lru_error, LRU_BAD_POOL);
  EXPECT_EQ(lru_pool_release(&fake_pool), -1);

  uint8_t *a = lru_get_block(file_, 1);
  a[0] = 0x21;
  lru_put_block(file_, a, 0);
  EXPECT_EQ(lru_pool_release(pool_), 1);      // writes the dirty block
  pool_ = nullptr;
  EXPECT_EQ(read_file(path("a.blk"))[B], 0x21);
  EXPECT_EQ(lru_get_block(file_, 1), nullptr);
  EXPECT_EQ(lru_error, LRU_BAD_POOL);
  EXPECT_EQ(lru_close(file_), -1);            // still closes and unregisters
  EXPECT_EQ(lru_error, LRU_BAD_POOL);
  EXPECT_EQ(lru_flush(file_), -1);
  EXPECT_EQ(lru_error, LRU_BAD_FILE);
  file_ = nullptr;
}

TEST_F(LruTest, PoolReleaseReportsFailedWrites) {
  open_pool(2);
  uint8_t *a = lru_get_block(file_, 1);
  // The put marks the buffer dirty although no byte changed, which gives the release a write to
  // fail on.
  lru_put_block(file_, a, 0);
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_WRITE, 1, EIO);
  EXPECT_EQ(lru_pool_release(pool_), -1);
  EXPECT_EQ(lru_error, LRU_IO);
  EXPECT_EQ(env.injected(DOS_FAULT_WRITE), 1);
  // The pool is gone despite the -1, so the close below can only report an error and its result is
  // ignored.
  pool_ = nullptr;
  lru_close(file_);
  file_ = nullptr;
}

}  // namespace
