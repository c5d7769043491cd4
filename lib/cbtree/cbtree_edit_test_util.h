// Helpers for the insertion, deletion and model tests: a sorted model of
// (key, item) pairs in the tree's own order, whole-tree reads through the
// public operations, copies of single nodes out of the pool, and a check
// of the shape of internal nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "btree_state.h"
#include "cbtree.h"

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
