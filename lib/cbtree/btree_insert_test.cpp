// cbinsert: first node, shared key bytes, duplicate checks, key length
// limits, pushes into siblings, splits and new roots, cursors of a second
// handle, damaged nodes.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>

#include "dos_env.h"
#include "cbtree_test_util.h"

namespace {

// "k1000-------------..." : 20-byte keys in ascending order of n; with pad
// '.' the key sorts directly after the one with pad '-'.
std::string key(int n, char pad = '-') {
  std::string k = "k" + std::to_string(1000 + n);
  return k + std::string(20 - k.size(), pad);
}

// Leaves of 20-byte keys: entry 28 bytes, 17 fill a 512-byte leaf but for
// 20 bytes, so an 18th does not fit.
std::vector<Entry> run_of(int first, int count) {
  std::vector<Entry> leaf;
  for (int n = first; n < first + count; ++n) leaf.push_back({key(n), n});
  return leaf;
}

class InsertTest : public CbTreeTest {
 protected:
  void SetUp() override {
    CbTreeTest::SetUp();
    ASSERT_EQ(cbinit(0, 0), 1);
  }
  CbTree *create(uint16_t B = 512) { return cbcreate(path("t.ndx").c_str(), nullptr, B); }
  // A tree laid out from leaves (blocks 1.., the root last), opened.
  CbTree *open_image(const std::vector<std::vector<Entry>> &leaves) {
    write_file(path("t.ndx"), TreeImage(512).build(leaves));
    return cbopen(path("t.ndx").c_str(), nullptr);
  }
  CbTree *second() { return cbopen(path("t.ndx").c_str(), nullptr); }
};

TEST_F(InsertTest, FirstEntryMakesOneLeafTree) {
  CbTree *t = create();
  ASSERT_EQ(insert(t, "README.TXT", 42), 1);
  ASSERT_EQ(cbflush(t), 1);
  Bytes file = read_file(path("t.ndx"));
  ASSERT_EQ(file.size(), 1024u);
  const uint8_t *c = file.data();
  EXPECT_EQ(get_i32(c + CB_CTL_ROOT), 1);
  EXPECT_EQ(get_i32(c + CB_CTL_LAST_BLOCK), 1);
  EXPECT_EQ(get_i32(c + CB_CTL_FIRST_LEAF), 1);
  EXPECT_EQ(get_i32(c + CB_CTL_LAST_LEAF), 1);
  EXPECT_EQ(get_i16(c + CB_CTL_DEPTH), 1);
  EXPECT_EQ(get_u16(c + CB_CTL_PARITY), cb_control_parity(c));
  const uint8_t *n = c + 512;
  EXPECT_EQ(node_lowpath(n), -1);
  EXPECT_EQ(node_left(n), 0);
  EXPECT_EQ(node_right(n), 0);
  EXPECT_EQ(node_count(n), 1);
  EXPECT_EQ(node_kstart(n), 502);
  EXPECT_EQ(entry_koff(n, 0), 502);
  EXPECT_EQ(entry_klen(n, 0), 10);
  EXPECT_EQ(entry_item(n, 0), 42);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(n + 502), 10), "README.TXT");
  EXPECT_EQ(std::count(n + 24, n + 502, 0), 478) << "bytes between entries and keys";
}

TEST_F(InsertTest, EqualKeysShareTheFirstStoredBytes) {
  CbTree *t = create();
  ASSERT_EQ(insert(t, "FILE.ZIP", 100), 1);
  ASSERT_EQ(insert(t, "file.zip", 50), 1);
  Bytes n = node_copy(t, 1);
  ASSERT_EQ(node_count(n.data()), 2);
  EXPECT_EQ(entry_item(n.data(), 0), 50);
  EXPECT_EQ(entry_item(n.data(), 1), 100);
  EXPECT_EQ(entry_koff(n.data(), 0), entry_koff(n.data(), 1));
  EXPECT_EQ(entry_klen(n.data(), 0), 8);
  EXPECT_EQ(node_kstart(n.data()), 504);
  EXPECT_EQ(key_at(n, 0), "FILE.ZIP");
}

