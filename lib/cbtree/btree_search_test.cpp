/*
 * Checks lookups, walks and cursor upkeep of the B-tree against small index files whose bytes are
 * built in memory, so that block numbers and offsets are known in advance. Most tests write such
 * an image, open it and call cbfind, cbnext or cbkey, then compare the result, the item and the
 * handle's cursor. Others call the node routines on a bare byte array, or the cursor routines on
 * positions set by hand. The last ones damage single fields of a valid tree and expect an error
 * with its context. Handles share the library's buffer pool and error variables, which the fixture
 * sets up through cbinit before each test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "btree_state.h"
#include "cbtree_test_util.h"

namespace {

class BtreeSearchTest : public CbTreeTest {
 protected:
  void SetUp() override {
    CbTreeTest::SetUp();
    ASSERT_EQ(cbinit(0, 0), 1);
  }
  CbTree *open_image(const Bytes &bytes, const char *name = "s.ndx") {
    write_file(path(name), bytes);
    CbTree *t = cbopen(path(name).c_str(), nullptr);
    // EXPECT and not ASSERT, because the fatal form can only be used in a function returning void.
    // A failed open therefore still reaches the caller as nullptr.
    EXPECT_NE(t, nullptr);
    return t;
  }
  int find(CbTree *t, const char *key, int32_t *item) {
    // The length excludes the terminating zero, so "" is looked up as a key of length 0.
    return cbfind(t, key, static_cast<uint16_t>(std::strlen(key)), item);
  }
  // Items of a cbnext walk until it stops; *last gets the stopping result.
  std::vector<int32_t> walk(CbTree *t, int *last) {
    // The limit of 1000 ends the walk even if a leaf chain runs in circles; *last is then still 1,
    // which tells this case from a normal end or an error.
    std::vector<int32_t> items;
    int32_t item;
    while ((*last = cbnext(t, &item)) == 1 && items.size() < 1000) items.push_back(item);
    return items;
  }
};

// Leaves b d | f h | j l | n p | r, two children per internal node: depth 3.
std::vector<std::vector<Entry>> five_leaves() {
  // Every second letter is left out, so a lookup can fall before, between or after the leaves.
  // Items count up from 1 in key order.
  return {{{"b", 1}, {"d", 2}}, {{"f", 3}, {"h", 4}}, {{"j", 5}, {"l", 6}}, {{"n", 7}, {"p", 8}},
          {{"r", 9}}};
}

TEST_F(BtreeSearchTest, EmptyTree) {
  CbTree *t = cbcreate(path("e.ndx").c_str(), nullptr, 0);
  int32_t item = 77;
  // Without a root, an unset cursor goes straight to the end state and no block is read.
  EXPECT_EQ(cbnext(t, &item), CB_END);
  EXPECT_EQ(find(t, "A", &item), CB_END);
  EXPECT_EQ(t->cursor.state, CB_CURSOR_END);
  EXPECT_EQ(t->cursor.leaf, -1);
  EXPECT_EQ(t->cursor.index, -1);
  EXPECT_EQ(cbnext(t, &item), CB_END);
  // The item is written only when an entry is read, so the starting value survives all three
  // calls.
  EXPECT_EQ(item, 77);
  EXPECT_EQ(cbt_function, CBF_NEXT);
}

TEST_F(BtreeSearchTest, DuplicateKeysComeInItemOrder) {
  TreeImage image;
  // a.zip was stored first, so both entries of that key carry its bytes.
  Bytes bytes = image.build({{{"a.zip", 50}, {"A.ZIP", 100}, {"B.ZIP", 7}}});
  // Block 1 starts at 512 and its slots at 16, 8 bytes each: these are the key offsets of entries
  // 0 and 1.
  EXPECT_EQ(get_u16(bytes.data() + 512 + 16), get_u16(bytes.data() + 512 + 24));
  // Two keys of five bytes are stored for three entries, so the key area starts at 512 - 10 = 502
  // within the block.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes.data()) + 512 + 502, 10), "a.zipB.ZIP");
  CbTree *t = open_image(bytes);
  int32_t item = 0;
  // cbfind searches for the pair (key, 0). That sorts before (a.zip, 50), so the cursor lands on
  // the first of the equal keys, and the match is then judged by key alone.
  EXPECT_EQ(find(t, "A.ZIP", &item), CB_FOUND);
  EXPECT_EQ(item, 50);
  EXPECT_EQ(cbt_function, CBF_FIND);
  EXPECT_EQ(cbnext(t, &item), 1);
  EXPECT_EQ(item, 100);
  EXPECT_EQ(cbnext(t, &item), 1);
  EXPECT_EQ(item, 7);
  EXPECT_EQ(cbnext(t, &item), CB_END);
  // The end state is sticky: a further cbnext neither wraps round to the first entry nor fails.
  EXPECT_EQ(cbnext(t, &item), CB_END);
}

TEST_F(BtreeSearchTest, MissingKeysLandOnTheNextGreaterEntry) {
  CbTree *t = open_image(TreeImage().build({{{"A", 1}, {"B", 2}}}));
  int32_t item = 0;
  EXPECT_EQ(find(t, "AB", &item), CB_NOT_FOUND);
  EXPECT_EQ(item, 2);
  // An empty key sorts before all others, so it lands on the first entry of the tree.
  EXPECT_EQ(find(t, "", &item), CB_NOT_FOUND);
  EXPECT_EQ(item, 1);
  item = 0;
  // C is above the last entry of a leaf without a right sibling, so there is no entry to land on
  // and the item stays 0.
  EXPECT_EQ(find(t, "C", &item), CB_END);
  EXPECT_EQ(item, 0);
  EXPECT_EQ(t->cursor.state, CB_CURSOR_END);
}

TEST_F(BtreeSearchTest, FindsAndWalksAcrossLeavesAndLevels) {
  CbTree *t = open_image(TreeImage().build(five_leaves(), 2));
  // Five leaves under nodes of two children give levels of 5, 3, 2 and 1 nodes.
  ASSERT_EQ(t->control->depth, 4);
  int last = 0;
  EXPECT_EQ(walk(t, &last), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(last, CB_END);
  const char *keys = "bdfhjlnpr";
  for (int i = 0; i < 9; ++i) {
    int32_t item = 0;
    char key[2] = {keys[i], 0};
    EXPECT_EQ(find(t, key, &item), CB_FOUND) << key;
    EXPECT_EQ(item, i + 1) << key;
    // The stored keys are lower case; taking off 0x20 gives the capital, which must match through
    // the folding of the default order.
    char upper[2] = {static_cast<char>(keys[i] - 0x20), 0};
    EXPECT_EQ(find(t, upper, &item), CB_FOUND) << upper;
  }
  // Greater than all of its leaf, less than the next leaf's first entry.
  int32_t item = 0;
  EXPECT_EQ(find(t, "e", &item), CB_NOT_FOUND);
  EXPECT_EQ(item, 3);
  // The descent ends in leaf 1 (b d), where e is past the last entry. cbfind then steps to the
  // right sibling, so the cursor rests on f and the next cbnext gives h.
  EXPECT_EQ(t->cursor.leaf, 2);
  EXPECT_EQ(t->cursor.index, 0);
  EXPECT_EQ(cbnext(t, &item), 1);
  EXPECT_EQ(item, 4);
  EXPECT_EQ(find(t, "s", &item), CB_END);
  EXPECT_EQ(find(t, "a", &item), CB_NOT_FOUND);
  EXPECT_EQ(item, 1);
}

TEST_F(BtreeSearchTest, KeyGivesTheCursorsEntryAsStored) {
  CbTree *t = open_image(TreeImage().build({{{"a.zip", 50}, {"A.ZIP", 100}}, {{"Bee", 7}}}));
  // cbkey copies the whole stored key and takes no buffer size, so the buffer is as large as a
  // block.
  uint8_t key[512];
  uint16_t len = 99;
  EXPECT_EQ(cbkey(t, key, &len), -1);   // a fresh handle is on no entry
  EXPECT_EQ(cbt_error, CBE_BAD_CURSOR);
  EXPECT_EQ(cbt_context, CBC_GET_KEY);
  EXPECT_EQ(cbt_function, CBF_KEY);
  // The length is written only after the cursor has been checked, so a failed call leaves it
  // alone.
  EXPECT_EQ(len, 99);
  std::vector<std::string> keys;
  int32_t item;
  while (cbnext(t, &item) == 1) {
    ASSERT_EQ(cbkey(t, key, &len), 1);
    keys.push_back(std::string(reinterpret_cast<char *>(key), len) + ":" + std::to_string(item));
  }
  // Equal keys share the bytes stored first.
  EXPECT_EQ(keys, (std::vector<std::string>{"a.zip:50", "a.zip:100", "Bee:7"}));
  EXPECT_EQ(cbkey(t, key, &len), -1);   // at end
  EXPECT_EQ(cbt_error, CBE_BAD_CURSOR);
  EXPECT_EQ(find(t, "bee", &item), CB_FOUND);
  ASSERT_EQ(cbkey(t, key, &len), 1);
  // The bytes come from the block and not from the lookup, hence the capital B.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(key), len), "Bee");
}

TEST_F(BtreeSearchTest, KeyOrderOfTheDefaultRoutine) {
  auto cmp = [](const char *a, const char *b) {
    return cb_default_compare(a, static_cast<uint16_t>(std::strlen(a)), b,
                              static_cast<uint16_t>(std::strlen(b)));
  };
  EXPECT_EQ(cmp("A", "a"), 0);
  EXPECT_EQ(cmp("README.TXT", "readme.txt"), 0);
  EXPECT_EQ(cmp("", ""), 0);
  // Letters fold to lower case before bytes are compared as unsigned values. So [ (0x5B) sorts
  // before Z, which counts as z (0x7A), and 0x80 sorts after z. Bytes above 0x7F are not folded,
  // which keeps 0xC4 and 0xE4 apart, and a prefix sorts before the longer key.
  const char *less_greater[][2] = {{"", "A"},   {"A", "ab"},  {"ab", "abc"}, {"abc", "b"},
                                   {"_x", "ax"}, {"[", "Z"},  {"z", "\x80"}, {"\xc4", "\xe4"}};
  for (const auto &pair : less_greater) {
    EXPECT_EQ(cmp(pair[0], pair[1]), -1) << pair[0] << " " << pair[1];
    EXPECT_EQ(cmp(pair[1], pair[0]), 1) << pair[0] << " " << pair[1];
  }
}

TEST_F(BtreeSearchTest, NodeSearchResults) {
  Bytes bytes = TreeImage().build({{{"b", 1}, {"b", 3}, {"d", 2}}});
  CbTree *t = open_image(bytes);
  const uint8_t *leaf = bytes.data() + 512;
  // Result 0 is an exact match of key and item, -1 a stop before the entry at pos, 1 a place past
  // the last entry. For (b, 2) the search tries entry 1, (b, 3), and goes left, then entry 0, (b,
  // 1), and goes right, which leaves pos 1.
  struct Case {
    const char *key;
    int32_t item;
    int result, pos;
  } cases[] = {{"a", 0, -1, 0}, {"b", 1, 0, 0}, {"b", 2, -1, 1}, {"b", 3, 0, 1},
               {"c", 0, -1, 2}, {"d", 2, 0, 2},  {"d", 3, 1, 3},  {"e", 0, 1, 3}};
  for (const Case &c : cases) {
    // No search can return -9, so a result that leaves pos unset shows up.
    int pos = -9;
    EXPECT_EQ(cbt_search_node(t, leaf, c.key, 1, c.item, &pos), c.result) << c.key << c.item;
    EXPECT_EQ(pos, c.pos) << c.key << c.item;
  }
}

TEST_F(BtreeSearchTest, EntryPlacementSharesAndPacksKeyBytes) {
  uint8_t n[64] = {};
  node_init(n, 64, CB_LEAF_MARK, 0, 0, 0);
  node_insert_entry(n, 64, cb_default_compare, 0, "mm", 2, 5, 0);
  node_insert_entry(n, 64, cb_default_compare, 0, "a", 1, 1, 0);
  // Placed behind mm, this key pushes a and mm down by three bytes, and their offsets must follow.
  node_insert_entry(n, 64, cb_default_compare, 2, "zzz", 3, 9, 0);
  node_insert_entry(n, 64, cb_default_compare, 2, "MM", 2, 7, 0);   // shares "mm"
  ASSERT_EQ(node_count(n), 4);
  EXPECT_EQ(node_kstart(n), 64 - 6);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(n) + 58, 6), "ammzzz");
  EXPECT_EQ(entry_koff(n, 1), entry_koff(n, 2));
  // Header, four slots of 8 bytes, and the six key bytes that are really stored; mm counts once.
  EXPECT_EQ(node_used_bytes(n, 64), 16 + 32 + 6);
  EXPECT_EQ(node_range_bytes(n, 1, 2), 16 + 2);
  EXPECT_EQ(node_range_bytes(n, 0, 3), 32 + 6);
  EXPECT_EQ(node_range_bytes(n, 2, 1), 0);
  node_remove_entry(n, 64, 1);     // shared: the bytes stay
  EXPECT_EQ(node_kstart(n), 58);
  // Now the two bytes go: a moves up from 58 to 60, while zzz, behind the gap, stays at 61.
  node_remove_entry(n, 64, 1);     // last user of "mm"
  EXPECT_EQ(node_kstart(n), 60);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(n) + 60, 4), "azzz");
  EXPECT_EQ(entry_koff(n, 0), 60);
  EXPECT_EQ(entry_koff(n, 1), 61);
  // Two entries remain, with slots up to byte 31. Removal clears the freed slots and key bytes, so
  // all between them and the key start at 60 is zero.
  for (int i = 16 + 16; i < 60; ++i) EXPECT_EQ(n[i], 0) << i;
  EXPECT_TRUE(node_valid(n, 64, 1));
}

TEST_F(BtreeSearchTest, CursorsOfEveryHandleFollowTheirEntries) {
  std::string name = path("cur.ndx");
  write_file(name, TreeImage().build({{{"a", 1}, {"b", 2}, {"c", 3}}, {{"d", 4}}}));
  CbTree *a = cbopen(name.c_str(), nullptr);
  CbTree *b = cbopen(name.c_str(), nullptr);
  // Both handles must share this one control record, since the cursor routines pick the cursors to
  // move by comparing it.
  CbControl *c = a->control;
  // The cursor routines work on these numbers alone and read no block, so positions can be set
  // freely, even on a leaf 5 that the file does not have.
  auto at = [](CbTree *t, int32_t leaf, int16_t index) {
    t->cursor = {CB_CURSOR_ON, leaf, index};
  };
  auto expect = [](CbTree *t, int16_t state, int32_t leaf, int16_t index) {
    EXPECT_EQ(t->cursor.state, state);
    EXPECT_EQ(t->cursor.leaf, leaf);
    EXPECT_EQ(t->cursor.index, index);
  };
  at(a, 1, 1);
  at(b, 1, 2);
  // An insertion at 2 pushes the entry at 2 to 3, while the one at 1 stays.
  cbt_cursor_inserted(c, 1, 2);
  expect(a, 1, 1, 1);
  expect(b, 1, 1, 3);
  cbt_cursor_removed(c, 1, 0, 4, 2);
  expect(a, 1, 1, 0);
  expect(b, 1, 1, 2);
  cbt_cursor_removed(c, 1, 2, 3, 2);     // b was on the last entry
  expect(b, 1, 2, 0);
  cbt_cursor_removed(c, 2, 0, 1, 0);     // last entry of the last leaf
  expect(b, CB_CURSOR_END, -1, -1);
  at(a, 1, 3);
  at(b, 1, 1);
  // Entries from index 2 on go to leaf 5, so index 3 becomes 3 - 2 = 1 there. Joining with m = 2
  // below undoes this.
  cbt_cursor_split(c, 1, 2, 5);
  expect(a, 1, 5, 1);
  expect(b, 1, 1, 1);
  cbt_cursor_joined(c, 5, 1, 2);
  expect(a, 1, 1, 3);
  expect(b, 1, 1, 1);
  // An entry moved from the end of leaf 1 to the front of leaf 2: insertion
  // into the sibling first, then removal from the leaf it left.
  at(a, 1, 2);
  // In the other order the removal would put the cursor on index 0 of leaf 2, and the insertion
  // would then push it to 1, off its entry.
  cbt_cursor_inserted(c, 2, 0);
  cbt_cursor_removed(c, 1, 2, 3, 2);
  expect(a, 1, 2, 0);
}

TEST_F(BtreeSearchTest, CursorOutsideItsLeafIsRefused) {
  CbTree *t = open_image(TreeImage().build({{{"a", 1}, {"b", 2}}}));
  int32_t item;
  // The leaf has two entries. Index 5 is not its last one, so cbnext advances to 6 and leaves the
  // range check to the read, which gives the context of reading an item.
  t->cursor = {CB_CURSOR_ON, 1, 5};
  EXPECT_EQ(cbnext(t, &item), -1);
  EXPECT_EQ(cbt_error, CBE_BAD_CURSOR);
  EXPECT_EQ(cbt_context, CBC_GET_ITEM);
}

// Two handles on one file: one sits on the last entry of a leaf while the
// other deletes the entry before it; the first still walks on from its own
// entry.
TEST_F(BtreeSearchTest, CursorOnLastEntryOfLeafSurvivesAnEarlierDelete) {
  // A block of 64 bytes holds at most five of these entries, (64 - 16) / 9, so twelve keys are
  // bound to spread over several leaves.
  CbTree *a = cbcreate(path("two.ndx").c_str(), nullptr, 64);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 12; ++i) {
    char key[2] = {static_cast<char>('a' + i), 0};
    ASSERT_EQ(cbinsert(a, key, 1, i, 1), 1);
  }
  ASSERT_GT(a->control->depth, 1);
  CbTree *b = cbopen(path("two.ndx").c_str(), nullptr);
  ASSERT_NE(b, nullptr);
  int tried = 0;
  // The bounds leave a key before and after each candidate: one to delete and one to walk on to.
  for (int i = 1; i < 11 && !tried; ++i) {
    char key[2] = {static_cast<char>('a' + i), 0};
    int32_t item;
    ASSERT_EQ(find(a, key, &item), CB_FOUND);
    uint8_t *leaf = cbt_fetch(a->control, a->cursor.leaf, CBC_FIND_LEAF);
    ASSERT_NE(leaf, nullptr);
    // An index above 0 makes sure that the entry to be deleted lies in the same leaf.
    bool last = a->cursor.index == node_count(leaf) - 1 && a->cursor.index > 0;
    // The pin is given back before the other handle changes the tree.
    cbt_release(a->control, leaf, CBC_FIND_LEAF);
    if (!last) continue;
    ++tried;
    char before[2] = {static_cast<char>('a' + i - 1), 0};
    // The deletion must lower the cursor's index by one. If it stayed, it would lie past the new
    // last entry, and cbnext would take it for a position inside the leaf and fail.
    ASSERT_EQ(cbdelete(b, before, 1, i - 1), 1);
    ASSERT_EQ(cbnext(a, &item), 1);
    EXPECT_EQ(item, i + 1);
  }
  // Shows that the loop met a fitting leaf and did not pass without testing anything.
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(cbcheck(a, nullptr), 1);
}

// Byte surgery on a four-level tree (leaves 1-5, internal 6-8, 9-10, root
// 11); every damage gives error 20 or 6 in the context of the step, never a
// crash or an endless walk.
TEST_F(BtreeSearchTest, DamagedNodesAreReportedNotFollowed) {
  Bytes good = TreeImage().build(five_leaves(), 2);
  const int B = 512;
  auto at = [B](Bytes &b, int block, int off) { return b.data() + block * B + off; };
  // A find_error of 0 leaves the lookup unchecked; a walk_error of 0 asks only that the walk stops
  // by itself. Damage in leaf 2 is met while stepping from leaf 1, hence the context of the next
  // key, whereas leaf 1 is read as the walk's first entry and reports the context of reading an
  // item.
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;
    const char *key;       // looked up with cbfind
    int find_error, find_context;
    int walk_error, walk_context;
  } cases[] = {
      {"leaf with 0 in bytes 0-3", [&](Bytes &b) { put_i32(at(b, 2, 0), 0); }, "h",
       CBE_CORRUPT, CBC_FIND_LEAF, CBE_CORRUPT, CBC_NEXT_KEY},
      {"entry count beyond the block", [&](Bytes &b) { put_i16(at(b, 2, CB_HDR_COUNT), 200); },
       "h", CBE_CORRUPT, CBC_FIND_LEAF, CBE_CORRUPT, CBC_NEXT_KEY},
      {"negative entry count", [&](Bytes &b) { put_i16(at(b, 2, CB_HDR_COUNT), -5); }, "h",
       CBE_CORRUPT, CBC_FIND_LEAF, CBE_CORRUPT, CBC_NEXT_KEY},
      {"key offset outside the block",
       [&](Bytes &b) { put_u16(at(b, 2, CB_HDR_SIZE + CB_ENT_KOFF), 600); }, "h", CBE_CORRUPT,
       CBC_FIND_LEAF, CBE_CORRUPT, CBC_NEXT_KEY},
      {"key start below the entries", [&](Bytes &b) { put_u16(at(b, 2, CB_HDR_KSTART), 20); },
       "h", CBE_CORRUPT, CBC_FIND_LEAF, CBE_CORRUPT, CBC_NEXT_KEY},
      {"gap in the key area", [&](Bytes &b) { put_u16(at(b, 2, CB_HDR_KSTART), 509); }, "h",
       CBE_CORRUPT, CBC_FIND_LEAF, CBE_CORRUPT, CBC_NEXT_KEY},
      {"right sibling beyond the last block", [&](Bytes &b) { put_i32(at(b, 1, CB_HDR_RIGHT), 99); },
       "b", CBE_CORRUPT, CBC_FIND_LEAF, CBE_CORRUPT, CBC_GET_ITEM},
      {"leaf chain turning back", [&](Bytes &b) { put_i32(at(b, 3, CB_HDR_RIGHT), 1); }, "z",
       0, 0, CBE_CORRUPT, CBC_NEXT_KEY},
      {"child beyond the last block",
       [&](Bytes &b) { put_i32(at(b, 11, CB_HDR_LOWPATH), 4000); }, "b", CBE_CORRUPT,
       CBC_FIND_LEAF, 0, 0},
      {"child pointing back to the root",
       [&](Bytes &b) { put_i32(at(b, 11, CB_HDR_SIZE + CB_ENT_CHILD), 11); }, "s",
       CBE_CORRUPT, CBC_FIND_LEAF, 0, 0},
      {"internal child that is a free block", [&](Bytes &b) { put_i32(at(b, 6, 0), 0); }, "b",
       CBE_CORRUPT, CBC_FIND_LEAF, 0, 0},
      {"depth larger than the tree",
       [&](Bytes &b) { put_i16(b.data() + CB_CTL_DEPTH, 6); fix_parity(&b); }, "b",
       CBE_CORRUPT, CBC_FIND_LEAF, 0, 0},
      {"depth smaller than the tree",
       [&](Bytes &b) { put_i16(b.data() + CB_CTL_DEPTH, 2); fix_parity(&b); }, "b",
       CBE_CORRUPT, CBC_FIND_LEAF, 0, 0},
      {"file cut inside a leaf", [&](Bytes &b) { b.resize(2 * B + 100); }, "f", CBE_GET,
       CBC_FIND_LEAF, CBE_GET, CBC_NEXT_KEY},
  };
  int n = 0;
  for (const Case &c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    std::string name = "d" + std::to_string(n++) + ".ndx";
    CbTree *t = open_image(bytes, name.c_str());
    // Opening must succeed in every case, so that the damage is met by the lookup, the walk or the
    // check.
    ASSERT_NE(t, nullptr) << c.what;
    int32_t item;
    int r = find(t, c.key, &item);
    if (c.find_error) {
      EXPECT_EQ(r, -1) << c.what;
      EXPECT_EQ(cbt_error, c.find_error) << c.what;
      EXPECT_EQ(cbt_context, c.find_context) << c.what;
    }
    // An unset cursor makes the walk start at the first leaf named in the control record. It never
    // passes the root, so damage to internal nodes does not stop it.
    t->cursor.state = CB_CURSOR_UNSET;
    // Cleared so that an error left by the lookup cannot pass for one of the walk.
    cbt_error = cbt_context = 0;
    int last = 0;
    walk(t, &last);
    if (c.walk_error) {
      EXPECT_EQ(last, -1) << c.what;
      EXPECT_EQ(cbt_error, c.walk_error) << c.what;
      EXPECT_EQ(cbt_context, c.walk_context) << c.what;
    } else {
      EXPECT_NE(last, 1) << c.what;
    }
    // The full check must find each damage, including those that the lookup or the walk does not
    // touch.
    EXPECT_EQ(cbcheck(t, nullptr), -1) << c.what;
    EXPECT_EQ(lru_pool_check(cbt_lib.pool, nullptr), 5) << c.what;
    // Each fetch must be matched by a release on the error paths too; a buffer still pinned here
    // points to a return that skipped it.
    for (LruBuffer *b = cbt_lib.pool->lru; b; b = b->next) EXPECT_EQ(b->pins, 0) << c.what;
    cbclose(t);
  }
}

}  // namespace
