// Timings of the DOS layer's hot paths: looking up every name of a large
// directory (in another case than the host's, so the listing cache is used),
// one wildcard search over it, and reading a text file line by line.
// A tool to run by hand: dos_bench [files]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  int files = argc > 1 ? atoi(argv[1]) : 20000;
  std::string tmpl = (fs::temp_directory_path() / "dos_bench_XXXXXX").string();
  std::string dir = mkdtemp(tmpl.data());
  char name[32];
  for (int i = 0; i < files; ++i) {
    snprintf(name, sizeof name, "/f%06d.zip", i);
    fclose(fopen((dir + name).c_str(), "w"));
  }
  fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(1));

  auto start = std::chrono::steady_clock::now();
  int found = 0;
  for (int i = 0; i < files; ++i) {
    snprintf(name, sizeof name, "/F%06d.ZIP", i);
    DosFind state;
    DosFindData d;
    found += dos_findfirst((dir + name).c_str(), &d, &state) == 0;
  }
  double t = seconds_since(start);
  printf("lookups:  %d of %d names in %.3f s (%.1f us each)\n", found, files, t, 1e6 * t / files);

  start = std::chrono::steady_clock::now();
  DosFind state;
  DosFindData d;
  int matches = 0;
  for (int r = dos_findfirst((dir + "/*.*").c_str(), &d, &state); r == 0;
       r = dos_findnext(&d, &state)) {
    ++matches;
  }
  printf("search:   *.* gave %d names in %.3f s\n", matches, seconds_since(start));

  FILE *out = dos_fopen((dir + "/FILES.BBS").c_str(), "w");
  for (int i = 0; i < 200000; ++i) fprintf(out, "F%06d.ZIP  A description of the file\n", i);
  fclose(out);
  start = std::chrono::steady_clock::now();
  FILE *in = dos_fopen((dir + "/FILES.BBS").c_str(), "r");
  char line[256];
  int lines = 0;
  while (fgets(line, sizeof line, in)) ++lines;
  fclose(in);
  printf("text:     %d lines read in %.3f s\n", lines, seconds_since(start));

  fs::remove_all(dir);
  return 0;
}
