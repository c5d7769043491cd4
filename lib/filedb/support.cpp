// Support routines: the out-of-memory stop, the in-place text routines, the
// checked allocation pair, the heap report and the timing line.
//
// The heap check: the host allocator offers no consistency check, so
// dos_heap_check always reports "ok" (DOS_HEAP_OK); the messages below stay
// for a platform that has one. heap_status_check is the one place the
// status comes from, so a test can make the heap look damaged.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "dos.h"
#include "filedb.h"
#include "run_log.h"

int (*heap_status_check)() = dos_heap_check;

void out_of_memory() {
  std::printf("\ninsufficient memory available\n");
  log_reason("insufficient memory available");
  abnormal_end();
}

static bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
static bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
static bool is_alnum(char c) { return is_upper(c) || is_lower(c) || (c >= '0' && c <= '9'); }

void capitalize_words(char *value) {
  FILEDB_ASSERT(value != NULL);
  bool in_word = false;
  for (char *p = value; *p != '\0'; ++p) {
    if (in_word && is_upper(*p)) {
      *p = static_cast<char>(*p + 0x20);
    } else if (!in_word && is_lower(*p)) {
      *p = static_cast<char>(*p - 0x20);
    }
    in_word = is_alnum(*p);
  }
}

void strip_trailing(char *strn) {
  FILEDB_ASSERT(strn != NULL);
  size_t len = 0;
  while (strn[len] != '\0') ++len;
  if (len == 0) return;
  size_t i = len - 1;
  while (i > 0 && (strn[i] == ' ' || strn[i] == '\t' || strn[i] == '\n' || strn[i] == 0x1A)) --i;
  strn[i + 1] = '\0';
}

static unsigned char identity_case(unsigned char c) { return c; }

int country_upcase(char *text) {
  static DosCaseMap case_map = nullptr;
  if (case_map == nullptr) {
    case_map = dos_country_case_map();
    if (case_map == nullptr) case_map = identity_case;
  }
  for (char *p = text; *p != '\0'; ++p) {
    if (*p == ' ') {
      *p = '\0';
      break;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 0x20);
    *p = static_cast<char>(case_map(c));
  }
  return 0;
}

// ---- Heap checks ------------------------------------------------------------

// Message rows: bad pointer, bad start, bad node, unrecognised result.
enum HeapFault { HEAP_BAD_POINTER, HEAP_BAD_START, HEAP_BAD_NODE, HEAP_UNKNOWN, HEAP_SOUND };

// Columns: checked_malloc before / after, checked_free before / after.
constexpr const char *kStopMessages[4][4] = {
    {"\nMalloc1 ERROR - bad pointer to heap", "\nMalloc2 ERROR - bad pointer to heap",
     "\nFree1 ERROR - bad pointer to heap", "\nFree2 ERROR - bad pointer to heap"},
    {"\nMalloc1 ERROR Bad Start", "\nMalloc2 ERROR Bad Start", "\nFree1 ERROR Bad Start",
     "\nFree2 ERROR Bad Start"},
    {"\nMalloc1 ERROR Bad Node", "\nMalloc2 ERROR Bad Node", "\nFree1 ERROR Bad Node",
     "\nFree2 ERROR Bad Node"},
    {"\nMalloc1 ERROR - unknown return from heapchk",
     "\nMalloc2 ERROR - unknown return from heapchk",
     "\nFree1 ERROR - unknown return from heapchk",
     "\nFree2 ERROR - unknown return from heapchk"},
};
constexpr const char *kReportMessages[4] = {
    "ERROR - bad pointer to heap\n", "ERROR - bad start of heap\n",
    "ERROR - bad node in heap\n", "ERROR - unknown return from heapchk\n"};
static_assert(sizeof kReportMessages / sizeof kReportMessages[0] == HEAP_SOUND);

enum HeapCheckPoint { MALLOC_BEFORE, MALLOC_AFTER, FREE_BEFORE, FREE_AFTER };

static HeapFault heap_fault() {
  switch (heap_status_check()) {
    case DOS_HEAP_OK:
    case DOS_HEAP_EMPTY:
    case DOS_HEAP_END:
      return HEAP_SOUND;
    case DOS_HEAP_BADPTR:
      return HEAP_BAD_POINTER;
    case DOS_HEAP_BADBEGIN:
      return HEAP_BAD_START;
    case DOS_HEAP_BADNODE:
      return HEAP_BAD_NODE;
    default:
      return HEAP_UNKNOWN;
  }
}

// Stops the process with the point's message when the heap is damaged.
static void heap_check_at(HeapCheckPoint point) {
  HeapFault fault = heap_fault();
  if (fault == HEAP_SOUND) return;
  std::fputs(kStopMessages[fault][point], stdout);
  abnormal_end();
}

void *checked_malloc(uint16_t size) {
  heap_check_at(MALLOC_BEFORE);
  void *block = std::malloc(size != 0 ? size : 1);
  heap_check_at(MALLOC_AFTER);
  return block;
}

void checked_free(void *block) {
  heap_check_at(FREE_BEFORE);
  if (block == nullptr) {
    std::printf("\nYou just tried to free a NULL pointer dummy!\n");
  } else {
    std::free(block);
  }
  heap_check_at(FREE_AFTER);
}

void heap_check() {
  HeapFault fault = heap_fault();
  if (fault != HEAP_SOUND) std::fputs(kReportMessages[fault], stdout);
}

void print_elapsed(int32_t seconds) {
  std::printf("Processing took %02ld:", static_cast<long>(seconds / 3600));
  std::printf("%02ld:", static_cast<long>((seconds % 3600) / 60));
  std::printf("%02ld\n", static_cast<long>(seconds % 60));
}
