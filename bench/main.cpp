// qavo_bench: `make bench`. Times the B-tree library against SQLite on the
// same keys (100,000 and 1,000,000), then the tools on boards of 100 areas
// x 1,000 and x 10,000 files, then the published listing's site of a board
// of 100 x 10,000 files, then the walk of damaged data files (DASKO and
// `fdbtool check` on 4 MiB of crafted bytes), and prints medians, rates and
// ratios.
//
//   qavo_bench [--btree] [--tools] [--site] [--walk] [--small] [--rounds N] [--dir DIR]
//
// --btree, --tools, --site, --walk run only the parts named; --small only the
// 100,000 keys and the boards of 100 x 1,000; --rounds how often each run
// is repeated (3); --dir
// where the files go (a temporary directory, removed afterwards; boards made
// in a directory given here stay there and are used again). The block
// cache of the B-tree library is what QAVO_INDEX_CACHE makes it (8 MiB when
// unset), in the benchmark and in the tools it starts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"
#include "boardgen.h"
#include "lru.h"

namespace bench {

const char *const kPhaseNames[PHASES] = {"insert", "find", "walk", "delete half"};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

namespace {

struct Options {
  bool btree = true, tools = true, site = true, walk = true, small = false;
  int rounds = 3;
  std::string dir;
};

bool parse(int argc, char **argv, Options *o) {
  bool chosen = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--btree" || a == "--tools" || a == "--site" || a == "--walk") {
      // The first part named drops the others; more may be named.
      if (!chosen) o->btree = o->tools = o->site = o->walk = false;
      chosen = true;
      (a == "--btree"   ? o->btree
       : a == "--tools" ? o->tools
       : a == "--site"  ? o->site
                        : o->walk) = true;
    } else if (a == "--small") {
      o->small = true;
    } else if (a == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      o->rounds = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      o->dir = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Medians of each engine's phases over the rounds, as operations per second.
struct Rates {
  double per_second[PHASES] = {};
};

Rates rates_of(const std::vector<IndexRun> &runs) {
  Rates r;
  for (int p = 0; p < PHASES; ++p) {
    std::vector<double> s;
    for (const IndexRun &run : runs) s.push_back(run.seconds[p]);
    double m = median(s);
    r.per_second[p] = m > 0 ? runs.front().ops[p] / m : 0;
  }
  return r;
}

bool index_part(const std::string &dir, size_t count, int rounds) {
  KeySet keys = make_keys(count, static_cast<uint32_t>(count));
  size_t bytes = 0, repeated = 0;
  for (size_t i = 0; i < count; ++i) {
    bytes += keys.keys[i].size();
    repeated += i % 10 == 9;
  }
  std::printf("\n%zu keys, mean length %.2f bytes, %.1f%% repeated; median of %d rounds\n", count,
              static_cast<double>(bytes) / count, 100.0 * repeated / count, rounds);
  std::vector<IndexRun> runs[3];
  const char *const engines[3] = {"cbtree", "SQLite 5 x 512 B", "SQLite default"};
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "  %zu keys, round %d of %d\n", count, round + 1, rounds);
    runs[0].push_back(run_cbtree(keys, dir));
    runs[1].push_back(run_sqlite(keys, dir, true));
    runs[2].push_back(run_sqlite(keys, dir, false));
    for (int e = 0; e < 3; ++e)
      if (!runs[e].back().ok) {
        std::fprintf(stderr, "%s: %s\n", engines[e], runs[e].back().error.c_str());
        return false;
      }
  }
  Rates r[3] = {rates_of(runs[0]), rates_of(runs[1]), rates_of(runs[2])};
  std::printf("%-12s %12s %18s %16s %10s %11s\n", "operation", "cbtree/s", "SQLite 5x512 B/s",
              "SQLite default/s", "vs 5x512", "vs default");
  for (int p = 0; p < PHASES; ++p)
    std::printf("%-12s %12.0f %18.0f %16.0f %9.2fx %10.2fx\n", kPhaseNames[p], r[0].per_second[p],
                r[1].per_second[p], r[2].per_second[p], r[0].per_second[p] / r[1].per_second[p],
                r[0].per_second[p] / r[2].per_second[p]);
  return true;
}

// The boards take their rounds in turn (one round of each, then the next),
// so that a machine that grows slower or faster during the run moves both
// boards' figures alike and the ratio between them stays true.
bool tools_part(const std::string &dir, bool small, int rounds) {
  const int sizes[2] = {1000, 10000};
  const int board_count = small ? 1 : 2;
  std::vector<std::vector<ToolFigure>> taken[2];  // per board, each round's figures
  for (int round = 0; round < rounds; ++round) {
    for (int b = 0; b < board_count; ++b) {
      std::fprintf(stderr, "board of 100 x %d files, round %d of %d\n", sizes[b], round + 1, rounds);
      std::vector<ToolFigure> one = run_tools(dir, 100, sizes[b]);
      if (one.empty()) return false;
      taken[b].push_back(one);
    }
  }
  std::vector<ToolFigure> boards[2];
  for (int b = 0; b < board_count; ++b) {
    for (size_t i = 0; i < taken[b][0].size(); ++i) {
      std::vector<double> seconds, peaks;
      for (const auto &r : taken[b]) {
        seconds.push_back(r[i].seconds);
        peaks.push_back(r[i].peak_mib);
      }
      boards[b].push_back({taken[b][0][i].name, median(seconds), median(peaks)});
    }
    const double floor = boards[b].back().seconds;
    std::printf("\nBoard of 100 areas x %d files (%d files), median of %d rounds\n", sizes[b],
                100 * sizes[b], rounds);
    std::printf("%-10s %10s %12s %10s\n", "program", "wall s", "peak MiB", "x floor");
    for (const ToolFigure &f : boards[b])
      std::printf("%-10s %10.3f %12.1f %9.1fx\n", f.name.c_str(), f.seconds, f.peak_mib,
                  floor > 0 ? f.seconds / floor : 0);
  }
  if (!small) {
    std::printf("\nTime at 1,000,000 files against 100,000 files\n");
    for (size_t i = 0; i < boards[0].size(); ++i)
      std::printf("%-10s %9.1fx\n", boards[0][i].name.c_str(),
                  boards[0][i].seconds > 0 ? boards[1][i].seconds / boards[0][i].seconds : 0);
  }
  return true;
}

bool walk_part(const std::string &dir, int rounds) {
  const std::vector<WalkFigure> figures = run_walks(dir, rounds);
  if (figures.empty()) return false;
  std::printf("\nWalk of a damaged data file: DASKO /q and fdbtool check on %.0f MiB, median of %d rounds\n",
              figures[0].mib, rounds);
  std::printf("%-10s %10s %10s %12s %12s\n", "bytes", "DASKO s", "check s", "DASKO s/MiB", "check s/MiB");
  for (const WalkFigure &f : figures)
    std::printf("%-10s %10.3f %10.3f %12.4f %12.4f\n", f.kind.c_str(), f.dasko_seconds, f.check_seconds,
                f.dasko_seconds / f.mib, f.check_seconds / f.mib);
  return true;
}

}  // namespace

}  // namespace bench

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--launch") return bench::launcher_main(argc, argv);
  bench::Options o;
  if (!bench::parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: qavo_bench [--btree] [--tools] [--site] [--walk] [--small] [--rounds N] [--dir DIR]\n");
    return 2;
  }
  boardgen::TempBoard temp;
  const std::string dir = o.dir.empty() ? temp.path : o.dir;
  if (dir.empty()) {
    std::fprintf(stderr, "qavo_bench: no directory for the files\n");
    return 1;
  }
  bool ok = true;
  if (o.btree) {
    std::printf("B-tree library (pool of 5 x 512 bytes, block cache %zu KiB) against SQLite\n",
                lru_cache_limit() / 1024);
    for (size_t count : {size_t{100000}, size_t{1000000}}) {
      if (count > 100000 && o.small) break;
      ok = ok && bench::index_part(dir, count, o.rounds);
      std::fflush(stdout);
    }
  }
  if (ok && o.tools) ok = bench::tools_part(dir, o.small, o.rounds);
  if (ok && o.site) ok = bench::site_part(dir, o.small, o.rounds);
  if (ok && o.walk) ok = bench::walk_part(dir, o.rounds);
  return ok ? 0 : 1;
}
