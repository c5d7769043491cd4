// The B-tree library's side of the index timings.
#include <cstdio>

#include "bench.h"
#include "cbtree.h"

namespace bench {

namespace {

// Times the library on one index file: every pair is inserted, each key looked up, the whole index
// walked and every second pair deleted. The phases keep this order because each works on what the
// one before left in the tree. The first failure clears run.ok, which skips the inserts, finds and
// deletes still to come and keeps its own error text; a tree that was created is closed all the
// same.
uint16_t length(const std::string &key) { return static_cast<uint16_t>(key.size()); }

// Ends a run that failed: the library's report goes into the error text.
void fail(IndexRun *run, const char *what) {
  run->ok = false;
  char text[128];
  std::snprintf(text, sizeof text, "%s: error %d, context %d", what, cbt_error, cbt_context);
  run->error = text;
}

}  // namespace

IndexRun run_cbtree(const KeySet &set, const std::string &dir) {
  IndexRun run;
  const std::string file = dir + "/bench.ndx";
  if (cbinit(0, 0) != 1) return fail(&run, "cbinit"), run;
  CbTree *t = cbcreate(file.c_str(), nullptr, 0);
  if (!t) {
    fail(&run, "cbcreate");
    cbexit();
    return run;
  }
  const size_t n = set.keys.size();

  auto start = Clock::now();
  for (size_t i = 0; i < n && run.ok; ++i)
    if (cbinsert(t, set.keys[i].data(), length(set.keys[i]), set.items[i], 1) != 1)
      fail(&run, "cbinsert");
  if (run.ok && cbflush(t) != 1) fail(&run, "cbflush");
  run.seconds[INSERT] = seconds_since(start);
  run.ops[INSERT] = n;

  start = Clock::now();
  size_t found = 0;
  int32_t item;
  for (size_t i = 0; i < n && run.ok; ++i)
    found += cbfind(t, set.keys[i].data(), length(set.keys[i]), &item) == CB_FOUND;
  run.seconds[FIND] = seconds_since(start);
  run.ops[FIND] = n;
  if (run.ok && found != n) fail(&run, "cbfind missed keys");

  start = Clock::now();
  size_t walked = 0;
  // The empty key sorts before all generated ones, so the walk starts at the first entry, and
  // CB_NOT_FOUND also counts as a position there.
  int r = cbfind(t, "", 0, &item);
  while (r == CB_FOUND || r == CB_NOT_FOUND || r == 1) {
    ++walked;
    r = cbnext(t, &item);
  }
  run.seconds[WALK] = seconds_since(start);
  run.ops[WALK] = walked;
  if (run.ok && (r != CB_END || walked != n)) fail(&run, "cbnext");

  start = Clock::now();
  for (size_t i = 0; i < n && run.ok; i += 2)
    if (cbdelete(t, set.keys[i].data(), length(set.keys[i]), set.items[i]) != 1)
      fail(&run, "cbdelete");
  if (run.ok && cbflush(t) != 1) fail(&run, "cbflush");
  run.seconds[DELETE_HALF] = seconds_since(start);
  // Even indexes go, so n = 5 deletes 0, 2 and 4, and (5 + 1) / 2 gives 3.
  run.ops[DELETE_HALF] = (n + 1) / 2;

  if (cbclose(t) != 1 && run.ok) fail(&run, "cbclose");
  if (cbexit() != 1 && run.ok) fail(&run, "cbexit");
  std::remove(file.c_str());
  return run;
}

}  // namespace bench
