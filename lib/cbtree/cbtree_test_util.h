// Fixtures shared by the cbtree unit tests: a scratch directory, whole-file
// byte access, and a builder that lays out small trees block by block with
// the format helpers, so that search and check tests need no insertion;
// for the insertion, deletion and model tests a sorted model of (key, item)
// pairs in the tree's own order, whole-tree reads through the public
// operations, copies of single nodes out of the pool, and a check of the
// shape of internal nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btree_state.h"
#include "cbtree.h"

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A block file of `blocks` blocks of `size` bytes: every byte of block n is
// n, except the block size word at the start of block 0.
inline void write_block_file(const std::string &path, int blocks, int16_t size) {
  Bytes bytes;
  for (int n = 0; n < blocks; ++n) bytes.insert(bytes.end(), size, static_cast<uint8_t>(n));
  put_i16(bytes.data(), size);
  write_file(path, bytes);
}

// A fresh directory per test; the library is shut down afterwards.
class CbTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A name of its own, so that runs of the same test in other build
    // directories at the same time never meet.
    std::string name = std::string("cbtree_") + info->name();
    for (char &ch : name)
      if (ch == '/') ch = '_';
    std::random_device random;
    do {
      dir_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(random()));
    } while (!std::filesystem::create_directories(dir_));
  }
  void TearDown() override {
    if (cbt_lib.pool) cbexit();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

struct Entry {
  std::string key;
  int32_t item;
};

// Lays out a tree of the given leaves (each a sorted list of entries) with
// internal levels of at most `fanout` children, as cbinsert would leave it:
// blocks 1.. are the leaves, then each internal level left to right, the
// root last. Separators are the first entries of the leftmost leaf below.
class TreeImage {
 public:
  explicit TreeImage(uint16_t B = 512) : B_(B) { blocks_.emplace_back(B, 0); }

  Bytes build(const std::vector<std::vector<Entry>> &leaves, int fanout = 4) {
    struct Node {
      int32_t block;
      Entry low;
    };
    std::vector<Node> level;
    for (const auto &leaf : leaves) {
      int32_t b = new_block();
      uint8_t *n = blocks_[b].data();
      node_init(n, B_, CB_LEAF_MARK, 0, 0, 0);
      for (const auto &e : leaf)
        node_insert_entry(n, B_, cb_default_compare, node_count(n), e.key.data(),
                          static_cast<uint16_t>(e.key.size()), e.item, 0);
      level.push_back({b, leaf.empty() ? Entry{"", 0} : leaf.front()});
    }
    first_leaf_ = level.empty() ? 0 : level.front().block;
    last_leaf_ = level.empty() ? 0 : level.back().block;
    depth_ = level.empty() ? 0 : 1;
    link(level);
    while (level.size() > 1) {
      std::vector<Node> up;
      for (size_t i = 0; i < level.size(); i += fanout) {
        int32_t b = new_block();
        uint8_t *n = blocks_[b].data();
        node_init(n, B_, level[i].block, 0, 0, 0);
        for (size_t j = i + 1; j < level.size() && j < i + fanout; ++j)
          node_insert_entry(n, B_, cb_default_compare, node_count(n), level[j].low.key.data(),
                            static_cast<uint16_t>(level[j].low.key.size()), level[j].low.item,
                            level[j].block);
        up.push_back({b, level[i].low});
      }
      link(up);
      level = up;
      ++depth_;
    }
    root_ = level.empty() ? 0 : level.front().block;
    return image();
  }

  // Appends free blocks (each pointing to the previous one) and makes the
  // last of them the head of the free list.
  void add_free(int count) {
    for (int i = 0; i < count; ++i) {
      int32_t b = new_block();
      put_i32(blocks_[b].data() + CB_FREE_NEXT, free_);
      free_ = b;
    }
  }

  Bytes image() {
    uint8_t *c = blocks_[0].data();
    put_u16(c + CB_CTL_BLOCKSIZE, B_);
    put_i32(c + CB_CTL_ROOT, root_);
    put_i32(c + CB_CTL_LAST_BLOCK, static_cast<int32_t>(blocks_.size() - 1));
    put_i32(c + CB_CTL_FIRST_LEAF, first_leaf_);
    put_i32(c + CB_CTL_LAST_LEAF, last_leaf_);
    put_i32(c + CB_CTL_FREE_LIST, free_);
    put_i16(c + CB_CTL_DEPTH, depth_);
    put_u16(c + CB_CTL_PARITY, cb_control_parity(c));
    Bytes all;
    for (const auto &b : blocks_) all.insert(all.end(), b.begin(), b.end());
    return all;
  }

  int32_t root() const { return root_; }

 private:
  int32_t new_block() {
    blocks_.emplace_back(B_, 0);
    return static_cast<int32_t>(blocks_.size() - 1);
  }
  template <typename V>
  void link(const V &level) {
    for (size_t i = 0; i < level.size(); ++i) {
      uint8_t *n = blocks_[level[i].block].data();
      set_node_left(n, i > 0 ? level[i - 1].block : 0);
      set_node_right(n, i + 1 < level.size() ? level[i + 1].block : 0);
    }
  }

  uint16_t B_;
  std::vector<Bytes> blocks_;
  int32_t root_ = 0, first_leaf_ = 0, last_leaf_ = 0, free_ = 0;
  int16_t depth_ = 0;
};

// The block cache's bound for the life of the object; the one before is
// restored afterwards. Set it while no file is open: setting it forgets
// every block the cache keeps.
class CacheLimit {
 public:
  explicit CacheLimit(size_t bytes) : saved_(lru_cache_limit()) {
    EXPECT_EQ(lru_cache_set_limit(bytes), 1);
  }
  ~CacheLimit() { lru_cache_set_limit(saved_); }
  CacheLimit(const CacheLimit &) = delete;
  CacheLimit &operator=(const CacheLimit &) = delete;

 private:
  size_t saved_;
};

// Restores the parity word of the control record in a file image.
inline void fix_parity(Bytes *image) { put_u16(image->data() + CB_CTL_PARITY, cb_control_parity(image->data())); }

// ---- Trees changed through the public operations --------------------------------

struct ModelLess {
  bool operator()(const std::pair<std::string, int32_t> &a,
                  const std::pair<std::string, int32_t> &b) const {
    int c = cb_default_compare(a.first.data(), static_cast<uint16_t>(a.first.size()),
                               b.first.data(), static_cast<uint16_t>(b.first.size()));
    return c != 0 ? c < 0 : a.second < b.second;
  }
};
using Model = std::set<std::pair<std::string, int32_t>, ModelLess>;

// Items of the whole tree in key order, by cbfind of the empty key (which
// sorts before every stored key) and cbnext; -99 marks a failed call.
inline std::vector<int32_t> walk_items(CbTree *t) {
  std::vector<int32_t> items;
  int32_t item;
  int r = cbfind(t, "", 0, &item);
  while (r == CB_FOUND || r == CB_NOT_FOUND || r == 1) {
    items.push_back(item);
    r = cbnext(t, &item);
  }
  if (r != CB_END) items.push_back(-99);
  return items;
}

inline std::vector<int32_t> model_items(const Model &m) {
  std::vector<int32_t> items;
  for (const auto &e : m) items.push_back(e.second);
  return items;
}

inline int insert(CbTree *t, const std::string &key, int32_t item, int16_t dups = 1) {
  return cbinsert(t, key.data(), static_cast<uint16_t>(key.size()), item, dups);
}

inline int erase(CbTree *t, const std::string &key, int32_t item) {
  return cbdelete(t, key.data(), static_cast<uint16_t>(key.size()), item);
}

inline int find(CbTree *t, const std::string &key, int32_t *item) {
  return cbfind(t, key.data(), static_cast<uint16_t>(key.size()), item);
}

// A copy of block `block` of the tree's file as it is in the pool.
inline std::vector<uint8_t> node_copy(CbTree *t, int32_t block) {
  uint8_t *d = lru_get_block(t->control->file, block);
  if (!d) return {};
  std::vector<uint8_t> out(d, d + t->control->block_size);
  lru_release_block(t->control->file, d);
  return out;
}

inline std::string key_at(const std::vector<uint8_t> &n, int i) {
  return std::string(reinterpret_cast<const char *>(entry_key(n.data(), i)), entry_klen(n.data(), i));
}

// Keys and items of a node, as "key/item" texts.
inline std::vector<std::string> entries_of(CbTree *t, int32_t block) {
  std::vector<uint8_t> n = node_copy(t, block);
  std::vector<std::string> out;
  for (int i = 0; n.size() && i < node_count(n.data()); ++i)
    out.push_back(key_at(n, i) + "/" + std::to_string(entry_item(n.data(), i)));
  return out;
}

// The expected shape of one internal node: its links, its "key/item"
// entries and the children of those entries.
struct InnerNode {
  int32_t block, low, left, right;
  std::vector<std::string> entries;
  std::vector<int32_t> children;
};

// Checks each node of the list against the tree as it is in the pool.
inline void expect_inner_nodes(CbTree *t, const std::vector<InnerNode> &nodes) {
  for (const InnerNode &want : nodes) {
    SCOPED_TRACE("block " + std::to_string(want.block));
    std::vector<uint8_t> n = node_copy(t, want.block);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(node_lowpath(n.data()), want.low);
    EXPECT_EQ(node_left(n.data()), want.left);
    EXPECT_EQ(node_right(n.data()), want.right);
    EXPECT_EQ(entries_of(t, want.block), want.entries);
    std::vector<int32_t> children;
    for (int i = 0; i < node_count(n.data()); ++i) children.push_back(entry_child(n.data(), i));
    EXPECT_EQ(children, want.children);
  }
}
