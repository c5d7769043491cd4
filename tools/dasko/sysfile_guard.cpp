// DASKO's guard against an area table that would empty the database: the
// merge drops every old area that SYSFILE.DAT lacks, so a SYSFILE.DAT that
// lost its records (a failed copy, a full disk) would leave a database of
// nothing, reported as a success. Such a file is refused before anything
// is written.
//
// SYSFILE.DAT is walked as read_sysfile_areas walks it: fixed parts of 126
// bytes, each followed by its variable part (record length less 126; a
// length of 126 or less has none). The file is whole when the walk ends
// exactly at its end; a record whose fixed or variable part runs past the
// end shows that the file was cut.
#include <cstdio>

#include "coding.h"
#include "dasko.h"
#include "dos.h"

void refuse_sysfile_without_areas() {
  // A database without records loses nothing by the merge.
  if (old_dat_end <= AFILE_SIZE) return;
  const int32_t size = hseek(sysfile_fh, 0, DOS_SEEK_END);
  if (size == -1) fatal_errno("lseek failed");
  int32_t at = 0;
  int records = 0;
  uint8_t fixed[SYSFILE_FIXED];
  while (at < size) {
    if (size - at < SYSFILE_FIXED) break;
    seek_exact(sysfile_fh, at, "lseek failed");
    read_exact(sysfile_fh, fixed, SYSFILE_FIXED, "read SYSFILE.DAT");
    const uint16_t length = get_u16(fixed + SYSFILE_LENGTH);
    const int32_t next = at + (length > SYSFILE_FIXED ? length : SYSFILE_FIXED);
    if (next > size) break;
    at = next;
    ++records;
  }
  if (records > 0 && at == size) return;
  if (at != size)
    std::printf("SYSFILE.DAT: the area record at %lX runs past the end of the file\n", shown_position(at));
  fatal("SYSFILE.DAT holds no areas - nothing changed\n");
}
