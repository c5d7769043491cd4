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
#include <errno.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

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

struct DriveMapping {
  char letter;       // upper case
  std::string root;  // cleaned absolute host directory
};

// A QAVO_DRIVES entry that is not LETTER=DIRECTORY is named once per run on
// standard error (the variable is read at every call); the well-formed
// entries beside it still count.
void report_malformed_entry(const std::string &entry) {
  static std::set<std::string> reported;
  if (!reported.insert(entry).second) return;
  fflush(stdout);  // what was printed before comes first on the console
  fprintf(stderr, "QAVO_DRIVES: `%s' is not LETTER=DIRECTORY\n", entry.c_str());
}

// The mappings of QAVO_DRIVES, read afresh at each call. A relative host
// directory is taken from the current directory.
std::vector<DriveMapping> drive_mappings(const std::string &cwd) {
  std::vector<DriveMapping> out;
  const char *value = getenv("QAVO_DRIVES");
  if (!value) return out;
  std::string all = value;
  size_t i = 0;
  while (i <= all.size()) {
    size_t j = all.find(';', i);
    if (j == std::string::npos) j = all.size();
    std::string entry = all.substr(i, j - i);
    size_t first = entry.find_first_not_of(' ');
    entry = first == std::string::npos ? "" : entry.substr(first, entry.find_last_not_of(' ') + 1 - first);
    if (entry.size() > 2 && isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == '=') {
      std::string root = entry.substr(2);
      if (root[0] != '/') root = cwd + "/" + root;
      out.push_back({static_cast<char>(toupper(static_cast<unsigned char>(entry[0]))),
                     clean_host(root)});
    } else if (!entry.empty()) {
      report_malformed_entry(entry);
    }
    i = j + 1;
  }
  return out;
}

bool under(const std::string &path, const std::string &root) {
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// The host directory of a drive, or -1 with ENOENT (reported once per drive).
int drive_root(char letter, const std::string &cwd, std::string *root) {
  char up = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
  for (const DriveMapping &m : drive_mappings(cwd)) {
    if (m.letter == up) {
      *root = m.root;
      return 0;
    }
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

}  // namespace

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

int dos_resolve_parent(const char *path, std::string *dir, std::string *leaf) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // Only relative names need the current directory; a lost one fails them.
  std::string cwd;
  int cwd_err = host_cwd(&cwd) == 0 ? 0 : errno;
  const char *p = path;
  std::string cur;
  std::string floor = "/";
  if (isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    if (drive_root(p[0], cwd, &floor) != 0) return -1;
    p += 2;
    cur = (!is_sep(*p) && cwd_err == 0 && under(cwd, floor)) ? cwd : floor;
  } else if (is_sep(*p)) {
    cur = "/";
  } else if (cwd_err != 0) {
    errno = cwd_err;
    return -1;
  } else {
    cur = cwd;
  }

  std::vector<std::string> parts;
  std::string part;
  for (;; ++p) {
    if (*p == '\0' || is_sep(*p)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  // A path ending in a separator names a directory: no last component.
  bool ends_at_dir = is_sep(path[strlen(path) - 1]);
  size_t dirs = ends_at_dir ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
  leaf->clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string &c = parts[i];
    if (c == ".") continue;
    if (c == "..") {
      go_up(&cur, floor);
      continue;
    }
    if (i >= dirs) {
      *leaf = c;
      break;
    }
    std::string found;
    int r = dos_dir_find(cur, c, &found);
    if (r <= 0) {
      if (r == 0) errno = ENOENT;
      return -1;
    }
    cur = dos_join(cur, found);
  }
  *dir = cur;
  return 0;
}

int dos_host_path(const char *path, std::string *host) {
  std::string dir, leaf;
  if (dos_resolve_parent(path, &dir, &leaf) != 0) return -1;
  if (leaf.empty()) {
    *host = dir;
    return 0;
  }
  std::string found;
  int r = dos_dir_find(dir, leaf, &found);
  if (r < 0) return -1;
  *host = dos_join(dir, r == 1 ? found : dos_lower(leaf));
  return 0;
}

int dos_getcwd(char *buf, size_t size) {
  std::string cwd;
  if (host_cwd(&cwd) != 0) return -1;
  std::string out = cwd;
  size_t best = 0;
  for (const DriveMapping &m : drive_mappings(cwd)) {
    if (!under(cwd, m.root) || (best != 0 && m.root.size() <= best)) continue;
    best = m.root.size();
    std::string rest = m.root == "/" ? cwd.substr(1) : cwd.substr(m.root.size());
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
