// Settings: one way for every tool to read what the sysop set, from the
// environment or from the configuration file qavo.conf.
//
// Where a key's value comes from, first match wins:
//   1. the environment variable of that name, when it is set (even to
//      nothing: an empty variable overrides the file);
//   2. the last `KEY=value` line for it in the configuration file;
//   3. nowhere: dos_setting gives nullptr.
//
// The configuration file is the host path that QAVO_CONF names (set but
// empty: no file at all), else /etc/qavo/qavo.conf when that exists. It is
// a text file of lines:
//
//   # a comment                    blank lines and lines beginning "#"
//   KEY=value                      KEY: letters, digits and "_", not
//                                  beginning with a digit, case as written
//   KEY = 'value'                  blanks around KEY and value are dropped;
//                                  one pair of quotes (' or ") around the
//                                  whole value is removed
//
// Nothing else is interpreted: backslashes stay as written (DOS paths), no
// variable is expanded, and a CR before the line end is dropped (a file
// edited on the DOS side). A line that is not of this form is named once on
// standard error with the file and its line number and left out; a file
// that QAVO_CONF names but that cannot be read is named once too. A missing
// /etc/qavo/qavo.conf is no fault: most boards have none.
//
// The file is read, through the DosEnv seam, on the first lookup and again
// only when the value of QAVO_CONF changes (tests point it at files of
// their own).
#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "dos.h"
#include "dos_internal.h"

namespace {

constexpr const char *kSystemFile = "/etc/qavo/qavo.conf";

struct Settings {
  bool loaded = false;
  bool conf_set = false;       // QAVO_CONF as seen when the file was read
  std::string conf_value;
  std::string file;            // the file read, "" for none
  std::map<std::string, std::string> values;
};
Settings settings;

// The whole file at host path `path`; false with errno.
bool read_whole(const char *path, std::string *text) {
  dos_ensure_std_fds();
  int fd = dos_open_host(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  text->clear();
  char chunk[4096];
  ssize_t got;
  while ((got = dos_env()->read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<size_t>(got));
  int err = errno;
  dos_env()->close(fd);
  errno = err;
  return got == 0;
}

std::string trimmed(const std::string &s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

bool is_key(const std::string &key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

void report_malformed(const std::string &file, int number, const std::string &line) {
  std::fflush(stdout);  // what was printed before comes first on the console
  std::fprintf(stderr, "%s:%d: `%s' is not KEY=value\n", file.c_str(), number, line.c_str());
}

void report_unreadable(const std::string &file, int err) {
  std::fflush(stdout);
  std::fprintf(stderr, "QAVO_CONF: cannot read `%s': %s\n", file.c_str(), std::strerror(err));
}

// Takes the KEY=value lines of `text`, read from `file`.
void parse(const std::string &file, const std::string &text) {
  int number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? "" : trimmed(line.substr(0, eq));
    if (!is_key(key)) {
      report_malformed(file, number, line);
      continue;
    }
    std::string value = trimmed(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    settings.values[key] = value;
  }
}

// Reads the configuration file again when QAVO_CONF changed since it was
// read (or it never was).
void load() {
  const char *conf = std::getenv("QAVO_CONF");
  if (settings.loaded && settings.conf_set == (conf != nullptr) &&
      (conf == nullptr || settings.conf_value == conf))
    return;
  settings.loaded = true;
  settings.conf_set = conf != nullptr;
  settings.conf_value = conf != nullptr ? conf : "";
  settings.values.clear();
  settings.file = conf != nullptr ? conf : kSystemFile;
  if (settings.file.empty()) return;
  std::string text;
  if (!read_whole(settings.file.c_str(), &text)) {
    // Only a file the sysop named, or one that is there but unreadable, is
    // worth a word.
    if (conf != nullptr || errno != ENOENT)
      report_unreadable(settings.file, errno);
    settings.file.clear();
    return;
  }
  parse(settings.file, text);
}

}  // namespace

const char *dos_setting(const char *key) {
  if (const char *value = std::getenv(key)) return value;
  load();
  auto found = settings.values.find(key);
  return found != settings.values.end() ? found->second.c_str() : nullptr;
}

std::string dos_settings_file() {
  load();
  return settings.file;
}
