// Reading one TIC or FLEA control file (line format at the top of gorva.h)
// and settling what becomes of the file it announces.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "echo_text.h"
#include "gorva.h"
#include "run_log.h"

namespace {

constexpr int LINE_SIZE = 512;  // 511 characters and the terminator
constexpr size_t NAME_MAX = 12;
constexpr const char *kFirstDelims = " \t\n:";
constexpr const char *kNextDelims = " \t;\n";
constexpr const char *kWhiteSpace = " \t\n\v\f\r";

const Keyword control_keywords[] = {
    {"origin", 6}, {"from", 4}, {"area", 4}, {"file", 4}, {"desc", 4}, {nullptr, 0},
};
constexpr int KW_ORIGIN = 1;
constexpr int KW_FROM = 2;
constexpr int KW_AREA = 3;
constexpr int KW_FILE = 4;
constexpr int KW_DESC = 5;

// The next word from *cursor (delimiters skipped), terminated in place;
// null when the line has none.
char *next_word(char **cursor) {
  char *p = *cursor + std::strspn(*cursor, kNextDelims);
  if (*p == '\0') return nullptr;
  char *end = p + std::strcspn(p, kNextDelims);
  *cursor = *end != '\0' ? end + 1 : end;
  *end = '\0';
  return p;
}

// The run log's line of an outcome, counted for the summary.
void log_outcome(const char *event, std::initializer_list<LogField> fields) {
  log_event(event, fields);
  log_count(event);
}

void replace_text(char **slot, const char *text) {
  if (*slot != nullptr) checked_free(*slot);
  *slot = copy_text(text);
}

// Stores a file name of at most 12 characters, upper case, cut at a blank.
// Returns false (after the message) for a longer one.
bool take_name(char *name, FileEntry *rec) {
  if (std::strlen(name) > NAME_MAX) {
    std::printf("filename `%s' is too long\n", name);
    return false;
  }
  country_upcase(name);
  std::memset(rec->afile->name, 0, sizeof rec->afile->name);
  std::strcpy(rec->afile->name, name);
  return true;
}

// Size and Crc: whole words with a number behind them. Returns true when
// the line was one of them and its number was read.
bool take_check_line(const char *token, char *rest, ControlFile *cf) {
  bool is_size = ascii_equal(token, "Size");
  if (!is_size && !ascii_equal(token, "Crc")) return false;
  const char *word = next_word(&rest);
  if (word == nullptr) return false;
  char *end = nullptr;
  errno = 0;
  if (is_size) {
    if (word[std::strspn(word, "0123456789")] != '\0') return false;
    unsigned long long value = std::strtoull(word, &end, 10);
    if (errno != 0 || value > INT32_MAX) return false;
    cf->size = static_cast<int32_t>(value);
  } else {
    size_t digits = std::strspn(word, "0123456789abcdefABCDEF");
    if (digits == 0 || digits > 8 || word[digits] != '\0') return false;
    cf->crc = static_cast<uint32_t>(std::strtoul(word, &end, 16));
  }
  return true;
}

// Replaces and LDesc: whole words, kept for the import options. Returns
// true when the line was one of them.
bool take_option_line(const char *token, char *rest, const char *behind, ControlFile *cf) {
  if (ascii_equal(token, "Replaces")) {
    const char *word = next_word(&rest);
    if (word != nullptr) cf->replaces.push_back(word);
    return true;
  }
  if (!ascii_equal(token, "LDesc")) return false;
  // The text as written, leading blanks kept (LDesc lines often draw).
  std::string text = behind;
  strip_trailing(text.data());
  cf->ldesc.push_back(text.c_str());
  return true;
}

// A line without keyword in the FLEA pass: the file name after the area
// line, the description after that.
void take_flea_line(const char *line, ControlFile *cf, FileEntry *rec) {
  std::string text = line;
  strip_trailing(text.data());
  if (cf->flea_state == 1) {
    cf->flea_state = take_name(text.data(), rec) ? 2 : 0;
  } else if (cf->flea_state == 2) {
    cf->flea_state = 0;
    if (text.c_str()[0] != '\0') replace_text(&rec->descr, text.c_str());
  }
}

}  // namespace

