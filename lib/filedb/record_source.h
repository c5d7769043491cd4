// Buffered reading of filesbbs.dat records: a record is decoded from a
// window of the file that one positional read brought in, instead of a seek
// and two to four reads per record. A walk through a block reads the file
// a window at a time; a jump elsewhere (a chain, an index item) reads about
// one record there.
//
// Conventions:
// - source_read_record gives what read_record gives (the record, its texts
//   with two zero bytes behind them, 0, or -1 at the end of the file) and
//   stops with the same messages ("seek failed" for a negative position,
//   "data file read error" for a record cut short or a failed read); it
//   does not move the file position.
// - The window holds the bytes [start, start + size) as they were when it
//   was read; a record that does not lie wholly inside it is read afresh.
//   So bytes added behind the file's end later are seen, but bytes changed
//   inside the window are not: whoever changes the file in place resets the
//   source first (source_reset), and so does whoever closes the file.
// - Reads go through the DOS layer (dos_pread).
#pragma once

#include <cstdint>
#include <vector>

#include "filedb.h"

struct RecordSource {
  int fh = 0;                  // the file the window was read from; 0: none
  int32_t start = 0;           // file position of window[0]
  std::vector<uint8_t> window;
};

// Bytes read at once where a walk goes on (many records), and where a read
// jumps elsewhere (most records); a record that is longer is read whole.
constexpr uint32_t RECORD_SOURCE_SIZE = 16 * 1024;
constexpr uint32_t RECORD_SOURCE_JUMP = 512;

// read_record through the source, for the file open as `fh` (a window of
// another file is dropped first).
// Requires: aaf != NULL, aaf->afile != NULL, fh != 0.
int source_read_record(RecordSource *source, int fh, int32_t position, FileEntry *aaf);
// Forgets the window.
void source_reset(RecordSource *source);
