// cbdelete: errors, the last entry, the join threshold, joins with the left
// and the right neighbour, root removal, block reuse, cursors on joined
// leaves, damaged nodes.
#include <gtest/gtest.h>

#include "cbtree_test_util.h"

namespace {

// Keys of `len` bytes, ascending in n: "d1000" padded with '-'.
std::string key(int n, size_t len = 20) {
  std::string k = "d" + std::to_string(1000 + n);
  return k + std::string(len - k.size(), '-');
}

std::vector<Entry> run_of(int first, int count, size_t len = 20) {
  std::vector<Entry> leaf;
  for (int n = first; n < first + count; ++n) leaf.push_back({key(n, len), n});
  return leaf;
}

class DeleteTest : public CbTreeTest {
 protected:
  void SetUp() override {
    CbTreeTest::SetUp();
    ASSERT_EQ(cbinit(0, 0), 1);
  }
  CbTree *open_image(const std::vector<std::vector<Entry>> &leaves) {
    write_file(path("t.ndx"), TreeImage(512).build(leaves));
    return cbopen(path("t.ndx").c_str(), nullptr);
  }
};

TEST_F(DeleteTest, EmptyTreeAndMissingPair) {
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, 0);
  EXPECT_EQ(erase(t, "K", 6), -1);
  EXPECT_EQ(cbt_error, 19);
  EXPECT_EQ(cbt_context, 25);
  EXPECT_EQ(cbt_function, 15);
  ASSERT_EQ(insert(t, "K", 6), 1);
  cbt_error = cbt_context = 0;
  EXPECT_EQ(erase(t, "K", 5), -1);
  EXPECT_EQ(cbt_error, 21);
  EXPECT_EQ(cbt_context, 27);
  EXPECT_EQ(walk_items(t), std::vector<int32_t>{6});
}

TEST_F(DeleteTest, LastEntryEmptiesTreeAndFreesLeaf) {
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, 0);
  ASSERT_EQ(insert(t, "ONLY.ZIP", 6), 1);
  ASSERT_EQ(erase(t, "only.zip", 6), 1);
  ASSERT_EQ(cbflush(t), 1);
  Bytes file = read_file(path("t.ndx"));
  const uint8_t *c = file.data();
  EXPECT_EQ(get_i32(c + CB_CTL_ROOT), 0);
  EXPECT_EQ(get_i32(c + CB_CTL_FIRST_LEAF), 0);
  EXPECT_EQ(get_i32(c + CB_CTL_LAST_LEAF), 0);
  EXPECT_EQ(get_i16(c + CB_CTL_DEPTH), 0);
  EXPECT_EQ(get_i32(c + CB_CTL_FREE_LIST), 1);
  EXPECT_EQ(get_i32(c + 512), 0);                  // block 1 is free
  EXPECT_EQ(get_i32(c + 512 + CB_FREE_NEXT), 0);   // and the end of the list
  EXPECT_EQ(cbcheck(t, stdout), 1);
  int32_t item;
  EXPECT_EQ(cbfind(t, "ONLY.ZIP", 8, &item), CB_END);
  ASSERT_EQ(insert(t, "NEXT.ZIP", 7), 1);
  EXPECT_EQ(t->control->root, 1);
  EXPECT_EQ(t->control->last_block, 1);
  EXPECT_EQ(t->control->free_list, 0);
}

