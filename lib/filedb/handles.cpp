// File-handle wrappers over the DOS layer. Each makes one call; on failure
// the DOS layer has left the system's code in errno, where error_report
// finds it, and the wrapper returns -1. They never print.
#include "dos.h"
#include "filedb.h"

int hopen(const char *path, int flags) {
  // Only the low byte of the flags, the access mode, reaches the system.
  // From DOS 3 on the file is shared deny-none so that the board may hold
  // it open too; the DOS layer opens every file that way, so the access
  // mode is all that dos_open takes.
  return dos_open(path, flags & 0xFF);
}

int hclose(int fh) { return dos_close(fh) == 0 ? 0 : -1; }

int hread(int fh, void *buf, uint16_t count) { return dos_read(fh, buf, count); }

int hwrite(int fh, const void *buf, uint16_t count) { return dos_write(fh, buf, count); }

int32_t hseek(int fh, int32_t offset, int origin) { return dos_seek(fh, offset, origin); }

int32_t htell(int fh) { return hseek(fh, 0, DOS_SEEK_CUR); }
