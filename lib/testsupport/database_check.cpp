// The structure check of a whole database (filesbbs.dat, .adx and .ndx)
// and its live entries, for tests that run the tools on one board.
#include <map>
#include <set>

#include "testsupport.h"
#include "cbtree.h"

namespace testsupport {

using boardgen::KeyItem;
using boardgen::Record;
using boardgen::read_area_index;
using boardgen::read_file;
using boardgen::write_file;
using boardgen::read_index;
using boardgen::read_records;

namespace {

// Checks that the database files agree with one another, and that an interrupted replacement of
// them left a state the tests accept. check_database maps the records by position, compares the
// name index with them, then walks from each area's first record through its block and chains,
// where the later steps lean on what the earlier ones proved. The swap check instead compares
// whole files, held as the bytes of a Generation, with the old and the new ones. The first failure
// ends a check and puts its reason in `why`, unless that is null.
bool fail(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return false;
}

// cbcheck on the index file, with the library set up for the check alone
// when the caller has not set it up.
bool tree_sound(const std::string &path, std::string *why) {
  // A buffer size of 0 is taken as a library not set up. Only then does this function call cbexit,
  // so a caller's own setup stays in place.
  const bool own_library = cbbufsize() == 0;
  if (own_library && cbinit(0, 0) != 1) return fail(why, "cbinit failed");
  CbTree *t = cbopen(path.c_str(), nullptr);
  bool sound = t != nullptr && cbcheck(t, nullptr) == 1;
  if (t != nullptr && cbclose(t) != 1) sound = false;
  if (own_library) cbexit();
  return sound || fail(why, "filesbbs.ndx fails cbcheck");
}

}  // namespace

bool check_database(const std::string &dir, std::string *why) {
  bool ok = true;
  const std::vector<Record> records = read_records(dir + "/filesbbs.dat", &ok);
  if (!ok) return fail(why, "filesbbs.dat: a record is cut short");
  std::map<int32_t, const Record *> at;
  // The map points into `records`, which must outlive it unchanged. Its order by position makes
  // each block below a run of neighbours.
  for (const Record &r : records) at[r.position] = &r;

  const std::vector<KeyItem> keys = read_index(dir + "/filesbbs.ndx", &ok);
  if (!ok) return fail(why, "filesbbs.ndx: the leaf walk fails");
  if (!tree_sound(dir + "/filesbbs.ndx", why)) return false;
  // Multisets of name and position: a doubled, stale or missing index entry makes the two differ.
  std::multiset<std::pair<std::string, int32_t>> indexed, live_files;
  for (const KeyItem &k : keys) indexed.insert({k.key, k.item});
  for (const Record &r : records)
    if ((r.afile.flags & (AF_FILE | AF_DELETED)) == AF_FILE && r.afile.area != END_RECORD_AREA)
      live_files.insert({r.afile.name, r.position});
  if (indexed != live_files)
    return fail(why, "filesbbs.ndx does not hold exactly the live file records");
  // Must come before the chain walk, whose at[p] would insert a null pointer for an unknown
  // position and then follow it. A link of 0 ends a chain.
  for (const Record &r : records)
    if (r.afile.link != 0 && at.count(r.afile.link) == 0)
      return fail(why, "a link of record " + std::to_string(r.position) + " leads to no record");

  // The record walk of the board: each area's block (the records of the
  // area from its first one on) and the chains that hang off the block's
  // records. Every live record is reached, once, from its own area.
  const std::vector<numb_idx> areas = read_area_index(dir + "/filesbbs.adx", &ok);
  if (!ok || areas.empty()) return fail(why, "filesbbs.adx is missing or empty");
  // With area 5 at positions 100 and 200, area 6 at 300 and area 5 again at 400, the block of area
  // 5 is 100 and 200; record 400 is reached only if a chain from one of those leads to it.
  std::map<int32_t, uint16_t> reached;
  for (const numb_idx &area : areas) {
    const std::string name = "area " + std::to_string(area.area);
    auto first = at.find(area.first);
    if (first == at.end() || first->second->afile.area != area.area)
      return fail(why, name + ": `first' is no record of the area");
    if ((area.flags & NUMB_HAS_INSERT_REC) && at.count(area.insert_rec) == 0)
      return fail(why, name + ": the insertion record is no record");
    std::vector<int32_t> block;
    for (auto r = first; r != at.end() && r->second->afile.area == area.area; ++r) {
      block.push_back(r->first);
      if (!reached.emplace(r->first, area.area).second)
        return fail(why, "record " + std::to_string(r->first) + " is reached twice");
    }
    for (int32_t start : block) {
      // A fresh set for each start tells a chain that loops from one that runs into a record
      // reached another way.
      std::set<int32_t> seen = {start};
      for (int32_t p = at[start]->afile.link; p != 0; p = at[p]->afile.link) {
        if (!seen.insert(p).second) return fail(why, name + ": a chain comes back");
        if (at[p]->afile.area != area.area)
          return fail(
              why, name + ": its chain reaches record " + std::to_string(p) + " of another area");
        if (!reached.emplace(p, area.area).second)
          return fail(why, "record " + std::to_string(p) + " is reached twice");
      }
    }
  }
  for (const Record &r : records)
    if (!(r.afile.flags & AF_DELETED) && r.afile.area != END_RECORD_AREA &&
        reached.count(r.position) == 0)
      return fail(why, "live record " + std::to_string(r.position) + " belongs to no area");
  return true;
}

std::multiset<std::string> live_entries(const std::string &dat_path) {
  std::multiset<std::string> live;
  for (const Record &r : read_records(dat_path)) {
    if ((r.afile.flags & AF_DELETED) || r.afile.area == END_RECORD_AREA) continue;
    const std::string area = std::to_string(r.afile.area);
    // A file A.ZIP in area 12 gives "12 A.ZIP"; a record without AF_FILE and with the description
    // Games gives "12 :Games".
    live.insert((r.afile.flags & AF_FILE) ? area + " " + r.afile.name : area + " :" + r.descr);
  }
  return live;
}

namespace {

struct PairNames {
  const char *current, *work, *backup;
  // The pointer to member lets one loop pick the matching bytes out of either generation.
  std::string Generation::*bytes;
};
const PairNames kPairs[] = {{"filesbbs.dat", "filesbbs.da$", "filesbbs.old", &Generation::dat},
                            {"filesbbs.adx", "filesbbs.ad$", "filesbbs.oax", &Generation::adx},
                            {"filesbbs.ndx", "filesbbs.nd$", "filesbbs.onx", &Generation::ndx}};

}  // namespace

Generation read_generation(const std::string &dir) {
  return {read_file(dir + "/filesbbs.dat"), read_file(dir + "/filesbbs.adx"),
          read_file(dir + "/filesbbs.ndx")};
}

Generation read_backups(const std::string &dir) {
  return {read_file(dir + "/filesbbs.old"), read_file(dir + "/filesbbs.oax"),
          read_file(dir + "/filesbbs.onx")};
}

bool write_backups(const std::string &dir, const Generation &g) {
  return write_file(dir + "/filesbbs.old", g.dat) && write_file(dir + "/filesbbs.oax", g.adx) &&
         write_file(dir + "/filesbbs.onx", g.ndx);
}

bool swap_state_sound(const std::string &dir, const Generation &old_gen, const Generation &new_gen,
                      std::string *why) {
  bool there = true;
  read_file(dir + "/filesbbs.swp", &there);
  // Without the marker all three files must come from the same generation; a mix of old and new
  // fails.
  if (!there) {
    const Generation current = read_generation(dir);
    return current == old_gen || current == new_gen ||
           fail(why, "without a swap marker the files are no one generation");
  }
  // With the marker, each file is judged alone. If its work file is gone, the current file must be
  // the new one. If it is still there, it must hold the whole new bytes, and the old ones must be
  // in the current file or, once that is moved away, in the backup.
  for (const PairNames &p : kPairs) {
    bool work_there = true, current_there = true;
    const std::string work = read_file(dir + "/" + p.work, &work_there);
    const std::string current = read_file(dir + "/" + p.current, &current_there);
    if (!work_there) {
      if (current != new_gen.*p.bytes)
        return fail(why, std::string(p.current) + " is not the new one");
    } else if (work != new_gen.*p.bytes) {
      return fail(why, std::string(p.work) + " is not complete");
    } else if ((current_there ? current : read_file(dir + "/" + p.backup)) != old_gen.*p.bytes) {
      return fail(why, std::string(p.current) + " before its swap is not the old one");
    }
  }
  return true;
}

}  // namespace testsupport
