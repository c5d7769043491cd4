// Raw files, download directories with dated files, FILES.BBS listings, and
// texts quoted for the shell.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "boardgen.h"

namespace fs = std::filesystem;

namespace boardgen {

std::string read_file(const std::string &path, bool *ok) {
  std::string bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (ok != nullptr) *ok = false;
    return bytes;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // fread returns 0 both at the end and on an error, so ferror has to tell them apart. Bytes read
  // before an error are still returned.
  bool good = !std::ferror(f);
  std::fclose(f);
  if (ok != nullptr) *ok = good;
  return bytes;
}

bool write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool good = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed after a short write too; it also flushes, so a
  // write error may show only here.
  return std::fclose(f) == 0 && good;
}

bool make_dir(const std::string &path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories returns false for a directory that already exists, so the result comes from
  // looking again.
  return fs::is_directory(path, ec);
}

int64_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out whether summer time applies.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

uint16_t pack_date(int year, int month, int day) {
  // 3 February 2001 gives 3 + 32 * 2 + 512 * 21 = 10819.
  return static_cast<uint16_t>(day + 32 * month + 512 * (year - 1980));
}

uint16_t pack_time(int hour, int minute, int second) {
  // The halving drops odd seconds: 4:05:06 and 4:05:07 both give 3 + 160 + 8192 = 8355.
  return static_cast<uint16_t>(second / 2 + 32 * minute + 2048 * hour);
}

bool make_files(const std::string &dir, const std::vector<DiskFile> &files) {
  if (!make_dir(dir)) return false;
  for (const DiskFile &file : files) {
    std::string path = dir + "/" + file.name;
    if (!write_file(path, std::string(static_cast<size_t>(file.size), 'x'))) return false;
    // The time is set after the write, which would otherwise replace it.
    if (file.mtime != 0) {
      auto sys = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(file.mtime));
      std::error_code ec;
      fs::last_write_time(path, std::chrono::file_clock::from_sys(sys), ec);
      if (ec) return false;
    }
  }
  return true;
}

bool write_listing(const std::string &path, const std::vector<std::string> &lines, bool eof_mark) {
  std::string text;
  for (const std::string &line : lines) text += line + "\r\n";
  if (eof_mark) text += '\x1a';
  return write_file(path, text);
}

std::string shell_quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace boardgen