// Leaf 1 (low path child) holds one entry with a key of `left_len` bytes,
// leaf 2 holds `right_count` entries of 20 bytes (28 each); one entry of
// leaf 2 is deleted. For B = 512 the threshold is 372.
TEST_F(DeleteTest, JoinThreshold) {
  struct Case {
    size_t left_len;
    int right_count;
    bool joined;
    const char *why;
  } cases[] = {
      {20, 14, false, "leaf 2 still uses 16 + 13 * 28 = 380"},
      {12, 13, false, "together 20 + 12 * 28 + 16 = 372"},
      {11, 13, true, "together 19 + 12 * 28 + 16 = 371"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    CbTree *t = open_image({{{std::string(c.left_len, 'a'), 1}}, run_of(0, c.right_count)});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(erase(t, key(3), 3), 1);
    EXPECT_EQ(cbcheck(t, stdout), 1);
    if (c.joined) {
      // Leaf 2 went into leaf 1, the root had a single child left and gave
      // way to it; the old root heads the free list, then leaf 2.
      EXPECT_EQ(t->control->depth, 1);
      EXPECT_EQ(t->control->root, 1);
      EXPECT_EQ(t->control->last_leaf, 1);
      EXPECT_EQ(t->control->free_list, 3);
      EXPECT_EQ(get_i32(node_copy(t, 3).data() + CB_FREE_NEXT), 2);
      EXPECT_EQ(entries_of(t, 1).size(), 13u);
    } else {
      EXPECT_EQ(t->control->depth, 2);
      EXPECT_EQ(t->control->free_list, 0);
      EXPECT_EQ(entries_of(t, 2).size(), static_cast<size_t>(c.right_count - 1));
    }
    ASSERT_EQ(cbclose(t), 1);
  }
}

TEST_F(DeleteTest, LowPathLeafTakesItsRightNeighbour) {
  CbTree *t = open_image({run_of(0, 13), {{key(50, 11), 50}}, run_of(60, 5)});
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(erase(t, key(4), 4), 1);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(entries_of(t, 1).size(), 13u);
  EXPECT_EQ(entries_of(t, 1).back(), key(50, 11) + "/50");
  EXPECT_EQ(t->control->free_list, 2);
  Bytes root = node_copy(t, 4);
  EXPECT_EQ(node_lowpath(root.data()), 1);
  ASSERT_EQ(node_count(root.data()), 1);
  EXPECT_EQ(entry_child(root.data(), 0), 3);
  EXPECT_EQ(node_right(node_copy(t, 1).data()), 3);
  EXPECT_EQ(node_left(node_copy(t, 3).data()), 1);
}

TEST_F(DeleteTest, CursorOnJoinedLeafKeepsItsEntry) {
  CbTree *t = open_image({{{key(0, 11), 0}}, run_of(10, 13), run_of(60, 14)});
  ASSERT_NE(t, nullptr);
  CbTree *h2 = cbopen(path("t.ndx").c_str(), nullptr);
  int32_t item;
  ASSERT_EQ(find(h2, key(20), &item), CB_FOUND);  // leaf 2, entry 10
  ASSERT_EQ(erase(t, key(11), 11), 1);            // leaf 2 joins leaf 1
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(t->control->free_list, 2);
  EXPECT_EQ(h2->cursor.leaf, 1);
  EXPECT_EQ(h2->cursor.index, 10);
  ASSERT_EQ(cbnext(h2, &item), 1);
  EXPECT_EQ(item, 21);
}

TEST_F(DeleteTest, RootRemovalShrinksDepthAndBlocksAreReused) {
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, 0);
  int n = 0;
  for (; t->control->depth < 3 && n < 5000; ++n) ASSERT_EQ(insert(t, key(n), n), 1);
  int32_t last = t->control->last_block;
  std::vector<int16_t> depths;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(erase(t, key(i), i), 1) << i;
    if (depths.empty() || depths.back() != t->control->depth) depths.push_back(t->control->depth);
    if (i % 16 == 0) {
      ASSERT_EQ(cbcheck(t, stdout), 1) << i;
    }
  }
  EXPECT_EQ(depths, (std::vector<int16_t>{3, 2, 1, 0}));
  EXPECT_EQ(cbcheck(t, stdout), 1);
  // Every block is free now; refilling takes them again, newest first.
  int32_t head = t->control->free_list;
  ASSERT_EQ(insert(t, key(0), 0), 1);
  EXPECT_EQ(t->control->root, head);
  for (int i = 1; i < n; ++i) ASSERT_EQ(insert(t, key(i), i), 1);
  EXPECT_EQ(t->control->last_block, last);
  EXPECT_EQ(cbcheck(t, stdout), 1);
}

TEST_F(DeleteTest, DamagedNodesAreErrors) {
  write_file(path("t.ndx"), TreeImage(512).build({run_of(0, 3), run_of(50, 3)}));
  Bytes image = read_file(path("t.ndx"));
  put_i32(image.data() + 2 * 512, 0);
  write_file(path("t.ndx"), image);
  CbTree *t = cbopen(path("t.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(erase(t, key(50), 50), -1);
  EXPECT_EQ(cbt_error, 20);
  EXPECT_EQ(cbt_context, 27);
  ASSERT_EQ(cbclose(t), 1);

  put_i32(image.data() + 3 * 512, 0);
  write_file(path("t.ndx"), image);
  t = cbopen(path("t.ndx").c_str(), nullptr);
  cbt_error = cbt_context = 0;
  EXPECT_EQ(erase(t, key(1), 1), -1);
  EXPECT_EQ(cbt_error, 20);
  EXPECT_EQ(cbt_context, 26);
}

}  // namespace
