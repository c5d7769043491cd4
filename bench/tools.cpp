// The tools' side of the benchmark: each program runs as a child on a
// generated board, and the database it changes is put back before the
// next one, so that every program meets the board MIRVANE converted.
#include <cstdio>
#include <filesystem>

#include "bench.h"
#include "board_plan.h"
#include "boardgen.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr int kControlFiles = 1000;

std::string built(const std::string &relative) {
  return std::string(QAVO_BINARY_DIR) + "/" + relative;
}

// The one place that knows how a board is made: the generated board of
// `areas` x `files` under `root` (drive C:, as mkboard --areas --files
// lays it out), with kControlFiles TIC files, and MIRVANE's answers:
// continue, orphans, counters at the start "(" ")", the uploader text,
// confirm.
bool make_board(const std::string &root, int areas, int files) {
  std::string error;
  if (!boardgen::generate_board(root, areas, files, 12345, kControlFiles, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return boardgen::write_file(root + "/answers.txt", "y\ny\ny\ns\n(\n)\nUploaded by:\ny\n");
}

// The database files of the board's system directory.
std::vector<fs::path> database_files(const std::string &bbs) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(bbs, ec))
    if (entry.path().stem() == "filesbbs") found.push_back(entry.path());
  return found;
}

// Replaces the database of `bbs` (backups included) by the files of `saved`.
bool restore(const std::string &saved, const std::string &bbs) {
  std::error_code ec;
  for (const fs::path &p : database_files(bbs)) fs::remove(p, ec);
  for (const fs::path &p : database_files(saved))
    if (!fs::copy_file(p, fs::path(bbs) / p.filename(), ec)) return false;
  return true;
}

struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::string input;  // standard input
  int status;         // the exit status of a complete run
};

}  // namespace

std::vector<ToolFigure> run_tools(const std::string &dir, int areas, int files) {
  const std::string root = dir + "/board-" + std::to_string(areas) + "x" + std::to_string(files);
  const std::string bbs = root + "/bbs", saved = root + "/saved";
  // A board made by an earlier run in the same directory is used again.
  const std::string made = root + ".made";
  std::error_code ec;
  if (!fs::exists(made, ec)) {
    std::fprintf(stderr, "making a board of %d x %d files in %s\n", areas, files, root.c_str());
    fs::remove_all(root, ec);
    if (!make_board(root, areas, files) || !boardgen::make_dir(saved) ||
        !boardgen::write_file(made, "")) {
      std::fprintf(stderr, "cannot make the board in %s\n", root.c_str());
      return {};
    }
  }
  // QAVO_CONF empty: the machine's qavo.conf (a log, a cache size) must not
  // change what is timed.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"QAVO_CONF", ""},
      {"QAVO", "C:\\BBS\\BOARD"},
      {"QAVO_DRIVES", "C=" + root},
      {"TIC", "C:\\BBS\\TIC.CFG"},
      {"PATH", root + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  const std::string tools = built("tools/");
  const std::vector<Program> programs = {
      {"MIRVANE", {tools + "mirvane/mirvane"}, root + "/answers.txt", 0},
      {"DASKO", {tools + "dasko/dasko"}, "/dev/null", 0},
      {"DASKO /q", {tools + "dasko/dasko", "/q"}, "/dev/null", 0},
      {"GORVA", {tools + "gorva/gorva"}, "/dev/null", 0},
      {"NIDREL", {tools + "nidrel/nidrel", "/aTAG002", "/fC:\\UP\\NEW.ZIP", "/R0", "/dNew"},
       "/dev/null", 1},
  };
  std::vector<ToolFigure> figures;
  for (const Program &p : programs) {
    const std::string out = root + "/" + p.argv[0].substr(p.argv[0].rfind('/') + 1) + ".out";
    ChildRun r = run_child(p.argv, env, root, p.input, out);
    if (r.status != p.status) {
      std::fprintf(stderr, "%s ended with status %d, not %d (see %s)\n", p.name.c_str(), r.status,
                   p.status, out.c_str());
      return {};
    }
    figures.push_back({p.name, r.seconds, r.peak_kib / 1024.0});
    // MIRVANE's database is the one every other program starts from.
    if (p.name == "MIRVANE" ? !restore(bbs, saved) : !restore(saved, bbs)) {
      std::fprintf(stderr, "cannot keep or put back the database of %s\n", bbs.c_str());
      return {};
    }
  }
  ChildRun find = run_child({"find", root + "/files", "-type", "f", "-printf", "%s %T@\n"}, {},
                            root, "/dev/null", "/dev/null");
  ChildRun copy = run_child({"cp", bbs + "/filesbbs.dat", root + "/floor.dat"}, {}, root,
                            "/dev/null", "/dev/null");
  if (find.status != 0 || copy.status != 0) {
    std::fprintf(stderr, "the floor's find or cp failed\n");
    return {};
  }
  figures.push_back({"floor", find.seconds + copy.seconds,
                     (find.peak_kib > copy.peak_kib ? find.peak_kib : copy.peak_kib) / 1024.0});
  return figures;
}

}  // namespace bench
