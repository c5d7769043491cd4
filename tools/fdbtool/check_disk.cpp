// `fdbtool check --disk`: the database against the download directories,
// through the DOS layer's directory search (so only 8.3 names are seen, as
// the board sees them).
//
// Faults found here:
//   disk-no-directory   an area without a download directory in SYSFILE.DAT
//   disk-missing        a live file entry whose file is not in its directory
//                       (the record's alternate path, else the area's)
//   disk-unlisted       a file of the area's download directory that no live
//                       file entry of the area names (the old listings'
//                       names, FILES.BBS and its kin, aside)
#include <set>

#include "check.h"
#include "converter.h"
#include "dos.h"

namespace {

std::string upper(std::string text) {
  for (char &ch : text)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 0x20);
  return text;
}

// The directory as the tools search it, in upper case, so that two
// spellings of one directory compare equal.
std::string search_dir(const std::string &dir) { return upper(searched_dir(dir)); }

void check_area(Checker *c, const AreaWalk &walk) {
  uint16_t area = walk.entry.area;
  const SysArea *sys = find_sysarea(c->board, area);
  if (sys == nullptr || sys->downpath.empty()) {
    c->add("disk-no-directory", "SYSFILE.DAT", sys ? sys->offset : -1, area,
           "the area has no download directory to compare with");
    return;
  }
  std::string downpath = search_dir(sys->downpath);
  std::set<std::string> listed;   // upper-case names listed in the download directory
  RecordReader reader(c->board);
  for (const Step &s : walk.order) {
    const RecordEntry &e = c->table.records[s.record];
    if (!(e.flags & AF_FILE) || (e.flags & AF_DELETED)) continue;
    const Record r = reader.read(e);
    std::string dir = r.altpath.empty() ? downpath : search_dir(shown_text(r.altpath));
    if (dir == downpath) listed.insert(upper(r.a.name));
    DosFind search;
    DosFindData found;
    if (dos_findfirst((dir + r.a.name).c_str(), &found, &search) != 0)
      c->add("disk-missing", "filesbbs.dat", r.position, area, dir + r.a.name + " is missing");
  }
  DosFind search;
  DosFindData found;
  if (dos_findfirst((downpath + "*.*").c_str(), &found, &search) != 0) return;
  do {
    if (!excluded_name(found.name) && !listed.count(upper(found.name)))
      c->add("disk-unlisted", downpath + found.name, -1, area, "no entry of the area lists the file");
  } while (dos_findnext(&found, &search) == 0);
}

}  // namespace

void check_disk(Checker *c) {
  for (const AreaWalk &walk : c->walks) check_area(c, walk);
}