TEST_F(InsertTest, FindAndNextOverMixedCaseEntries) {
  CbTree *t = create();
  ASSERT_EQ(insert(t, "A.ZIP", 100), 1);
  ASSERT_EQ(insert(t, "a.zip", 50), 1);
  ASSERT_EQ(insert(t, "B.ZIP", 7), 1);
  int32_t item = 0;
  EXPECT_EQ(find(t, "a.zip", &item), CB_FOUND);
  EXPECT_EQ(item, 50);
  EXPECT_EQ(cbnext(t, &item), 1);
  EXPECT_EQ(item, 100);
  EXPECT_EQ(cbnext(t, &item), 1);
  EXPECT_EQ(item, 7);
  EXPECT_EQ(cbnext(t, &item), CB_END);
}

TEST_F(InsertTest, DuplicateChecks) {
  CbTree *t = create();
  ASSERT_EQ(insert(t, "K", 7), 1);
  ASSERT_EQ(insert(t, "A.ZIP", 1), 1);
  for (int16_t dups : {0, 1}) {
    cbt_error = cbt_context = 0;
    EXPECT_EQ(insert(t, "k", 7, dups), -1);
    EXPECT_EQ(cbt_error, 18);
    EXPECT_EQ(cbt_context, 21);
    EXPECT_EQ(cbt_function, 14);
  }
  cbt_error = cbt_context = 0;
  EXPECT_EQ(insert(t, "a.zip", 2, 0), -1);
  EXPECT_EQ(cbt_error, 17);
  EXPECT_EQ(cbt_context, 21);
  EXPECT_EQ(insert(t, "a.zip", 2, 1), 1);
  Bytes n = node_copy(t, 1);
  ASSERT_EQ(node_count(n.data()), 3);
  EXPECT_TRUE(entry_koff(n.data(), 0) == entry_koff(n.data(), 1) && key_at(n, 1) == "A.ZIP");
  EXPECT_EQ(walk_items(t), (std::vector<int32_t>{1, 2, 7}));
}

TEST_F(InsertTest, KeyLengthLimits) {
  struct Case {
    uint16_t block;
    uint16_t len;
    int result;
  } cases[] = {
      {512, 484, 1}, {512, 485, -1},  // buffer size - 28
      {128, 100, 1}, {128, 101, -1},  // the file's own block size - 28
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.len));
    CbTree *t = create(c.block);
    ASSERT_NE(t, nullptr);
    cbt_error = cbt_context = 0;
    std::string k(c.len, 'x');
    EXPECT_EQ(insert(t, k, 1), c.result);
    EXPECT_EQ(cbt_error, 0);
    EXPECT_EQ(cbt_context, 0);
    EXPECT_EQ(t->control->root, c.result == 1 ? 1 : 0);
    ASSERT_EQ(cbclose(t), 1);
  }
}

TEST_F(InsertTest, LongestKeysBuildSoundTree) {
  CbTree *t = create(128);
  for (int n = 0; n < 12; ++n) {
    std::string k(100, 'a');
    k[n % 4] = static_cast<char>('b' + n);
    ASSERT_EQ(insert(t, k, n), 1) << n;
    ASSERT_EQ(cbcheck(t, stdout), 1) << n;
  }
  EXPECT_EQ(walk_items(t).size(), 12u);
  EXPECT_GE(t->control->depth, 3);
}

TEST_F(InsertTest, PushIntoRightSiblingAllocatesNoBlock) {
  CbTree *t = open_image({run_of(0, 17), run_of(50, 2)});
  ASSERT_NE(t, nullptr);
  CbTree *h2 = second();
  int32_t item;
  ASSERT_EQ(find(h2, key(16), &item), CB_FOUND);  // last entry of leaf 1
  ASSERT_EQ(insert(t, key(5, '.'), 500), 1);
  EXPECT_EQ(t->control->last_block, 3);
  EXPECT_EQ(entries_of(t, 2).front(), key(16) + "/16");
  EXPECT_EQ(entries_of(t, 2).size(), 3u);
  EXPECT_EQ(entries_of(t, 1).size(), 17u);
  EXPECT_EQ(entries_of(t, 3), std::vector<std::string>{key(16) + "/16"});
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(h2->cursor.leaf, 2);
  EXPECT_EQ(h2->cursor.index, 0);
  ASSERT_EQ(cbnext(h2, &item), 1);
  EXPECT_EQ(item, 50);
}