void read_control_line(const char *line, const GorvaRun &run, ControlFile *cf, FileEntry *rec) {
  if (line[0] == '\0' || line[0] == '\n' || line[0] == ';') return;
  std::string work = line;
  char *start = work.data() + std::strspn(work.c_str(), kFirstDelims);
  if (*start == '\0' || *start == ';') return;
  char *rest = start + std::strcspn(start, kFirstDelims);
  if (*rest != '\0') *rest++ = '\0';
  const char *token = start;
  // Where the text behind the token and the character that ended it begins.
  const char *behind = line + (rest - work.data());

  if (ascii_equal(token, "Areadesc")) return;  // the area's title, not its tag
  // A FLEA file's name and description lines keep their place, whatever
  // word they begin with.
  bool flea_line_due = run.flea == FleaPass::reading && cf->flea_state != 0;
  if (!flea_line_due && (take_check_line(token, rest, cf) || take_option_line(token, rest, behind, cf)))
    return;
  int keyword = keyword_lookup(token, control_keywords);
  switch (keyword) {
    case KW_ORIGIN:
    case KW_FROM: {
      cf->flea_state = 0;
      bool wanted = (keyword == KW_FROM) == run.sender;
      const char *word = next_word(&rest);
      if (wanted && word != nullptr) replace_text(&rec->upld, word);
      break;
    }
    case KW_AREA: {
      cf->flea_state = 1;
      const char *word = next_word(&rest);
      if (word == nullptr) break;
      cf->area_name = word;
      int index = -1;
      cf->area = find_tic_area(word, &index);
      cf->tic_index = cf->area != -1 ? index : -1;
      break;
    }
    case KW_FILE: {
      cf->flea_state = 0;
      char *word = next_word(&rest);
      if (word != nullptr) take_name(word, rec);
      break;
    }
    case KW_DESC: {
      cf->flea_state = 0;
      std::string text = behind + std::strspn(behind, kWhiteSpace);
      strip_trailing(text.data());
      if (text.c_str()[0] != '\0') replace_text(&rec->descr, text.c_str());
      break;
    }
    default:
      if (run.flea == FleaPass::reading) take_flea_line(line, cf, rec);
      break;
  }
}

Outcome import_control_file(const std::string &name, GorvaRun *run) {
  char *path = copy_text(name.c_str());
  capitalize_words(path);
  FILE *file = dos_fopen(path, "r");
  if (file == nullptr) fatal_open_error(path);
  *run->rec.afile = Afile{};
  ControlFile cf;
  if (!run->echo.quiet) std::printf("processing %s\n", path);
  checked_free(path);

  char line[LINE_SIZE];
  while (std::fgets(line, sizeof line, file) != nullptr) read_control_line(line, *run, &cf, &run->rec);
  std::fclose(file);

  FileEntry *rec = &run->rec;
  const std::string file_name = rec->afile->name;
  const std::string tic = name_in_path(name);
  std::string received = std::string(tic_inbound != nullptr ? tic_inbound : "") + file_name;
  // Why it is refused, and whether for good (waiting will not change it).
  std::string reason;
  bool lasting = true;
  if (file_name.empty()) {
    std::printf("ERROR - filename not found in TIC file\n");
    reason = "filename not found in TIC file";
  } else if (cf.area == -1) {
    if (cf.area_name) {
      std::printf("ERROR - `%s' unknown area\n", cf.area_name->c_str());
      reason = "unknown area " + *cf.area_name;
    } else {
      std::printf("ERROR - no area name found in TIC file\n");
      reason = "no area name found in TIC file";
    }
  } else if (name_holds_path(file_name.c_str())) {
    std::printf("ERROR - file name `%s' holds a path - skipping\n", file_name.c_str());
    reason = "file name holds a path";
  } else if (name_holds_wildcard(file_name.c_str())) {
    std::printf("ERROR - file name `%s' holds a wildcard - skipping\n", file_name.c_str());
    reason = "file name holds a wildcard";
  } else if (!(reason = unusable_mask(cf, *run)).empty()) {
    std::printf("ERROR - %s - skipping\n", reason.c_str());
  } else if (!matches_control_file(received, cf)) {
    std::printf("ERROR - file `%s' does not match its control file - skipping\n", received.c_str());
    reason = "does not match its control file";
  } else if ((reason = placement_refusal(received, cf, *run, &lasting)).empty()) {
    if (run->tic.diz && rec->descr == nullptr) take_long_description(cf, received, rec);
    const int area = cf.area;  // the catalogue step releases the record's texts
    if (catalogue_file_gorva(rec, static_cast<uint16_t>(area), cf.tic_index, run->echo,
                             run->tic.replaces ? &cf.replaces : nullptr) == 1) {
      log_outcome("catalogued", {{"file", file_name}, {"area", log_number(area)}, {"tic", tic}});
      dispose_catalogued(name, received, cf, *run);
      return Outcome::catalogued;
    }
    // Not arrived yet: the catalogue step said so, and a later run takes it.
    log_outcome("skipped", {{"tic", tic}, {"file", file_name}, {"reason", "file not found"}});
    dispose_held(name, received, *run);
    return Outcome::skipped;
  }
  if (!file_name.empty())
    log_outcome("refused", {{"tic", tic}, {"file", file_name}, {"reason", reason}});
  else
    log_outcome("refused", {{"tic", tic}, {"reason", reason}});
  dispose_refused(name, file_name, reason, lasting, *run);
  free_strings(rec);
  return Outcome::refused;
}
