// B+tree index files: public interface.
//
// A tree maps variable-length keys (1 .. buffer size - 28 bytes) to signed
// 32-bit items; duplicate keys are ordered by item. Nodes live in fixed-size
// blocks of one file and are read and written through a shared LRU pool of
// buffers. The on-disk format is described at the top of btree_format.h.
//
// Conventions:
// - Yes/no operations return 1 for success and -1 for failure; the buffer
//   operations return counts; cbopen and cbcreate return a handle or nullptr.
// - On failure an operation sets cbt_error and cbt_context (the first failure
//   of a call counts) and cbt_function names the operation the caller called;
//   cbt_report() prints the three as two lines on standard output. When that
//   failure was a system call's (a block that could not be read or written,
//   a file that could not be opened or created), cbt_os_error holds the
//   system's error number (errno, apart from the library's own codes; a
//   block written short counts as ENOSPC, one read short, past the end of
//   a cut file, as damage with no number), and cbt_report follows its two
//   lines with the system's text on standard error, as the tools' standard
//   error report does.
// - The library never prints (except cbt_report) and never stops the process.
// - A handle is valid from cbopen/cbcreate until cbclose or cbexit; a closed
//   or unknown handle is refused with error 15.
#pragma once

#include <cstdint>
#include <cstdio>

struct CbTree;

// Key comparison: negative, 0 or positive like memcmp.
using CbCompare = int (*)(const void *a, uint16_t alen, const void *b, uint16_t blen);

constexpr int CB_FOUND = 2;
constexpr int CB_NOT_FOUND = 3;
constexpr int CB_END = -3;

extern int16_t cbt_error, cbt_context, cbt_function;
// The system's error number behind cbt_error, or 0 (see above); cleared
// with cbt_error.
extern int cbt_os_error;

int cbinit(uint16_t count, uint16_t size);
int cbexit();
CbTree *cbcreate(const char *name, CbCompare cmp, uint16_t blocksize);
CbTree *cbopen(const char *name, CbCompare cmp);
// cbopen for a reader that must never change the file: it is opened for
// reading only, cbflush and cbclose write nothing, and cbinsert and cbdelete
// are refused with error 8 (context 10). A file that is already open keeps
// the mode of its first open.
CbTree *cbopen_readonly(const char *name, CbCompare cmp);
int cbflush(CbTree *t);
int cbclose(CbTree *t);
uint16_t cbbufsize();
uint16_t cbbufcnt();
uint16_t cbaddbufs(uint16_t n);
uint16_t cbrmbufs(uint16_t n);
void cbt_report();
// Texts of the three tables that cbt_report prints (index = number);
// nullptr outside the table.
const char *cbt_error_text(int error);
const char *cbt_context_text(int context);
const char *cbt_function_text(int function);
int cb_default_compare(const void *a, uint16_t alen, const void *b, uint16_t blen);

int cbfind(CbTree *t, const void *key, uint16_t len, int32_t *item);
int cbnext(CbTree *t, int32_t *item);
// The key of the entry at the cursor (after cbfind or cbnext placed it on
// one): copied to `key`, which has room for cbbufsize() bytes, its length to
// *len. 1, or -1: error 16 when the cursor is on no entry, 6 or 20 when its
// leaf cannot be read (context 19).
int cbkey(CbTree *t, void *key, uint16_t *len);
int cbinsert(CbTree *t, const void *key, uint16_t len, int32_t item, int16_t dups);
int cbdelete(CbTree *t, const void *key, uint16_t len, int32_t item);

// The DOS handle of the block file under an open handle, or -1 for a closed
// or unknown handle (cbt_error and friends are left as they are). For
// callers that watch or force the file's writes; the blocks themselves are
// the library's to write.
int cbhandle(CbTree *t);

// Structure check: walks every node from the root and checks the file's
// invariants; writes one line per violation to `report` (may be nullptr).
// Returns 1 when the tree is sound, -1 otherwise.
int cbcheck(CbTree *t, FILE *report);