TEST_F(InsertTest, EntryAtEndOfFullLeafGoesToFrontOfRightSibling) {
  CbTree *t = open_image({run_of(0, 17), run_of(50, 2)});
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(insert(t, key(16, '.'), 500), 1);
  EXPECT_EQ(t->control->last_block, 3);
  EXPECT_EQ(entries_of(t, 1).size(), 17u);
  EXPECT_EQ(entries_of(t, 2).front(), key(16, '.') + "/500");
  EXPECT_EQ(entries_of(t, 3), std::vector<std::string>{key(16, '.') + "/500"});
  EXPECT_EQ(cbcheck(t, stdout), 1);
}

TEST_F(InsertTest, PushIntoLeftSiblingCarriesCursor) {
  CbTree *t = open_image({run_of(0, 2), run_of(50, 17)});
  ASSERT_NE(t, nullptr);
  CbTree *h2 = second();
  int32_t item;
  ASSERT_EQ(find(h2, key(50), &item), CB_FOUND);  // first entry of leaf 2
  ASSERT_EQ(insert(t, key(55, '.'), 500), 1);
  EXPECT_EQ(t->control->last_block, 3);
  EXPECT_EQ(entries_of(t, 1).back(), key(50) + "/50");
  EXPECT_EQ(entries_of(t, 2).size(), 17u);
  EXPECT_EQ(entries_of(t, 3), std::vector<std::string>{key(51) + "/51"});
  EXPECT_EQ(cbcheck(t, stdout), 1);
  // The second handle's cursor moved with its entry.
  EXPECT_EQ(h2->cursor.leaf, 1);
  EXPECT_EQ(h2->cursor.index, 2);
  ASSERT_EQ(cbnext(h2, &item), 1);
  EXPECT_EQ(item, 51);
}

TEST_F(InsertTest, SplitsAndNewRoots) {
  CbTree *t = create();
  CbTree *h2 = second();
  for (int n = 0; n < 17; ++n) ASSERT_EQ(insert(t, key(n), n), 1);
  EXPECT_EQ(t->control->depth, 1);
  int32_t item;
  ASSERT_EQ(find(h2, key(12), &item), CB_FOUND);
  ASSERT_EQ(insert(t, key(17), 17), 1);
  // Right split of the full root leaf at entry 9: both halves hold 9.
  EXPECT_EQ(t->control->depth, 2);
  EXPECT_EQ(t->control->root, 3);
  EXPECT_EQ(t->control->first_leaf, 1);
  EXPECT_EQ(t->control->last_leaf, 2);
  EXPECT_EQ(entries_of(t, 1).size(), 9u);
  EXPECT_EQ(entries_of(t, 1).back(), key(8) + "/8");
  EXPECT_EQ(entries_of(t, 2).size(), 9u);
  EXPECT_EQ(entries_of(t, 3), std::vector<std::string>{key(9) + "/9"});
  Bytes root = node_copy(t, 3);
  EXPECT_EQ(node_lowpath(root.data()), 1);
  EXPECT_EQ(entry_child(root.data(), 0), 2);
  EXPECT_EQ(h2->cursor.leaf, 2);
  EXPECT_EQ(h2->cursor.index, 3);
  ASSERT_EQ(cbnext(h2, &item), 1);
  EXPECT_EQ(item, 13);
  // A key between the leaves lands on the next leaf's first entry.
  EXPECT_EQ(find(t, key(8, '.'), &item), CB_NOT_FOUND);
  EXPECT_EQ(item, 9);
  EXPECT_EQ(t->cursor.leaf, 2);

  int n = 18;
  for (; t->control->depth < 3 && n < 5000; ++n) ASSERT_EQ(insert(t, key(n), n), 1);
  ASSERT_EQ(t->control->depth, 3);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  Bytes top = node_copy(t, t->control->root);
  EXPECT_EQ(node_count(top.data()), 1);
  EXPECT_EQ(node_right(top.data()), 0);
  std::vector<int32_t> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  EXPECT_EQ(walk_items(t), all);
}

