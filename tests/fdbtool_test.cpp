// FDBTOOL as a whole program on the sample board: its command line and
// exit statuses, dump (text and JSON, every field of every record), list
// (text and HTML), and that no command changes a file of the board.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;
using namespace fdbtool_board;

namespace {

// Runs the built fdbtool as a separate process on the fixture's sample board and compares its exit
// status, output and written files with fixed text, or with the records boardgen reads from the
// same database. SetUp writes a fresh board for each test, so a test may damage or delete database
// files without touching the next one. Most runs use the base class's fdbtool, which names the
// board in QAVO; fdbtool_env leaves that to the caller. The fixture's record positions, held in
// at, tie expected JSON values and deliberate damage to the same records.
class Fdbtool : public FdbtoolBoard {
 public:
  // Sets no QAVO itself, unlike fdbtool of the base class, so a case chooses how the board is
  // found: by QAVO in env, by a DIR argument or by the current directory.
  ToolResult fdbtool_env(const std::vector<std::string> &args,
                         const std::vector<std::pair<std::string, std::string>> &env,
                         const std::string &cwd = "") const {
    // Drive C: is the temporary directory, so C:\BBS in an argument is the host directory
    // temp.path/bbs.
    std::vector<std::pair<std::string, std::string>> all = {{"QAVO_DRIVES", "C=" + temp.path}};
    all.insert(all.end(), env.begin(), env.end());
    // An empty cwd means the temporary directory itself, one level above the board's bbs
    // directory.
    return testsupport::run_tool(testsupport::tool_path("fdbtool"), args, "", cwd.empty() ? temp.path : cwd, all);
  }
};

TEST_F(Fdbtool, CommandLineAndExitStatuses) {
  boardgen::Prm old;
  // The tool accepts version 18, so this file exists and can be read but must still be refused;
  // the OLD.PRM case below names it.
  old.version = 17;
  ASSERT_TRUE(boardgen::write_prm(db("old.prm"), old));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // 0 is success, 2 a command line that cannot be carried out, 3 a board that cannot be read.
    // Status 1, for damage found, is covered by later tests.
    int status;
    std::string out;   // the start of standard output
    std::string err;   // the start of standard error
  } cases[] = {
      {{}, {}, 2, "", "fdbtool: no command given\nusage: fdbtool COMMAND [options] [DIR]\n"},
      {{"--help"}, {}, 0, "usage: fdbtool COMMAND [options] [DIR]\n\nLooks inside", ""},
      {{"--version"}, {}, 0, "fdbtool (Qavo file-database tools) " QAVO_PROJECT_VERSION "\n", ""},
      {{"check", "--help"}, {}, 0, "usage: fdbtool check [--disk] [--json] [DIR]\n", ""},
      {{"dump", "--help"}, {}, 0, "usage: fdbtool dump [--area N] [--json] [--utf8] [DIR]\n", ""},
      {{"list", "--help"}, {}, 0, "usage: fdbtool list [--area N] [--format text|html] [--output FILE|DIR] [--utf8]\n", ""},
      {{"frob"}, {}, 2, "", "fdbtool: unknown command frob\nusage:"},
      {{"check", "--area", "1"}, {}, 2, "", "fdbtool: check: unknown option --area\nTry 'fdbtool check --help'.\n"},
      {{"check", "--json=yes"}, {}, 2, "", "fdbtool: check: --json takes no value\n"},
      {{"check", "-h"}, {}, 2, "", "fdbtool: check: unknown option -h\nTry 'fdbtool check --help'.\n"},
      {{"dump", "--area"}, {}, 2, "", "fdbtool: dump: --area needs a value\n"},
      {{"dump", "--area", "x1"}, {}, 2, "", "fdbtool: dump: not an area number: x1\n"},
      {{"dump", "--area=65536"}, {}, 2, "", "fdbtool: dump: not an area number: 65536\n"},
      {{"list", "--format", "pdf"}, {}, 2, "", "fdbtool: list: unknown format pdf\n"},
      {{"list", "--output="}, {}, 2, "", "fdbtool: list: --output needs a file name\n"},
      {{"list", "--level", "256"}, {}, 2, "", "fdbtool: list: not a privilege level (0-255): 256\n"},
      {{"list", "--level=-1"}, {}, 2, "", "fdbtool: list: not a privilege level (0-255): -1\n"},
      {{"list", "--since", "2024-02-30"}, {}, 2, "", "fdbtool: list: not a date (YYYY-MM-DD): 2024-02-30\n"},
      {{"list", "--since", "1979-12-31"}, {}, 2, "", "fdbtool: list: not a date (YYYY-MM-DD): 1979-12-31\n"},
      {{"list", "--since=24-05-01"}, {}, 2, "", "fdbtool: list: not a date (YYYY-MM-DD): 24-05-01\n"},
      {{"list", "--days", "0"}, {}, 2, "", "fdbtool: list: not a number of days: 0\n"},
      {{"list", "--all", "--level", "5"}, {}, 2, "", "fdbtool: list: --all and --level do not go together\n"},
      {{"list", "--days", "7", "--since", "2024-05-01"}, {}, 2, "", "fdbtool: list: --since and --days do not go together\n"},
      {{"list", "--title", "Board"}, {}, 2, "", "fdbtool: list: --title goes with --format html\n"},
      {{"list", "--output", "C:\\"}, {{"QAVO", "C:\\BBS\\BOARD"}}, 2, "",
       "fdbtool: C:\\ is a directory: a text listing goes to a file or to standard output\n"},
      {{"check", "C:\\BBS", "C:\\X"}, {}, 2, "", "fdbtool: check: more than one directory: C:\\X\n"},
      {{"dump", "--area", "9"}, {{"QAVO", "C:\\BBS\\BOARD"}}, 2, "", "fdbtool: no area 9 in C:\\BBS\\filesbbs.adx\n"},
      // A board that cannot be read: 3, like a fatal stop of the four tools.
      {{"check", "C:\\NOWHERE"}, {}, 3, "",
       "fdbtool: cannot open C:\\NOWHERE\\SYSFILE.DAT: No such file or directory\n"},
      {{"check"}, {{"QAVO", "C:\\BBS\\NONE"}}, 3, "",
       "fdbtool: cannot open C:\\BBS\\NONE.prm: No such file or directory\n"},
      {{"check"}, {{"QAVO", "C:\\BBS\\OLD.PRM"}}, 3, "",
       "fdbtool: C:\\BBS\\OLD.PRM is not a parameter file of version 18\n"},
      // The board found three ways: QAVO, DIR (DOS or host form), the current directory.
      {{"check"}, {{"QAVO", "C:\\BBS\\BOARD"}}, 0, "no faults found in C:\\BBS\\\n", ""},
      {{"check", "C:\\BBS"}, {}, 0, "no faults found in C:\\BBS\\\n", ""},
      {{"check", "--", temp.path + "/bbs"}, {}, 0, "no faults found in " + temp.path + "/bbs/\n", ""},
  };
  // The cases share one board, which works because none of them writes to it.
  for (const Case &c : cases) {
    ToolResult r = fdbtool_env(c.args, c.env);
    // The label is the first two arguments, so dump --area x1 is reported as "dump --area".
    std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    // Compares just as many characters as the case gives, so long help texts need only their
    // beginning here, and an empty string accepts whatever was printed.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what;
    // The prefix check above would accept any text for an empty err; a case that expects no
    // message needs this full comparison.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    }
  }
  ToolResult r = fdbtool_env({"check"}, {{"-QAVO", ""}}, temp.path + "/bbs");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no faults found in C:\\Bbs\\\n");
}

