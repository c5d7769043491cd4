/*
 * Exercises cbcheck on sound trees, on trees with one planted fault each, and on trees with random
 * byte damage. Images are built or altered as byte vectors, written to a file and opened with
 * cbopen, so the faults reach the checker through the normal read path; one test instead alters
 * the control record in the buffer pool after opening. The tests with planted faults look for the
 * exact report line, while the random one asks only for allowed results and bounded walks. Every
 * test needs the library initialised by the fixture first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "btree_state.h"
#include "cbtree_test_util.h"

namespace {

class BtreeCheckTest : public CbTreeTest {
 protected:
  void SetUp() override {
    CbTreeTest::SetUp();
    ASSERT_EQ(cbinit(0, 0), 1);
  }
  // cbcheck's result and its report.
  int check(CbTree *t, std::string *text) {
    // The rewind is required between writing and reading the same stream. The buffer is cleared
    // first, so one string can serve several calls in a test.
    FILE *f = std::tmpfile();
    int r = cbcheck(t, f);
    std::rewind(f);
    text->clear();
    for (int ch; (ch = std::fgetc(f)) != EOF;) text->push_back(static_cast<char>(ch));
    std::fclose(f);
    return r;
  }
};

// Leaves 1-3, internal 4-5, root 6 (fanout 2, depth 3), free blocks 7, 8.
Bytes sound_tree() {
  // "b" and "B" compare as equal keys, so their items 1 and 2 alone decide the order inside leaf
  // 1.
  TreeImage image;
  image.build({{{"b", 1}, {"B", 2}, {"d", 3}}, {{"f", 4}, {"h", 5}}, {{"j", 6}}}, 2);
  // The list runs from block 8 to block 7 and ends there; the free list cases below depend on that
  // order.
  image.add_free(2);
  return image.image();
}

TEST_F(BtreeCheckTest, SoundTreesPass) {
  std::string text;
  CbTree *empty = cbcreate(path("e.ndx").c_str(), nullptr, 0);
  EXPECT_EQ(check(empty, &text), 1);
  EXPECT_EQ(text, "");
  write_file(path("s.ndx"), sound_tree());
  CbTree *t = cbopen(path("s.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->control->depth, 3);
  EXPECT_EQ(check(t, &text), 1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(cbt_error, 0);
  EXPECT_EQ(lru_pool_check(cbt_lib.pool, nullptr), 5);
}

TEST_F(BtreeCheckTest, EachViolationIsReported) {
  const int B = 512;
  // Address of a byte in the image; block 0 is the control record, so block 2 starts at 1024.
  auto at = [B](Bytes &b, int block, int off) { return b.data() + block * B + off; };
  // First byte of a leaf entry's key, found through the key offset that opens its slot. It works
  // for leaf slots only.
  auto key_byte = [&](Bytes &b, int block, int entry) {
    return at(b, block, get_u16(at(b, block, CB_HDR_SIZE + entry * CB_LEAF_SLOT)));
  };
  // Each damage starts from a fresh sound image. In the gap case, leaf 2 holds two one-byte keys
  // at 510 and 511, so a key start of 509 leaves one byte unused. In the case of keys not reaching
  // the block end, the single key of leaf 3 moves to 510 and ends at 511. Cases that change the
  // control record also renew its parity, so that the parity check adds no message of its own.
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
    const char *line;   // expected in the report
  } cases[] = {
      {"order", [&](Bytes &b) { put_i32(at(b, 1, CB_HDR_SIZE + CB_ENT_ITEM), 9); },
       "block 1: entry 1 not above entry 0"},
      {"gap in the key area", [&](Bytes &b) { put_u16(at(b, 2, CB_HDR_KSTART), 509); },
       "block 2: first key at 510, key start 509"},
      {"keys not ending at the block end",
       [&](Bytes &b) { put_u16(at(b, 3, CB_HDR_KSTART), 510); put_u16(at(b, 3, CB_HDR_SIZE), 510); },
       "block 3: keys end at 511, not at the block end 512"},
      {"entry below its separator", [&](Bytes &b) { *key_byte(b, 2, 0) = 'c'; },
       "block 2: entry 0 below its separator"},
      {"entry above the next separator", [&](Bytes &b) { *key_byte(b, 1, 2) = 'g'; },
       "block 1: entry 2 not below the next separator"},
      {"left sibling", [&](Bytes &b) { put_i32(at(b, 3, CB_HDR_LEFT), 1); },
       "block 3: left sibling 1, expected 2"},
      {"right sibling", [&](Bytes &b) { put_i32(at(b, 4, CB_HDR_RIGHT), 0); },
       "block 4: right sibling 0, expected 5"},
      {"last node with a right sibling", [&](Bytes &b) { put_i32(at(b, 3, CB_HDR_RIGHT), 2); },
       "block 3: last node of level 3 has right sibling 2"},
      {"first leaf", [&](Bytes &b) { put_i32(b.data() + CB_CTL_FIRST_LEAF, 2); fix_parity(&b); },
       "first leaf is 1, control record says 2"},
      {"last leaf", [&](Bytes &b) { put_i32(b.data() + CB_CTL_LAST_LEAF, 2); fix_parity(&b); },
       "last leaf is 3, control record says 2"},
      {"leaf level", [&](Bytes &b) { put_i16(b.data() + CB_CTL_DEPTH, 4); fix_parity(&b); },
       "block 1: leaf on level 3 of 4"},
      {"damaged node", [&](Bytes &b) { put_i16(at(b, 2, CB_HDR_COUNT), 100); },
       "block 2: damaged node"},
      {"child reached twice", [&](Bytes &b) { put_i32(at(b, 5, CB_HDR_LOWPATH), 2); },
       "block 2: reached twice"},
      {"lost block", [&](Bytes &b) { put_i32(b.data() + CB_CTL_FREE_LIST, 7); fix_parity(&b); },
       "block 8: neither in the tree nor on the free list"},
      {"free list into the tree",
       [&](Bytes &b) { put_i32(at(b, 7, CB_FREE_NEXT), 3); },
       "free list: block 3 is in the tree"},
      {"free list cycle", [&](Bytes &b) { put_i32(at(b, 7, CB_FREE_NEXT), 8); },
       "free list: block 8 is on the list twice"},
      {"live block on the free list", [&](Bytes &b) { put_i32(at(b, 7, 0), -1); },
       "free list: block 7 does not hold 0 in bytes 0-3"},
      {"control fields disagree",
       [&](Bytes &b) { put_i32(b.data() + CB_CTL_FIRST_LEAF, 0); fix_parity(&b); },
       "control record: root 6, depth 3, first leaf 0, last leaf 3 disagree"},
      {"file shorter than its blocks", [&](Bytes &b) { b.resize(7 * B); },
       "file holds 3584 bytes, fewer than 9 blocks"},
  };
  int n = 0;
  for (const Case &c : cases) {
    Bytes bytes = sound_tree();
    c.damage(bytes);
    std::string name = "c" + std::to_string(n++) + ".ndx";
    write_file(path(name), bytes);
    CbTree *t = cbopen(path(name).c_str(), nullptr);
    ASSERT_NE(t, nullptr) << c.what;
    std::string text;
    EXPECT_EQ(check(t, &text), -1) << c.what;
    // Searched for rather than compared whole, since one fault can cause several messages:
    // pointing block 5 at leaf 2 also leaves block 3 unreached. The added newline stops a match on
    // a longer number.
    EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << c.what << ":\n" << text;
    EXPECT_EQ(lru_pool_check(cbt_lib.pool, nullptr), 5) << c.what;
    cbclose(t);
  }
}

TEST_F(BtreeCheckTest, ControlRecordParityInThePool) {
  write_file(path("p.ndx"), sound_tree());
  CbTree *t = cbopen(path("p.ndx").c_str(), nullptr);
  // The damage is made after cbopen, in the pooled copy that cbcheck reads. Flipping a bit is
  // certain to change the stored word, which a fixed value would not be.
  uint8_t *b0 = lru_get_block(t->control->file, 0);
  b0[CB_CTL_PARITY] ^= 1;
  lru_put_block(t->control->file, b0, 0);
  std::string text;
  EXPECT_EQ(check(t, &text), -1);
  EXPECT_NE(text.find("control record: parity word"), std::string::npos) << text;
  // Without a report stream the violations are still counted, so the result stays -1.
  EXPECT_EQ(cbcheck(t, nullptr), -1);
}

}  // namespace

namespace {

// Random byte damage to the node blocks of a tree made by cbinsert: every
// operation afterwards ends (a walk within the bound of what the blocks can
// hold) and fails cleanly or succeeds; the checker sees the damage or none.
TEST_F(BtreeCheckTest, RandomDamageNeverCrashesOrLoops) {
  // The seed is printed so that a failing run can be repeated by setting the variable.
  const char *env = std::getenv("CBTREE_SEED");
  const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 4711u;
  std::printf("[ seed ] CBTREE_SEED=%u\n", seed);
  std::mt19937 rng(seed);
  CbTree *t = cbcreate(path("r.ndx").c_str(), nullptr, 0);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) {
    // Keys may repeat, but the item i keeps each pair distinct.
    std::string key = "K" + std::to_string(rng() % 100000) + ".ZIP";
    keys.push_back(key);
    ASSERT_EQ(cbinsert(t, key.data(), static_cast<uint16_t>(key.size()), i, 1), 1);
  }
  ASSERT_EQ(cbclose(t), 1);
  const Bytes good = read_file(path("r.ndx"));
  const size_t blocks = good.size() / 512;
  ASSERT_GT(blocks, 10u);
  for (int trial = 0; trial < 1000; ++trial) {
    Bytes bytes = good;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      // Block 0 is left out here, as its parity would no longer match.
      size_t block = 1 + rng() % (blocks - 1);
      // Headers and entry arrays are where damage is most telling.
      size_t off = rng() % 3 ? rng() % 64 : rng() % 512;
      // The new byte may equal the old one, so a trial can leave the tree undamaged.
      bytes[block * 512 + off] = static_cast<uint8_t>(rng());
    }
    if (rng() % 5 == 0) {   // a control field too, with its parity made good
      static const int fields[] = {CB_CTL_ROOT, CB_CTL_LAST_BLOCK, CB_CTL_FIRST_LEAF,
                                   CB_CTL_LAST_LEAF, CB_CTL_FREE_LIST, CB_CTL_DEPTH};
      // Only the first two bytes of a field are hit, which keeps the write inside the 16-bit
      // depth.
      bytes[fields[rng() % 6] + rng() % 2] = static_cast<uint8_t>(rng());
      fix_parity(&bytes);
    }
    write_file(path("d.ndx"), bytes);
    CbTree *d = cbopen(path("d.ndx").c_str(), nullptr);
    ASSERT_NE(d, nullptr) << trial << " error " << cbt_error << " context " << cbt_context;
    int32_t item;
    for (int i = 0; i < 20; ++i) {
      const std::string &key = keys[rng() % keys.size()];
      int r = cbfind(d, key.data(), static_cast<uint16_t>(key.size()), &item);
      EXPECT_TRUE(r == CB_FOUND || r == CB_NOT_FOUND || r == CB_END || r == -1) << trial;
    }
    // The finds above may have moved the cursor; the walk must count from the first entry.
    d->cursor.state = CB_CURSOR_UNSET;
    size_t steps = 0;
    while (cbnext(d, &item) == 1) ASSERT_LT(++steps, blocks * 64) << trial;
    FILE *sink = std::tmpfile();
    // Runs before the inserts and deletes below, so its verdict concerns the same tree the walk
    // counted.
    int sound = cbcheck(d, sink);
    std::fclose(sink);
    // A tree that passes must have yielded all 400 entries; for a failing one the count proves
    // nothing.
    if (sound == 1) {
      EXPECT_EQ(steps, keys.size()) << trial;
    }
    for (int i = 0; i < 5; ++i) {
      const std::string &key = keys[rng() % keys.size()];
      // Results are ignored because either call may fail on a damaged tree. Items from 1000 up
      // cannot clash with the original 0 to 399.
      cbinsert(d, key.data(), static_cast<uint16_t>(key.size()), 1000 + i, 1);
      cbdelete(d, key.data(), static_cast<uint16_t>(key.size()), 1000 + i);
    }
    if (cbclose(d) != 1 && cbt_lib.trees) {   // a failed flush keeps the handle
      cbexit();
      ASSERT_EQ(cbinit(0, 0), 1);
    }
    const char *why = nullptr;
    ASSERT_EQ(lru_pool_check(cbt_lib.pool, &why), 5) << trial << ": " << why;
  }
}

}  // namespace
