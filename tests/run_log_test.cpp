// The run log of whole runs: every tool, however its run ends, appends
// lines in the documented format and one summary line with its exit status.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"

namespace {

using testsupport::ToolResult;

// One line of the log, split by the documented rules: five positional
// fields, then KEY=VALUE fields whose quoted values are unescaped.
struct LogLine {
  // Positional words in the order they stand on the line; parse_line copies words 0 to 4 here.
  std::string time, program, pid, board, event;
  // Keyed by the text before the first '='. Values stay text, so tests compare numbers as strings,
  // such as "3".
  std::map<std::string, std::string> fields;
};

// Splits a line into its words: a word in double quotes holds blanks and
// escapes; false when the line breaks the rules.
bool split_words(const std::string &line, std::vector<std::string> *words) {
  // At the top of each pass i stands on the first character of a word.
  size_t i = 0;
  while (i < line.size()) {
    std::string word;
    size_t eq = line.find('=', i);
    size_t blank = line.find(' ', i);
    // The '=' has to come before the next blank. Otherwise a bare word such as gorva would be
    // taken as the start of a quoted value further along the line.
    bool quoted_value = eq != std::string::npos && eq + 1 < line.size() && line[eq + 1] == '"' &&
                        (blank == std::string::npos || eq < blank);
    bool quoted_word = line[i] == '"';
    if (quoted_value || quoted_word) {
      size_t q = quoted_word ? i : eq + 1;
      // Keeps what precedes the opening quote: nothing for a quoted word, KEY= for a quoted value.
      // The quotes themselves are dropped, so reason="not found" becomes the one word reason=not
      // found.
      word = line.substr(i, q - i);
      for (++q; q < line.size() && line[q] != '"'; ++q) {
        if (line[q] != '\\') {
          word += line[q];
          continue;
        }
        // A backslash as the last character of the line has nothing to escape.
        if (++q >= line.size()) return false;
        const char c = line[q];
        // Each escape yields one character. \x takes two hex digits, so \x1B becomes the byte 1Bh,
        // and q moves 2 further to rest on the last digit. An unknown escape fails the line.
        if (c == 'n') word += '\n';
        else if (c == 'r') word += '\r';
        else if (c == 't') word += '\t';
        else if (c == '"' || c == '\\') word += c;
        else if (c == 'x' && q + 2 < line.size()) word += static_cast<char>(std::stoi(line.substr(q + 1, 2), nullptr, 16)), q += 2;
        else return false;
      }
      if (q >= line.size()) return false;  // unterminated
      i = q + 1;
    } else {
      size_t end = blank == std::string::npos ? line.size() : blank;
      word = line.substr(i, end - i);
      // An empty word here means two blanks in a row or a leading blank. An empty value in this
      // position has to be written as "". A quote inside a bare word is refused too.
      if (word.empty() || word.find('"') != std::string::npos) return false;
      i = end;
    }
    words->push_back(word);
    if (i < line.size()) {
      // After a closing quote i may stand on any character, so this refuses text glued to it, as
      // in a="b"c.
      if (line[i] != ' ') return false;
      ++i;
    }
  }
  return true;
}

// Fills *line from one log line. On false, *line may be partly filled: a bad split leaves it
// empty, while a bad time or key leaves the positional fields set.
bool parse_line(const std::string &text, LogLine *line) {
  std::vector<std::string> words;
  if (!split_words(text, &words) || words.size() < 5) return false;
  line->time = words[0];
  line->program = words[1];
  line->pid = words[2];
  line->board = words[3];
  line->event = words[4];
  // Local time to the second with a numeric UTC offset, such as 1996-04-02T09:30:00+02:00; a
  // trailing Z doesn't match.
  static const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d");
  static const std::regex key("[A-Za-z0-9_]+");
  if (!std::regex_match(line->time, time) || line->pid.find_first_not_of("0123456789") != std::string::npos)
    return false;
  for (size_t i = 5; i < words.size(); ++i) {
    // Splits at the first '=', so a value may itself contain one. A repeated key keeps its last
    // value.
    size_t eq = words[i].find('=');
    if (eq == std::string::npos || !std::regex_match(words[i].substr(0, eq), key)) return false;
    line->fields[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  return true;
}

class RunLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::write_live_board(board.path)); }