// A new first entry of a full leaf stays on the left: the split point moves
// up from 0 while that evens the halves, to 8 (252 bytes each side).
TEST_F(InsertTest, LeftSplitKeepsNewEntry) {
  CbTree *t = create();
  for (int n = 0; n < 17; ++n) ASSERT_EQ(insert(t, key(n), n), 1);
  std::string first(20, 'a');
  ASSERT_EQ(insert(t, first, 500), 1);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  std::vector<std::string> left = entries_of(t, 1), right = entries_of(t, 2);
  ASSERT_EQ(left.size(), 9u);
  EXPECT_EQ(left.front(), first + "/500");
  EXPECT_EQ(left.back(), key(7) + "/7");
  ASSERT_EQ(right.size(), 9u);
  EXPECT_EQ(right.front(), key(8) + "/8");
  EXPECT_EQ(entries_of(t, 3), std::vector<std::string>{key(8) + "/8"});
}

// A full root over 16 full leaves (15 separators of 32 bytes): a new entry
// at the very end splits the last leaf (block 18) and then the root, whose
// new separator goes to the end. The right split of the root moves its
// split point down from 15 while that evens the halves: at 7, keeping 7
// separators (224 bytes) against 7 + 1 on the right (256 bytes).
TEST_F(InsertTest, InternalSplitPoint) {
  std::vector<std::vector<Entry>> leaves;
  for (int l = 0; l < 16; ++l) leaves.push_back(run_of(l * 100, 17));
  write_file(path("t.ndx"), TreeImage(512).build(leaves, 16));
  CbTree *t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->control->root, 17);
  ASSERT_EQ(insert(t, key(1516, '.'), 9999), 1);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(t->control->depth, 3);
  EXPECT_EQ(t->control->last_block, 20);
  EXPECT_EQ(t->control->root, 20);
  EXPECT_EQ(entries_of(t, 16).size(), 9u);  // the leaf split at 9 of 17
  EXPECT_EQ(entries_of(t, 18).front(), key(1509) + "/1509");
  Bytes old_root = node_copy(t, 17), right = node_copy(t, 19), root = node_copy(t, 20);
  EXPECT_EQ(node_count(old_root.data()), 7);
  EXPECT_EQ(node_right(old_root.data()), 19);
  EXPECT_EQ(node_lowpath(right.data()), 9);  // the child of the old entry 7
  ASSERT_EQ(node_count(right.data()), 8);
  EXPECT_EQ(key_at(right, 0), key(900));  // old entry 8
  EXPECT_EQ(entry_child(right.data(), 7), 18);
  EXPECT_EQ(node_lowpath(root.data()), 17);
  EXPECT_EQ(entries_of(t, 20), std::vector<std::string>{key(800) + "/800"});
  EXPECT_EQ(entry_child(root.data(), 0), 19);
}

