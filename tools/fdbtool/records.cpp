// The records of filesbbs.dat as the tools read them, and one area's records
// in the order the board lists them. Record format and chains: filedb.h.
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
#include <cstring>
#include <set>

#include "fdbtool.h"

int RecordTable::find(int32_t position) const {
  auto at = std::lower_bound(records.begin(), records.end(), position,
                             [](const Record &r, int32_t p) { return r.position < p; });
  if (at == records.end() || at->position != position) return -1;
  return static_cast<int>(at - records.begin());
}

RecordTable read_records(const Image &dat) {
  RecordTable table;
  size_t pos = 0;
  while (pos < dat.size()) {
    if (dat.size() - pos < AFILE_SIZE) break;
    Record r;
    r.position = static_cast<int32_t>(pos);
    afile_decode(dat.data() + pos, &r.a);
    r.name_terminated = std::memchr(dat.data() + pos + AF_NAME, 0, sizeof r.a.name) != nullptr;
    size_t texts = size_t{r.a.descr_len} + r.a.altpath_len + r.a.upld_len;
    if (dat.size() - pos - AFILE_SIZE < texts) break;
    const char *text = reinterpret_cast<const char *>(dat.data() + pos + AFILE_SIZE);
    r.descr.assign(text, r.a.descr_len);
    r.altpath.assign(text + r.a.descr_len, r.a.altpath_len);
    r.upld.assign(text + r.a.descr_len + r.a.altpath_len, r.a.upld_len);
    r.length = static_cast<int32_t>(AFILE_SIZE + texts);
    table.records.push_back(std::move(r));
    pos += AFILE_SIZE + texts;
  }
  table.end = static_cast<int32_t>(pos);
  return table;
}

bool is_end_record(const Image &dat, const Record &r) {
  uint8_t end[AFILE_SIZE];
  end_record_encode(end);
  return r.length == AFILE_SIZE && std::memcmp(dat.data() + r.position, end, AFILE_SIZE) == 0;
}

namespace {

struct Walker {
  const RecordTable &table;
  const numb_idx &entry;
  int32_t data_size;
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
    if (table.records[at].a.area != entry.area) {
      fault("adx-first", entry.first,
            "the record at the first position belongs to area " +
                std::to_string(table.records[at].a.area));
      return records;
    }
    for (; at < static_cast<int>(table.records.size()) && table.records[at].a.area == entry.area; ++at) {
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
    if (!(table.records[at].a.flags & AF_COMMENT))
      fault("adx-insert-rec", entry.insert_rec, where + " is not a comment");
    *insertion = true;
    return at;
  }

  std::vector<int> chain(int start) {
    std::vector<int> records;
    for (int at = start;;) {
      const Record &from = table.records[at];
      int32_t link = from.a.link;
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
      if (table.records[next].a.area != entry.area) {
        fault("chain-other-area", from.position,
              step + " leads to a record of area " + std::to_string(table.records[next].a.area));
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

AreaWalk walk_area(const RecordTable &table, const numb_idx &entry, int32_t data_size) {
  Walker w{table, entry, data_size, AreaWalk{entry, {}, {}}, {}};
  std::vector<int> block = w.block();
  bool insertion = false;
  int start = w.chain_start(block, &insertion);
  std::vector<int> chain;
  if (start >= 0) chain = w.chain(start);
  for (int at : block) {
    if (at != start && table.records[at].a.link != 0)
      w.fault("stray-link", table.records[at].position,
              "a record of the block that does not start the chain links to " +
                  std::to_string(table.records[at].a.link));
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

int read_areas(const std::string &dir, int only, Areas *areas) {
  if (const int status = open_board_readonly(dir, &areas->board); status != EXIT_OK) return status;
  const Board &b = areas->board;
  areas->table = read_records(b.dat);
  std::string dat = board_file(b, "filesbbs.dat");
  if (areas->table.end < static_cast<int32_t>(b.dat.size())) {
    complain("%s at %d: the record runs past the end of the file", dat.c_str(), areas->table.end);
    areas->damaged = true;
  }
  for (const numb_idx &entry : b.areas) {
    if (only >= 0 && entry.area != only) continue;
    AreaWalk walk = walk_area(areas->table, entry, static_cast<int32_t>(b.dat.size()));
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
