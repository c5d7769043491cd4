// Process-wide state of the B-tree library, the fixed text tables, the one
// failure helper and the handle check.
#include "btree_state.h"

#include <cstddef>
#include <iterator>

// Keeps the library's failure state and its open-handle lists, and turns numbers into report text.
// An operation starts with cbt_enter, which re-arms the failure latch; the first cbt_fail after
// that stores error, context and system reason, and later ones in the same call leave them alone.
// The handle checks report through cbt_fail too, so they must run after cbt_enter. cbt_report
// later reads the stored numbers and looks up their texts here.
int16_t cbt_error = 0, cbt_context = 0, cbt_function = 0;
int cbt_os_error = 0;
CbLibrary cbt_lib = {};

namespace {

// Set by the first cbt_fail of a call, cleared by cbt_enter.
bool failed_in_call = false;

// The failures that a system call's failure can lie behind.
bool is_io_error(int error) {
  // An error missing from this list gets cbt_os_error 0, so cbt_report prints no system reason for
  // it.
  switch (error) {
    case CBE_CREATE: case CBE_OPEN: case CBE_GET: case CBE_GET_EMPTY: case CBE_PUT:
    case CBE_RELEASE: case CBE_FLUSH: case CBE_LRU_CLOSE:
      return true;
    default:
      return false;
  }
}

// The position is the error number: CBE_CORRUPT, 20, selects "node in tree is corrupted".
// Inserting or reordering a line shifts the meaning of the numbers after it.
constexpr const char *error_texts[] = {
    "no error",
    "cannot create a btree file",
    "cannot open a btree file",
    "no buffer pool",
    "buffer pool error",
    "out of memory",
    "error getting disk block",
    "error getting empty block",
    "error putting disk block",
    "error releasing disk block",
    "error flushing blocks to disk",
    "error closing LRU buffered file",
    "control record parity error",
    "btree block size error",
    "invalid control record pointer",
    "invalid tree pointer",
    "invalid block or index cursor",
    "duplicate key not allowed",
    "duplicate key/item pair",
    "tree has no index entries",
    "node in tree is corrupted",
    "key not found",
    "no mark in index",
};
// Catches a lost or extra line (numbers 0 to 22), but not two texts that changed places.
static_assert(std::size(error_texts) == 23);

constexpr const char *context_texts[] = {
    "no context set",
    "creating new btree file",
    "opening btree file for read/write",
    "releasing all resources",
    "allocating buffer pool",
    "releasing buffer pool",
    "allocating control record",
    "reading control record",
    "writing control record",
    "making new control record",
    "validating arguments",
    "allocating a new tree",
    "releasing tree structure space",
    "getting item from leaf",
    "positioning to last leaf",
    "positioning to current leaf",
    "positioning to next key",
    "positioning to previous key",
    "physically closing file",
    "getting current key",
    "finding leaf containing key",
    "inserting key into node",
    "making first node in a tree",
    "getting unused or new empty block",
    "getting low path value",
    "deleting from empty tree",
    "deleting from unused block",
    "deleting key from node",
    "shifting keys to right sibling",
    "shifting keys to left sibling",
    "locating sub-tree containing key",
    "locating leaf at end of low path",
    "fixing right sibling pointer",
    "fixing left sibling pointer",
    "moving keys to right sibling",
    "moving keys to left sibling",
    "moving low path key to the right",
    "moving low path key to the left",
    "making new root node",
    "getting block number of right sibling",
    "getting block number of left sibling",
    "get key count from node",
    "re-syncronizing parent and child nodes",
    "swapping key in parent for new key",
    "checking for same parent",
    "checking node space",
    "removing unused keys in parent",
    "joining two nodes",
    "removing root node",
    "flushing btree to disk",
    "positioning to mark in index",
};
static_assert(std::size(context_texts) == 51);

constexpr const char *function_texts[] = {
    "no function set", "cbinit",    "cbexit",     "cbclose",   "cbcreate",   "cbflush",
    "cbopen",          "cbhead",    "cbtail",     "cbnext",    "cbprev",     "cbcurr",
    "cbkey",           "cbkeylen",  "cbinsert",   "cbdelete",  "cbmodify",   "cbfind",
    "cbfinditem",      "cbmark",    "cbfindmark", "cbbufcnt",  "cbbufsize",  "cbaddbufs",
    "cbrmbufs",        "cbdepth",   "cbblksize",
};
static_assert(std::size(function_texts) == 27);

template <size_t N>
const char *lookup(const char *const (&table)[N], int number) {
  // The sign is tested before the cast, since a negative number would turn into a huge size_t.
  // Numbers outside the table give nullptr, which cbt_report replaces with an "Unknown" text.
  return number >= 0 && static_cast<size_t>(number) < N ? table[number] : nullptr;
}

}  // namespace

const char *cbt_error_text(int error) { return lookup(error_texts, error); }
const char *cbt_context_text(int context) { return lookup(context_texts, context); }
const char *cbt_function_text(int function) { return lookup(function_texts, function); }

// Without `clear`, as in cbfind and cbnext, an earlier error stays readable even after this call
// succeeds, so callers must judge by the return value.
void cbt_enter(int function, bool clear) {
  cbt_function = static_cast<int16_t>(function);
  if (clear) {
    cbt_error = cbt_context = 0;
    cbt_os_error = 0;
  }
  failed_in_call = false;
  lru_os_error = 0;  // only a system call of this operation is its reason
}

// Cleanup can therefore run before the real error is reported: read_entry releases the block, then
// fails with 16, and if that release already reported 9, the 9 stays.
int cbt_fail(int error, int context) {
  if (!failed_in_call) {
    cbt_error = static_cast<int16_t>(error);
    cbt_context = static_cast<int16_t>(context);
    // Copied now, because the next cbt_enter resets lru_os_error.
    cbt_os_error = is_io_error(error) ? lru_os_error : 0;
    failed_in_call = true;
  }
  return -1;
}

// Looks for the pointer itself in the list and reads nothing through t until it is found, so a
// null or closed handle ends in error 15.
int cbt_check_handle(CbTree *t) {
  CbTree *found = cbt_lib.trees;
  while (found && found != t) found = found->next;
  if (!found) return cbt_fail(CBE_BAD_TREE, CBC_ARGS);
  CbControl *c = cbt_lib.files;
  while (c && c != t->control) c = c->next;
  if (!c) return cbt_fail(CBE_BAD_CONTROL, CBC_ARGS);
  return 1;
}

int cbt_check_writable(CbTree *t) {
  if (cbt_check_handle(t) != 1) return -1;
  // CBE_PUT counts as an I/O error, yet the reason stays 0 here unless a system call failed since
  // cbt_enter.
  if (t->control->read_only) return cbt_fail(CBE_PUT, CBC_ARGS);
  return 1;
}

uint16_t cbt_buffer_size() { return cbt_lib.buffer_size; }
