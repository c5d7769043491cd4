// The benchmark program of `make bench`: the B-tree library against SQLite
// on the same keys, the four tools on generated boards beside a floor of
// plain file-system work, and the published listing's site. Not a test: it
// times, and checks only that each run did its work.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Keys (keys.cpp) -----------------------------------------------------

// File-name-like keys in upper case, NAME.EXT with 5 to 8 name characters
// (mean length 10.5 bytes); every tenth key repeats an earlier one. Items
// are unique and ascending, as record positions are.
struct KeySet {
  std::vector<std::string> keys;
  std::vector<int32_t> items;
};
KeySet make_keys(size_t count, uint32_t seed);

// ---- Index runs (index_cbtree.cpp, index_sqlite.cpp) ----------------------

enum Phase { INSERT, FIND, WALK, DELETE_HALF, PHASES };
extern const char *const kPhaseNames[PHASES];

// Seconds and operations of each phase of one run; ok is false (and error
// says why) when an operation did not do what it should.
struct IndexRun {
  double seconds[PHASES] = {};
  size_t ops[PHASES] = {};
  bool ok = true;
  std::string error;
};

// The B-tree library with the pool every tool uses (cbinit(0, 0)) and the
// block cache at its setting, in a file under `dir`.
IndexRun run_cbtree(const KeySet &keys, const std::string &dir);

// SQLite, one WITHOUT ROWID table keyed (key COLLATE NOCASE, item), each
// phase one transaction. small: 5 pages of 512 bytes; else its defaults.
IndexRun run_sqlite(const KeySet &keys, const std::string &dir, bool small);

// ---- Child processes (child.cpp) ----------------------------------------

struct ChildRun {
  int status = -1;       // exit status; 128 + signal; -1 not started
  double seconds = 0;    // wall time
  long peak_kib = 0;     // peak resident memory of the child
};
// Runs argv[0] (looked up on PATH) with argv in `cwd`, the variables of
// `env` added, standard input from `in` and standard output and error to
// `out`, and waits for it; started through a launcher (launcher_main), so
// that its peak memory is its own.
ChildRun run_child(const std::vector<std::string> &argv,
                   const std::vector<std::pair<std::string, std::string>> &env,
                   const std::string &cwd, const std::string &in, const std::string &out);
// The launcher's side: `qavo_bench --launch ...` as run_child starts it.
int launcher_main(int argc, char **argv);

// ---- The tools (tools.cpp) ---------------------------------------------

// Median wall time and peak memory of one program over the rounds.
struct ToolFigure {
  std::string name;
  double seconds = 0;
  double peak_mib = 0;
};
// Times one round of MIRVANE, DASKO, DASKO /q, GORVA, NIDREL and the floor
// (find with a stat of every file, then a copy of the data file) on a board
// of `areas` x `files` under `dir` (made there unless an earlier run left
// it). The floor comes last. Empty when the board could not be made or a
// program did not end as it should (the reason on standard error).
std::vector<ToolFigure> run_tools(const std::string &dir, int areas, int files);

// ---- The walk of a damaged data file (walk.cpp) ---------------------------

// Median wall time of DASKO /q and of `fdbtool check` on 4 MiB of one kind
// of bytes (walk.cpp names them).
struct WalkFigure {
  std::string kind;
  double dasko_seconds = 0;
  double check_seconds = 0;
  double mib = 0;
};
// Empty when a program did not end as it should (the reason on standard
// error).
std::vector<WalkFigure> run_walks(const std::string &dir, int rounds);
// ---- The published listing (site.cpp) -------------------------------------

// Times `fdbtool list --format html --output DIR/` on a generated file base
// of 100 areas x 10,000 files (x 1,000 with `small`) under `dir` (made there
// unless an earlier run left it) over the rounds, prints its time, peak
// memory and the sizes of the site, then runs bench/site_browser.py for the
// figures in headless Chromium (skipped, with the reason, where it cannot
// run). False when a run did not end as it should.
bool site_part(const std::string &dir, bool small, int rounds);

// ---- Figures (main.cpp) --------------------------------------------------

double median(std::vector<double> values);

}  // namespace bench
