/*
 * Exercises the buffer pool, the life of index files and their handles, and the allocation of
 * blocks, against real files on disk. A test normally calls cbinit first, since files cannot be
 * opened or created without a pool, then makes a file through the library or writes its bytes by
 * hand. Results are judged by the return value, the error globals and the bytes left in the file.
 * The library keeps its state in the global cbt_lib, so the tests also look at its lists of files
 * and trees to see that a failure left nothing behind. Failing system calls come from an
 * environment put in place with DosEnvGuard after the setup, so that its counts begin with the
 * step under test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "btree_state.h"
#include "cbtree_test_util.h"
#include "dos.h"
#include "dos_env.h"

namespace {

class BtreeFileTest : public CbTreeTest {
 protected:
  // Compares the three globals that describe the last failure. They must be read before the next
  // library call, which may overwrite them.
  void expect_failure(int error, int context, int function) {
    EXPECT_EQ(cbt_error, error);
    EXPECT_EQ(cbt_context, context);
    EXPECT_EQ(cbt_function, function);
  }
  // A closed new file of block size B.
  std::string new_file(const std::string &name, uint16_t B = 0) {
    // A block size of 0 becomes CB_DEFAULT_BLOCK and a small one is raised to CB_MIN_BLOCK, so the
    // file may have larger blocks than B says.
    CbTree *t = cbcreate(path(name).c_str(), nullptr, B);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(cbclose(t), 1);
    return path(name);
  }
};

// A count below 4 is raised to 4, but a size below 26 is not raised to 26: it falls back to 512.
// So {2, 10} gives 4 buffers of 512 bytes, and the pair 25 and 26 marks the border, 25 giving 512
// and 26 staying 26. A count of 0 is a request for the default and gives 5, not 4.
TEST_F(BtreeFileTest, InitClampsCountAndSize) {
  struct Case {
    uint16_t count, size, want_count, want_size;
  } cases[] = {{0, 0, 5, 512}, {2, 10, 4, 512}, {7, 1024, 7, 1024}, {4, 25, 4, 512}, {4, 26, 4, 26}};
  for (const Case &c : cases) {
    ASSERT_EQ(cbinit(c.count, c.size), 1);
    EXPECT_EQ(cbbufcnt(), c.want_count);
    EXPECT_EQ(cbbufsize(), c.want_size);
    // The pool's own result has to agree with the count that cbinit recorded beside it.
    EXPECT_EQ(lru_pool_check(cbt_lib.pool, nullptr), c.want_count);
    ASSERT_EQ(cbexit(), 1);
    EXPECT_EQ(cbbufsize(), 0);
  }
  // A second cbinit is refused while a pool exists, before any size is looked at; cbexit has to
  // come between two of them.
  ASSERT_EQ(cbinit(0, 0), 1);
  EXPECT_EQ(cbinit(0, 0), -1);
  expect_failure(CBE_POOL, CBC_POOL, CBF_INIT);
}

TEST_F(BtreeFileTest, BufferCountsNeverFallBelowFour) {
  // 0 is also a valid answer of these two calls, so only the error globals tell a missing pool
  // from nothing added or removed.
  EXPECT_EQ(cbaddbufs(2), 0);
  expect_failure(CBE_NO_POOL, CBC_POOL, CBF_ADDBUFS);
  EXPECT_EQ(cbrmbufs(2), 0);
  expect_failure(CBE_NO_POOL, CBC_POOL, CBF_RMBUFS);
  EXPECT_EQ(cbexit(), -1);
  expect_failure(CBE_NO_POOL, CBC_RELEASE_ALL, CBF_EXIT);

  ASSERT_EQ(cbinit(6, 0), 1);
  // With 6 buffers a request for 10 is cut to 6 - 4 = 2, and the cut is not an error. At 4 buffers
  // the next request is cut to 0.
  EXPECT_EQ(cbrmbufs(10), 2);
  EXPECT_EQ(cbt_function, CBF_RMBUFS);
  EXPECT_EQ(cbbufcnt(), 4);
  EXPECT_EQ(cbrmbufs(1), 0);
  // Adding works again from the lower limit: 4 + 3 = 7, in the library's count and in the pool
  // itself.
  EXPECT_EQ(cbaddbufs(3), 3);
  EXPECT_EQ(cbbufcnt(), 7);
  EXPECT_EQ(lru_pool_check(cbt_lib.pool, nullptr), 7);
}

TEST_F(BtreeFileTest, NewFileIsExactlyOneControlBlock) {
  ASSERT_EQ(cbinit(0, 0), 1);
  // The block size 512 is stored low byte first, so byte 1 holds 0x02. The other fields of an
  // empty tree are 0, which makes the parity word in bytes 24 and 25 equal to the block size word.
  Bytes want(512, 0);
  want[1] = 0x02;
  want[25] = 0x02;
  EXPECT_EQ(read_file(new_file("n512.ndx")), want);

  // The requested 20 is below the minimum block size and is raised to 33, which then appears both
  // as the size and as the parity.
  Bytes small(33, 0);
  small[0] = 33;
  small[24] = 33;
  EXPECT_EQ(read_file(new_file("n33.ndx", 20)), small);

  // One byte more than a pool buffer holds. The size is checked before the file is made, so no
  // file may appear.
  EXPECT_EQ(cbcreate(path("big.ndx").c_str(), nullptr, 513), nullptr);
  expect_failure(CBE_BLOCK_SIZE, CBC_NEW_CONTROL, CBF_CREATE);
  EXPECT_FALSE(std::filesystem::exists(path("big.ndx")));
  cbexit();
  // Without a pool the buffer size is 0, so even the default block size is too large; cbcreate
  // therefore reports the block size and not CBE_NO_POOL.
  EXPECT_EQ(cbcreate(path("early.ndx").c_str(), nullptr, 0), nullptr);
  expect_failure(CBE_BLOCK_SIZE, CBC_NEW_CONTROL, CBF_CREATE);
}

// Flips in the first two bytes take a different path from the rest. They turn 512 into 0 or into a
// value above 512, for example 0x0200 to 0x0600 = 1536, which the block layer cannot use.
// open_tree then reads the record again through parity_damaged, so that these flips too are
// reported as parity errors and not as a bad block size.
TEST_F(BtreeFileTest, EverySingleBitFlipOfTheControlRecordIsRefused) {
  ASSERT_EQ(cbinit(0, 0), 1);
  Bytes good = read_file(new_file("flip.ndx"));
  for (int offset = 0; offset < CB_CTL_SIZE; ++offset)
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = good;
      bad[offset] ^= static_cast<uint8_t>(1 << bit);
      write_file(path("flip.ndx"), bad);
      EXPECT_EQ(cbopen(path("flip.ndx").c_str(), nullptr), nullptr) << offset << "/" << bit;
      EXPECT_EQ(cbt_error, CBE_PARITY) << offset << "/" << bit;
      EXPECT_EQ(cbt_context, CBC_READ_CONTROL) << offset << "/" << bit;
      // A refused open must leave the damaged file exactly as it found it.
      EXPECT_EQ(read_file(path("flip.ndx")), bad);
    }
  // Each failed open made a file record and a handle first; both must have been taken off the
  // lists again.
  EXPECT_EQ(cbt_lib.files, nullptr);
  EXPECT_EQ(cbt_lib.trees, nullptr);
}

TEST_F(BtreeFileTest, DamagedFilesAreRefused) {
  ASSERT_EQ(cbinit(0, 0), 1);
  Bytes good = read_file(new_file("good.ndx"));
  // Changes the block size and makes the parity agree with it, so that the open has to refuse the
  // size itself and cannot stop at the parity.
  auto with_size = [&](int16_t B) {
    Bytes b = good;
    put_i16(b.data(), B);
    fix_parity(&b);
    return b;
  };
  Bytes wrong_parity = good;
  // The block size stays intact here, so the file opens and block 0 is read; the mismatch is found
  // in the fetched block.
  wrong_parity[CB_CTL_PARITY] ^= 0x40;
  // The expected error shows how far the open came. A file of 0 or 1 bytes has no complete block
  // size word and fails as CBE_OPEN. At 300 bytes the control record is whole and its parity
  // agrees, but block 0 cannot be read in full, which gives CBE_GET.
  struct Case {
    const char *what;
    Bytes bytes;
    int error, context;
  } cases[] = {
      {"empty file", {}, CBE_OPEN, CBC_OPEN},
      {"one byte", {0x00}, CBE_OPEN, CBC_OPEN},
      {"shorter than its block", Bytes(good.begin(), good.begin() + 300), CBE_GET, CBC_READ_CONTROL},
      {"block size 0", with_size(0), CBE_BLOCK_SIZE, CBC_OPEN},
      {"block size negative", with_size(-512), CBE_BLOCK_SIZE, CBC_OPEN},
      {"block size 20", with_size(20), CBE_BLOCK_SIZE, CBC_OPEN},
      {"block size beyond the pool", with_size(1024), CBE_BLOCK_SIZE, CBC_OPEN},
      {"wrong parity", wrong_parity, CBE_PARITY, CBC_READ_CONTROL},
  };
  for (const Case &c : cases) {
    write_file(path("bad.ndx"), c.bytes);
    EXPECT_EQ(cbopen(path("bad.ndx").c_str(), nullptr), nullptr) << c.what;
    EXPECT_EQ(cbt_error, c.error) << c.what;
    EXPECT_EQ(cbt_context, c.context) << c.what;
    EXPECT_EQ(cbt_function, CBF_OPEN) << c.what;
    // Damage, also a file cut short: no failure of the system's to report.
    EXPECT_EQ(cbt_os_error, 0) << c.what;
    EXPECT_EQ(read_file(path("bad.ndx")), c.bytes) << c.what;
  }
  EXPECT_EQ(cbopen(path("missing.ndx").c_str(), nullptr), nullptr);
  expect_failure(CBE_OPEN, CBC_OPEN, CBF_OPEN);
  EXPECT_EQ(cbt_lib.files, nullptr);
  cbexit();
  // The file itself is good: the missing pool is reported before the name is looked up.
  EXPECT_EQ(cbopen(path("good.ndx").c_str(), nullptr), nullptr);
  expect_failure(CBE_NO_POOL, CBC_OPEN, CBF_OPEN);
}

// cbcreate would raise these sizes to its minimum, so the files are written by hand. cbopen
// accepts smaller blocks as long as the control record of 26 bytes fits.
TEST_F(BtreeFileTest, SmallBlocksThatHoldTheControlRecordOpen) {
  ASSERT_EQ(cbinit(0, 0), 1);
  for (uint16_t B : {26, 30}) {
    Bytes bytes(B, 0);
    put_u16(bytes.data(), B);
    fix_parity(&bytes);
    write_file(path("small.ndx"), bytes);
    CbTree *t = cbopen(path("small.ndx").c_str(), nullptr);
    ASSERT_NE(t, nullptr) << B << ": error " << cbt_error << " context " << cbt_context;
    EXPECT_EQ(t->control->block_size, B);
    if (B == 30) {
      EXPECT_EQ(cbinsert(t, "AB", 2, 7, 0), 1);   // 16 + 8 + 2 bytes
    }
    ASSERT_EQ(cbclose(t), 1);
  }
  // The file is the one of the last round, with 30-byte blocks, so the key has gone through the
  // close to disk and back. Searching for "ab" finds "AB" because the null compare function
  // selects the default one, which ignores case.
  CbTree *t = cbopen(path("small.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  int32_t item = 0;
  EXPECT_EQ(cbfind(t, "ab", 2, &item), CB_FOUND);
  EXPECT_EQ(item, 7);
  EXPECT_EQ(cbclose(t), 1);
}

// The second open finds the record by its name and only adds a handle and raises the open count;
// the file is not opened or read again. The shared record makes a change of root or free list
// visible to both handles.
TEST_F(BtreeFileTest, TwoHandlesShareOneFile) {
  ASSERT_EQ(cbinit(0, 0), 1);
  TreeImage image;
  Bytes bytes = image.build({{{"A", 1}, {"B", 2}}});
  write_file(path("two.ndx"), bytes);
  CbTree *a = cbopen(path("two.ndx").c_str(), nullptr);
  CbTree *b = cbopen(path("two.ndx").c_str(), nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->control, b->control);
  EXPECT_EQ(a->control->open_count, 2);
  EXPECT_EQ(a->control->root, 1);
  EXPECT_EQ(a->control->depth, 1);

  // The open name cannot be created again: the file stays as it is.
  EXPECT_EQ(cbcreate(path("two.ndx").c_str(), nullptr, 0), nullptr);
  expect_failure(CBE_CREATE, CBC_CREATE, CBF_CREATE);
  EXPECT_EQ(read_file(path("two.ndx")), bytes);

  // The first close takes away one handle and lowers the count from 2 to 1, so the file stays open
  // and b goes on working.
  EXPECT_EQ(cbclose(a), 1);
  ASSERT_NE(cbt_lib.files, nullptr);
  EXPECT_EQ(cbt_lib.files->open_count, 1);
  int32_t item = 0;
  EXPECT_EQ(cbfind(b, "B", 1, &item), CB_FOUND);
  EXPECT_EQ(item, 2);
  // This close brings the count to 0, which closes the file and frees the record.
  EXPECT_EQ(cbclose(b), 1);
  EXPECT_EQ(cbt_lib.files, nullptr);
  EXPECT_EQ(read_file(path("two.ndx")), bytes);   // flushing rewrote the same record
}

// Records the access mode of every open and counts the writes.
class AccessRecorder : public DosEnvWrapper {
 public:
  int open(const char *p, int flags, int mode) override {
    // Keeps just the access mode, so that other open flags do not disturb the comparison.
    modes.push_back(flags & O_ACCMODE);
    return DosEnvWrapper::open(p, flags, mode);
  }
  ssize_t write(int fd, const void *b, size_t n) override {
    ++writes;
    return DosEnvWrapper::write(fd, b, n);
  }
  // Both forms of writing are counted, so a count of 0 holds whichever one the block layer uses.
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override {
    ++writes;
    return DosEnvWrapper::pwrite(fd, b, n, o);
  }
  std::vector<int> modes;
  int writes = 0;
};

TEST_F(BtreeFileTest, ReadOnlyOpenReadsAndNeverWrites) {
  ASSERT_EQ(cbinit(0, 0), 1);
  Bytes bytes = TreeImage().build({{{"A", 1}, {"B", 2}}});
  write_file(path("ro.ndx"), bytes);
  AccessRecorder env;
  DosEnvGuard guard(&env);
  CbTree *t = cbopen_readonly(path("ro.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  // One open in all: a sound file does not need the second look that parity_damaged takes with an
  // open of its own.
  EXPECT_EQ(env.modes, std::vector<int>{O_RDONLY});
  int32_t item = 0;
  EXPECT_EQ(cbfind(t, "b", 1, &item), CB_FOUND);
  EXPECT_EQ(item, 2);
  // The refusal has the context CBC_ARGS: it comes before any block is changed, so no dirty block
  // can be left for the flush.
  EXPECT_EQ(cbinsert(t, "C", 1, 3, 1), -1);
  expect_failure(CBE_PUT, CBC_ARGS, CBF_INSERT);
  EXPECT_EQ(cbdelete(t, "A", 1, 1), -1);
  expect_failure(CBE_PUT, CBC_ARGS, CBF_DELETE);
  // A second handle on the open file shares its read-only mode.
  CbTree *again = cbopen(path("ro.ndx").c_str(), nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(cbinsert(again, "C", 1, 3, 1), -1);
  EXPECT_EQ(cbclose(again), 1);
  // flush_tree returns success at once for a read-only file; otherwise cbflush would write the
  // control record even with nothing changed.
  EXPECT_EQ(cbflush(t), 1);
  EXPECT_EQ(cbclose(t), 1);
  EXPECT_EQ(env.writes, 0);
  EXPECT_EQ(read_file(path("ro.ndx")), bytes);
}

TEST_F(BtreeFileTest, HandleOfTheBlockFileWhileTheTreeIsOpen) {
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbcreate(path("h.ndx").c_str(), nullptr, 0);
  ASSERT_NE(t, nullptr);
  // A value that cbhandle must leave alone: unlike the other calls it does not enter the library
  // through cbt_enter, so an error waiting to be reported survives it.
  cbt_error = CBE_DUP_KEY;
  const int fh = cbhandle(t);
  ASSERT_GT(fh, 2);
  EXPECT_EQ(dos_seek(fh, 0, DOS_SEEK_END), 512);  // the one control block
  EXPECT_EQ(cbt_error, CBE_DUP_KEY);
  ASSERT_EQ(cbclose(t), 1);
  cbt_error = CBE_DUP_KEY;
  // The pointer is only compared with the open handles and is not followed unless it is found,
  // which is why a closed handle and null can be passed.
  EXPECT_EQ(cbhandle(t), -1);
  EXPECT_EQ(cbhandle(nullptr), -1);
  EXPECT_EQ(cbt_error, CBE_DUP_KEY);
}

TEST_F(BtreeFileTest, ClosedOrUnknownHandlesAreRefused) {
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbcreate(path("c.ndx").c_str(), nullptr, 0);
  ASSERT_EQ(cbclose(t), 1);
  int32_t item;
  for (int f : {CBF_FIND, CBF_NEXT, CBF_FLUSH, CBF_CLOSE}) {
    // Cleared in each round, so that every call has to set the error itself.
    cbt_error = cbt_context = 0;
    int r = f == CBF_FIND ? cbfind(t, "A", 1, &item)
            : f == CBF_NEXT ? cbnext(t, &item)
            : f == CBF_FLUSH ? cbflush(t) : cbclose(t);
    EXPECT_EQ(r, -1) << f;
    expect_failure(CBE_BAD_TREE, CBC_ARGS, f);
  }
  EXPECT_EQ(cbcheck(t, nullptr), -1);

  // A handle whose file record is gone.
  CbControl gone{};
  CbTree orphan{};
  orphan.control = &gone;
  orphan.next = cbt_lib.trees;
  cbt_lib.trees = &orphan;
  EXPECT_EQ(cbflush(&orphan), -1);
  expect_failure(CBE_BAD_CONTROL, CBC_ARGS, CBF_FLUSH);
  // Both objects are locals, so the list must let go of the handle before they end.
  cbt_lib.trees = orphan.next;
}

TEST_F(BtreeFileTest, ReportWritesTheTableTexts) {
  // The numbers 50, 26 and 22 still have texts of their own, while 51, 27 and 23 and the negative
  // ones must give the "Unknown" texts instead of reading outside the tables.
  struct Case {
    int context, function, error;
    const char *text;
  } cases[] = {
      {2, 6, 2, "context: opening btree file for read/write, function: cbopen\ncannot open a btree file\n"},
      {0, 0, 0, "context: no context set, function: no function set\nno error\n"},
      {50, 26, 22, "context: positioning to mark in index, function: cbblksize\nno mark in index\n"},
      {42, 14, 20, "context: re-syncronizing parent and child nodes, function: cbinsert\nnode in tree is corrupted\n"},
      {51, 27, 23, "context: Unknown cbt context number, function: Unknown cbt function number\nUnknown cbt error number\n"},
      {-1, -1, -1, "context: Unknown cbt context number, function: Unknown cbt function number\nUnknown cbt error number\n"},
  };
  for (const Case &c : cases) {
    cbt_context = static_cast<int16_t>(c.context);
    cbt_function = static_cast<int16_t>(c.function);
    cbt_error = static_cast<int16_t>(c.error);
    ::testing::internal::CaptureStdout();
    cbt_report();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
  }
}

TEST_F(BtreeFileTest, CreateFailuresLeaveNoHandle) {
  ASSERT_EQ(cbinit(0, 0), 1);
  // nth counts the calls of one kind. A create opens the file twice, once to make it and once
  // through the block layer, and writes twice, first the block size and then the control record;
  // the four cases stop it at each of these steps.
  struct Case {
    DosFaultOp op;
    int nth;
    int error, context;
  } cases[] = {
      {DOS_FAULT_OPEN, 1, CBE_CREATE, CBC_CREATE},        // creating the file
      {DOS_FAULT_WRITE, 1, CBE_PUT, CBC_CREATE},          // its two bytes
      {DOS_FAULT_OPEN, 2, CBE_OPEN, CBC_OPEN},            // opening it again
      {DOS_FAULT_WRITE, 2, CBE_PUT, CBC_NEW_CONTROL},     // the control record
  };
  for (const Case &c : cases) {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(c.op, c.nth, EIO);
    EXPECT_EQ(cbcreate(path("f.ndx").c_str(), nullptr, 0), nullptr) << c.op << "/" << c.nth;
    // Proves that the fault was really met and the failure did not come from elsewhere.
    EXPECT_EQ(env.injected_total(), 1);
    expect_failure(c.error, c.context, CBF_CREATE);
    EXPECT_EQ(cbt_lib.trees, nullptr);
    EXPECT_EQ(cbt_lib.files, nullptr);
  }
  // All 5 buffers are still accounted for after the failed creates.
  EXPECT_EQ(lru_pool_check(cbt_lib.pool, nullptr), 5);
}

TEST_F(BtreeFileTest, OpenReadFailures) {
  ASSERT_EQ(cbinit(0, 0), 1);
  new_file("r.ndx");
  // The first read belongs to opening the block file, the second fetches block 0. After the second
  // failure parity_damaged reads the record once more; that read succeeds and the parity agrees,
  // so the error stays CBE_GET.
  struct Case {
    DosFaultOp op;
    int nth;
    int error, context;
  } cases[] = {{DOS_FAULT_READ, 1, CBE_OPEN, CBC_OPEN}, {DOS_FAULT_READ, 2, CBE_GET, CBC_READ_CONTROL}};
  for (const Case &c : cases) {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(c.op, c.nth, EIO);
    EXPECT_EQ(cbopen(path("r.ndx").c_str(), nullptr), nullptr);
    EXPECT_EQ(env.injected_total(), 1);
    expect_failure(c.error, c.context, CBF_OPEN);
  }
  EXPECT_EQ(cbt_lib.files, nullptr);
}

TEST_F(BtreeFileTest, FlushAndCloseFailures) {
  ASSERT_EQ(cbinit(0, 0), 1);
  write_file(path("w.ndx"), TreeImage().build({{{"A", 1}}}));
  CbTree *t = cbopen(path("w.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  // Puts the leaf back unchanged. That is enough to make it dirty, so the next flush has a block
  // to write besides the control record.
  auto touch_leaf = [&] {
    uint8_t *leaf = cbt_fetch(t->control, 1, CBC_FIND_LEAF);
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(cbt_put(t->control, leaf, CBC_FIND_LEAF), 1);
  };
  {
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    touch_leaf();
    env.fail(DOS_FAULT_WRITE, 1, EIO);      // the leaf; the control record goes
    EXPECT_EQ(cbflush(t), -1);
    expect_failure(CBE_FLUSH, CBC_FLUSH, CBF_FLUSH);
    // flush_tree goes on to the control record after a failed block, hence two writes, and still
    // returns the first failure.
    EXPECT_EQ(env.calls(DOS_FAULT_WRITE), 2);
    // The leaf whose write failed is still dirty, so a repeated flush can complete the work.
    EXPECT_EQ(cbflush(t), 1);
    env.fail(DOS_FAULT_WRITE, 1, EIO);      // nothing dirty: the control record
    EXPECT_EQ(cbflush(t), -1);
    expect_failure(CBE_PUT, CBC_WRITE_CONTROL, CBF_FLUSH);
    touch_leaf();
    // The last argument keeps the writes failing from here on. cbclose returns before it drops the
    // handle, so a caller can try again.
    env.fail(DOS_FAULT_WRITE, 1, EIO, true);
    EXPECT_EQ(cbclose(t), -1);               // the first failure counts
    expect_failure(CBE_FLUSH, CBC_FLUSH, CBF_CLOSE);
  }
  EXPECT_EQ(cbflush(t), 1);                  // the handle stayed open
  // A block still pinned when the last handle goes: closed all the same.
  ASSERT_NE(cbt_fetch(t->control, 1, CBC_FIND_LEAF), nullptr);
  // The handle is dropped before the block file is closed, so here, unlike after a failed flush,
  // -1 means that t is gone and must not be used again.
  EXPECT_EQ(cbclose(t), -1);
  expect_failure(CBE_LRU_CLOSE, CBC_PHYS_CLOSE, CBF_CLOSE);
  EXPECT_EQ(cbt_lib.trees, nullptr);
  EXPECT_EQ(cbt_lib.files, nullptr);
  EXPECT_EQ(lru_pool_check(cbt_lib.pool, nullptr), 5);
}

// A flush writes the control record every time; a close only when the
// file does not hold it already, so a close after a flush writes nothing.
TEST_F(BtreeFileTest, CloseAfterFlushWritesNothing) {
  ASSERT_EQ(cbinit(0, 0), 1);
  write_file(path("c.ndx"), TreeImage().build({{{"A", 1}}}));
  CbTree *t = cbopen(path("c.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  // The tree already has its leaf, and the key fits into it, so the insert dirties that one block.
  ASSERT_EQ(cbinsert(t, "B", 1, 2, 1), 1);
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  EXPECT_EQ(cbflush(t), 1);
  EXPECT_EQ(env.calls(DOS_FAULT_WRITE), 2);  // the leaf and the control record
  EXPECT_EQ(cbflush(t), 1);
  EXPECT_EQ(env.calls(DOS_FAULT_WRITE), 3);
  // The record built for the close equals the bytes of block 0, so flush_tree releases the block
  // without writing it.
  EXPECT_EQ(cbclose(t), 1);
  EXPECT_EQ(env.calls(DOS_FAULT_WRITE), 3);
  EXPECT_EQ(cbexit(), 1);
}

TEST_F(BtreeFileTest, ExitClosesEveryHandle) {
  ASSERT_EQ(cbinit(0, 0), 1);
  new_file("x.ndx");
  // Two handles on one record and a third on another file: cbexit has to handle both a close that
  // only lowers the count and one that ends the file.
  ASSERT_NE(cbopen(path("x.ndx").c_str(), nullptr), nullptr);
  ASSERT_NE(cbopen(path("x.ndx").c_str(), nullptr), nullptr);
  ASSERT_NE(cbcreate(path("y.ndx").c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(cbexit(), 1);
  // cbexit closes the handles through cbclose and puts that function number back after releasing
  // the pool.
  EXPECT_EQ(cbt_function, CBF_CLOSE);
  EXPECT_EQ(cbt_lib.trees, nullptr);
  EXPECT_EQ(cbt_lib.files, nullptr);
  EXPECT_EQ(cbbufcnt(), 0);

  // A close writes the control record only when it changed: a key makes
  // the first node, and the failing writes stop the close at its flush.
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbopen(path("x.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(cbinsert(t, "K", 1, 1, 1), 1);
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_WRITE, 1, EIO, true);
  EXPECT_EQ(cbexit(), -1);
  expect_failure(CBE_FLUSH, CBC_FLUSH, CBF_CLOSE);
  // Although the close failed, discard_tree has removed the handle and its record, since neither
  // could be used without the pool. The caller learns of the loss from the return value and the
  // error alone.
  EXPECT_EQ(cbt_lib.trees, nullptr);
  EXPECT_EQ(cbt_lib.files, nullptr);
  EXPECT_EQ(cbt_lib.pool, nullptr);
}

// A node is checked once, when it comes from the file; a released block is
// no node, so fetching it again (a damaged link that still names it) is
// refused, though the pool and the cache still hold its bytes.
TEST_F(BtreeFileTest, ReleasedBlockIsCheckedAgainWhenFetched) {
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbcreate(path("a.ndx").c_str(), nullptr, 0);
  ASSERT_NE(t, nullptr);
  CbControl *c = t->control;
  int32_t b = 0;
  uint8_t *n = cbt_alloc_block(c, &b);
  ASSERT_NE(n, nullptr);
  node_init(n, 512, CB_LEAF_MARK, 0, 0, 0);
  // Set by hand, as the tree code would do it: cbt_free_block changes these fields when it unlinks
  // a leaf without neighbours.
  c->first_leaf = c->last_leaf = b;
  ASSERT_EQ(cbt_put(c, n, CBC_ALLOC_BLOCK), 1);
  uint8_t *leaf = cbt_fetch(c, b, CBC_FIND_LEAF);
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(cbt_free_block(c, b, leaf), 1);
  // cbt_free_block changes the bytes but leaves the put to its caller, who still holds the block.
  ASSERT_EQ(cbt_put(c, leaf, CBC_ALLOC_BLOCK), 1);
  // The number is within the allocated range, so the range check lets it pass. The cleared mark
  // forces the node check, which refuses the zeros that a free block holds in its first bytes.
  EXPECT_EQ(cbt_fetch(c, b, CBC_FIND_LEAF), nullptr);
  EXPECT_EQ(cbt_error, CBE_CORRUPT);
  EXPECT_EQ(cbt_context, CBC_FIND_LEAF);
}

TEST_F(BtreeFileTest, BlocksAreAllocatedAtTheEndAndReusedFromTheFreeList) {
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbcreate(path("a.ndx").c_str(), nullptr, 0);
  CbControl *c = t->control;
  int32_t b1 = 0, b2 = 0;
  uint8_t *n1 = cbt_alloc_block(c, &b1);
  ASSERT_NE(n1, nullptr);
  EXPECT_EQ(b1, 1);
  EXPECT_EQ(c->last_block, 1);
  EXPECT_EQ(read_file(path("a.ndx")).size(), 1024u);   // on disk at once
  node_init(n1, 512, CB_LEAF_MARK, 0, 0, 0);
  uint8_t *n2 = cbt_alloc_block(c, &b2);
  ASSERT_EQ(b2, 2);
  // Block 2 names block 1 as its left neighbour, and the next line completes the chain in the
  // other direction. Both directions must agree, because the release follows them to mend the
  // neighbours.
  node_init(n2, 512, CB_LEAF_MARK, b1, 0, 0);
  set_node_right(n1, b2);
  c->first_leaf = b1;
  c->last_leaf = b2;
  ASSERT_EQ(cbt_put(c, n2, CBC_ALLOC_BLOCK), 1);
  // Releasing the first leaf unlinks it and puts it at the head of the list.
  ASSERT_EQ(cbt_free_block(c, b1, n1), 1);
  ASSERT_EQ(cbt_put(c, n1, CBC_ALLOC_BLOCK), 1);
  // Block 1 had no left neighbour, so its right one, block 2, becomes the first leaf. It was not
  // the last leaf, so last_leaf keeps its value.
  EXPECT_EQ(c->first_leaf, b2);
  EXPECT_EQ(c->last_leaf, b2);
  EXPECT_EQ(c->free_list, b1);
  uint8_t *leaf2 = cbt_fetch(c, b2, CBC_FIND_LEAF);
  ASSERT_NE(leaf2, nullptr);
  EXPECT_EQ(node_left(leaf2), 0);
  cbt_release(c, leaf2, CBC_FIND_LEAF);
  ASSERT_EQ(cbflush(t), 1);
  Bytes bytes = read_file(path("a.ndx"));
  // The control block and two node blocks. Releasing a block does not shorten the file.
  ASSERT_EQ(bytes.size(), 3u * 512);
  EXPECT_EQ(get_i32(bytes.data() + CB_CTL_FREE_LIST), 1);
  EXPECT_EQ(get_i32(bytes.data() + CB_CTL_LAST_BLOCK), 2);
  // Block 1 starts at offset 512. Its first four bytes mark it as free, and the next link is 0
  // because the list was empty before.
  EXPECT_EQ(get_i32(bytes.data() + 512), 0);
  EXPECT_EQ(get_i32(bytes.data() + 512 + CB_FREE_NEXT), 0);
  int32_t again = 0;
  uint8_t *reused = cbt_alloc_block(c, &again);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(again, b1);
  EXPECT_EQ(c->free_list, 0);
  cbt_release(c, reused, CBC_ALLOC_BLOCK);
  int32_t none_yet = 0;

  // A last block number beyond the end of the file: no block is placed after
  // the gap.
  ASSERT_EQ(cbflush(t), 1);
  // 40 passes the range check, which compares with this same field. It is the read of block 40
  // that fails, as the file ends after block 2.
  c->last_block = 40;
  EXPECT_EQ(cbt_alloc_block(c, &none_yet), nullptr);
  EXPECT_EQ(cbt_error, CBE_GET);
  EXPECT_EQ(cbt_context, CBC_ALLOC_BLOCK);
  EXPECT_EQ(c->last_block, 40);
  EXPECT_EQ(read_file(path("a.ndx")).size(), 3u * 512);
  c->last_block = 2;
  // Begins a new call, so that the error checked below is that of the failed write and not the one
  // left by the damaged block number.
  cbt_enter(CBF_INSERT, true);

  // A failed write of a new block leaves the file and last block as they were.
  FaultInjectingEnv env;
  DosEnvGuard guard(&env);
  env.fail(DOS_FAULT_WRITE, 1, EIO);
  int32_t none = 0;
  EXPECT_EQ(cbt_alloc_block(c, &none), nullptr);
  EXPECT_EQ(cbt_error, CBE_PUT);
  EXPECT_EQ(cbt_context, CBC_ALLOC_BLOCK);
  // The write failed before the new number was stored, so the next allocation will try block 3
  // again.
  EXPECT_EQ(c->last_block, 2);
}

}  // namespace

namespace {

// A failure that a system call lies behind keeps the system's reason, and
// the report gives it on standard error after its two lines; a failure of
// the library's own has none.
TEST_F(BtreeFileTest, FailedSystemCallsLeaveTheirReasonForTheReport) {
  ASSERT_EQ(cbinit(0, 0), 1);
  // The name index of a board on a full disk: its blocks cannot be written.
  CbTree *t = cbcreate(path("full.ndx").c_str(), nullptr, 512);
  ASSERT_NE(t, nullptr);
  {
    FaultInjectingEnv env;
    env.fill_device_after(0);
    DosEnvGuard guard(&env);
    // Stops at the first insert that reports an error. A new block is written as soon as it is
    // allocated, so the full disk can show before the flush.
    for (int i = 0; i < 40 && cbt_error == 0; ++i) {
      const std::string key = "FILE" + std::to_string(i) + ".ZIP";
      cbinsert(t, key.data(), static_cast<uint16_t>(key.size()), i, 1);
    }
    EXPECT_EQ(cbflush(t), -1);
    EXPECT_GE(env.injected(DOS_FAULT_WRITE), 1);
  }
  EXPECT_EQ(cbt_os_error, ENOSPC);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cbt_report();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // Skips the context and function line, which depends on the step that failed first, and compares
  // the error text.
  EXPECT_EQ(out.substr(out.find('\n') + 1), std::string(cbt_error_text(cbt_error)) + "\n") << out;
  EXPECT_EQ(err, "No space left on device\n");

  // An index that cannot be opened: the open's reason.
  EXPECT_EQ(cbopen(path("missing.ndx").c_str(), nullptr), nullptr);
  EXPECT_EQ(cbt_error, CBE_OPEN);
  EXPECT_EQ(cbt_os_error, ENOENT);
  {
    FaultInjectingEnv env;
    env.fail(DOS_FAULT_OPEN, 1, EACCES);
    DosEnvGuard guard(&env);
    EXPECT_EQ(cbcreate(path("denied.ndx").c_str(), nullptr, 512), nullptr);
  }
  EXPECT_EQ(cbt_error, CBE_CREATE);
  EXPECT_EQ(cbt_os_error, EACCES);

  // A failure of the library's own: no system reason, and nothing on
  // standard error.
  EXPECT_EQ(cbinsert(t, "A", 1, 7, 0), 1);
  EXPECT_EQ(cbinsert(t, "A", 1, 8, 0), -1);
  EXPECT_EQ(cbt_error, CBE_DUP_KEY);
  // The EACCES of the failed create must not linger and be reported as the reason for this error.
  EXPECT_EQ(cbt_os_error, 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cbt_report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Ends the capture begun above; the text itself is not needed.
  testing::internal::GetCapturedStdout();
  cbclose(t);
}

}  // namespace
