// The published listing (`fdbtool list`): what callers may see by default,
// with --level and with --all, in text, on one page and on a site; new
// files since a date; the padding of --utf8; the site's pages, links and
// search index; and where output may not go, and that a failed run leaves
// the old output whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;

namespace {

// Per line of a text listing, the heading or comment as it stands, or a
// file line's name.
std::vector<std::string> shown(const std::string &listing) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < listing.size();) {
    size_t end = listing.find('\n', at);
    std::string line = listing.substr(at, end - at);
    bool file = line.size() > 33 && line[32] == '[';
    lines.push_back(file ? line.substr(0, line.find(' ')) : line);
    at = end + 1;
  }
  return lines;
}

// Every file below `dir`, by its path below it, with its content (the
// lock file aside, which names its last holder).
std::map<std::string, std::string> files_below(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "filesbbs.lck")
      files[fs::relative(e.path(), dir).string()] = boardgen::read_file(e.path().string());
  return files;
}

TEST_F(ListBoard, EachViewShowsWhatItsCallerMaySee) {
  using V = std::vector<std::string>;
  const struct {
    V args;
    V shown;
  } cases[] = {
      // The default: each area as a caller of its own privilege sees it.
      {{}, {"Area 1: Utilities", "Utilities", "A.ZIP", "B.ZIP", "", "Area 2: Sysop", "S.ZIP", "T.ZIP", "",
            "Area 3: Empty", "", "Area 4: New", "N.ZIP", "M.ZIP"}},
      // A caller of privilege 10 does not see areas 2 (200) and 4 (20).
      {{"--level", "10"}, {"Area 1: Utilities", "Utilities", "A.ZIP", "B.ZIP", "", "Area 3: Empty"}},
      {{"--level", "176"}, {"Area 1: Utilities", "Utilities", "A.ZIP", "B.ZIP", "C.ZIP", "Behind the at", "",
                            "Area 3: Empty", "", "Area 4: New", "N.ZIP", "M.ZIP", "X.ZIP"}},
      {{"--level", "255", "--area", "2"}, {"Area 2: Sysop", "S.ZIP", "T.ZIP"}},
      // The sysop's view: every live entry, the board's markers too.
      {{"--all"}, {"Area 1: Utilities", "Utilities", "A.ZIP", ">New uploads below", "B.ZIP",
                   "@Adults - privilege 176", "C.ZIP", "Behind the at", "", "Area 2: Sysop", "S.ZIP", "@More",
                   "T.ZIP", "", "Area 3: Empty", "-FILE:", "", "Area 4: New", "N.ZIP", "M.ZIP", "X.ZIP"}},
      // New files: only files there to download, only areas that have one.
      {{"--since", "2024-05-12"}, {"Area 1: Utilities", "B.ZIP", "", "Area 4: New", "N.ZIP"}},
      {{"--since", "2024-05-12", "--all"}, {"Area 1: Utilities", "B.ZIP", "C.ZIP", "", "Area 4: New", "N.ZIP", "X.ZIP"}},
      {{"--days", "1", "--all"}, {"Area 4: New", "N.ZIP"}},
      {{"--days", "11", "--level", "176"}, {"Area 4: New", "N.ZIP", "X.ZIP"}},
      {{"--days", "11", "--level", "19"}, {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = fdbtool(args);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(shown(r.out), c.shown) << what;
  }
}

// An area that the database holds but SYSFILE.DAT no longer does (the
// sysop took it off the board; DASKO drops it on its next run) has no
// callers: only --all lists it.
TEST_F(ListBoard, AnAreaOffTheBoardShowsOnlyWithAll) {
  ASSERT_TRUE(boardgen::write_board(temp.file("bbs"),
                                    {testsupport::make_area(1, "Utilities", "C:\\FILES\\UTIL\\", 10, 1),
                                     testsupport::make_area(3, "Empty", "C:\\WEB\\SEARCH\\", 10, 3)}));
  for (const std::vector<std::string> &args : {std::vector<std::string>{"list"}, {"list", "--level", "255"},
                                               {"list", "--since", "2024-05-12"}}) {
    ToolResult r = fdbtool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Area 2"), std::string::npos) << args.back();
    EXPECT_EQ(r.out.find("Area 4"), std::string::npos) << args.back();
    EXPECT_NE(r.out.find("Area 1: Utilities"), std::string::npos) << args.back();
  }
  EXPECT_NE(fdbtool({"list", "--all"}).out.find("Area 4: \nN.ZIP"), std::string::npos);
  ASSERT_EQ(fdbtool({"list", "--format", "html", "--output", "C:\\SITE\\"}).status, 0);
  EXPECT_FALSE(fs::exists(temp.file("site/area-4.html")));
  EXPECT_EQ(boardgen::read_file(temp.file("site/search/r-0.js")).find("N.ZIP"), std::string::npos);
  EXPECT_NE(boardgen::read_file(temp.file("site/search/r-0.js")).find("A.ZIP"), std::string::npos);
}

// Nothing that the default view leaves out reaches a page or any file of a
// site, its search index included; --all puts it there, and the next
// default run takes it out again.
TEST_F(ListBoard, HiddenEntriesReachNoPageAndNoFileOfTheSite) {
  const std::vector<std::string> hidden = {"C.ZIP", "Grown-up", "grown", "Adults", "adults", "Behind the at",
                                           "behind", "New uploads below", "uploads", "-FILE:", "X.ZIP",
                                           "Added after", "@More", "Replaced"};
  auto leaks = [&hidden](const std::map<std::string, std::string> &files) {
    std::vector<std::string> found;
    for (const auto &[name, content] : files)
      for (const std::string &h : hidden)
        if (content.find(h) != std::string::npos) found.push_back(name + ": " + h);
    return found;
  };
  ToolResult r = fdbtool({"list", "--format", "html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(leaks({{"page", r.out}}), std::vector<std::string>{});
  EXPECT_NE(r.out.find("B.ZIP"), std::string::npos);

  ASSERT_EQ(fdbtool({"list", "--format", "html", "--all", "--output", "C:\\SITE\\"}).status, 0);
  EXPECT_FALSE(leaks(files_below(temp.file("site"))).empty());
  r = fdbtool({"list", "--format", "html", "--output", "C:\\SITE\\"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::map<std::string, std::string> site = files_below(temp.file("site"));
  EXPECT_EQ(leaks(site), std::vector<std::string>{});
  EXPECT_NE(site["area-1.html"].find("B.ZIP"), std::string::npos);
  EXPECT_NE(site["search/index.js"].find("\"Utilities\""), std::string::npos);

  // A caller of privilege 10 sees areas 1 and 3: the pages of 2 and 4 go.
  ASSERT_EQ(fdbtool({"list", "--format", "html", "--level", "10", "--output", "C:\\SITE"}).status, 0);
  std::set<std::string> pages;
  for (const auto &[name, content] : files_below(temp.file("site")))
    if (name.find('/') == std::string::npos) pages.insert(name);
  EXPECT_EQ(pages, (std::set<std::string>{"area-1.html", "area-3.html", "index.html"}));
}

TEST_F(ListBoard, NewFilesAreAnnouncedOnThePageAndTheSite) {
  const std::vector<std::pair<std::string, std::string>> fixed = {{"SOURCE_DATE_EPOCH", "0"}};
  ToolResult r = fdbtool({"list", "--format", "html", "--since", "2024-05-12", "--title", "New on the board"}, fixed);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<h1>New on the board</h1>\n<p class=\"about\">New since 2024-05-12: 2 files in 2 areas, "
                       "1.6 KB \xC2\xB7 made 1980-01-01 00:00</p>"),
            std::string::npos)
      << r.out.substr(0, 4000);
  EXPECT_EQ(r.out.find("A.ZIP"), std::string::npos);
  EXPECT_EQ(r.out.find("Area 3"), std::string::npos);
  r = fdbtool({"list", "--format", "html", "--days", "1", "--output", "C:\\NEW\\"}, fixed);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string index = boardgen::read_file(temp.file("new/index.html"));
  EXPECT_NE(index.find("<tr><td>4</td><td><a href=\"area-4.html\">New</a></td><td class=\"count\">1</td>"
                       "<td class=\"count\">1.4 KB</td></tr>"),
            std::string::npos)
      << index;
  EXPECT_EQ(index.find("area-1.html"), std::string::npos);
}

// With --utf8 a name that holds a letter of two bytes keeps the columns.
TEST_F(ListBoard, Utf8TextPadsNamesByCharacters) {
  std::vector<boardgen::Record> records = {list_board::entry(1, "CAF\x90.ZIP", AF_FILE, "Caf\x82", 10),
                                           list_board::entry(1, "PLAIN.ZIP", AF_FILE, "Plain", 10)};
  ASSERT_TRUE(boardgen::write_database(temp.file("bbs"), records));
  ToolResult r = fdbtool({"list", "--utf8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Area 1: Utilities\n"
                   "CAFÉ.ZIP           300 06-01-19 [   0] Café\n"
                   "PLAIN.ZIP         1600 06-01-19 [   0] Plain\n");
  r = fdbtool({"list"});
  EXPECT_EQ(r.out.substr(18, 33), "CAF\x90.ZIP           300 06-01-19 [");
}

// A phone's view of a page says "1 download", not "1 downloads": the
// count of 1 is marked.
TEST_F(ListBoard, ADownloadCountOfOneIsMarked) {
  std::vector<boardgen::Record> records = {list_board::entry(1, "ONE.ZIP", AF_FILE, "Once", 10),
                                           list_board::entry(1, "TWO.ZIP", AF_FILE, "Twice", 10)};
  records[0].afile.download_count = 1;
  records[1].afile.download_count = 2;
  ASSERT_TRUE(boardgen::write_database(temp.file("bbs"), records));
  ToolResult r = fdbtool({"list", "--format", "html"});
  EXPECT_NE(r.out.find("<td>ONE.ZIP<td>1500<td>06-01-19<td class=\"one\">1<td>Once\n"), std::string::npos);
  EXPECT_NE(r.out.find("<td>TWO.ZIP<td>2000<td>06-01-19<td>2<td>Twice\n"), std::string::npos);
  EXPECT_NE(r.out.find("td.one::after{content:\" download\"}"), std::string::npos);
}

// The site: an index page that links to a page per area, the search index
// beside them, and the files of an earlier run that this one did not
// write removed (other files stay).
TEST_F(ListBoard, TheSiteIsAnIndexAPagePerAreaAndTheSearchIndex) {
  ASSERT_TRUE(boardgen::make_dir(temp.file("site/search")));
  for (const char *left : {"site/area-77.html", "site/keep.txt", "site/search/w-zz.js", "site/search/r-9.js",
                           "site/search/notes.txt", "site/area-x.html"})
    ASSERT_TRUE(boardgen::write_file(temp.file(left), "left"));
  ToolResult r = fdbtool({"list", "--format", "html", "--output", temp.file("site")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> site = files_below(temp.file("site"));
  std::set<std::string> names;
  for (const auto &[name, content] : site) names.insert(name);
  for (const char *gone : {"area-77.html", "search/w-zz.js", "search/r-9.js"}) EXPECT_EQ(names.count(gone), 0u) << gone;
  for (const char *kept : {"keep.txt", "search/notes.txt", "area-x.html", "index.html", "search/index.js",
                           "search/r-0.js", "search/w-fi.js", "search/w-to.js"})
    EXPECT_EQ(names.count(kept), 1u) << kept;
  for (const auto &[name, content] : site) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    if (name.size() > 5 && name.substr(name.size() - 5) == ".html" && name != "area-x.html") {
      for (const char *outside : {"http", "//", "url("}) EXPECT_EQ(content.find(outside), std::string::npos) << name;
      EXPECT_EQ(content.substr(0, 16), "<!DOCTYPE html>\n") << name;
    }
  }
  const std::string &index = site["index.html"];
  for (int area : {1, 2, 3, 4}) {
    std::string page = "area-" + std::to_string(area) + ".html";
    EXPECT_NE(index.find("<a href=\"" + page + "\">"), std::string::npos) << page;
    EXPECT_NE(site[page].find("<nav><a href=\"index.html\">Files of BOARD</a></nav>"), std::string::npos) << page;
  }
  EXPECT_NE(site["area-1.html"].find("<tr id=\"e2\"><td>A.ZIP<td>100<td>06-01-19<td>0<td>First tool\n"),
            std::string::npos);
  EXPECT_NE(site["area-3.html"].find("<p class=\"none\">No files in this area.</p>"), std::string::npos);
  // Entries are numbered across the areas: A.ZIP is entry 1 (after the
  // comment "Utilities"), N.ZIP entry 5; "tool" is in A, B, S and T.
  EXPECT_EQ(site["search/w-to.js"], "qavoSearch.shard(\"to\",\"tool\\tbaaa\\n\");\n");
  EXPECT_NE(site["search/index.js"].find("\"entries\":7,\"block\":512,\"shards\":[\"an\","), std::string::npos);
  EXPECT_NE(site["search/index.js"].find("[4,\"New\",\"area-4.html\",5,2]"), std::string::npos);
  EXPECT_NE(site["search/r-0.js"].find("0\\t2\\tf\\tA.ZIP\\t100\\t06-01-19\\t0\\tFirst tool\\n"), std::string::npos);
}

// Where the board keeps its own files no listing is written, however the
// place is named; nothing is made, and the database stays as it was.
TEST_F(ListBoard, OutputNeverGoesWhereTheBoardKeepsItsFiles) {
  fs::create_directory_symlink(temp.file("bbs"), temp.file("link"));
  ASSERT_TRUE(boardgen::make_dir(temp.file("files/util")));
  const std::string system = "C:\\BBS\\ is the board's system directory";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--output", "C:\\BBS\\filesbbs.dat"}, "C:\\BBS\\filesbbs.dat: " + system},
      {{"--output", "c:\\bbs\\LIST.TXT"}, "c:\\bbs\\LIST.TXT: " + system},
      {{"--output", temp.file("bbs/../bbs/list.txt")}, temp.file("bbs/../bbs/list.txt") + ": " + system},
      {{"--output", temp.file("link/list.txt")}, temp.file("link/list.txt") + ": " + system},
      {{"--output", "C:\\BBS\\BOARD.PRM"}, "C:\\BBS\\BOARD.PRM: " + system},
      {{"--output", "C:\\FILES\\UTIL\\FILES.BBS"},
       "C:\\FILES\\UTIL\\FILES.BBS: C:\\FILES\\UTIL\\ is the download directory of area 1"},
      {{"--output", "C:\\FILES\\EXTRA\\B.HTM"},
       "C:\\FILES\\EXTRA\\B.HTM: C:\\FILES\\EXTRA\\ is the directory of a file of area 1 (its alternate path)"},
      {{"--format", "html", "--output", "C:\\BBS\\"}, "C:\\BBS\\: " + system},
      {{"--format", "html", "--output", "C:\\FILES\\SYSOP\\"},
       "C:\\FILES\\SYSOP\\: C:\\FILES\\SYSOP\\ is the download directory of area 2"},
      // The site's search index would go into area 3's download directory.
      {{"--format", "html", "--output", "C:\\WEB\\"},
       "C:\\WEB\\search: C:\\WEB\\SEARCH\\ is the download directory of area 3"},
  };
  std::map<std::string, std::string> before = files_below(temp.path);
  for (const auto &c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = fdbtool(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, "fdbtool: refusing to write " + c.err + "\n");
  }
  EXPECT_EQ(files_below(temp.path), before);
  EXPECT_FALSE(fs::exists(temp.file("web")));
  EXPECT_FALSE(fs::exists(temp.file("files/sysop")));
}

// A directory that SYSFILE.DAT or a record spells with trailing blanks is
// the directory the tools search (they drop the blanks): no output goes
// there either.
TEST_F(ListBoard, ADirectorySpeltWithTrailingBlanksIsStillKept) {
  ASSERT_TRUE(boardgen::write_board(temp.file("bbs"),
                                    {testsupport::make_area(1, "Utilities", "C:\\FILES\\UTIL\\ \t", 10, 1),
                                     testsupport::make_area(2, "Sysop", "C:\\FILES\\SYSOP  ", 200, 2)}));
  ASSERT_TRUE(boardgen::make_dir(temp.file("files/util")));
  ASSERT_TRUE(boardgen::make_dir(temp.file("files/sysop")));
  ASSERT_TRUE(boardgen::write_file(temp.file("files/util/files.bbs"), "the area's listing"));
  const struct {
    std::string output, err;
  } cases[] = {
      {"C:\\FILES\\UTIL\\FILES.BBS", "C:\\FILES\\UTIL\\ \\x09 is the download directory of area 1"},
      {"C:\\FILES\\SYSOP\\LIST.TXT", "C:\\FILES\\SYSOP   is the download directory of area 2"},
  };
  for (const auto &c : cases) {
    ToolResult r = fdbtool({"list", "--output", c.output});
    EXPECT_EQ(r.status, 2) << c.output;
    EXPECT_EQ(r.err, "fdbtool: refusing to write " + c.output + ": " + c.err + "\n");
  }
  EXPECT_EQ(boardgen::read_file(temp.file("files/util/files.bbs")), "the area's listing");
  EXPECT_TRUE(fs::is_empty(temp.file("files/sysop")));
}

// The temporary names are known beforehand (".NAME.PID.tmp"): a link that
// someone put there, to the data file say, is taken away, never written
// through, and the output still goes in place.
TEST_F(ListBoard, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  const std::string dat = temp.file("bbs/filesbbs.dat"), before = boardgen::read_file(dat);
  ASSERT_TRUE(boardgen::make_dir(temp.file("site")));
  const struct {
    std::vector<std::string> links;   // below the board's drive C:, $$ the pid
    std::vector<std::string> args;
    std::string written;
  } cases[] = {
      {{".page.htm.$$.tmp"}, {"--output", "C:\\PAGE.HTM"}, "page.htm"},
      {{"site/.index.html.$$.tmp", "site/.area-1.html.$$.tmp", "site/search/.index.js.$$.tmp"},
       {"--format", "html", "--output", "C:\\SITE\\"}, "site/index.html"},
  };
  for (const auto &c : cases) {
    // The shell's pid is the tool's once it execs it.
    std::string links = "mkdir -p site/search &&";
    for (const std::string &link : c.links) links += " ln -s \"$DAT\" " + link + " &&";
    std::vector<std::string> args = {"-c", links + " exec \"$0\" \"$@\"", testsupport::tool_path("fdbtool"), "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = testsupport::run_tool("/bin/sh", args, "", temp.path,
                                         {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp.path}, {"DAT", dat}});
    EXPECT_EQ(r.status, 0) << c.written << r.err;
    EXPECT_TRUE(boardgen::read_file(dat) == before) << c.written << ": the data file was written over";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temp.file(c.written)))) << c.written;
    EXPECT_NE(boardgen::read_file(temp.file(c.written)).find("Utilities"), std::string::npos) << c.written;
    for (const auto &e : fs::recursive_directory_iterator(temp.path))
      EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
  }
}

// A listing is put in place only once it is whole: a run whose writing
// fails, or that is killed while it writes, leaves the old listing as it
// was.
TEST_F(ListBoard, AFailedRunLeavesTheOldListingWhole) {
  ASSERT_TRUE(boardgen::write_file(temp.file("page.htm"), "the old page"));
  ASSERT_TRUE(boardgen::make_dir(temp.file("site")));
  ASSERT_TRUE(boardgen::write_file(temp.file("site/index.html"), "the old index"));
  const struct {
    const char *signal;   // what the shell does with SIGXFSZ
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      // Output that cannot be written: status 3, as for every tool.
      {"trap '' XFSZ;", {"--output", "C:\\PAGE.HTM"}, 3, "fdbtool: cannot write C:\\PAGE.HTM: File too large\n"},
      {"", {"--output", "C:\\PAGE.HTM"}, 128 + 25, ""},
      {"trap '' XFSZ;", {"--output", "C:\\SITE\\"}, 3, "fdbtool: cannot write C:\\SITE\\area-1.html: File too large\n"},
  };
  for (const auto &c : cases) {
    // Files of up to 4 blocks: the search index fits, no page does.
    std::vector<std::string> args = {"-c", std::string(c.signal) + " ulimit -f 4; exec \"$0\" \"$@\"",
                                     testsupport::tool_path("fdbtool"), "list", "--format", "html", "--all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = testsupport::run_tool("/bin/sh", args, "", temp.path,
                                         {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp.path}});
    EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(boardgen::read_file(temp.file("page.htm")), "the old page");
    EXPECT_EQ(boardgen::read_file(temp.file("site/index.html")), "the old index");
  }
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(temp.path)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Only the killed run leaves its temporary file.
  ASSERT_EQ(left.size(), 4u) << testing::PrintToString(left);
  EXPECT_EQ(left[0].substr(0, 10), ".page.htm.");
  EXPECT_EQ(left[0].substr(left[0].size() - 4), ".tmp");
  EXPECT_EQ(files_below(temp.file("site")).count("area-1.html"), 0u);
}

}  // namespace
