// Checks of a received file against its control file: a name that would
// leave the inbound directory, and the Size and Crc lines.
#include <cstring>
#include <vector>

#include "dos.h"
#include "gorva.h"

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // CRC-32, bits reflected
constexpr uint32_t CHUNK = 32768;

struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
      entry[i] = c;
    }
  }
};

// The CRC-32 of the whole file; false when it cannot be read.
bool file_crc(const std::string &path, uint32_t *crc) {
  int fh = dos_open(path.c_str(), DOS_READ);
  if (fh == -1) return false;
  std::vector<unsigned char> buf(CHUNK);
  uint32_t value = 0;
  int32_t got;
  while ((got = dos_read(fh, buf.data(), CHUNK)) > 0) value = crc32_update(value, buf.data(), got);
  dos_close(fh);
  *crc = value;
  return got == 0;
}

}  // namespace

bool name_holds_path(const char *name) {
  return std::strpbrk(name, "\\/:") != nullptr || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0;
}

bool name_holds_wildcard(const char *name) { return std::strpbrk(name, "*?") != nullptr; }

std::string name_in_path(const std::string &path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

uint32_t crc32_update(uint32_t crc, const void *data, size_t length) {
  static const CrcTable table;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table.entry[(crc ^ p[i]) & 0xFF];
  return ~crc;
}

bool matches_control_file(const std::string &path, const ControlFile &cf) {
  if (!cf.size && !cf.crc) return true;
  DosFindData found;
  DosFind search;
  if (dos_findfirst(path.c_str(), &found, &search) != 0) return true;
  if (cf.size && found.size != *cf.size) return false;
  uint32_t crc = 0;
  if (cf.crc && (!file_crc(path, &crc) || crc != *cf.crc)) return false;
  return true;
}