  // Runs the tool with QAVO_LOG set and returns the lines it added, each
  // checked against the format.
  std::vector<LogLine> run(const std::string &tool, const std::vector<std::string> &args, int status,
                           const std::string &input = "",
                           std::vector<std::pair<std::string, std::string>> extra = {}) {
    // The log grows over the runs of a test, so its length beforehand marks where this run's lines
    // begin. A tool that truncated the log would make the substr below throw.
    const size_t before = boardgen::read_file(log).size();
    extra.push_back({"QAVO_LOG", log});
    ToolResult r = testsupport::run_live_tool(tool, board.path, args, input, extra);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so can't be used in a
    // function that returns one.
    EXPECT_EQ(r.status, status) << tool << "\n" << r.out << r.err;
    std::vector<LogLine> lines;
    std::istringstream in(boardgen::read_file(log).substr(before));
    for (std::string text; std::getline(in, text);) {
      LogLine line;
      EXPECT_TRUE(parse_line(text, &line)) << text;
      // A malformed line is kept as well, so the callers' line counts still include it.
      lines.push_back(line);
    }
    return lines;
  }

  boardgen::TempBoard board;
  // Initialised from board, so it must stay declared after it.
  std::string log = board.file("qavo.log");
};

// The cases share one board and one log, and each tool works on what the one before it left.
// NIDREL's expected status is 1 even though its hatch goes through.
TEST_F(RunLog, EveryToolEndsItsRunWithOneSummaryLine) {
  struct Case {
    const char *tool;
    std::vector<std::string> args;
    const char *input;
    const char *program;
    int status;
  };
  const Case cases[] = {
      {"mirvane", {}, testsupport::kLiveBoardAnswers, "MIRVANE", 0},
      {"gorva", {}, "", "GORVA", 0},
      {"nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dHatched"}, "", "NIDREL", 1},
      {"dasko", {}, "", "DASKO", 0},
      {"fdbtool", {"check"}, "", "FDBTOOL", 0},
  };
  for (const Case &c : cases) {
    const std::vector<LogLine> lines = run(c.tool, c.args, c.status, c.input);
    // Stops before lines.back(), which is undefined for an empty vector.
    ASSERT_FALSE(lines.empty()) << c.tool;
    int ends = 0;
    for (const LogLine &line : lines) {
      EXPECT_EQ(line.program, c.program);
      EXPECT_EQ(line.pid, lines.back().pid) << c.tool << ": one run, one pid";
      EXPECT_EQ(line.board, "C:\\BBS\\") << c.tool;
      ends += line.event == "end";
    }
    EXPECT_EQ(ends, 1) << c.tool;
    EXPECT_EQ(lines.back().event, "end") << c.tool;
    EXPECT_EQ(lines.back().fields.at("status"), std::to_string(c.status)) << c.tool;
    EXPECT_EQ(lines.back().fields.count("seconds"), 1u) << c.tool;
    EXPECT_EQ(lines.back().fields.count("reason"), 0u) << c.tool;
  }
}

// The summary is the only line of such a run, and its reason field carries the message. The path
// appears there in mixed case, not as typed in the argument.
TEST_F(RunLog, AFatalStopEndsWithStatus3AndWhatStoppedIt) {
  const std::vector<LogLine> lines = run("gorva", {"/cC:\\BBS\\NONE.CFG"}, 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "end");
  EXPECT_EQ(lines[0].fields.at("status"), "3");
  EXPECT_EQ(lines[0].fields.at("reason"), "couldn't open `C:\\Bbs\\None.Cfg': No such file or directory");
}

