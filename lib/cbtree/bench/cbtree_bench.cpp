// Throughput of the index library with the default pool (five 512-byte
// buffers, as every tool uses it): inserts and finds per second for file
// name keys. Usage: cbtree_bench [directory]  (default: the temp directory).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cbtree.h"

namespace {

// Random 8.3 file names in upper case, as the board stores them; about one
// name in fifty repeats an earlier one, as the same file lies in two areas.
std::vector<std::string> file_names(size_t count, std::mt19937 &rng) {
  static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  static const char *const exts[] = {"ZIP", "ARJ", "LZH", "TXT", "EXE", "GIF", "RAR", ""};
  std::vector<std::string> names;
  names.reserve(count);
  while (names.size() < count) {
    if (!names.empty() && rng() % 50 == 0) {
      names.push_back(names[rng() % names.size()]);
      continue;
    }
    std::string n;
    for (size_t i = 0, len = 1 + rng() % 8; i < len; ++i) n += chars[rng() % (sizeof chars - 1)];
    const char *ext = exts[rng() % 8];
    if (*ext) n += std::string(".") + ext;
    names.push_back(n);
  }
  return names;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const std::string &file, size_t count) {
  std::mt19937 rng(static_cast<unsigned>(count));
  std::vector<std::string> names = file_names(count, rng);
  CbTree *t = cbcreate(file.c_str(), nullptr, 0);
  if (!t) {
    cbt_report();
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    const std::string &n = names[i];
    if (cbinsert(t, n.data(), static_cast<uint16_t>(n.size()), static_cast<int32_t>(i * 100), 1) != 1) {
      cbt_report();
      return 1;
    }
  }
  if (cbflush(t) != 1) {
    cbt_report();
    return 1;
  }
  double insert_s = seconds_since(start);
  start = std::chrono::steady_clock::now();
  size_t found = 0;
  for (const std::string &n : names) {
    int32_t item;
    if (cbfind(t, n.data(), static_cast<uint16_t>(n.size()), &item) == CB_FOUND) ++found;
  }
  double find_s = seconds_since(start);
  std::printf("%8zu keys: %10.0f inserts/s  %10.0f finds/s  (%zu found, file %ju bytes)\n", count,
              count / insert_s, count / find_s, found,
              static_cast<uintmax_t>(std::filesystem::file_size(file)));
  int ok = cbclose(t);
  std::filesystem::remove(file);
  return ok == 1 && found == count ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  if (cbinit(0, 0) != 1) {
    cbt_report();
    return 1;
  }
  int status = 0;
  for (size_t count : {100000u, 1000000u})
    status |= run((dir / "cbbench.ndx").string(), count);
  cbexit();
  return status;
}
