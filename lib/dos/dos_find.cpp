// Find first / find next over host directories, the DOS way.
//
// Matching is that of the DOS directory search: pattern and name are each
// laid out as an 11-character field pair (8 name + 3 extension, padded with
// blanks); in the pattern a "*" fills the rest of its field with "?", and a
// "?" matches any character, the padding included (so "?" also matches the
// end of a field and "*.*" matches names without an extension). Characters
// past the eighth of the name or the third of the extension are ignored.
// Case is ignored.
//
// Visible are regular files (symbolic links followed) whose names are valid
// 8.3 names not beginning with "." and whose size fits in 31 bits. Results
// carry the upper-case name and are sorted by it (byte order); the size and
// time of each come from one stat, made by the search or, for a name looked
// up since its directory was read, by that lookup. A search for one name
// looks it up like an open (dos_dir_find); a wildcard search revalidates the
// directory's kept listing first, so it sees what other programs changed.
#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "dos.h"
#include "dos_internal.h"

namespace {

constexpr int64_t kMaxVisibleSize = 0x7FFFFFFF;
constexpr uint16_t kMinDate = 1 + 32 * 1;                   // 1980-01-01
constexpr uint16_t kMaxDate = 31 + 32 * 12 + 512 * 127;     // 2107-12-31
constexpr uint16_t kMaxTime = 58 / 2 + 32 * 59 + 2048 * 23; // 23:59:58

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Lays a name or a pattern out as 8 + 3 characters padded with blanks.
void fcb_fields(const char *s, bool pattern, char out[11]) {
  memset(out, ' ', 11);
  const char *dot = strchr(s, '.');
  size_t name_len = dot ? static_cast<size_t>(dot - s) : strlen(s);
  const char *ext = dot ? dot + 1 : "";
  auto fill = [pattern](const char *src, size_t len, char *field, size_t width) {
    for (size_t i = 0; i < width && i < len; ++i) {
      if (pattern && src[i] == '*') {
        for (size_t k = i; k < width; ++k) field[k] = '?';
        return;
      }
      field[i] = up(src[i]);
    }
  };
  fill(s, name_len, out, 8);
  fill(ext, strlen(ext), out + 8, 3);
}

// Characters that no 8.3 name holds (the dot only between name and
// extension).
bool forbidden_in_83(char c) {
  switch (c) {
    case ' ': case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<':
    case '=': case '>': case '?': case '[': case '\\': case ']': case '|': case '.':
      return true;
    default:
      return false;
  }
}

bool has_wildcards(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

bool visible_name(const std::string &name) {
  return !name.empty() && name[0] != '.' && dos_is_83_name(name.c_str());
}

// The search result for a host entry of status `st`, or false when the
// entry is not visible to a DOS search.
bool visible(const std::string &name, const DosHostEntry &st, DosFindData *out) {
  if (!visible_name(name) || !st.regular || st.size > kMaxVisibleSize) return false;
  std::string upper = dos_upper(name);
  memcpy(out->name, upper.c_str(), upper.size() + 1);
  out->size = static_cast<int32_t>(st.size);
  dos_pack_time(st.mtime, &out->date, &out->time);
  return true;
}

}  // namespace

bool dos_wildcard_match(const char *pattern, const char *name) {
  char p[11], n[11];
  fcb_fields(pattern, true, p);
  fcb_fields(name, false, n);
  for (int i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

bool dos_is_83_name(const char *name) {
  size_t len = strlen(name);
  const char *dot = strchr(name, '.');
  size_t base = dot ? static_cast<size_t>(dot - name) : len;
  size_t ext = dot ? len - base - 1 : 0;
  if (base < 1 || base > 8) return false;
  if (dot && (ext < 1 || ext > 3)) return false;
  for (size_t i = 0; i < len; ++i) {
    if (i == base) continue;  // the one dot
    if (forbidden_in_83(name[i])) return false;
  }
  return true;
}

void dos_pack_time(int64_t host_time, uint16_t *date, uint16_t *time) {
  time_t t = static_cast<time_t>(host_time);
  struct tm tm;
  // A time too far out for the calendar is clamped by its sign.
  bool known = localtime_r(&t, &tm) != nullptr;
  if (known ? tm.tm_year < 80 : host_time < 0) {
    *date = kMinDate;
    *time = 0;
    return;
  }
  if (!known || tm.tm_year > 207) {
    *date = kMaxDate;
    *time = kMaxTime;
    return;
  }
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second
  *date = static_cast<uint16_t>(tm.tm_mday + 32 * (tm.tm_mon + 1) + 512 * (tm.tm_year - 80));
  *time = static_cast<uint16_t>(sec / 2 + 32 * tm.tm_min + 2048 * tm.tm_hour);
}

namespace {

// The matches of `leaf` in `dir` (none for an empty leaf); -1 with errno
// when the directory cannot be read.
int search(const std::string &dir, const std::string &leaf, DosFind *state) {
  DosFindData d;
  DosHostEntry st;
  if (leaf.empty()) return 0;
  if (!has_wildcards(leaf)) {
    // One name: resolved like an open, no scan of the directory.
    std::string found;
    bool is_dir = false;
    int r = dos_dir_find(dir, leaf, &found, &st, &is_dir);
    if (r < 0) return -1;
    if (r == 1 && visible(found, st, &d)) state->matches.push_back(d);
    return 0;
  }
  const DosDirListing *l = dos_dir_listing(dir, DOS_LISTING_REVALIDATE);
  if (!l) return -1;
  // Nothing in the loop calls into the cache, so the listing stays valid.
  for (const std::string &name : l->names) {
    bool is_dir = false;
    if (visible_name(name) && dos_wildcard_match(leaf.c_str(), name.c_str()) &&
        dos_listing_stat(l, name, &st, &is_dir, true) == 0 && visible(name, st, &d)) {
      state->matches.push_back(d);
    }
  }
  std::stable_sort(state->matches.begin(), state->matches.end(),
                   [](const DosFindData &a, const DosFindData &b) {
                     return strcmp(a.name, b.name) < 0;
                   });
  return 0;
}

}  // namespace

int dos_findfirst(const char *pattern, DosFindData *out, DosFind *state) {
  state->matches.clear();
  state->next = 0;
  std::string dir, leaf;
  bool remembered = false;
  if (dos_resolve_parent(pattern, &dir, &leaf, &remembered) != 0) return -1;
  if (search(dir, leaf, state) != 0) {
    if (!remembered) return -1;
    // The remembered directory is gone: resolve the pattern afresh.
    dos_forget_directories();
    if (dos_resolve_parent(pattern, &dir, &leaf) != 0 || search(dir, leaf, state) != 0) return -1;
  }
  return dos_findnext(out, state);
}

int dos_findnext(DosFindData *out, DosFind *state) {
  if (state->next >= state->matches.size()) {
    errno = ENOENT;
    return -1;
  }
  *out = state->matches[state->next++];
  return 0;
}
