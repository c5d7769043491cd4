// Little-endian integers in byte buffers, for every on-disk format of the
// B-tree library.
#pragma once

#include <cstdint>

// Builds and splits integers one byte at a time, so neither the host's byte order nor the
// alignment of p matters; the caller must provide all 2, 4 or 8 bytes.
inline uint16_t get_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t get_i16(const uint8_t *p) { return static_cast<int16_t>(get_u16(p)); }
inline int32_t get_i32(const uint8_t *p) {
  // Each byte is widened to unsigned before its shift, as a top byte of 0x80 or more would not fit
  // a signed int after << 24.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}
inline void put_u16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_i16(uint8_t *p, int16_t v) { put_u16(p, static_cast<uint16_t>(v)); }
inline void put_i32(uint8_t *p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline int64_t get_i64(const uint8_t *p) {
  // The low half passes through uint32_t to stop sign extension: low bytes FF FF FF FF would
  // otherwise set the upper 32 bits too.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(get_i32(p))) |
                              (static_cast<uint64_t>(static_cast<uint32_t>(get_i32(p + 4))) << 32));
}
inline void put_i64(uint8_t *p, int64_t v) {
  put_i32(p, static_cast<int32_t>(static_cast<uint64_t>(v)));
  put_i32(p + 4, static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
}
