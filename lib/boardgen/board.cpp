// The board's own files: SYSFILE.DAT, number.fdx and the parameter file.
#include <cstdio>
#include <cstring>

#include "boardgen.h"
#include "btree_format.h"
#include "cbtree.h"
#include "coding.h"

namespace boardgen {

// Each record is SYSFILE_FIXED bytes followed by name, second, downpath and extra without
// separators, so the length bytes are what divides the first three. When offsets is given it ends
// with one entry per area: offsets[i] belongs to areas[i], as write_number_fdx needs.
std::string sysfile_bytes(const std::vector<Area> &areas, std::vector<int32_t> *offsets) {
  std::string out;
  if (offsets != nullptr) offsets->clear();
  for (const Area &area : areas) {
    if (offsets != nullptr) offsets->push_back(static_cast<int32_t>(out.size()));
    std::string variable;
    if (!area.fixed_only) variable = area.name + area.second + area.downpath + area.extra;
    uint8_t fixed[SYSFILE_FIXED] = {};
    put_u16(fixed + SYSFILE_AREA, area.number);
    uint16_t length = static_cast<uint16_t>(SYSFILE_FIXED + variable.size());
    // A nonzero record_length goes into the field in place of the computed length, but the bytes
    // appended and the offsets still follow the real size.
    put_u16(fixed + SYSFILE_LENGTH, area.record_length != 0 ? area.record_length : length);
    fixed[SYSFILE_PRIVILEGE] = area.privilege;
    put_i32(fixed + SYSFILE_KEYS, static_cast<int32_t>(area.keys));
    fixed[SYSFILE_NAME_LEN] = static_cast<uint8_t>(area.name.size());
    fixed[SYSFILE_SECOND_LEN] = static_cast<uint8_t>(area.second.size());
    fixed[SYSFILE_DOWNPATH_LEN] = static_cast<uint8_t>(area.downpath.size());
    out.append(reinterpret_cast<const char *>(fixed), SYSFILE_FIXED);
    out += variable;
  }
  return out;
}

bool write_sysfile(const std::string &path, const std::vector<Area> &areas,
                   std::vector<int32_t> *offsets) {
  return write_file(path, sysfile_bytes(areas, offsets));
}

bool write_index(const std::string &path, const std::vector<KeyItem> &pairs) {
  // When the library is set up already, cbinit fails and the tree goes
  // into the caller's pool.
  bool own_library = cbinit(0, 0) == 1;
  bool good = false;
  CbTree *tree = cbcreate(path.c_str(), nullptr, CB_DEFAULT_BLOCK);
  if (tree != nullptr) {
    good = true;
    // Stops at the first insert that fails; the tree is still closed afterwards.
    for (size_t i = 0; i < pairs.size() && good; ++i) {
      good = cbinsert(tree, pairs[i].key.data(), static_cast<uint16_t>(pairs[i].key.size()),
                      pairs[i].item, 1) == 1;
    }
    if (cbclose(tree) != 1) good = false;
  }
  // cbexit runs just when this call did the cbinit, so a library the caller had set up stays set
  // up.
  if (own_library && cbexit() != 1) good = false;
  return good;
}

bool write_number_fdx(const std::string &path, const std::vector<Area> &areas,
                      const std::vector<int32_t> &offsets) {
  if (offsets.size() != areas.size()) return false;
  std::vector<KeyItem> pairs;
  for (size_t i = 0; i < areas.size(); ++i) {
    if (!areas[i].in_number_fdx) continue;
    char key[16];
    // Padding to five digits makes text order equal number order: 7 becomes "00007", which sorts
    // before "65535".
    std::snprintf(key, sizeof key, "%05d", areas[i].number);
    pairs.push_back({key, offsets[i]});
  }
  return write_index(path, pairs);
}

bool write_board(const std::string &dir, const std::vector<Area> &areas) {
  std::vector<int32_t> offsets;
  // The order matters: write_sysfile fills offsets, and && finishes it before write_number_fdx
  // reads them.
  return write_sysfile(dir + "/SYSFILE.DAT", areas, &offsets) &&
         write_number_fdx(dir + "/number.fdx", areas, offsets);
}

std::string prm_bytes(const Prm &prm) {
  // A negative offset places the string where 0 would, while the stored field keeps the value as
  // given.
  size_t at = PRM_STRINGS_AT + static_cast<size_t>(prm.string_offset > 0 ? prm.string_offset : 0);
  std::string out(at + prm.system_path.size() + 1, '\0');
  out[PRM_VERSION_AT] = static_cast<char>(prm.version);
  put_i16(reinterpret_cast<uint8_t *>(out.data()) + PRM_OFFSET_AT, prm.string_offset);
  out.replace(at, prm.system_path.size(), prm.system_path);
  // A nonzero size is applied last and cuts or zero-fills the finished image to that length.
  if (prm.size != 0) out.resize(prm.size, '\0');
  return out;
}

bool write_prm(const std::string &path, const Prm &prm) { return write_file(path, prm_bytes(prm)); }

}  // namespace boardgen