// The events of note: each control file's outcome with its reason and the
// counts in the summary; NIDREL's catalogue step and hatch; DASKO's areas.
TEST_F(RunLog, ToolsLogWhatTheyDidWithCounts) {
  // Two control files that must fail differently: this one names an unknown area and is refused,
  // the next names a known area but a file that isn't there and is skipped.
  ASSERT_TRUE(boardgen::write_file(board.file("in/bogus.tic"), "Area NOWHERE\r\nFile NEW1.ZIP\r\n"));
  ASSERT_TRUE(boardgen::write_file(board.file("in/late.tic"), "Area TWO\r\nFile LATE.ZIP\r\n"));
  std::vector<LogLine> lines = run("gorva", {"/q"}, 1);
  std::map<std::string, int> events;
  // Counts per event name; an event that never came reads as 0 below, so its check fails without
  // an exception.
  for (const LogLine &line : lines) ++events[line.event];
  EXPECT_EQ(events["catalogued"], 5);  // A3.ZIP again, and NEW1 to NEW4
  EXPECT_EQ(events["refused"], 1);
  EXPECT_EQ(events["skipped"], 1);
  for (const LogLine &line : lines) {
    if (line.event == "refused") {
      // The control file was written as bogus.tic, but the log gives its name in upper case.
      EXPECT_EQ(line.fields.at("tic"), "BOGUS.TIC");
      EXPECT_EQ(line.fields.at("file"), "NEW1.ZIP");
      EXPECT_EQ(line.fields.at("reason"), "unknown area NOWHERE");
    } else if (line.event == "skipped") {
      EXPECT_EQ(line.fields.at("tic"), "LATE.TIC");
      EXPECT_EQ(line.fields.at("reason"), "file not found");
    } else if (line.event == "catalogued" && line.fields.at("file") == "NEW2.ZIP") {
      EXPECT_EQ(line.fields.at("area"), "2");
      EXPECT_EQ(line.fields.at("tic"), "N0002.TIC");
    }
  }
  // A reference into lines, valid only until the next run is assigned to lines below. Its totals
  // must agree with the events counted above.
  const LogLine &end = lines.back();
  EXPECT_EQ(end.fields.at("status"), "1");
  EXPECT_EQ(end.fields.at("catalogued"), "5");
  EXPECT_EQ(end.fields.at("refused"), "1");
  EXPECT_EQ(end.fields.at("skipped"), "1");

  lines = run("nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dHatched"}, 1);
  // One line each for the catalogue step, the hatch and the summary; the indexes below rely on
  // this count.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].event, "catalogued");
  EXPECT_EQ(lines[0].fields.at("file"), "HATCH.ZIP");
  EXPECT_EQ(lines[0].fields.at("area"), "1");
  EXPECT_EQ(lines[0].fields.at("tag"), "ONE");
  EXPECT_EQ(lines[1].event, "hatched");
  EXPECT_EQ(lines[2].fields.at("catalogued"), "1");
  EXPECT_EQ(lines[2].fields.at("hatched"), "1");

  // Area 2 leaves the board: DASKO drops it.
  ASSERT_TRUE(boardgen::write_board(board.file("bbs"), {testsupport::make_area(1, "One", "C:\\FILES\\ONE\\", 10, 1)}));
  lines = run("dasko", {}, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].event, "area-dropped");
  EXPECT_EQ(lines[0].fields.at("area"), "2");
  // The summary's count is that of the records written (the end record aside).
  EXPECT_EQ(lines[1].fields.at("records"),
            std::to_string(boardgen::read_records(board.file("bbs/filesbbs.dat")).size() - 1));
  // Area 2 held at least NEW2.ZIP from the GORVA run, yet not_kept stays 0: records that go with a
  // dropped area aren't counted there.
  EXPECT_EQ(lines[1].fields.at("recovered"), "0");
  EXPECT_EQ(lines[1].fields.at("not_kept"), "0");
}

TEST_F(RunLog, TheLogIsNamedInQavoConfToo) {
  const std::string conf = board.file("qavo.conf");
  ASSERT_TRUE(boardgen::write_file(conf, "QAVO_LOG=" + log + "\n"));
  // Calls the tool directly because run() would put QAVO_LOG into the environment, and the setting
  // must come from the file here.
  ToolResult r = testsupport::run_live_tool("fdbtool", board.path, {"check"}, "", {{"QAVO_CONF", conf}});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = boardgen::read_file(log);
  EXPECT_NE(text.find(" FDBTOOL "), std::string::npos) << text;
  // The blank after status=0 shows that the status is exactly 0 and that another field follows.
  EXPECT_NE(text.find(" end status=0 "), std::string::npos) << text;
}

}  // namespace
