// The layout of filesbbs.jnl, the journal of an in-place update, shared by
// the update that writes it (journal.cpp) and the rollback that reads it
// (rollback.cpp). Integers little-endian.
//
//   header, 320 bytes
//   | Offset | Size | Field                                                  |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 8    | magic "QAVOJNL" and 1Ah                                |
//   | 8      | 2    | version, 2                                             |
//   | 10     | 2    | zero                                                   |
//   | 12     | 16   | program that wrote it, zero-padded                     |
//   | 28     | 4    | process id of the writer                               |
//   | 32     | 8    | length of filesbbs.dat when the update began           |
//   | 40     | 8    | length of filesbbs.ndx when the update began           |
//   | 48     | 256  | fingerprints: 4 bytes for each sector k (0-15) of each |
//   |        |      | span s (0-1) of each file f (0-1), at                  |
//   |        |      | 48 + 4 * (32 f + 16 s + k); 0 for a sector past a span |
//   | 304    | 12   | zero                                                   |
//   | 316    | 4    | checksum of bytes 0-315                                |
//
//   entries, back to back from offset 320, each
//   | Offset | Size | Field                                                  |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 4    | mark "QJE" and 1Ah                                     |
//   | 4      | 1    | file: 0 filesbbs.dat, 1 filesbbs.ndx                   |
//   | 5      | 3    | zero                                                   |
//   | 8      | 8    | position of the saved bytes in that file               |
//   | 16     | 4    | their count n (1 or more)                              |
//   | 20     | 4    | checksum of bytes 0-19 (the entry's head)              |
//   | 24     | n    | the bytes as they were before the update changed them  |
//   | 24 + n | 4    | checksum of bytes 0 .. 23 + n                          |
//
// Checksums are 32-bit FNV-1a; those of the entries are seeded with the
// header's, so that entries of another journal never pass. A head is valid
// when its mark and checksum match, its file is 0 or 1 and its bytes lie
// below that file's start length; the entry is whole when its last
// checksum matches too. An entry whose bytes are damaged is passed over by
// its head's count; after a damaged head the next valid head is looked for
// byte by byte, so every whole entry behind damage is still found.
//
// The fingerprint of a file of length L covers two spans of it, its first
// and its last min(L, 4096) bytes, as the checksums of their sectors of
// 512 bytes. The files a journal was written for are the ones whose bytes,
// with the journal's saved bytes laid over them, give those checksums; a
// sector that a damaged entry meets is not compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr char kJournalMagic[8] = {'Q', 'A', 'V', 'O', 'J', 'N', 'L', '\x1A'};
constexpr uint16_t kJournalVersion = 2;
constexpr int kJournalHeaderSize = 320;
constexpr int kJhVersionAt = 8, kJhProgramAt = 12, kJhPidAt = 28, kJhLengthAt = 32,
              kJhFingerprintAt = 48, kJhSumAt = 316;

constexpr char kEntryMark[4] = {'Q', 'J', 'E', '\x1A'};
constexpr int kEntryHeadSize = 24, kEntryTailSize = 4;
constexpr int kJeFileAt = 4, kJePositionAt = 8, kJeCountAt = 16, kJeHeadSumAt = 20;

constexpr int kJournalFiles = 2;
constexpr const char *kJournalFileNames[kJournalFiles] = {"filesbbs.dat", "filesbbs.ndx"};

constexpr int64_t kFingerprintSpan = 4096;
constexpr int kFingerprintSector = 512;
constexpr int kSpanSectors = kFingerprintSpan / kFingerprintSector;

// Where the checksum of sector k of span s of file f lies in the header.
constexpr int fingerprint_at(int file, int span, int sector) {
  return kJhFingerprintAt + 4 * (2 * kSpanSectors * file + kSpanSectors * span + sector);
}

inline uint32_t journal_checksum(uint32_t seed, const uint8_t *bytes, size_t count) {
  uint32_t h = 2166136261u ^ seed;
  for (size_t i = 0; i < count; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

// The two spans of a file of `length` bytes that its fingerprint covers,
// as [first, first + count): the start and the end (they may overlap).
struct FingerprintSpans {
  int64_t at[2];
  int64_t count[2];
};
inline FingerprintSpans fingerprint_spans(int64_t length) {
  const int64_t count = length < kFingerprintSpan ? length : kFingerprintSpan;
  return {{0, length - count}, {count, count}};
}

// Reads span `span` of the file open as `fh`, `length` bytes long, into
// *out (held bytes of the handle laid over the file's, as every read of
// the layer does); false with errno when it cannot be read whole.
bool read_fingerprint_span(int fh, int64_t length, int span, std::vector<uint8_t> *out);
