// The board's configuration: the system directory from the parameter file,
// directory-name normalising, and the area number of a download directory
// from SYSFILE.DAT. Formats: see filedb.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "coding.h"
#include "dos.h"
#include "filedb.h"

char system_path[SYSTEM_PATH_MAX + 1];
int sysfile_fh = 0;

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static bool is_separator(char c) { return c == '\\' || c == '/'; }

static void set_system_path(const char *text, size_t len) {
  if (len > SYSTEM_PATH_MAX) len = 0;  // cannot be a usable directory
  std::memcpy(system_path, text, len);
  system_path[len] = '\0';
}

// The system path stored in the parameter file's string area, or nullptr
// when the file gives none: a string offset below 1, a file too short to
// hold the offset word, or a string that does not end inside the file.
static const char *prm_string(const uint8_t *prm, size_t size) {
  if (size < PRM_OFFSET_AT + 2) return nullptr;
  int16_t offset = get_i16(prm + PRM_OFFSET_AT);
  if (offset < 1) return nullptr;
  size_t start = PRM_STRINGS_AT + static_cast<size_t>(offset);
  if (start >= size) return nullptr;
  if (std::memchr(prm + start, '\0', size - start) == nullptr) return nullptr;
  return reinterpret_cast<const char *>(prm + start);
}

std::string prm_file_name(const char *qavo) {
  std::string name = qavo;
  if (name.find('.') == std::string::npos) name += ".prm";
  return name;
}

bool prm_system_path(const char *name, const uint8_t *prm, size_t size, std::string *path) {
  if (size == 0 || prm[PRM_VERSION_AT] != PRM_VERSION) return false;
  const char *stored = prm_string(prm, size);
  if (stored != nullptr) {
    *path = stored;
    return true;
  }
  const char *cut = nullptr;
  for (const char *p = name; *p != '\0'; ++p) {
    if (is_separator(*p)) cut = p + 1;
  }
  path->assign(name, cut == nullptr ? 0 : static_cast<size_t>(cut - name));
  return true;
}

// Reads the parameter file `name`; messages and results as find_system_path.
static void read_prm(const char *name) {
  int32_t size = dos_file_size(name);
  if (size < 0) {
    std::printf("unable to locate %s\n", name);
    // A wrong QAVO or QAVO_DRIVES shows where on the host it led.
    std::string host;
    if (dos_tried_host_path(name, &host) == 0 && host != name) std::printf("host path tried: %s\n", host.c_str());
    return;
  }
  // Only the first 64K can be read in one piece; the fields lie far below.
  uint16_t want = size > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(size);
  uint8_t *buffer = static_cast<uint8_t *>(checked_malloc(want));
  if (buffer == nullptr) return;
  int fh = hopen(name, DOS_READ);
  if (fh == -1) {
    std::printf("couldn't open `%s'\n", name);
    error_report(nullptr);
    checked_free(buffer);
    return;
  }
  int got = want == 0 ? 0 : hread(fh, buffer, want);
  if (got <= 0) {
    std::printf("unable to read `%s'\n", name);
    error_report(nullptr);
    hclose(fh);
    checked_free(buffer);
    return;
  }
  std::string path;
  if (!prm_system_path(name, buffer, static_cast<size_t>(got), &path)) {
    const uint8_t version = buffer[PRM_VERSION_AT];
    hclose(fh);
    checked_free(buffer);
    fatal("don't understand version %d prm file\n", version);
  }
  set_system_path(path.data(), path.size());
  hclose(fh);
  checked_free(buffer);
}

void find_system_path() {
  system_path[0] = '\0';
  const char *qavo = dos_setting("QAVO");
  if (qavo != nullptr) {
    read_prm(prm_file_name(qavo).c_str());
    return;
  }
  char cwd[SYSTEM_PATH_MAX + 2];  // at most 258 characters, room for the slash
  if (dos_getcwd(cwd, 259) != 0) return;
  add_slash(cwd);
  set_system_path(cwd, std::strlen(cwd));
}

