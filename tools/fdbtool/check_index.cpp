// The index files for `fdbtool check`, opened read-only through the B-tree
// library. First the library's structure check (cbcheck); only a sound
// tree is walked with cbnext and cbkey, so the walk cannot go astray.
//
// Faults found here:
//   ndx-structure, fdx-structure   the file cannot be opened, or not as an
//                                  index, or the structure check found a
//                                  violation
//   ndx-missing-key     a live file record without its key (name, position)
//   ndx-bad-position    a key whose item is not the start of a record
//   ndx-stale-key       a key of a deleted record
//   ndx-not-file        a key of a comment or another record without 01h
//   ndx-wrong-name      a key whose record holds another name
//   fdx-key             a key that is no area number, or whose item is not
//                       the SYSFILE.DAT record of that area
//   fdx-missing         an area of SYSFILE.DAT without its key
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "check.h"
#include "dos.h"

namespace {

constexpr const char *NDX = "filesbbs.ndx";
constexpr const char *FDX = "number.fdx";

struct Pair {
  std::string key;
  int32_t item;
};

// The key as the default comparison sees it: A-Z folded to a-z.
std::string folded(const std::string &key) {
  std::string out = key;
  for (char &ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
  return out;
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

void cbt_fault(Checker *c, const char *kind, const char *file, const char *what) {
  const char *error = cbt_error_text(cbt_error);
  c->add(kind, file, -1, -1, std::string(what) + ": " + (error ? error : "unknown error"));
}

// Opens the index, runs the structure check and reads every pair in tree
// order into *pairs. false when the tree cannot be trusted (faults added).
bool read_tree(Checker *c, const char *file, const char *kind, std::vector<Pair> *pairs) {
  std::string path = board_file(c->board, file);
  int fh = dos_open(path.c_str(), DOS_READ);
  if (fh < 0) {
    c->add(kind, file, -1, -1, std::string("cannot be opened: ") + std::strerror(errno));
    return false;
  }
  dos_close(fh);
  CbTree *t = cbopen_readonly(path.c_str(), nullptr);
  if (t == nullptr) {
    cbt_fault(c, kind, file, "cannot be opened as an index file");
    return false;
  }
  char *text = nullptr;
  size_t size = 0;
  FILE *report = open_memstream(&text, &size);
  int sound = cbcheck(t, report);
  if (report != nullptr) std::fclose(report);
  for (const char *line = text; line != nullptr && *line != '\0';) {
    const char *end = std::strchr(line, '\n');
    size_t len = end ? static_cast<size_t>(end - line) : std::strlen(line);
    c->add(kind, file, -1, -1, std::string(line, len));
    line = end ? end + 1 : line + len;
  }
  std::free(text);
  if (sound != 1) {
    if (report == nullptr) c->add(kind, file, -1, -1, "the structure check found violations");
    cbclose(t);
    return false;
  }
  const bool complete =
      walk_index_keys(t, [&](const std::string &key, int32_t item) { pairs->push_back({key, item}); });
  if (!complete) cbt_fault(c, kind, file, "walking the keys failed");
  cbclose(t);
  return complete;
}

void check_name_index(Checker *c) {
  std::vector<Pair> pairs;
  if (!read_tree(c, NDX, "ndx-structure", &pairs)) return;
  RecordReader reader(c->board);
  std::set<std::pair<int32_t, std::string>> keyed;
  for (const Pair &p : pairs) {
    keyed.insert({p.item, folded(p.key)});
    std::string where = "key " + quoted(p.key) + " at " + std::to_string(p.item);
    int at = c->table.find(p.item);
    if (at < 0) {
      c->add("ndx-bad-position", NDX, -1, -1, where + ": no record starts there");
      continue;
    }
    const RecordEntry &e = c->table.records[at];
    if (e.flags & AF_DELETED) {
      c->add("ndx-stale-key", NDX, -1, e.area, where + ": the record is deleted");
    } else if (!(e.flags & AF_FILE)) {
      c->add("ndx-not-file", NDX, -1, e.area,
             where + ": the record is no file entry (" + joined(record_flag_words(e.flags), " ") + ")");
    } else if (const Record r = reader.read(e);
               cb_default_compare(p.key.data(), static_cast<uint16_t>(p.key.size()), r.a.name,
                                  static_cast<uint16_t>(std::strlen(r.a.name))) != 0) {
      c->add("ndx-wrong-name", NDX, -1, e.area, where + ": the record holds " + quoted(r.a.name));
    }
  }
  for (const RecordEntry &e : c->table.records) {
    if (!(e.flags & AF_FILE) || (e.flags & AF_DELETED) || e.area == END_RECORD_AREA) continue;
    const Record r = reader.read(e);
    std::string key(r.a.name, strnlen(r.a.name, AF_NAME_MAX));
    if (!keyed.count({e.position, folded(key)}))
      c->add("ndx-missing-key", "filesbbs.dat", e.position, e.area, "no key " + quoted(key) + " in filesbbs.ndx");
  }
}

// An area number of five decimal digits, or -1.
long area_of_key(const std::string &key) {
  if (key.size() != 5) return -1;
  for (char ch : key)
    if (ch < '0' || ch > '9') return -1;
  return std::strtol(key.c_str(), nullptr, 10);
}

void check_number_index(Checker *c) {
  std::vector<Pair> pairs;
  if (!read_tree(c, FDX, "fdx-structure", &pairs)) return;
  std::set<std::pair<long, int32_t>> keyed;
  for (const Pair &p : pairs) {
    std::string where = "key " + quoted(p.key) + " at " + std::to_string(p.item);
    long area = area_of_key(p.key);
    if (area < 0) {
      c->add("fdx-key", FDX, -1, -1, where + ": not an area number of five digits");
      continue;
    }
    keyed.insert({area, p.item});
    const SysArea *record = nullptr;
    for (const SysArea &s : c->board.sysfile)
      if (s.offset == p.item) record = &s;
    if (record == nullptr) {
      c->add("fdx-key", FDX, -1, area, where + ": no record of SYSFILE.DAT starts there");
    } else if (record->number != area) {
      c->add("fdx-key", FDX, -1, area,
             where + ": the SYSFILE.DAT record there is area " + std::to_string(record->number));
    }
  }
  std::set<uint16_t> seen;
  for (const SysArea &s : c->board.sysfile) {
    if (!seen.insert(s.number).second) continue;
    if (!keyed.count({s.number, s.offset}))
      c->add("fdx-missing", "SYSFILE.DAT", s.offset, s.number, "the area has no key in number.fdx");
  }
}

}  // namespace

bool check_indexes(Checker *c) {
  if (cbinit(0, 0) != 1) {
    complain("the index library cannot start: %s", cbt_error_text(cbt_error));
    return false;
  }
  check_name_index(c);
  check_number_index(c);
  cbexit();
  return true;
}
