// The structure check of a database that the converter or the re-indexer
// built: what every such database is, whatever its records say, each
// record with every field the format fixes valid (record_valid).
#include <algorithm>
#include <tuple>

#include "testsupport.h"
#include "cbtree.h"
#include "data_walk.h"

namespace testsupport {

using boardgen::KeyItem;
using boardgen::Record;
using boardgen::end_record;
using boardgen::read_area_index;
using boardgen::read_index;
using boardgen::read_records;
using boardgen::record_bytes;

namespace {

std::string at_position(const char *what, int32_t position) {
  return std::string(what) + " at " + std::to_string(position);
}

}  // namespace

std::string rebuilt_database_problem(const std::string &dir) {
  bool ok = true;
  std::vector<Record> all = read_records(dir + "/filesbbs.dat", &ok);
  if (!ok) return "filesbbs.dat holds a record cut short";
  if (all.empty() || record_bytes(all.back()) != record_bytes(end_record()))
    return "filesbbs.dat does not end with the end record";
  all.pop_back();
  for (const Record &r : all) {
    if (r.afile.link != 0) return at_position("a link", r.position);
    if (r.afile.flags & AF_DELETED) return at_position("a deleted record", r.position);
    const std::string bytes = record_bytes(r);
    if (!record_valid(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int64_t>(bytes.size())))
      return at_position("a record with a field the format does not allow", r.position);
  }
  const std::vector<numb_idx> index = read_area_index(dir + "/filesbbs.adx", &ok);
  if (!ok) return "filesbbs.adx cannot be read";
  for (size_t k = 1; k < index.size(); ++k)
    if (index[k - 1].area >= index[k].area) return "filesbbs.adx is not in ascending order";
  size_t i = 0;
  for (size_t k = 0; k < index.size(); ++k) {
    if (i == all.size() || index[k].first != all[i].position)
      return "area " + std::to_string(index[k].area) + " does not start where the one before ends";
    while (i < all.size() && all[i].afile.area == index[k].area) ++i;
  }
  if (i != all.size()) return at_position("a record outside every block", all[i].position);
  // Compared as sets of keys in one case: the tree orders its keys by its
  // own comparison, which folds ASCII case, and may keep one spelling for
  // keys it holds equal.
  auto by_key_and_item = [](const KeyItem &a, const KeyItem &b) {
    return std::tie(a.key, a.item) < std::tie(b.key, b.item);
  };
  auto folded = [&](std::vector<KeyItem> list) {
    for (KeyItem &k : list)
      for (char &c : k.key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::sort(list.begin(), list.end(), by_key_and_item);
    return list;
  };
  std::vector<KeyItem> keys;
  for (const Record &r : all)
    if (r.afile.flags & AF_FILE) keys.push_back({r.afile.name, r.position});
  keys = folded(keys);
  const std::vector<KeyItem> stored = folded(read_index(dir + "/filesbbs.ndx", &ok));
  if (stored != keys || !ok) return "filesbbs.ndx does not hold exactly the file records' names";
  const bool own_library = cbinit(0, 0) == 1;
  CbTree *tree = cbopen((dir + "/filesbbs.ndx").c_str(), nullptr);
  const bool sound = tree != nullptr && cbcheck(tree, nullptr) == 1;
  if (tree != nullptr) cbclose(tree);
  if (own_library) cbexit();
  return sound ? "" : "filesbbs.ndx fails the structure check";
}

}  // namespace testsupport