// Output that does not reach its file is an error, not a report: a full
// disk under a cron job's redirection must not pass for "no faults".
TEST_F(Fdbtool, OutputThatCannotBeWrittenIsAnError) {
  // Writes to /dev/full fail with "No space left on device", which gives a full disk without
  // filling one. Systems without the device skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const struct {
    std::vector<std::string> args;
    const char *what;
  } cases[] = {{{"check"}, "the report"}, {{"dump", "--json"}, "the dump"}, {{"list"}, "the listing"}};
  for (const auto &c : cases) {
    // With sh -c, the first argument after the script becomes $0 and the rest $@, so the script
    // starts fdbtool with the case's arguments unchanged. Just standard output is redirected, so
    // the message on standard error can still be captured, and exec makes the tool's exit status
    // that of the shell.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", testsupport::tool_path("fdbtool")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = testsupport::run_tool("/bin/sh", args, "", temp.path,
                                         {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp.path}});
    EXPECT_EQ(r.status, 3) << c.args[0] << "\n" << r.err;
    EXPECT_EQ(r.err, std::string("fdbtool: cannot write ") + c.what + ": No space left on device\n") << c.args[0];
  }
}

TEST_F(Fdbtool, NoCommandChangesAFileOfTheBoard) {
  // Written before the snapshot is taken, so a command that removed or rewrote the leftover
  // journal would fail the comparison below.
  ASSERT_TRUE(boardgen::write_file(db("filesbbs.jnl"), "left over"));
  // Maps each path to its contents and its last write time; the time also catches a file rewritten
  // with the same bytes.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> before;
  for (const auto &e : fs::recursive_directory_iterator(temp.path))
    if (e.is_regular_file()) before[e.path().string()] = {boardgen::read_file(e.path().string()), e.last_write_time()};
  // The two HTML runs write outside the bbs directory, to names that are not in the snapshot.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"check", "--disk"}, {"check", "--json"}, {"dump"}, {"dump", "--json"},
        {"list", "--utf8"}, {"list", "--format", "html", "--output", "C:\\PAGE.HTM"},
        {"list", "--format", "html", "--output", "C:\\SITE\\"}}) {
    ToolResult r = fdbtool(args);
    // A plain check of the sample board ends with 0 in the command line test; the leftover
    // filesbbs.jnl makes it 1 here.
    EXPECT_EQ(r.status, args[0] == "check" ? 1 : 0) << args[0] << r.out << r.err;
  }
  // Walks the files of the snapshot, so newly written pages do not count as changes. A deleted
  // file fails too, since last_write_time throws when the path is gone.
  for (const auto &[path, was] : before) {
    EXPECT_EQ(boardgen::read_file(path), was.first) << path;
    EXPECT_EQ(fs::last_write_time(path), was.second) << path;
  }
  EXPECT_TRUE(fs::exists(temp.file("page.htm")));
  EXPECT_TRUE(fs::exists(temp.file("site/index.html")));
}

