// Reads every (key, item) of an index file by walking its leaf level, for
// checks that do not trust the library that wrote the file.
#include <set>

#include "boardgen.h"
#include "btree_format.h"

namespace boardgen {

std::vector<KeyItem> read_index(const std::string &path, bool *ok) {
  std::vector<KeyItem> pairs;
  bool good = true;
  std::string file = read_file(path, &good);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(file.data());
  uint16_t B = file.size() >= CB_CTL_SIZE ? get_u16(bytes + CB_CTL_BLOCKSIZE) : 0;
  if (!good || B < CB_MIN_BLOCK || file.size() < B) {
    if (ok != nullptr) *ok = false;
    return pairs;
  }
  int32_t last_block = get_i32(bytes + CB_CTL_LAST_BLOCK);
  std::set<int32_t> seen;
  for (int32_t block = get_i32(bytes + CB_CTL_FIRST_LEAF); block != 0 && good;) {
    size_t at = static_cast<size_t>(block) * B;
    if (block < 0 || block > last_block || at + B > file.size() || !seen.insert(block).second) {
      good = false;
      break;
    }
    const uint8_t *node = bytes + at;
    if (!node_valid(node, B, last_block) || !node_is_leaf(node)) {
      good = false;
      break;
    }
    for (int i = 0; i < node_count(node); ++i) {
      pairs.push_back({std::string(reinterpret_cast<const char *>(entry_key(node, i)),
                                   entry_klen(node, i)),
                       entry_item(node, i)});
    }
    block = node_right(node);
  }
  if (ok != nullptr) *ok = good;
  return pairs;
}

}  // namespace boardgen
