// Buffered writing of filesbbs.dat records from a position on, for the
// tools that build a data file from its start (MIRVANE and DASKO): the
// bytes of many records reach the file in one positional write instead of
// a seek and two to four writes per record. The bytes stored are exactly
// those the record-by-record writes stored.
//
// Conventions:
// - Each piece put names what it holds ("write afile", "write descr",
//   "write altpath", "write upld"). A write that fails or stores fewer bytes
//   than asked stops the process (fatal_errno) with the name of the piece
//   that the first byte not stored belongs to, as the write of that piece
//   alone would have; a count cut short without an error reports ENOSPC.
// - Invariants: `start` is the file position of bytes[0]; the pieces lie
//   back to back from there; the buffer is written only between the puts,
//   so a record lies wholly in the file or wholly in the buffer.
// - The caller flushes before anything reads the file back (sink_holds
//   tells whether a position is still in the buffer) and before closing it.
//   A fatal end loses what is buffered, as it loses the index blocks still
//   in the B-tree pool.
// - All writes go through the DOS layer (dos_pwrite), so its write watches
//   and fault injection see them.
#pragma once

#include <cstdint>
#include <vector>

#include "filedb.h"

struct RecordSink {
  struct Piece {
    uint32_t at;       // offset of the piece in `bytes`
    const char *what;  // the name a failed write of it reports
  };
  int fh = 0;
  int32_t start = 0;
  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;
};

// Buffered bytes beyond which a put writes the buffer first.
constexpr uint32_t RECORD_SINK_SIZE = 128 * 1024;

// Starts writing `fh` at `position`; what the sink held is written first.
void sink_begin(RecordSink *sink, int fh, int32_t position);
// The position of the next byte put.
int32_t sink_end(const RecordSink *sink);
// True when the bytes at `position` are still in the buffer.
bool sink_holds(const RecordSink *sink, int32_t position);
// Puts one piece of `count` bytes. A piece or record that would end past
// 2^31 - 1 is refused (check_room_for_record).
void sink_put(RecordSink *sink, const void *data, uint32_t count, const char *what);
// Puts one record: the encoded afile ("write afile"), then descr ("write
// descr"), altpath ("write altpath") and upld ("write upld"), each as long
// as its length field and only when that is not 0.
void sink_put_record(RecordSink *sink, const FileEntry *entry);
// Writes what is buffered (fatal on failure, see above).
void sink_flush(RecordSink *sink);
