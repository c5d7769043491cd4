// Randomized tests of cbinsert and cbdelete against a sorted model, over a
// table of block sizes and pools. Each run prints its seed; set
// CBTREE_SEED to repeat one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>

#include "btree_state.h"
#include "cbtree_test_util.h"

namespace {

struct Config {
  const char *name;
  uint16_t block;    // block size of the file
  uint16_t buffers;  // pool: count and size
  uint16_t buffer_size;
};

void PrintTo(const Config &c, std::ostream *os) {
  *os << c.name << " (block " << c.block << ", " << c.buffers << " x " << c.buffer_size << ")";
}

const Config configs[] = {
    {"default_pool", 512, 5, 512},
    {"smallest_pool", 512, 4, 512},
    {"large_pool", 512, 64, 512},
    {"small_blocks", 68, 5, 512},  // a 40-byte key fills an internal node
};

uint32_t seed_for(const Config &cfg) {
  const char *env = std::getenv("CBTREE_SEED");
  uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10))
                      : 20261220u + cfg.block + cfg.buffers;
  std::printf("[ seed ] %s: CBTREE_SEED=%u\n", cfg.name, seed);
  return seed;
}

// Keys of 1 to 40 characters in mixed case, from a small alphabet so that
// equal keys (by the case-blind order) come up often.
class Keys {
 public:
  explicit Keys(uint32_t seed) : rng_(seed) {}
  std::string fresh() {
    static const char chars[] = "aAbBcC._0x";
    std::string k;
    int len = 1 + static_cast<int>(rng_() % 40);
    // Short keys stay rare so that most are distinct.
    if (rng_() % 4 != 0) len = 6 + static_cast<int>(rng_() % 35);
    for (int i = 0; i < len; ++i) k += chars[rng_() % (sizeof chars - 1)];
    return k;
  }
  // The key of an existing entry with its letters' case changed at random.
  std::string recase(std::string k) {
    for (char &ch : k)
      if (rng_() % 2 && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) ch ^= 0x20;
    return k;
  }
  uint32_t next() { return rng_(); }

 private:
  std::mt19937 rng_;
};

class ModelTest : public CbTreeTest, public ::testing::WithParamInterface<Config> {
 protected:
  void open_pool() { ASSERT_EQ(cbinit(GetParam().buffers, GetParam().buffer_size), 1); }

  // Walk and cbfind of every distinct key against the model, and cbcheck.
  void compare(CbTree *t, const Model &m) {
    ASSERT_EQ(cbcheck(t, stdout), 1);
    ASSERT_EQ(walk_items(t), model_items(m));
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (it != m.begin() && !ModelLess()({std::prev(it)->first, INT32_MAX}, *it)) continue;
      int32_t item = -1;
      ASSERT_EQ(find(t, it->first, &item), CB_FOUND) << it->first;
      ASSERT_EQ(item, it->second) << it->first;
    }
  }

  CbTree *reopen(CbTree *t) {
    EXPECT_EQ(cbclose(t), 1);
    CbTree *again = cbopen(path("t.ndx").c_str(), nullptr);
    EXPECT_NE(again, nullptr);
    return again;
  }
};

TEST_P(ModelTest, InsertsMatchSortedModel) {
  const Config &cfg = GetParam();
  Keys keys(seed_for(cfg));
  open_pool();
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, cfg.block);
  ASSERT_NE(t, nullptr);
  Model m;
  std::vector<std::pair<std::string, int32_t>> stored;
  const int total = cfg.buffers == 5 && cfg.block == 512 ? 50000 : 12000;
  int refused = 0;
  for (int n = 0; n < total; ++n) {
    std::string key;
    int32_t item = static_cast<int32_t>(keys.next() % 1000000);
    uint32_t kind = keys.next() % 10;
    if (kind < 2 && !stored.empty()) {
      key = keys.recase(stored[keys.next() % stored.size()].first);  // duplicate key
    } else if (kind == 2 && !stored.empty()) {
      auto same = stored[keys.next() % stored.size()];  // duplicate pair
      ASSERT_EQ(insert(t, keys.recase(same.first), same.second), -1);
      ASSERT_EQ(cbt_error, 18);
      ++refused;
      continue;
    } else {
      key = keys.fresh();
    }
    bool fresh = m.insert({key, item}).second;
    ASSERT_EQ(insert(t, key, item), fresh ? 1 : -1) << n;
    if (fresh) stored.push_back({key, item});
    if (n % 5000 == 4999) {
      ASSERT_NO_FATAL_FAILURE(compare(t, m));
    }
  }
  EXPECT_GT(refused, 100);
  EXPECT_GE(t->control->depth, 3);
  ASSERT_NO_FATAL_FAILURE(compare(t, m));
  t = reopen(t);
  ASSERT_NO_FATAL_FAILURE(compare(t, m));
  EXPECT_EQ(cbclose(t), 1);
}

