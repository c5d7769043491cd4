// The records of filesbbs.dat as the walk that DASKO repairs by keeps them
// (data_walk.h), and one area's records in the order the board lists them.
// Record format and chains: filedb.h.
//
// The walk reads the file through its window; a record's texts are read
// again, by position, when a command shows them, so nothing of the file is
// held but the walk's window and what the table keeps per record.
//
// An area's block is the run of records in file order from the position
// that its numb_idx entry gives as `first`, while they carry the area's
// number. Its chain starts at the first record, or at the insertion record
// when flag 02h of the entry is set, and goes on through the links; 0 ends
// it. A link must name the start of a record inside the file, of the same
// area, not yet met in the block or the chain: the walk stops at the first
// that does not, so it ends on every file, damaged or not. Only the chain's
// start has a link in the block; another block record with a link is one
// that the re-indexer might follow instead of the chain.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "coding.h"
#include "dos.h"
#include "fdbtool.h"
#include "run_log.h"

int RecordTable::find(int32_t position) const {
  auto at = std::lower_bound(records.begin(), records.end(), position,
                             [](const RecordEntry &r, int32_t p) { return r.position < p; });
  if (at == records.end() || at->position != position) return -1;
  return static_cast<int>(at - records.begin());
}

namespace {

int64_t read_data(void *context, int64_t position, uint8_t *buffer, int64_t count) {
  const Board *board = static_cast<const Board *>(context);
  return dos_pread64(board->dat, buffer, static_cast<uint32_t>(count), position);
}

// The keys of filesbbs.ndx as the walk's anchors, from a tree that passes
// its structure check (else none: a damaged index gives no anchors).
void load_names(void *context, std::vector<DataAnchor> *anchors) {
  const Board *board = static_cast<const Board *>(context);
  if (cbinit(0, 0) != 1) return;
  CbTree *t = cbopen_readonly(board_file(*board, "filesbbs.ndx").c_str(), nullptr);
  if (t != nullptr && cbcheck(t, nullptr) == 1)
    walk_index_keys(t, [&](const std::string &key, int32_t item) {
      anchors->push_back({item, anchor_name_hash(key.data(), key.size()), 0, ANCHOR_NAME});
    });
  if (t != nullptr) cbclose(t);
  cbexit();
}

void on_kept(void *context, int64_t position, const uint8_t afile[AFILE_SIZE]) {
  RecordTable *table = static_cast<RecordTable *>(context);
  if (position > INT32_MAX) {
    table->past_limit.push_back(position);
    return;
  }
  table->records.push_back({static_cast<int32_t>(position), stored_record_size(afile), get_u16(afile + AF_AREA),
                            get_u16(afile + AF_FLAGS), get_i32(afile + AF_LINK)});
}

void on_damage(void *context, const DataDamage &damage) {
  static_cast<RecordTable *>(context)->damage.push_back(damage);
}

void on_named_lost(void *, const DataAnchor &) {}

[[noreturn]] void unreadable(const Board &board) {
  complain("cannot read %s: %s", board_file(board, "filesbbs.dat").c_str(), std::strerror(errno));
  std::fflush(stdout);
  std::exit(log_finish(EXIT_FATAL));
}

}  // namespace

