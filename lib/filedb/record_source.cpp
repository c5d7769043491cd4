// Buffered record reads; the conventions are at the top of record_source.h.
#include "record_source.h"

#include <cerrno>
#include <cstring>

#include "coding.h"
#include "dos.h"

namespace {

// Makes the window hold [position, position + count) if the file has those
// bytes, reading at `position`: a whole window when the reading goes on
// from the window (a walk), only a record's worth when it jumps elsewhere.
// Returns how many of the bytes it holds (fewer at the end of the file); a
// failed read is fatal.
uint32_t hold(RecordSource *source, int32_t position, uint32_t count) {
  const int64_t offset = static_cast<int64_t>(position) - source->start;
  if (offset >= 0 && static_cast<uint64_t>(offset) + count <= source->window.size()) return count;
  const bool onward = offset >= 0 && static_cast<uint64_t>(offset) <= source->window.size();
  uint32_t size = onward ? RECORD_SOURCE_SIZE : RECORD_SOURCE_JUMP;
  if (size < count) size = count;
  source->window.resize(size);
  source->start = position;
  const int32_t got = dos_pread(source->fh, source->window.data(), size, position);
  if (got < 0) {
    source->window.clear();
    fatal_errno("data file read error");
  }
  source->window.resize(static_cast<uint32_t>(got));
  return static_cast<uint32_t>(got) < count ? static_cast<uint32_t>(got) : count;
}

const uint8_t *at(const RecordSource *source, int32_t position) {
  return source->window.data() + (position - source->start);
}

// The text of `length` bytes at `position` (inside the window).
char *take_text(const RecordSource *source, int32_t position, uint16_t length) {
  char *text = new_record_text(length);
  std::memcpy(text, at(source, position), length);
  return text;
}

}  // namespace

int source_read_record(RecordSource *source, int fh, int32_t position, FileEntry *aaf) {
  FILEDB_ASSERT(aaf != NULL);
  FILEDB_ASSERT(aaf->afile != NULL);
  free_strings(aaf);
  FILEDB_ASSERT(fh != 0);
  if (source->fh != fh) {
    source_reset(source);
    source->fh = fh;
  }
  if (position < 0) {
    errno = EINVAL;
    fatal_errno("seek failed");
  }
  const uint32_t got = hold(source, position, AFILE_SIZE);
  if (got == 0) return -1;
  if (got != AFILE_SIZE) {
    errno = EIO;
    fatal_errno("data file read error");
  }
  Afile *a = aaf->afile;
  afile_decode(at(source, position), a);
  const uint32_t texts = uint32_t{a->descr_len} + a->altpath_len + a->upld_len;
  if (hold(source, position, AFILE_SIZE + texts) != AFILE_SIZE + texts) {
    errno = EIO;
    fatal_errno("data file read error");
  }
  int32_t text_at = position + AFILE_SIZE;
  if (a->descr_len != 0) aaf->descr = take_text(source, text_at, a->descr_len);
  text_at += a->descr_len;
  if (a->altpath_len != 0) aaf->altpath = take_text(source, text_at, a->altpath_len);
  text_at += a->altpath_len;
  if (a->upld_len != 0) aaf->upld = take_text(source, text_at, a->upld_len);
  return 0;
}

void source_reset(RecordSource *source) {
  source->fh = 0;
  source->start = 0;
  source->window.clear();
}