// Overwrites trailing white space with zero bytes; returns the new length.
static size_t trim_white(char *path) {
  size_t len = std::strlen(path);
  while (len > 0 && is_space(path[len - 1])) path[--len] = '\0';
  return len;
}

char *add_slash(char *path) {
  FILEDB_ASSERT(path != NULL);
  size_t len = trim_white(path);
  if (len > 0 && !is_separator(path[len - 1])) {
    path[len] = '\\';
    path[len + 1] = '\0';
  }
  capitalize_words(path);
  return path;
}

char *strip_slash(char *path) {
  FILEDB_ASSERT(path != NULL);
  size_t len = trim_white(path);
  if (len > 1 && is_separator(path[len - 1]) && path[len - 2] != ':') path[len - 1] = '\0';
  capitalize_words(path);
  return path;
}

// A directory text in the form get_area_number compares: without white
// space and one trailing separator, upper case (ASCII letters).
static std::string comparable_dir(const char *text, size_t len) {
  std::vector<char> copy(text, text + len);
  copy.push_back('\0');
  strip_slash(copy.data());
  std::string dir = copy.data();
  for (char &c : dir) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return dir;
}

// The download directories of SYSFILE.DAT in file order, each in the form
// get_area_number compares, with its area number: read from the open
// SYSFILE.DAT on the first call and again only when that file may have
// changed (another handle, or another size, time or identity; see
// dos_file_unchanged), so that the tic.cfg lines of a 500-area board read
// it once instead of once per line. The walk that fills it ends where a walk
// of the file would, so every lookup gives what reading the file gives.
struct DownpathTable {
  int fh = 0;
  DosFileVersion version;
  std::vector<std::pair<std::string, uint16_t>> areas;
};
static DownpathTable downpaths;

static void read_downpaths() {
  downpaths.areas.clear();
  downpaths.fh = sysfile_fh;
  // Without a version the table is used once and read again next time.
  if (dos_file_version(sysfile_fh, &downpaths.version) != 0) downpaths.version = DosFileVersion{};
  if (hseek(sysfile_fh, 0, DOS_SEEK_SET) != 0) fatal_errno("seek start of SYSFILE.DAT failed");
  uint8_t fixed[SYSFILE_FIXED];
  std::vector<uint8_t> variable;
  // A record cut short, or one whose length is below the fixed part, ends
  // the walk: nothing behind it can be found reliably.
  while (hread(sysfile_fh, fixed, SYSFILE_FIXED) == SYSFILE_FIXED) {
    uint16_t length = get_u16(fixed + SYSFILE_LENGTH);
    if (length < SYSFILE_FIXED) break;
    if (length == SYSFILE_FIXED) continue;
    uint16_t var_len = static_cast<uint16_t>(length - SYSFILE_FIXED);
    variable.resize(var_len);
    if (hread(sysfile_fh, variable.data(), var_len) != var_len) break;
    size_t start = size_t{fixed[SYSFILE_NAME_LEN]} + fixed[SYSFILE_SECOND_LEN];
    size_t down_len = fixed[SYSFILE_DOWNPATH_LEN];
    if (down_len == 0 || start + down_len > var_len) continue;
    downpaths.areas.emplace_back(
        comparable_dir(reinterpret_cast<const char *>(variable.data() + start), down_len),
        get_u16(fixed + SYSFILE_AREA));
  }
}

int get_area_number(const char *path) {
  FILEDB_ASSERT(path != NULL);
  FILEDB_ASSERT(*path != '\0');
  std::string wanted = comparable_dir(path, std::strlen(path));
  if (sysfile_fh == 0) {
    std::string name = std::string(system_path) + "SYSFILE.DAT";
    int fh = hopen(name.c_str(), DOS_READ);
    if (fh == -1) fatal_open_error(name.c_str());
    sysfile_fh = fh;
  }
  if (downpaths.fh != sysfile_fh || !dos_file_unchanged(sysfile_fh, &downpaths.version)) {
    read_downpaths();
  }
  for (const auto &area : downpaths.areas) {
    if (area.first == wanted) return area.second;
  }
  std::printf("get area number for %s not found\n", wanted.c_str());
  return -1;
}