TEST_P(ModelTest, MixedInsertsAndDeletesMatchMultiset) {
  const Config &cfg = GetParam();
  Keys keys(seed_for(cfg) + 1);
  open_pool();
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, cfg.block);
  ASSERT_NE(t, nullptr);
  Model m;
  std::vector<std::pair<std::string, int32_t>> stored;  // the model's pairs, any order
  int max_depth = 0, ops = 0;
  const int phase = cfg.buffers == 5 && cfg.block == 512 ? 50000 : 10000;
  for (int round = 0; round < 2; ++round) {
    int insert_share = round == 0 ? 7 : 3;  // of 10: grow, then shrink
    for (int n = 0; n < phase || (round == 1 && !stored.empty()); ++n, ++ops) {
      if (keys.next() % 10 < static_cast<uint32_t>(insert_share) || stored.empty()) {
        std::string key = keys.next() % 3 == 0 && !stored.empty()
                              ? keys.recase(stored[keys.next() % stored.size()].first)
                              : keys.fresh();
        int32_t item = static_cast<int32_t>(keys.next() % 100000);
        bool fresh = m.insert({key, item}).second;
        ASSERT_EQ(insert(t, key, item), fresh ? 1 : -1) << ops;
        if (fresh) stored.push_back({key, item});
      } else if (keys.next() % 20 == 0) {
        auto e = stored[keys.next() % stored.size()];
        if (m.count({e.first, e.second + 1}) == 0) {
          ASSERT_EQ(erase(t, keys.recase(e.first), e.second + 1), -1);
          ASSERT_EQ(cbt_error, 21);
          ASSERT_EQ(cbt_context, 27);
        }
      } else {
        size_t at = keys.next() % stored.size();
        auto e = stored[at];
        stored[at] = stored.back();
        stored.pop_back();
        m.erase(e);
        ASSERT_EQ(erase(t, keys.recase(e.first), e.second), 1) << ops;
      }
      if (t->control->depth > max_depth) max_depth = t->control->depth;
      if (ops % 1000 == 999) {
        ASSERT_NO_FATAL_FAILURE(compare(t, m)) << ops;
      }
    }
    ASSERT_NO_FATAL_FAILURE(compare(t, m));
    t = reopen(t);
    ASSERT_NO_FATAL_FAILURE(compare(t, m));
  }
  EXPECT_GE(max_depth, 3);
  EXPECT_GE(ops, 2 * phase);
  EXPECT_EQ(t->control->root, 0);
  EXPECT_EQ(t->control->depth, 0);
  EXPECT_EQ(cbclose(t), 1);
}

// Insertions and deletions on files with random damage in their nodes end
// with a result (sound or error 20 and the like), never a crash, and leave
// no buffer pinned.
TEST_P(ModelTest, DamagedFilesNeverCrashOrPinBuffers) {
  const Config &cfg = GetParam();
  Keys keys(seed_for(cfg) + 2);
  open_pool();
  CbTree *t = cbcreate(path("t.ndx").c_str(), nullptr, cfg.block);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> stored;
  for (int n = 0; n < 800; ++n) {
    stored.push_back(keys.fresh());
    ASSERT_EQ(insert(t, stored.back(), n), 1);
  }
  ASSERT_EQ(cbclose(t), 1);
  const Bytes good = read_file(path("t.ndx"));
  const size_t B = cfg.block, blocks = good.size() / B;
  for (int trial = 0; trial < 250; ++trial) {
    Bytes bytes = good;
    for (int f = 0, flips = 1 + static_cast<int>(keys.next() % 4); f < flips; ++f) {
      size_t at = (1 + keys.next() % (blocks - 1)) * B;
      at += keys.next() % 3 ? keys.next() % 48 : keys.next() % B;
      bytes[at] = static_cast<uint8_t>(keys.next());
    }
    write_file(path("d.ndx"), bytes);
    CbTree *d = cbopen(path("d.ndx").c_str(), nullptr);
    ASSERT_NE(d, nullptr) << trial;
    for (int op = 0; op < 60; ++op) {
      const std::string &k = stored[keys.next() % stored.size()];
      if (keys.next() % 2)
        insert(d, keys.next() % 2 ? keys.recase(k) : keys.fresh(), 1000 + op);
      else
        erase(d, k, static_cast<int32_t>(keys.next() % 800));
    }
    for (LruBuffer *b = cbt_lib.pool->lru; b; b = b->next) ASSERT_EQ(b->pins, 0) << trial;
    if (cbclose(d) != 1 && cbt_lib.trees) {  // a failed flush keeps the handle
      ASSERT_EQ(cbexit(), 1);
      open_pool();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Configs, ModelTest, ::testing::ValuesIn(configs),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
