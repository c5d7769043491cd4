// The target table and the files every target shares.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "boardgen.h"
#include "dos.h"
#include "testsupport.h"

// Ties each target's name to its three functions and gives all targets one private folder, one way
// to write input files and one check that aborts. The libFuzzer driver and the regression test
// look a target up here, then call its setup before run. The entry of nulls must stay last, since
// the lookup stops at its null name.
const FuzzTarget fuzz_targets[] = {
    {"btree", btree_setup, btree_run, btree_reset},
    {"records", records_setup, records_run, records_reset},
    {"listing", listing_setup, listing_run, listing_reset},
    {"control_file", control_file_setup, control_file_run, text_reset},
    {"tic_config", tic_config_setup, tic_config_run, text_reset},
    {"parameter_file", parameter_file_setup, parameter_file_run, config_reset},
    {"sysfile", sysfile_setup, sysfile_run, config_reset},
    {"dasko", dasko_setup, dasko_run, dasko_reset},
    {nullptr, nullptr, nullptr, nullptr},
};

const FuzzTarget *find_fuzz_target(const char *name) {
  for (const FuzzTarget *t = fuzz_targets; t->name != nullptr; ++t)
    if (std::strcmp(t->name, name) == 0) return t;
  return nullptr;
}

std::string fuzz_part(const std::string &bytes) {
  // Longer input is cut to what two length bytes can count; 300 bytes get the prefix 2C 01, low
  // byte first.
  const size_t n = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
  std::string out{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
  return out + bytes.substr(0, n);
}

const std::string &fuzz_dir() {
  // Built by the first call, so a process forked after that shares its parent's folder.
  static const std::string dir = [] {
    namespace fs = std::filesystem;
    const fs::path mine =
        fs::path(testsupport::sync_free_temp_dir()) / ("qavo_fuzz_" + std::to_string(dos_process_id()));
    fs::remove_all(mine);
    fs::create_directories(mine);
    return mine.string() + "/";
  }();
  return dir;
}

void fuzz_file(const std::string &name, const std::string &bytes) {
  fuzz_expect(boardgen::write_file(fuzz_dir() + name, bytes), "the fuzz folder takes a file");
}

void fuzz_expect(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: broken: %s\n", what);
  std::abort();
}
