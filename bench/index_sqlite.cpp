// SQLite's side of the index timings: the same pairs in a WITHOUT ROWID
// table whose primary key orders them as the B-tree does (key without
// regard to ASCII case, then item). Each phase is one transaction, and
// synchronous is off, as the B-tree library does not force its file to the
// disk either.
#include <sqlite3.h>

#include <cstdio>

#include "bench.h"

namespace bench {

namespace {

// Drives four prepared statements through insert, find, walk and delete, timing each phase from
// before its BEGIN to after its COMMIT. Results of opening, preparing, executing and stepping pass
// through check, which records the first failure in the IndexRun it shares with run_sqlite; once
// ok is false the loops stop and later phases are skipped. The small variant differs only in its
// file name and its page and cache settings.
struct Db {
  sqlite3 *db = nullptr;
  IndexRun *run;

  bool check(int rc, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    if (run->ok) {
      run->ok = false;
      // Without a connection there is no handle to ask, so the text comes from the result code
      // alone.
      run->error = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    return false;
  }
  bool exec(const char *sql) { return check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql); }
  sqlite3_stmt *prepare(const char *sql) {
    sqlite3_stmt *s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), sql);
    return s;
  }
};

void bind_pair(sqlite3_stmt *s, const KeySet &set, size_t i) {
  // SQLITE_STATIC lets SQLite read the key's bytes in place, so the set must stay unchanged while
  // the statement may still use them.
  sqlite3_bind_text(s, 1, set.keys[i].data(), static_cast<int>(set.keys[i].size()), SQLITE_STATIC);
  sqlite3_bind_int(s, 2, set.items[i]);
}

}  // namespace

IndexRun run_sqlite(const KeySet &set, const std::string &dir, bool small) {
  IndexRun run;
  const std::string file = dir + (small ? "/bench-small.sqlite" : "/bench.sqlite");
  std::remove(file.c_str());
  Db d{nullptr, &run};
  if (!d.check(sqlite3_open(file.c_str(), &d.db), "open")) return run;
  // The page size takes effect only while the database is still empty, so this comes before CREATE
  // TABLE.
  if (small) d.exec("PRAGMA page_size = 512; PRAGMA cache_size = 5;");
  d.exec("PRAGMA synchronous = OFF;");
  d.exec("CREATE TABLE t (key TEXT COLLATE NOCASE NOT NULL, item INTEGER NOT NULL, "
         "PRIMARY KEY (key, item)) WITHOUT ROWID;");
  sqlite3_stmt *ins = d.prepare("INSERT INTO t VALUES (?, ?)");
  sqlite3_stmt *sel = d.prepare("SELECT item FROM t WHERE key = ? ORDER BY item LIMIT 1");
  sqlite3_stmt *all = d.prepare("SELECT key, item FROM t ORDER BY key, item");
  sqlite3_stmt *del = d.prepare("DELETE FROM t WHERE key = ? AND item = ?");
  const size_t n = set.keys.size();

  if (run.ok) {
    auto start = Clock::now();
    d.exec("BEGIN");
    for (size_t i = 0; i < n && run.ok; ++i) {
      bind_pair(ins, set, i);
      d.check(sqlite3_step(ins), "insert");
      // A stepped statement must be reset before the next pass can bind new values to it.
      sqlite3_reset(ins);
    }
    d.exec("COMMIT");
    run.seconds[INSERT] = seconds_since(start);
    run.ops[INSERT] = n;
  }

  if (run.ok) {
    auto start = Clock::now();
    size_t found = 0;
    d.exec("BEGIN");
    for (size_t i = 0; i < n && run.ok; ++i) {
      sqlite3_bind_text(sel, 1, set.keys[i].data(), static_cast<int>(set.keys[i].size()),
                        SQLITE_STATIC);
      int rc = sqlite3_step(sel);
      // Items start at 0 and rise, so the comparison holds for every stored row and makes the
      // phase read the column.
      found += rc == SQLITE_ROW && sqlite3_column_int(sel, 0) >= 0;
      d.check(rc, "select");
      sqlite3_reset(sel);
    }
    d.exec("COMMIT");
    run.seconds[FIND] = seconds_since(start);
    run.ops[FIND] = n;
    if (run.ok && found != n) run.ok = false, run.error = "select missed keys";
  }

  if (run.ok) {
    auto start = Clock::now();
    size_t walked = 0, bytes = 0;
    d.exec("BEGIN");
    int rc;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(all, 0));
      walked += sqlite3_column_int(all, 1) >= 0;
    }
    d.check(rc, "walk");
    d.exec("COMMIT");
    run.seconds[WALK] = seconds_since(start);
    run.ops[WALK] = walked;
    if (run.ok && (walked != n || bytes == 0)) run.ok = false, run.error = "walk missed rows";
  }

  if (run.ok) {
    auto start = Clock::now();
    d.exec("BEGIN");
    for (size_t i = 0; i < n && run.ok; i += 2) {
      bind_pair(del, set, i);
      d.check(sqlite3_step(del), "delete");
      // A DELETE that matches nothing still ends with SQLITE_DONE, so only the change count shows
      // a missing pair.
      if (sqlite3_changes(d.db) != 1) run.ok = false, run.error = "delete missed a row";
      sqlite3_reset(del);
    }
    d.exec("COMMIT");
    run.seconds[DELETE_HALF] = seconds_since(start);
    run.ops[DELETE_HALF] = (n + 1) / 2;
  }

  // Statements go first, as sqlite3_close refuses while one is open; finalizing a null one, left
  // by a failed prepare, does nothing.
  for (sqlite3_stmt *s : {ins, sel, all, del}) sqlite3_finalize(s);
  sqlite3_close(d.db);
  std::remove(file.c_str());
  return run;
}

}  // namespace bench
