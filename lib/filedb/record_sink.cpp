// Buffered record writes; the conventions are at the top of record_sink.h.
#include "record_sink.h"

#include <cerrno>

#include "dos.h"

namespace {

void put_piece(RecordSink *sink, const void *data, uint32_t count, const char *what) {
  if (count == 0) return;
  sink->pieces.push_back({static_cast<uint32_t>(sink->bytes.size()), what});
  const uint8_t *p = static_cast<const uint8_t *>(data);
  sink->bytes.insert(sink->bytes.end(), p, p + count);
}

// Writes the buffer first when it is full; called before every put, so
// that the pieces of one put stay together.
void make_room(RecordSink *sink) {
  // The size is a threshold, not a cap: with one byte less buffered, a whole record still goes in
  // behind it.
  if (sink->bytes.size() >= RECORD_SINK_SIZE) sink_flush(sink);
}

// Where the next piece goes, however far that is.
int64_t next_position(const RecordSink *sink) {
  return int64_t{sink->start} + static_cast<int64_t>(sink->bytes.size());
}

}  // namespace

void sink_begin(RecordSink *sink, int fh, int32_t position) {
  // Must come before the fields change, as the flush writes to the old file at the old start.
  sink_flush(sink);
  sink->fh = fh;
  sink->start = position;
}

int32_t sink_end(const RecordSink *sink) {
  return sink->start + static_cast<int32_t>(sink->bytes.size());
}

bool sink_holds(const RecordSink *sink, int32_t position) {
  return !sink->bytes.empty() && position >= sink->start;
}

void sink_put(RecordSink *sink, const void *data, uint32_t count, const char *what) {
  make_room(sink);
  check_room_for_record(next_position(sink), count);
  put_piece(sink, data, count, what);
}

void sink_put_record(RecordSink *sink, const FileEntry *entry) {
  make_room(sink);
  const Afile *a = entry->afile;
  check_room_for_record(next_position(sink),
                        int64_t{AFILE_SIZE} + a->descr_len + a->altpath_len + a->upld_len);
  uint8_t bytes[AFILE_SIZE];
  afile_encode(a, bytes);
  put_piece(sink, bytes, AFILE_SIZE, "write afile");
  put_piece(sink, entry->descr, a->descr_len, "write descr");
  put_piece(sink, entry->altpath, a->altpath_len, "write altpath");
  put_piece(sink, entry->upld, a->upld_len, "write upld");
}

void sink_flush(RecordSink *sink) {
  if (sink->bytes.empty()) return;
  const uint32_t count = static_cast<uint32_t>(sink->bytes.size());
  // Cleared so that an old error is not taken for the cause of a short write.
  errno = 0;
  int32_t done = dos_pwrite(sink->fh, sink->bytes.data(), count, sink->start);
  if (done != static_cast<int32_t>(count)) {
    if (done < 0) done = 0;
    if (errno == 0) errno = ENOSPC;  // stored fewer bytes without an error
    const char *what = sink->pieces.front().what;
    for (const RecordSink::Piece &piece : sink->pieces) {
      // Offsets rise, so the last piece starting at or before `done` holds the first byte not
      // stored: with pieces at 0, 64, 67 and 69, 66 bytes stored give "write descr".
      if (piece.at > static_cast<uint32_t>(done)) break;
      what = piece.what;
    }
    fatal_errno(what);
  }
  // `done` equals the count here, so sink_end is the same before and after a flush.
  sink->start += done;
  sink->bytes.clear();
  sink->pieces.clear();
}