// The JSON object of every line of the output.
std::vector<JsonValue> json_lines(const std::string &out) {
  std::vector<JsonValue> lines;
  size_t at = 0;
  while (at < out.size()) {
    // Without a last newline, end is npos and the count end - at runs past the text, which substr
    // cuts to what is left. For "a\nb\n" the starts are 0 and 2, and the loop ends at 4 without an
    // empty entry.
    size_t end = out.find('\n', at);
    JsonValue v;
    EXPECT_TRUE(parse_json(out.substr(at, end - at), &v)) << out.substr(at, end - at);
    EXPECT_EQ(v.kind, JsonValue::OBJECT);
    lines.push_back(v);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// Pads to two digits: 4 becomes "04" and 30 stays "30".
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

TEST_F(Fdbtool, DumpJsonHoldsEveryFieldOfEveryRecord) {
  ToolResult r = fdbtool({"dump", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<JsonValue> lines = json_lines(r.out);
  std::map<int64_t, JsonValue> by_position;
  std::vector<std::string> order;   // area numbers and positions in output order
  for (const JsonValue &v : lines) {
    const auto &m = v.members;
    // An area's object goes into the order alone; it has no place in by_position, which is keyed
    // by record position.
    if (m.at("type").text == "area") {
      order.push_back("area " + std::to_string(m.at("area").number));
      continue;
    }
    ASSERT_EQ(m.at("type").text, "record");
    order.push_back(std::to_string(m.at("position").number) + " " + m.at("in").text);
    by_position[m.at("position").number] = v;
  }
  // Chained records appear where the links put them, not in file order: 571 and 741 follow the
  // insert record at 203 and come before 283. The record at 507 belongs to no area and comes last,
  // although 666 and 741 lie behind it in the file.
  EXPECT_EQ(order, (std::vector<std::string>{"area 1", "0 block", "81 block", "203 block", "571 chain",
                                             "741 chain", "283 block", "area 2", "355 block", "425 block",
                                             "666 chain", "507 none"}));

  // These two descriptions hold single-byte box characters in the database, and JSON gives them as
  // UTF-8: the bytes DA C4 C4 become ┌──. The other records are compared with their text as read.
  const std::map<int64_t, std::string> utf8_descr = {{at[R_UTIL_TITLE], "┌── Utilities ──┐"},
                                                     {at[R_TETRIS], "Falling blocks ╔═╗"}};
  bool ok = false;
  std::vector<boardgen::Record> records = boardgen::read_records(db("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  // Equal counts, with the lookup of each position below, show that the dump leaves out no record
  // and invents none.
  ASSERT_EQ(records.size(), by_position.size());
  for (const boardgen::Record &rec : records) {
    // Must come before by_position[...], which would insert an empty entry for an unknown
    // position.
    ASSERT_TRUE(by_position.count(rec.position)) << rec.position;
    const auto &m = by_position[rec.position].members;
    const Afile &a = rec.afile;
    // A DOS date keeps years since 1980 in the top seven bits, then four bits of month and five of
    // day. 8322 gives 16, 4 and 2, so 1996-04-02.
    auto date = [](uint16_t d) {
      return std::to_string(1980 + (d >> 9)) + "-" + two((d >> 5) & 15) + "-" + two(d & 31);
    };
    // A DOS time counts seconds in steps of two. 19394 gives 9 hours, 30 minutes and 2 steps, so
    // 09:30:04.
    auto time = [](uint16_t t) { return two(t >> 11) + ":" + two((t >> 5) & 63) + ":" + two((t & 31) * 2); };
    std::string unused;
    for (uint8_t b : a.unused) {
      char hex[3];
      // Two hex digits for each byte, leading zero kept, and room for the terminating null. The 40
      // zeros expected for NEW.ZIP below are therefore 20 zero bytes.
      snprintf(hex, sizeof hex, "%02x", b);
      unused += hex;
    }
    const std::string p = std::to_string(rec.position);
    EXPECT_EQ(m.at("area").number, a.area) << p;
    EXPECT_EQ(m.at("name").text, a.name) << p;
    EXPECT_EQ(m.at("privilege").number, a.privilege) << p;
    EXPECT_EQ(m.at("size").number, a.size) << p;
    EXPECT_EQ(m.at("date").text, date(a.date)) << p;
    EXPECT_EQ(m.at("time").text, time(a.time)) << p;
    EXPECT_EQ(m.at("flags_value").number, a.flags) << p;
    EXPECT_EQ(m.at("keys").number, a.keys) << p;
    EXPECT_EQ(m.at("upload_date").text, date(a.upload_date)) << p;
    EXPECT_EQ(m.at("upload_time").text, time(a.upload_time)) << p;
    EXPECT_EQ(m.at("downloads").number, a.download_count) << p;
    EXPECT_EQ(m.at("descr_len").number, a.descr_len) << p;
    EXPECT_EQ(m.at("altpath_len").number, a.altpath_len) << p;
    EXPECT_EQ(m.at("upld_len").number, a.upld_len) << p;
    EXPECT_EQ(m.at("link").number, a.link) << p;
    EXPECT_EQ(m.at("unused").text, unused) << p;
    EXPECT_EQ(m.at("descr").text, utf8_descr.count(rec.position) ? utf8_descr.at(rec.position) : rec.descr) << p;
    EXPECT_EQ(m.at("altpath").text, rec.altpath) << p;
    EXPECT_EQ(m.at("upld").text, rec.upld) << p;
  }
  // Flags as words, the chain record's fields, and the areas' entries.
  const auto &deleted = by_position[at[R_DELETED]].members;
  // Stops the test on a wrong count, since the next lines index the two words.
  ASSERT_EQ(deleted.at("flags").items.size(), 2u);
  EXPECT_EQ(deleted.at("flags").items[0].text, "file");
  EXPECT_EQ(deleted.at("flags").items[1].text, "deleted");
  EXPECT_EQ(by_position[at[R_NEW]].members.at("unused").text, std::string(40, '0'));
  EXPECT_EQ(by_position[at[R_NEW]].members.at("upload_time").text, "23:59:58");
  const auto &games = lines[7].members;
  EXPECT_EQ(games.at("name").text, "Games ═");
  EXPECT_EQ(games.at("first").number, at[R_GAMES_TITLE]);
  EXPECT_EQ(games.at("privilege").number, 20);
  EXPECT_EQ(games.at("keys").number, 2);
  EXPECT_EQ(games.at("flags").items.at(0).text, "at-comment");
  EXPECT_EQ(lines[0].members.at("insert_rec").number, at[R_INSERT]);
  EXPECT_EQ(lines[0].members.at("flags_value").number, NUMB_HAS_INSERT_REC);
}

TEST_F(Fdbtool, DumpTextShowsEveryRecordOnALine) {
  ToolResult r = fdbtool({"dump", "--area", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "area 1 \"Utilities\": privilege 10, keys 00000001, first 0, insert_rec 203, flags insert-rec\n");
  // The leading newline and the closing one tie the match to a whole line, so an extra or missing
  // field would fail it.
  EXPECT_NE(r.out.find("\n  571 chain: area 1, name \"NEW.ZIP\", flags file, size 1008, date 1996-04-02 09:30:04, "
                       "upload 1997-12-31 23:59:58, privilege 10, keys 00000001, downloads 0, link 741, "
                       "descr \"New tool\", altpath \"C:\\FILES\\EXTRA\\\", upld \"John Doe\"\n"),
            std::string::npos)
      << r.out;
  // Without --utf8 the text dump passes on the board's own bytes; the run with --utf8 below shows
  // the same title converted.
  EXPECT_NE(r.out.find("descr \"\xDA\xC4\xC4 Utilities \xC4\xC4\xBF\""), std::string::npos);
  EXPECT_EQ(r.out.find("area 2"), std::string::npos);
  EXPECT_EQ(r.out.find("records in no area"), std::string::npos);
  r = fdbtool({"dump", "--utf8"});
  EXPECT_NE(r.out.find("descr \"┌── Utilities ──┐\""), std::string::npos);
  // The record's area number, 65534, matches neither area of the board, so it shows up in a dump
  // without --area, under a heading of its own.
  EXPECT_NE(r.out.find("\nrecords in no area:\n  507 none: area 65534, name \"\", flags deleted,"), std::string::npos);
}

// The full listing of area 1 in the board's own bytes. The date is the file's and not the
// upload's: NEW.ZIP shows 04-02-96, though it was uploaded on 1997-12-31.
const std::string kUtilities =
    "Area 1: Utilities\n"
    "\xDA\xC4\xC4 Utilities \xC4\xC4\xBF\n"
    "LHARC.ZIP         1058 04-02-96 [   0] Archiver <script>document.body.dataset.hacked='1'</script>\n"
    ">New files below\n"
    "NEW.ZIP           1008 04-02-96 [   0] New tool\n"
    "OLD.ZIP           1008 04-02-96 [   7] Old tool\n";
const std::string kGames =
    "Area 2: Games \xCD\n"
    "@Games\n"
    "TETRIS.ZIP        1018 04-02-96 [   0] Falling blocks \xC9\xCD\xBB\n"
    "GAME2.ZIP         1011 04-02-96 [   0] Second game\n";

// --all: the whole listing, as it always was. By default what a caller
// of each area sees: area 2 (privilege 20) holds only entries behind its
// "@" comment (privilege 176), and area 1's ">" record is the board's.
TEST_F(Fdbtool, ListTextIsFilesBbsStyleInListingOrder) {
  ToolResult r = fdbtool({"list", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kUtilities + "\n" + kGames);
  r = fdbtool({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string shown = kUtilities;
  // 17 is the length of the comment line with its newline; the rest of area 1 is expected
  // unchanged.
  shown.erase(shown.find(">New files below\n"), 17);
  // An area whose entries are all hidden still gets its heading.
  EXPECT_EQ(r.out, shown + "\nArea 2: Games \xCD\n");
  r = fdbtool({"list", "--all", "--area", "2", "--output", "C:\\GAMES.TXT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(boardgen::read_file(temp.file("games.txt")), kGames);
  // Level 176 opens the section behind the "@" comment, but the comment line itself stays out,
  // unlike with --all.
  r = fdbtool({"list", "--utf8", "--area", "2", "--level", "176"});
  EXPECT_EQ(r.out, "Area 2: Games ═\nTETRIS.ZIP        1018 04-02-96 [   0] Falling blocks ╔═╗\n"
                   "GAME2.ZIP         1011 04-02-96 [   0] Second game\n");
}

TEST_F(Fdbtool, ListHtmlIsOneSelfContainedEscapedPage) {
  // SOURCE_DATE_EPOCH fixes the time printed on the page. 0 is a moment in 1970, yet the page is
  // expected to say 1980-01-01 00:00, the earliest date DOS can hold.
  ToolResult r = fdbtool_env({"list", "--format", "html"}, {{"QAVO", "C:\\BBS\\BOARD"}, {"SOURCE_DATE_EPOCH", "0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &page = r.out;
  EXPECT_EQ(page.substr(0, 16), "<!DOCTYPE html>\n");
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
  // The page must load nothing from elsewhere, so no form of reference to another file or host may
  // appear in it, not even in a script comment.
  for (const char *outside : {"src=", "href=", "http:", "https:", "url(", "@import", "//"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_NE(page.find("<title>Files of BOARD</title>"), std::string::npos);
  // The total is 1058 + 1008 + 1008 = 3074 bytes, shown as 3.0 KB. Area 2 is counted although none
  // of its files is shown.
  EXPECT_NE(page.find("<h1>Files of BOARD</h1>\n<p class=\"about\">3 files in 2 areas, 3.0 KB \xC2\xB7 made 1980-01-01 00:00</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>LHARC.ZIP<td>1058<td>04-02-96<td>0<td>Archiver &lt;script&gt;document.body.dataset.hacked="
                      "&#39;1&#39;&lt;/script&gt;\n"),
            std::string::npos);
  EXPECT_NE(page.find("<tr class=\"c d\"><td colspan=\"5\"><pre>┌── Utilities ──┐</pre>\n"), std::string::npos);
  EXPECT_NE(page.find("<h2>Area 2: Games ═</h2>\n<p class=\"none\">No files in this area.</p>"), std::string::npos);
  size_t tables = 0, scripts = 0;
  // Stepping one character past each match lets the next search find a later one instead of the
  // same.
  for (size_t at = 0; (at = page.find("<table class=\"entries\">", at)) != std::string::npos; ++at) ++tables;
  for (size_t at = 0; (at = page.find("<script", at)) != std::string::npos; ++at) ++scripts;
  EXPECT_EQ(tables, 1u);
  // The one script is the page's own; the script tag in LHARC.ZIP's description would make it two
  // if it were not escaped.
  EXPECT_EQ(scripts, 1u);
  // Only the live entries a caller sees: not the deleted LHARC.ZIP, not the
  // ">" record, not area 2's section behind "@".
  for (const char *hidden : {"old version", "New files below", "@Games", "TETRIS"})
    EXPECT_EQ(page.find(hidden), std::string::npos) << hidden;
  r = fdbtool({"list", "--format", "html", "--all", "--title", "The <Board>"});
  EXPECT_NE(r.out.find("<title>The &lt;Board&gt;</title>"), std::string::npos);
  EXPECT_NE(r.out.find("<tr class=\"c\"><td colspan=\"5\">@Games\n"), std::string::npos);
  EXPECT_NE(r.out.find("<tr class=\"c\"><td colspan=\"5\">&gt;New files below\n"), std::string::npos);
}

TEST_F(Fdbtool, DamageIsToldNotFatal) {
  std::string dat = boardgen::read_file(db("filesbbs.dat"));
  // Points the link of GAME2.ZIP back at its area's title record, which closes a loop. The low
  // byte goes first: 355 is 0x0163, so 0x63 and then 0x01.
  dat[at[R_GAME2] + AF_LINK] = static_cast<char>(at[R_GAMES_TITLE] & 0xFF);
  dat[at[R_GAME2] + AF_LINK + 1] = static_cast<char>(at[R_GAMES_TITLE] >> 8);
  // The last record in the file starts at 741, so dropping five bytes cuts that one short and
  // leaves the others whole.
  ASSERT_TRUE(boardgen::write_file(db("filesbbs.dat"), dat.substr(0, dat.size() - 5)));
  ToolResult r = fdbtool({"check", "--json"});
  EXPECT_EQ(r.status, 1);
  std::vector<JsonValue> lines = json_lines(r.out);
  // Three faults and the closing summary. The count is asserted because the lines are indexed
  // below.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const auto &cycle = lines[2].members;
  EXPECT_EQ(cycle.at("kind").text, "chain-cycle");
  EXPECT_EQ(cycle.at("file").text, "filesbbs.dat");
  // The position is that of the record holding the bad link, not of the one it leads to.
  EXPECT_EQ(cycle.at("position").number, at[R_GAME2]);
  EXPECT_EQ(cycle.at("area").number, 2);
  EXPECT_EQ(cycle.at("message").text, "the link of the record at 666, 355, leads back to a record met before");
  EXPECT_EQ(lines[0].members.at("kind").text, "record-cut-short");
  EXPECT_EQ(lines[1].members.at("kind").text, "link-not-record");   // NEW.ZIP's link to the lost record
  EXPECT_EQ(lines[3].members.at("faults").number, 3);
  EXPECT_EQ(lines[3].members.at("directory").text, "C:\\BBS\\");

  // --all: GAME2.ZIP lies behind area 2's "@" comment.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"dump"}, {"list", "--all"}}) {
    const std::string &command = args[0];
    r = fdbtool(args);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("fdbtool: C:\\BBS\\filesbbs.dat at 741: the record runs past the end of the file\n"),
              std::string::npos)
        << command << r.err;
    EXPECT_NE(r.err.find("fdbtool: C:\\BBS\\filesbbs.dat at 666, area 2: chain-cycle: the link of the record at "
                         "666, 355, leads back to a record met before\n"),
              std::string::npos)
        << command << r.err;
    EXPECT_NE(r.out.find("GAME2.ZIP"), std::string::npos) << command;
  }
  // Damage inside the database ends with 1; a database that is missing altogether leaves nothing
  // to list and ends with 3.
  ASSERT_TRUE(fs::remove(db("filesbbs.dat")));
  r = fdbtool({"list"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "fdbtool: cannot open C:\\BBS\\filesbbs.dat: No such file or directory\n");
}

}  // namespace