bool read_records(const Board &board, RecordTable *table) {
  KnownAreas areas;
  known_areas_clear(&areas, board.areas.empty());
  for (const SysArea &s : board.sysfile) known_areas_add(&areas, s.number);
  for (const numb_idx &e : board.areas) known_areas_add(&areas, e.area);
  DataWalkSetup setup{{board.dat_size, read_data, const_cast<Board *>(&board)}, &areas, board.areas,
                      load_names, const_cast<Board *>(&board)};
  const DataWalkSink sink{on_kept, on_damage, on_named_lost, table};
  if (walk_data_file(&setup, &sink) != 0) {
    complain("cannot read %s: %s", board_file(board, "filesbbs.dat").c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

Record RecordReader::read(const RecordEntry &entry) {
  // A read onward from the block reads a whole block; one elsewhere (the
  // next record of a chain) reads little more than the record.
  constexpr int64_t kBlock = 65536, kAside = 4096;
  const int64_t end = int64_t{entry.position} + entry.length;
  const int64_t held_end = start_ + static_cast<int64_t>(block_.size());
  if (entry.position < start_ || end > held_end) {
    const bool onward = entry.position >= start_ && entry.position <= held_end;
    start_ = entry.position;
    block_.resize(static_cast<size_t>(std::max<int64_t>(onward ? kBlock : kAside, entry.length)));
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(block_.size()), board_.dat_size - start_);
    if (want < entry.length || dos_pread64(board_.dat, block_.data(), static_cast<uint32_t>(want), start_) != want)
      unreadable(board_);
    block_.resize(static_cast<size_t>(want));
  }
  const uint8_t *bytes = block_.data() + (entry.position - start_);
  Record r;
  r.position = entry.position;
  r.length = entry.length;
  afile_decode(bytes, &r.a);
  const char *text = reinterpret_cast<const char *>(bytes + AFILE_SIZE);
  r.descr.assign(text, r.a.descr_len);
  r.altpath.assign(text + r.a.descr_len, r.a.altpath_len);
  r.upld.assign(text + r.a.descr_len + r.a.altpath_len, r.a.upld_len);
  return r;
}

bool is_end_record(const Board &board, const RecordEntry &entry) {
  uint8_t end[AFILE_SIZE], bytes[AFILE_SIZE];
  end_record_encode(end);
  if (entry.length != AFILE_SIZE) return false;
  if (dos_pread64(board.dat, bytes, AFILE_SIZE, entry.position) != AFILE_SIZE) unreadable(board);
  return std::memcmp(bytes, end, AFILE_SIZE) == 0;
}

namespace {

struct Walker {
  const RecordTable &table;
  const numb_idx &entry;
  int64_t data_size;
  AreaWalk walk;
  std::set<int> met;

  void fault(const char *kind, int32_t position, std::string message) {
    walk.faults.push_back({kind, position, std::move(message)});
  }

  // The records of the block, in file order; none when `first` does not
  // name a record of the area.
  std::vector<int> block() {
    std::vector<int> records;
    int at = table.find(entry.first);
    if (at < 0) {
      fault("adx-first", entry.first,
            entry.first < 0 || entry.first >= data_size
                ? "first position " + std::to_string(entry.first) + " lies outside the data file"
                : "first position " + std::to_string(entry.first) + " is not the start of a record");
      return records;
    }
    if (table.records[at].area != entry.area) {
      fault("adx-first", entry.first,
            "the record at the first position belongs to area " +
                std::to_string(table.records[at].area));
      return records;
    }
    for (; at < static_cast<int>(table.records.size()) && table.records[at].area == entry.area; ++at) {
      records.push_back(at);
      met.insert(at);
    }
    return records;
  }

  // The chain's start: the insertion record when it is a record of the
  // block (*insertion set), else the first record; -1 without a block.
  int chain_start(const std::vector<int> &block, bool *insertion) {
    *insertion = false;
    if (block.empty()) return -1;
    if (!(entry.flags & NUMB_HAS_INSERT_REC)) return block.front();
    int at = table.find(entry.insert_rec);
    std::string where = "insertion record " + std::to_string(entry.insert_rec);
    if (at < 0 || std::find(block.begin(), block.end(), at) == block.end()) {
      fault("adx-insert-rec", entry.insert_rec, where + " is not a record of the area's block");
      return block.front();
    }
    if (!(table.records[at].flags & AF_COMMENT))
      fault("adx-insert-rec", entry.insert_rec, where + " is not a comment");
    *insertion = true;
    return at;
  }

  std::vector<int> chain(int start) {
    std::vector<int> records;
    for (int at = start;;) {
      const RecordEntry &from = table.records[at];
      int32_t link = from.link;
      if (link == 0) break;
      std::string step = "the link of the record at " + std::to_string(from.position) + ", " +
                         std::to_string(link) + ",";
      int next = table.find(link);
      if (link < 0 || link >= data_size) {
        fault("link-outside", from.position, step + " lies outside the data file");
        break;
      }
      if (next < 0) {
        fault("link-not-record", from.position, step + " is not the start of a record");
        break;
      }
      if (met.count(next)) {
        fault("chain-cycle", from.position, step + " leads back to a record met before");
        break;
      }
      if (table.records[next].area != entry.area) {
        fault("chain-other-area", from.position,
              step + " leads to a record of area " + std::to_string(table.records[next].area));
        break;
      }
      met.insert(next);
      records.push_back(next);
      at = next;
    }
    return records;
  }
};

}  // namespace

AreaWalk walk_area(const RecordTable &table, const numb_idx &entry, int64_t data_size) {
  Walker w{table, entry, data_size, AreaWalk{entry, {}, {}}, {}};
  std::vector<int> block = w.block();
  bool insertion = false;
  int start = w.chain_start(block, &insertion);
  std::vector<int> chain;
  if (start >= 0) chain = w.chain(start);
  for (int at : block) {
    if (at != start && table.records[at].link != 0)
      w.fault("stray-link", table.records[at].position,
              "a record of the block that does not start the chain links to " +
                  std::to_string(table.records[at].link));
  }
  for (int at : block) {
    w.walk.order.push_back({at, Place::block});
    if (insertion && at == start)
      for (int c : chain) w.walk.order.push_back({c, Place::chain});
  }
  if (!insertion)
    for (int c : chain) w.walk.order.push_back({c, Place::chain});
  return w.walk;
}

// Tells each damage of the data file on standard error.
void complain_of_damage(const Areas &areas) {
  const std::string dat = board_file(areas.board, "filesbbs.dat");
  for (const DataDamage &d : areas.table.damage) {
    switch (d.kind) {
      case DamageKind::stretch:
        complain("%s from %lld to %lld: damaged records (%d lost)", dat.c_str(), static_cast<long long>(d.from),
                 static_cast<long long>(d.to), d.lost);
        break;
      case DamageKind::cut_short:
        complain("%s at %lld: the record runs past the end of the file", dat.c_str(), static_cast<long long>(d.from));
        break;
      case DamageKind::cut_off:
        complain("%s: %d records that the indexes name lie past its end", dat.c_str(), d.lost);
        break;
    }
  }
  for (const int64_t p : areas.table.past_limit)
    complain("%s at %lld: a record past 2147483647, which no link or index item can name", dat.c_str(),
             static_cast<long long>(p));
}

int read_areas(const std::string &dir, int only, Areas *areas) {
  if (const int status = open_board_readonly(dir, &areas->board); status != EXIT_OK) return status;
  const Board &b = areas->board;
  if (!read_records(b, &areas->table)) return EXIT_FATAL;
  std::string dat = board_file(b, "filesbbs.dat");
  complain_of_damage(*areas);
  areas->damaged = !areas->table.damage.empty() || !areas->table.past_limit.empty();
  for (const numb_idx &entry : b.areas) {
    if (only >= 0 && entry.area != only) continue;
    AreaWalk walk = walk_area(areas->table, entry, b.dat_size);
    for (const WalkFault &f : walk.faults)
      complain("%s at %d, area %u: %s: %s", dat.c_str(), f.position, entry.area, f.kind, f.message.c_str());
    areas->damaged = areas->damaged || !walk.faults.empty();
    areas->walks.push_back(std::move(walk));
  }
  if (only >= 0 && areas->walks.empty()) {
    complain("no area %d in %s", only, board_file(b, "filesbbs.adx").c_str());
    return EXIT_USAGE;
  }
  return EXIT_OK;
}
