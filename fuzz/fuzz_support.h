// The fuzz targets' inputs: each target takes one input of bytes, lays it
// out as the files of a small board in a folder of its own and runs the code
// under test on them. The same functions serve the libFuzzer programs of
// fuzz/libfuzzer and the regression test that replays kept inputs.
//
// Input layout: a target reads its input front to back with FuzzInput:
//   byte()  one byte (0 once the input is used up), for switches and choices
//   part()  a two-byte little-endian length n, then n bytes (cut at the end)
//   rest()  every byte left
// fuzz_part() builds a part, for the seed generator.
//
// The fatal path ends the process (status 3). Under libFuzzer it is made to
// return to the driver instead (fuzz/libfuzzer/driver.cpp), which then calls
// the target's `reset` to bring the process-wide state back; the
// regression test runs each input in a child process. A target that finds
// a broken invariant (a result the code must never give) calls abort().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string part() {
    const size_t n = byte() | static_cast<size_t>(byte()) << 8;
    return take(n);
  }
  std::string rest() { return take(size_ - at_); }

 private:
  std::string take(size_t n) {
    n = n < size_ - at_ ? n : size_ - at_;
    std::string out(reinterpret_cast<const char *>(data_ + at_), n);
    at_ += n;
    return out;
  }
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// A part as FuzzInput::part reads it (at most 65535 bytes).
std::string fuzz_part(const std::string &bytes);

struct FuzzTarget {
  const char *name;
  // Prepares what every input of the target shares (called once).
  void (*setup)();
  void (*run)(const uint8_t *data, size_t size);
  // Called when the fatal path left `run`: releases what it held.
  void (*reset)();
};

// The targets, ended by an entry whose name is null.
extern const FuzzTarget fuzz_targets[];
const FuzzTarget *find_fuzz_target(const char *name);

// The folder of this process's files (a host path ending in '/'), created
// on first use under /dev/shm when there is one, else under /tmp.
const std::string &fuzz_dir();
// Writes the bytes as fuzz_dir() + name; abort() when that fails.
void fuzz_file(const std::string &name, const std::string &bytes);
// abort() with a message on standard error when `holds` is false.
void fuzz_expect(bool holds, const char *what);

// The targets (one file each).
void btree_setup();
void btree_run(const uint8_t *data, size_t size);
void btree_reset();
void records_setup();
void records_run(const uint8_t *data, size_t size);
void records_reset();
void listing_setup();
void listing_run(const uint8_t *data, size_t size);
void listing_reset();
void control_file_setup();
void control_file_run(const uint8_t *data, size_t size);
void tic_config_setup();
void tic_config_run(const uint8_t *data, size_t size);
void text_reset();
void parameter_file_setup();
void parameter_file_run(const uint8_t *data, size_t size);
void sysfile_setup();
void sysfile_run(const uint8_t *data, size_t size);
void config_reset();
void dasko_setup();
void dasko_run(const uint8_t *data, size_t size);
void dasko_reset();
