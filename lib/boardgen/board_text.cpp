// The board description text (grammar in board_plan.h) read into a
// BoardPlan. Statements are checked as they are read, so the first bad line
// is the one named; nothing is written before the whole text is good.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "board_plan.h"

namespace boardgen {

namespace {

// Stream extraction splits at every white-space character, vertical tabs and form feeds included,
// and gives no words for a blank line.
std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The rest of the line behind its first word, without surrounding blanks.
std::string rest_of(const std::string &line) {
  // For "  name Utilities for all" start is 2, gap is 6 and from is 7. Blanks inside the text are
  // kept, which is why a name is not rebuilt from words_of. A line with one word gives "".
  size_t start = line.find_first_not_of(" \t");
  size_t gap = line.find_first_of(" \t", start);
  if (gap == std::string::npos) return "";
  size_t from = line.find_first_not_of(" \t", gap);
  if (from == std::string::npos) return "";
  return line.substr(from, line.find_last_not_of(" \t\r") + 1 - from);
}

// A whole decimal (or 0x hexadecimal) number within [low, high].
bool number_of(const std::string &word, long long low, long long high, long long *value) {
  // Without this test an empty word would pass as 0, since strtoll stops at once on the
  // terminating NUL.
  if (word.empty()) return false;
  char *end = nullptr;
  // A bare "0x" stays in base 10 and then fails at the "x". Base 10 also keeps "010" ten instead
  // of octal eight.
  int base = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 16 : 10;
  long long v = std::strtoll(word.c_str(), &end, base);
  // An overflowing number is clamped by strtoll to the end of the long long range, so it fails the
  // callers' much narrower limits. *value is left alone on failure.
  if (*end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// "YYYY-MM-DD" and "HH:MM" or "HH:MM:SS" as host time.
bool when_of(const std::string &date, const std::string &time, int64_t *when) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char tail;
  // The tail character detects trailing text: exactly 3 conversions means the date ended there,
  // while "1997-01-01x" gives 4.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3) return false;
  // The form with seconds is tried first. "10:20" converts just two fields there and is accepted
  // by the second pattern, leaving s at 0; an empty time means midnight.
  if (!time.empty() && std::sscanf(time.c_str(), "%2d:%2d:%2d%c", &h, &mi, &s, &tail) != 3 &&
      std::sscanf(time.c_str(), "%2d:%2d%c", &h, &mi, &tail) != 2)
    return false;
  // The lower bounds are needed because %2d accepts a sign: "-1:-5" reads as -1 and -5. The years
  // are those a DOS date stamp can hold.
  if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0 || s > 59)
    return false;
  *when = local_time(y, mo, d, h, mi, s);
  return true;
}

// A directory on drive C: that stays below it: no ".." component, so that
// nothing is written outside the board's host directory.
bool on_drive_c(const std::string &dos) {
  // The separator behind the colon is required, so "C:" and the drive-relative "C:FILES" are
  // refused.
  if (dos.size() < 3 || (dos[0] != 'C' && dos[0] != 'c') || dos[1] != ':' ||
      (dos[2] != '\\' && dos[2] != '/'))
    return false;
  // Walks the components: in "C:\..\X\" the first one spans 3 to 5 and is refused. Whole
  // components are compared, so "A..B" passes. After a trailing separator start equals the size,
  // which compare accepts as an empty component.
  for (size_t start = 3; start <= dos.size();) {
    size_t end = std::min(dos.find_first_of("\\/", start), dos.size());
    if (dos.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Accepts a single path component, so that a file or TIC name cannot leave the directory of its
// block; "SUB\A.ZIP" is refused.
bool plain_name(const std::string &name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name != "." &&
         name != "..";
}

}  // namespace

// The first word of a line selects the statement, block remembers who owns the following "file"
// lines, and text_lines points at the listing or TIC text that is open for "|" lines. On failure
// *plan keeps what was read before the bad line.
bool parse_board(const std::string &text, BoardPlan *plan, std::string *error) {
  *plan = BoardPlan{};
  // Areas live in a vector that grows: blocks refer to them by index.
  int area_block = -1, dir_block = -1;
  // "system" and "hatch" do not change the block, so a "file" line behind them still belongs to
  // the block before.
  enum { NONE, AREA, INBOUND, DIRECTORY } block = NONE;
  std::vector<std::string> *text_lines = nullptr;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fail = [&](const std::string &what) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    // Every white-space character counts as blank here, as between the words.
    size_t first = line.find_first_not_of(" \t\r\v\f");
    // Skipped before text_lines is cleared, so blank lines and comments leave a listing or TIC
    // text open.
    if (first == std::string::npos || line[first] == '#') continue;
    if (line[first] == '|') {
      if (text_lines == nullptr) return fail("a \"|\" line belongs under \"listing\" or \"tic\"");
      text_lines->push_back(line.substr(first + 1));
      continue;
    }
    // Any other statement closes the open text. Clearing the pointer here, before the branches,
    // also matters because a push_back to areas or tics may move the vector it points into.
    text_lines = nullptr;
    std::vector<std::string> w = words_of(line);
    // w is not empty, as the blank test above uses the same white space as words_of. The reference
    // stays good because just w[1] is modified below.
    const std::string &key = w[0];
    PlanArea *area = block == AREA ? &plan->areas[static_cast<size_t>(area_block)] : nullptr;
    long long value = 0;
    if (key == "system" || key == "hatch" || key == "inbound" || key == "directory") {
      if (w.size() != 2 || !on_drive_c(w[1])) return fail(key + " takes one directory on drive C:");
      // The size test keeps the separator of the root "C:\".
      if (w[1].size() > 3 && (w[1].back() == '\\' || w[1].back() == '/')) w[1].pop_back();
      if (key == "system") plan->system = w[1];
      if (key == "hatch") plan->hatch = w[1];
      if (key == "inbound") {
        // A later inbound line replaces the directory, but files and TIC files already read stay
        // in the plan.
        plan->inbound = w[1];
        block = INBOUND;
      }
      if (key == "directory") {
        plan->directories.push_back({w[1], {}});
        dir_block = static_cast<int>(plan->directories.size()) - 1;
        block = DIRECTORY;
      }
    } else if (key == "area") {
      if (w.size() != 3 || !number_of(w[1], 0, 65535, &value) || !on_drive_c(w[2]))
        return fail("area takes a number (0 to 65535) and a download directory on drive C:");
      PlanArea a;
      a.area.number = static_cast<uint16_t>(value);
      a.area.downpath = w[2];
      a.area.privilege = 10;
      plan->areas.push_back(a);
      area_block = static_cast<int>(plan->areas.size()) - 1;
      block = AREA;
    } else if (key == "name" || key == "privilege" || key == "keys" || key == "tag" ||
               key == "dupbycrc" || key == "listing") {
      if (area == nullptr) return fail(key + " belongs to an area");
      if (key == "name") {
        area->area.name = rest_of(line);
      } else if (key == "privilege") {
        if (w.size() != 2 || !number_of(w[1], 0, 255, &value)) return fail("privilege takes 0 to 255");
        area->area.privilege = static_cast<uint8_t>(value);
      } else if (key == "keys") {
        if (w.size() != 2 || !number_of(w[1], 0, 0xFFFFFFFFll, &value))
          return fail("keys takes a 32-bit number");
        area->area.keys = static_cast<uint32_t>(value);
      } else if (key == "tag") {
        if (w.size() != 2) return fail("tag takes one word");
        area->tag = w[1];
      } else if (key == "dupbycrc") {
        area->dup_by_crc = true;
      } else {
        // The flag is separate from the lines, so "listing" without any "|" line still produces an
        // empty FILES.BBS.
        area->has_listing = true;
        text_lines = &area->listing;
      }
    } else if (key == "file") {
      int64_t when = 0;
      // The size limit is the largest value the int32_t in DiskFile can hold.
      if (w.size() < 4 || w.size() > 5 || !plain_name(w[1]) || !number_of(w[2], 0, 0x7FFFFFFF, &value) ||
          !when_of(w[3], w.size() == 5 ? w[4] : "", &when))
        return fail("file takes a name, a size and a date YYYY-MM-DD [time HH:MM[:SS]]");
      DiskFile f{w[1], static_cast<int32_t>(value), when};
      if (block == AREA) {
        area->files.push_back(f);
      } else if (block == INBOUND) {
        plan->received.push_back(f);
      } else if (block == DIRECTORY) {
        plan->directories[static_cast<size_t>(dir_block)].files.push_back(f);
      } else {
        return fail("a file belongs to an area, the inbound directory or a directory");
      }
    } else if (key == "tic") {
      if (block != INBOUND) return fail("a tic file belongs to the inbound directory");
      if (w.size() != 2 || !plain_name(w[1])) return fail("tic takes one file name");
      plan->tics.push_back({w[1], {}});
      text_lines = &plan->tics.back().lines;
    } else {
      return fail("unknown statement `" + key + "'");
    }
  }
  return true;
}

}  // namespace boardgen
