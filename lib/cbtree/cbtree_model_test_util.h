// Helpers for the insertion, deletion and model tests: a sorted model of
// (key, item) pairs in the tree's own order, and whole-tree reads through
// the public operations.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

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
