// The published listing's side of the benchmark: `fdbtool list --format
// html --output DIR/` on a generated board of 100 areas x 10,000 files
// (boardgen::generate_file_base: the database without the files on disk,
// which the listing never looks at), timed as a child with its peak memory;
// the sizes of what it wrote; and, where Python, Selenium and Chromium are
// there, bench/site_browser.py in headless Chromium: the first paint of the
// index page and of an area page of 10,000 entries, and the time from the
// last keystroke of a word to its first hits.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench.h"
#include "board_plan.h"
#include "boardgen.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

struct SiteSizes {
  uintmax_t index = 0, largest_page = 0, pages = 0, search = 0;
  size_t search_files = 0;
  std::string largest;
};

SiteSizes sizes_of(const std::string &site) {
  SiteSizes s;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(site, ec)) {
    if (!e.is_regular_file()) continue;
    uintmax_t size = e.file_size();
    if (e.path().filename() == "index.html") {
      s.index = size;
      continue;
    }
    s.pages += size;
    if (size > s.largest_page) {
      s.largest_page = size;
      s.largest = e.path().filename().string();
    }
  }
  for (const auto &e : fs::directory_iterator(site + "/search", ec)) {
    s.search += e.file_size();
    ++s.search_files;
  }
  return s;
}

double mib(uintmax_t bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

bool site_part(const std::string &dir, bool small, int rounds) {
  const int files = small ? 1000 : 10000;
  const std::string root = dir + "/site-board-100x" + std::to_string(files), site = root + "/site";
  std::error_code ec;
  if (!fs::exists(root + ".made", ec)) {
    std::fprintf(stderr, "making a file base of 100 x %d files in %s\n", files, root.c_str());
    fs::remove_all(root, ec);
    std::string error;
    if (!boardgen::generate_file_base(root, 100, files, 12345, &error) || !boardgen::write_file(root + ".made", "")) {
      std::fprintf(stderr, "cannot make the file base in %s: %s\n", root.c_str(), error.c_str());
      return false;
    }
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"QAVO", "C:\\BBS\\BOARD"},
                                                                {"QAVO_DRIVES", "C=" + root}};
  const std::string fdbtool = std::string(QAVO_BINARY_DIR) + "/tools/fdbtool/fdbtool";
  std::vector<double> seconds, peaks;
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "site of 100 x %d files, round %d of %d\n", files, round + 1, rounds);
    // Every other round writes the site afresh; the others replace it.
    if (round % 2 == 0) fs::remove_all(site, ec);
    ChildRun r = run_child({fdbtool, "list", "--format", "html", "--output", site + "/"}, env, root, "/dev/null",
                           root + "/fdbtool.out");
    if (r.status != 0) {
      std::fprintf(stderr, "fdbtool list ended with status %d (see %s)\n", r.status, (root + "/fdbtool.out").c_str());
      return false;
    }
    seconds.push_back(r.seconds);
    peaks.push_back(r.peak_kib / 1024.0);
  }
  SiteSizes s = sizes_of(site);
  std::printf("\nThe published listing: a site of 100 areas x %d files (%d files), median of %d rounds\n", files,
              100 * files, rounds);
  std::printf("%-34s %10.3f s\n", "fdbtool list --output DIR/", median(seconds));
  std::printf("%-34s %10.1f MiB\n", "  its peak memory", median(peaks));
  std::printf("%-34s %10.1f KiB\n", "index page", s.index / 1024.0);
  std::printf("%-34s %10.2f MiB  (%s)\n", "largest area page", mib(s.largest_page), s.largest.c_str());
  std::printf("%-34s %10.1f MiB\n", "all area pages", mib(s.pages));
  std::printf("%-34s %10.1f MiB in %zu files\n", "search index", mib(s.search), s.search_files);
  std::fflush(stdout);

  const std::string script = std::string(QAVO_SOURCE_DIR) + "/bench/site_browser.py";
  const std::string out = root + "/browser.out";
  ChildRun b = run_child({"/usr/bin/python3", script, site, std::to_string(rounds)}, {}, root, "/dev/null", out);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  if (b.status == 77) {
    std::printf("in the browser: %s", text.str().c_str());
    return true;
  }
  std::printf("In headless Chromium (from file://), median of %d loads or searches\n%s", rounds, text.str().c_str());
  if (b.status != 0) std::fprintf(stderr, "site_browser.py ended with status %d\n", b.status);
  return b.status == 0;
}

}  // namespace bench
