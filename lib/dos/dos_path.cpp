// DOS paths on the host: drive letters, separators, names without regard to
// case, and the current directory in DOS form.
//
// A DOS path is [drive ":"] [separator] component {separator component},
// where "\" and "/" both separate.
//   - "X:" maps to a host directory through QAVO_DRIVES, entries "X=dir"
//     separated by ";" (letters in either case). An unmapped drive fails with
//     ENOENT; the first time per drive and run one line on stderr says so.
//     A malformed entry is named once per run on stderr and left out.
//     "X:name" (no separator) starts at the current directory when that lies
//     under the drive's directory, else at the drive's directory.
//   - Without a drive the path is a host path, absolute from "/" or relative
//     to the current directory.
//   - "." is skipped, ".." goes one directory up (never above a drive's
//     directory); every other component is looked up with dos_dir_find.
//
// The directories of a path are resolved once per run: the host directory
// is remembered under the drive's directory, the directory the resolution
// started from and the directory text as written, and forgotten whenever
// the layer itself creates, deletes or renames an entry (dos_dir_changed).
// The current directory is asked of the host only for a path that starts
// from it.
#include <errno.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>

#include "dos.h"
#include "dos_internal.h"

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Lexically cleaned absolute host path: no empty or "." components, ".."
// applied, no trailing slash except for the root.
std::string clean_host(const std::string &path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

int host_cwd(std::string *cwd) {
  if (dos_env()->getcwd(cwd) != 0) return -1;
  *cwd = clean_host(*cwd);
  return 0;
}

// The current directory of one resolution, asked of the host on first need.
class LazyCwd {
 public:
  // The directory, or nullptr with errno.
  const std::string *get() {
    if (!asked_) {
      asked_ = true;
      err_ = host_cwd(&cwd_) == 0 ? 0 : errno;
    }
    if (err_ != 0) {
      errno = err_;
      return nullptr;
    }
    return &cwd_;
  }

 private:
  bool asked_ = false;
  int err_ = 0;
  std::string cwd_;
};

// A QAVO_DRIVES entry that is not LETTER=DIRECTORY is named once per run on
// standard error; the well-formed entries beside it still count.
void report_malformed_entry(const std::string &entry) {
  static std::set<std::string> reported;
  if (!reported.insert(entry).second) return;
  fflush(stdout);  // what was printed before comes first on the console
  fprintf(stderr, "QAVO_DRIVES: `%s' is not LETTER=DIRECTORY\n", entry.c_str());
}

struct DriveMapping {
  char letter;       // upper case
  std::string root;  // as given; cleaned, and absolute unless `relative`
  bool relative;     // taken from the current directory
};

// The mappings of QAVO_DRIVES, parsed again only when its value changed.
const std::vector<DriveMapping> &drive_mappings() {
  static std::string parsed_value;
  static bool parsed_set = false;
  static std::vector<DriveMapping> parsed;
  const char *value = dos_setting("QAVO_DRIVES");
  if (parsed_set == (value != nullptr) && (!value || parsed_value == value)) return parsed;
  parsed_set = value != nullptr;
  parsed_value = value ? value : "";
  parsed.clear();
  const std::string &all = parsed_value;
  size_t i = 0;
  while (value && i <= all.size()) {
    size_t j = all.find(';', i);
    if (j == std::string::npos) j = all.size();
    std::string entry = all.substr(i, j - i);
    size_t first = entry.find_first_not_of(' ');
    entry = first == std::string::npos ? "" : entry.substr(first, entry.find_last_not_of(' ') + 1 - first);
    if (entry.size() > 2 && isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == '=') {
      std::string root = entry.substr(2);
      bool relative = root[0] != '/';
      parsed.push_back({static_cast<char>(toupper(static_cast<unsigned char>(entry[0]))),
                        relative ? root : clean_host(root), relative});
    } else if (!entry.empty()) {
      report_malformed_entry(entry);
    }
    i = j + 1;
  }
  return parsed;
}

// The host directory of a mapping; a relative one from the current
// directory. -1 with errno when that cannot be had.
int mapping_root(const DriveMapping &m, LazyCwd *cwd, std::string *root) {
  if (!m.relative) {
    *root = m.root;
    return 0;
  }
  const std::string *base = cwd->get();
  if (!base) return -1;
  *root = clean_host(*base + "/" + m.root);
  return 0;
}

bool under(const std::string &path, const std::string &root) {
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// The host directory of a drive, or -1 with ENOENT (reported once per drive).
int drive_root(char letter, LazyCwd *cwd, std::string *root) {
  char up = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
  for (const DriveMapping &m : drive_mappings()) {
    if (m.letter == up) return mapping_root(m, cwd, root);
  }
  static bool reported[26];
  if (!reported[up - 'A']) {
    reported[up - 'A'] = true;
    fflush(stdout);  // what was printed before comes first on the console
    fprintf(stderr, "Drive %c: is not mapped to a host directory; set QAVO_DRIVES (e.g. %c=/srv/bbs)\n",
            up, up);
  }
  errno = ENOENT;
  return -1;
}

void go_up(std::string *dir, const std::string &floor) {
  if (dir->size() <= floor.size()) return;
  size_t slash = dir->rfind('/');
  dir->erase(slash == 0 ? 1 : slash);
}

// Remembered directories: key (floor, start, directory text) -> host
// directory. A run names a few thousand directories at most; should one
// name more, the table starts again.
constexpr size_t kMaxRemembered = 4096;
// Built on first use: files may be opened while static objects are made.
std::unordered_map<std::string, std::string> &remembered_dirs() {
  static std::unordered_map<std::string, std::string> dirs;
  return dirs;
}

// Applies one directory component to `cur`; -1 with errno when it is missing.
int enter(const std::string &c, const std::string &floor, std::string *cur) {
  if (c == ".") return 0;
  if (c == "..") {
    go_up(cur, floor);
    return 0;
  }
  std::string found;
  int r = dos_dir_find(*cur, c, &found);
  if (r <= 0) {
    if (r == 0) errno = ENOENT;
    return -1;
  }
  *cur = dos_join(*cur, found);
  return 0;
}

}  // namespace

void dos_forget_directories() { remembered_dirs().clear(); }

std::string dos_join(const std::string &dir, const std::string &name) {
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string dos_upper(const std::string &s) {
  std::string out = s;
  for (char &c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return out;
}

std::string dos_lower(const std::string &s) {
  std::string out = s;
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return out;
}

int dos_resolve_parent(const char *path, std::string *dir, std::string *leaf, bool *remembered) {
  if (remembered) *remembered = false;
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // Only names that start from the current directory need it.
  LazyCwd cwd;
  const char *p = path;
  std::string cur;
  std::string floor = "/";
  if (isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    if (drive_root(p[0], &cwd, &floor) != 0) return -1;
    p += 2;
    const std::string *here = is_sep(*p) ? nullptr : cwd.get();
    cur = (here && under(*here, floor)) ? *here : floor;
  } else if (is_sep(*p)) {
    cur = "/";
  } else {
    const std::string *here = cwd.get();
    if (!here) return -1;
    cur = *here;
  }

  // The directory text runs to the last separator; the last component,
  // if any, follows it. A path ending in a separator names a directory.
  const char *last_sep = nullptr;
  for (const char *q = p; *q; ++q) {
    if (is_sep(*q)) last_sep = q;
  }
  const char *leaf_text = last_sep ? last_sep + 1 : p;
  std::string key = floor + '\0' + cur + '\0';
  key.append(p, static_cast<size_t>(leaf_text - p));
  auto known = remembered_dirs().find(key);
  if (known != remembered_dirs().end()) {
    cur = known->second;
    if (remembered) *remembered = true;
  } else {
    std::string part;
    for (const char *q = p; q != leaf_text; ++q) {
      if (!is_sep(*q)) {
        part += *q;
        continue;
      }
      if (!part.empty() && enter(part, floor, &cur) != 0) return -1;
      part.clear();
    }
    if (remembered_dirs().size() >= kMaxRemembered) remembered_dirs().clear();
    remembered_dirs().emplace(std::move(key), cur);
  }
  leaf->assign(leaf_text);
  if (*leaf == "." || *leaf == "..") {
    enter(*leaf, floor, &cur);
    leaf->clear();
  }
  *dir = cur;
  return 0;
}

int dos_host_path(const char *path, std::string *host) {
  std::string dir, leaf, found;
  bool remembered = false;
  if (dos_resolve_parent(path, &dir, &leaf, &remembered) != 0) return -1;
  if (leaf.empty()) {
    *host = dir;
    return 0;
  }
  int r = dos_dir_find(dir, leaf, &found);
  if (r < 0 && remembered) {
    // The remembered directory is gone (another program renamed or removed
    // it): resolve the path afresh.
    dos_forget_directories();
    if (dos_resolve_parent(path, &dir, &leaf) != 0) return -1;
    r = dos_dir_find(dir, leaf, &found);
  }
  if (r < 0) return -1;
  *host = dos_join(dir, r == 1 ? found : dos_lower(leaf));
  return 0;
}

int dos_tried_host_path(const char *path, std::string *host) {
  int saved = errno;
  int r = dos_host_path(path, host);
  // The longest leading directories that exist, then the rest as written.
  for (size_t cut = std::strlen(path); r != 0 && cut-- > 0;) {
    if (!is_sep(path[cut]) && !(cut == 1 && path[1] == ':')) continue;
    std::string dir(path, cut + 1);
    if (dos_host_path(dir.c_str(), host) != 0) continue;
    std::string rest = path + cut + 1;
    for (char &c : rest)
      if (c == '\\') c = '/';
    *host = dos_join(*host, rest);
    r = 0;
  }
  errno = saved;
  return r;
}

int dos_getcwd(char *buf, size_t size) {
  std::string cwd;
  if (host_cwd(&cwd) != 0) return -1;
  std::string out = cwd;
  size_t best = 0;
  for (const DriveMapping &m : drive_mappings()) {
    std::string root = m.relative ? clean_host(cwd + "/" + m.root) : m.root;
    if (!under(cwd, root) || (best != 0 && root.size() <= best)) continue;
    best = root.size();
    std::string rest = root == "/" ? cwd.substr(1) : cwd.substr(root.size());
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    for (char &c : rest) {
      if (c == '/') c = '\\';
    }
    out = std::string(1, m.letter) + ":\\" + rest;
  }
  if (out.size() + 1 > size) {
    errno = ERANGE;
    return -1;
  }
  memcpy(buf, out.c_str(), out.size() + 1);
  return 0;
}