// The test whether a sibling has the same parent uses the index that the
// node had in its parent on the way down and the parent's entry count as it
// is now; a push that removed a separator from the parent lowers that count.
// Blocks of 128 bytes, 8-byte keys: a full leaf holds 7 entries, an internal
// node 5. Leaf 1 (low path child of N = block 8) is full; a 90-byte key
// after its last entry pushes that entry into leaf 2, which then has no
// room, so leaf 1 splits and the key alone goes to the new leaf 11. N then
// lacks the separators of leaf 11 and leaf 2. The first (90 bytes) pushes
// all four of N's entries into N's right sibling 9, whose separator goes
// from the root 10, leaving the root without entries. N is full again for
// the separator of leaf 2, and since N is the root's low path child (index
// -1) and the root now has no entry, neither sibling counts as having the
// same parent: N splits, although block 9 could still take the separator at
// its front. The root gets the separators of the split-off block 12 and of
// block 9.
TEST_F(InsertTest, SameParentTestAfterAPushRemovedASeparator) {
  auto short_key = [](int n) { return "k" + std::to_string(1000 + n) + "---"; };
  auto run = [&](int first, int count) {
    std::vector<Entry> leaf;
    for (int n = first; n < first + count; ++n) leaf.push_back({short_key(n), n});
    return leaf;
  };
  write_file(path("t.ndx"), TreeImage(128).build({run(0, 7), run(10, 6), run(20, 3), run(30, 3),
                                                  run(40, 3), run(50, 3), run(60, 3)},
                                                 6));
  CbTree *t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->control->root, 10);
  const std::string long_key = "k1005" + std::string(85, '.');  // between keys 5 and 6
  ASSERT_EQ(insert(t, long_key, 500), 1);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(t->control->last_block, 12);
  EXPECT_EQ(t->control->depth, 3);

  auto keys = [&](std::initializer_list<int> ns) {
    std::vector<std::string> out;
    for (int n : ns) out.push_back(short_key(n) + "/" + std::to_string(n));
    return out;
  };
  EXPECT_EQ(entries_of(t, 1), keys({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(entries_of(t, 11), std::vector<std::string>{long_key + "/500"});
  EXPECT_EQ(entries_of(t, 2), keys({6, 10, 11, 12, 13, 14, 15}));
  std::vector<InnerNode> inner = {
      {10, 8, 0, 0, keys({6, 20}), {12, 9}},
      {8, 1, 0, 12, {long_key + "/500"}, {11}},
      {12, 2, 8, 9, {}, {}},
      {9, 3, 12, 0, keys({30, 40, 50, 60}), {4, 5, 6, 7}},
  };
  expect_inner_nodes(t, inner);
}

// A node that takes N's place in the separator loop carries N's index: here
// N (block 13) is the root's low path child, index -1, so the split-off node
// 17 that takes its place never pushes into its left sibling N. Blocks of
// 128 bytes. Leaf 3 pushes its last entry (c9, a 49-byte key) into leaf 4
// and splits; the 60-byte key c5 goes alone to the new leaf 16. N (full;
// block 14 on its right has no room) splits at the separator of leaf 16,
// which goes to the front of block 17. The separator of leaf 4 (61 bytes)
// does not fit into 17 either; N could take 17's low path child now, but
// the left push is not tried, so 17 splits as well (block 18).
TEST_F(InsertTest, NodeInNsPlaceCarriesNsIndex) {
  auto k = [](const std::string &head, size_t len) {
    return head + std::string(len - head.size(), '-');
  };
  std::vector<Entry> full_leaf;
  for (int n = 1; n <= 7; ++n) full_leaf.push_back({k("b" + std::to_string(n), 8), 10 + n});
  std::vector<std::vector<Entry>> leaves = {
      {{k("a1", 8), 1}, {k("a2", 8), 2}},
      full_leaf,
      {{k("c1", 8), 21}, {k("c2", 8), 22}, {k("c3", 8), 23}, {k("c9", 49), 29}},
      {{k("d1", 8), 41}, {k("d2", 8), 42}, {k("d3", 8), 43}},
      {{k("e1", 14), 51}, {k("e2", 14), 52}},
      {{k("f1", 14), 61}, {k("f2", 14), 62}},
      {{"z", 70}, {k("z0", 8), 71}},
  };
  for (int n = 1; n <= 5; ++n) leaves.push_back({{k("z" + std::to_string(n), 8), 80 + n}});
  write_file(path("t.ndx"), TreeImage(128).build(leaves, 6));
  CbTree *t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->control->root, 15);
  const std::string c5 = k("c5", 60);
  ASSERT_EQ(insert(t, c5, 500), 1);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(t->control->last_block, 18);
  EXPECT_EQ(t->control->depth, 3);

  auto text = [](const std::string &key, int item) { return key + "/" + std::to_string(item); };
  EXPECT_EQ(entries_of(t, 16), std::vector<std::string>{text(c5, 500)});
  EXPECT_EQ(entries_of(t, 4).front(), text(k("c9", 49), 29));
  std::vector<InnerNode> inner = {
      {15, 13, 0, 0, {text(c5, 500), text(k("e1", 14), 51), text("z", 70)}, {17, 18, 14}},
      {13, 1, 0, 17, {text(k("b1", 8), 11), text(k("c1", 8), 21)}, {2, 3}},
      {17, 16, 13, 18, {text(k("c9", 49), 29)}, {4}},
      {18, 5, 17, 14, {text(k("f1", 14), 61)}, {6}},
      {14, 7, 18, 0, {}, {8, 9, 10, 11, 12}},
  };
  for (int n = 1; n <= 5; ++n)
    inner[4].entries.push_back(text(k("z" + std::to_string(n), 8), 80 + n));
  expect_inner_nodes(t, inner);
}

// A separator placed before the low path child of a full internal node
// stays in that node when the node splits: its child becomes the node's low
// path child. Blocks of 80 bytes (keys up to 52 bytes). Leaf 2's separator
// "d" is shorter than its first entry now (as deletions leave it), so the
// low path value that block 6 must store for leaf 2 is 52 bytes long. The
// 52-byte key c goes alone to a new leaf 5; the root 4 splits (block 6 gets
// leaves 2 and 3) and c's separator goes before leaf 2 in block 6, which is
// full for the 64 bytes of leaf 2's separator: block 6 keeps c's leaf and
// leaf 2, and leaf 3 goes to the new block 7.
TEST_F(InsertTest, SeparatorBeforeTheLowPathChildStaysInTheSplitNode) {
  const uint16_t B = 80;
  const std::string d = "d" + std::string(51, '-'), c = "c" + std::string(51, '-');
  Bytes image = TreeImage(B).build({{{"a1", 1}}, {{"d", 20}}, {{"f1", 30}}}, 3);
  uint8_t *leaf2 = image.data() + 2 * B;
  node_remove_entry(leaf2, B, 0);
  node_insert_entry(leaf2, B, cb_default_compare, 0, d.data(), 52, 20, 0);
  write_file(path("t.ndx"), image);
  CbTree *t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(cbcheck(t, stdout), 1);
  ASSERT_EQ(insert(t, c, 500), 1);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(t->control->depth, 4);
  EXPECT_EQ(t->control->root, 10);
  EXPECT_EQ(t->control->last_block, 10);
  EXPECT_EQ(entries_of(t, 5), std::vector<std::string>{c + "/500"});
  std::vector<InnerNode> inner = {
      {10, 8, 0, 0, {"f1/30"}, {9}},
      {8, 4, 0, 9, {c + "/500"}, {6}},
      {9, 7, 8, 0, {}, {}},
      {4, 1, 0, 6, {}, {}},
      {6, 5, 4, 7, {d + "/20"}, {2}},
      {7, 3, 6, 0, {}, {}},
  };
  expect_inner_nodes(t, inner);
}

TEST_F(InsertTest, DamagedNodesAreErrors) {
  write_file(path("t.ndx"), TreeImage(512).build({run_of(0, 3), run_of(50, 3)}));
  Bytes image = read_file(path("t.ndx"));
  put_i32(image.data() + 2 * 512, 0);  // leaf 2 looks like a free block
  write_file(path("t.ndx"), image);
  CbTree *t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(insert(t, key(60), 1), -1);
  EXPECT_EQ(cbt_error, 20);
  EXPECT_EQ(cbt_context, 21);
  EXPECT_EQ(insert(t, key(1, '.'), 1), 1) << "the sound leaf still takes entries";
  ASSERT_EQ(cbclose(t), 1);

  image = read_file(path("t.ndx"));
  put_i32(image.data() + 3 * 512, 0);  // the root
  write_file(path("t.ndx"), image);
  t = cbopen(path("t.ndx").c_str(), nullptr);
  cbt_error = cbt_context = 0;
  EXPECT_EQ(insert(t, key(1, '.'), 2), -1);
  EXPECT_EQ(cbt_error, 20);
  EXPECT_EQ(cbt_context, 21);
}

// A child that cannot be read on the way down is error 6 in context 24, for
// insertion and deletion alike; the root was read just before, from disk.
TEST_F(InsertTest, UnreadableChildOnTheWayDown) {
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "cbdelete" : "cbinsert");
    CbTree *t = open_image({run_of(0, 3), run_of(50, 3)});
    ASSERT_NE(t, nullptr);
    FaultInjectingEnv env;
    DosEnvGuard guard(&env);
    env.fail(DOS_FAULT_READ, 2, EIO);  // the root (block 3) reads, leaf 2 does not
    cbt_error = cbt_context = 0;
    EXPECT_EQ(deleting ? erase(t, key(51), 51) : insert(t, key(60), 60), -1);
    EXPECT_EQ(env.injected(DOS_FAULT_READ), 1);
    EXPECT_EQ(cbt_error, 6);
    EXPECT_EQ(cbt_context, 24);
    EXPECT_EQ(cbt_function, deleting ? 15 : 14);
    ASSERT_EQ(cbclose(t), 1);
  }
}

// Fails the nth read, write or seek during inserts and deletes that make
// nodes split, push and join, with the block cache off, under a small bound
// and at its default bound: the call that meets the fault returns -1 with
// the error of the block operation (6 getting, 7 claiming, 8 putting a
// block), later calls still end cleanly, and no buffer stays pinned.
TEST_F(InsertTest, IoFailuresEndCleanly) {
  {
    CbTree *t = create();
    for (int n = 0; n < 600; n += 2) ASSERT_EQ(insert(t, key(n), n), 1);
    ASSERT_EQ(cbclose(t), 1);
  }
  const Bytes good = read_file(path("t.ndx"));
  // The block cache reads each block once and writes changed blocks at the
  // close, adjacent ones together (or, under the small bound, when it needs
  // room), so it offers fewer calls to fail; the sweep meets every one.
  struct Case {
    size_t cache;
    int reached, surfaced;
  } cases[] = {{0, 100, 50}, {4096, 60, 30}, {LRU_CACHE_DEFAULT, 35, 25}};
  for (const Case &c : cases) {
    SCOPED_TRACE("cache " + std::to_string(c.cache));
    CacheLimit cache(c.cache);
    int reached = 0, surfaced = 0;
    for (DosFaultOp op : {DOS_FAULT_READ, DOS_FAULT_WRITE, DOS_FAULT_SEEK}) {
      for (int nth = 1;; ++nth) {
        write_file(path("t.ndx"), good);
        CbTree *t = cbopen(path("t.ndx").c_str(), nullptr);
        ASSERT_NE(t, nullptr);
        FaultInjectingEnv env;
        DosEnvGuard guard(&env);
        env.fail(op, nth, EIO);
        bool failed = false;
        for (int n = 1; n < 600; n += 2) {
          int r = n % 3 ? insert(t, key(n), n) : erase(t, key(n - 1), n - 1);
          if (r == 1) continue;
          if (!failed) {
            EXPECT_TRUE(cbt_error == 6 || cbt_error == 7 || cbt_error == 8)
                << op << "/" << nth << ": error " << cbt_error;
            EXPECT_TRUE(cbt_function == 14 || cbt_function == 15);
          }
          failed = true;
        }
        for (LruBuffer *b = cbt_lib.pool->lru; b; b = b->next) ASSERT_EQ(b->pins, 0);
        if (cbclose(t) != 1 && cbt_lib.trees) {  // the flush met the fault
          cbexit();
          ASSERT_EQ(cbinit(0, 0), 1);
        }
        if (env.injected(op) == 0) break;
        ++reached;
        surfaced += failed;
      }
    }
    EXPECT_GT(reached, c.reached);
    EXPECT_GT(surfaced, c.surfaced);
  }
}

}  // namespace
