// DASKO as the repair step: byte surgery of one kind at a time on a sound
// board, then a run. Whatever the damage, the run ends (no crash), every
// intact live record of a board area is in the new database and none is
// there twice, the new database passes the structure checks
// (testsupport::rebuilt_database_problem), and status and report say what
// could not be kept.
//
// The sound board (old data file in this order; links as arrows):
//
//   area 1   0 comment, 1 A1 (uploader), 2 A2 (alternate path), 3 star
//            name, 4 its expanded entry, 5 deleted, 6 A4; 0 -> 16 -> 17
//   area 2   7 ">" comment (insertion record), 8 B1, 9 B2; 7 -> 18 -> 19
//   area 3   10 C1, 11 "@" comment, 12 C2; 10 -> 20
//   area 4   13 comment; 13 -> 21 -> 22 -> ... -> 170 (150 files)
//   area 9   14 Z1 (an area the board no longer has)
//   15 the end record, then the chains' records 16 .. 170
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "boardgen.h"
#include "filedb.h"
#include "testsupport.h"

namespace {

using boardgen::make_record;
using boardgen::Record;

constexpr int kEndRecord = 15;
constexpr int kChain4 = 21;  // area 4's first chained record
constexpr int kLast = 170;   // the last record of the file

// What a record is, apart from where it lies and what the writer fills in.
using Signature = std::tuple<std::string, uint16_t, std::string, std::string, std::string>;
Signature signature(const Record &r) {
  return {r.afile.name, r.afile.flags, r.descr, r.altpath, r.upld};
}

// The surgery of each table row works on the fixture's members.
class DaskoRepair : public ::testing::Test {
 public:
  // The sound board's records, positions, and files' bytes.
  void SetUp() override {
    auto file = [](uint16_t area, const std::string &name, const std::string &descr) {
      return make_record(area, name.c_str(), AF_FILE, descr);
    };
    records = {make_record(1, "", AF_COMMENT, "Area one"), file(1, "A1.ZIP", "first file"),
               file(1, "A2.ZIP", "second file"), make_record(1, "*.ARJ", AF_WILDCARD | AF_MISSING, "archives"),
               make_record(1, "X.ARJ", AF_EXPANDED | AF_FILE, "archives"), file(1, "A3.ZIP", "gone"),
               file(1, "A4.ZIP", "fourth"), make_record(2, "", AF_COMMENT, "> new files below"),
               file(2, "B1.ZIP", "b one"), file(2, "B2.ZIP", "b two"), file(3, "C1.ZIP", "c one"),
               make_record(3, "", AF_COMMENT, "@ sysop only"), file(3, "C2.ZIP", "c two"),
               make_record(4, "", AF_COMMENT, "Area four"), file(9, "Z1.ZIP", "dropped area"),
               boardgen::end_record(), file(1, "A5.ZIP", "added"), file(1, "A6.ZIP", "added too"),
               file(2, "B3.ZIP", "inserted"), file(2, "B4.ZIP", "inserted first"), file(3, "C3.ZIP", "added")};
    records[1].upld = "Uploader";
    records[2].altpath = "C:\\OTHER\\";
    records[5].afile.flags |= AF_DELETED;
    for (int i = 1; i <= 150; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "D%03d.ZIP", i);
      records.push_back(file(4, name, "d" + std::to_string(i)));
    }
    records[kLast].upld = "Up";
    ASSERT_EQ(records.size(), static_cast<size_t>(kLast + 1));
    ASSERT_TRUE(boardgen::write_records(board.file("scratch"), records, &at));
    const std::vector<std::pair<int, int>> links = {{0, 16}, {16, 17}, {7, 18}, {18, 19}, {10, 20}, {13, kChain4}};
    for (const auto &[from, to] : links) records[from].afile.link = at[to];
    for (int i = kChain4; i < kLast; ++i) records[i].afile.link = at[i + 1];
    ASSERT_TRUE(boardgen::write_records(board.file("scratch"), records));
    dat = boardgen::read_file(board.file("scratch"));
    adx = {entry(1, 0, 0), entry(2, 7, NUMB_HAS_INSERT_REC), entry(3, 10, NUMB_HAS_AT_COMMENT), entry(4, 13, 0),
           entry(9, 14, 0)};
    adx[1].insert_rec = at[7];
  }

  numb_idx entry(uint16_t area, int first, uint16_t flags) {
    numb_idx e{};
    e.area = area;
    e.first = at[first];
    e.flags = flags;
    return e;
  }
  // Changes `width` bytes of the old data file at `offset` to `value`.
  void poke(int32_t offset, int64_t value, int width) {
    for (int i = 0; i < width; ++i) dat[offset + i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  }
  void link(int from, int32_t to) { poke(at[from] + AF_LINK, to, 4); }

  // Writes the board (areas 1 to 4) and the old database; runs DASKO /q.
  testsupport::ToolResult run() {
    std::vector<boardgen::Area> areas;
    for (uint16_t n = 1; n <= 4; ++n) {
      boardgen::Area a;
      a.number = n;
      a.name = "Area";
      a.downpath = "C:\\FILES" + std::to_string(n) + "\\";
      areas.push_back(a);
    }
    EXPECT_TRUE(boardgen::make_dir(bbs()));
    EXPECT_TRUE(boardgen::write_board(bbs(), areas));
    EXPECT_TRUE(boardgen::write_file(bbs() + "/filesbbs.dat", dat));
    std::string index;
    for (const numb_idx &e : adx) {
      uint8_t bytes[NUMB_IDX_SIZE];
      numb_idx_encode(&e, bytes);
      index.append(reinterpret_cast<const char *>(bytes), NUMB_IDX_SIZE);
    }
    EXPECT_TRUE(boardgen::write_file(bbs() + "/filesbbs.adx", index.substr(0, adx_size.value_or(index.size()))));
    std::vector<boardgen::KeyItem> keys;
    for (size_t i = 0; i < records.size(); ++i)
      if ((records[i].afile.flags & (AF_FILE | AF_DELETED)) == AF_FILE) keys.push_back({records[i].afile.name, at[i]});
    EXPECT_TRUE(boardgen::write_index(bbs() + "/filesbbs.ndx", keys));
    return testsupport::run_tool(testsupport::tool_path("dasko"), {"/q"}, "", bbs(),
                                 {{"QAVO_DRIVES", "C=" + board.path}});
  }
  std::string bbs() const { return board.file("bbs"); }

  boardgen::TempBoard board;
  std::vector<Record> records;
  std::vector<int32_t> at;
  std::string dat;
  std::vector<numb_idx> adx;
  std::optional<size_t> adx_size;  // cut filesbbs.adx to this many bytes
};

TEST_F(DaskoRepair, EveryIntactRecordSurvivesEachDamage) {
  struct Surgery {
    std::string what;
    std::function<void(DaskoRepair &)> apply;
    std::vector<int> damaged;  // records that need not be kept
    int status;
    int not_kept;
  };
  std::vector<Surgery> table = {
      {"none", [](DaskoRepair &) {}, {}, 0, 0},
      {"description length +3", [](DaskoRepair &b) { b.poke(b.at[2] + AF_DESCR_LEN, 11 + 3, 2); }, {2}, 1, 1},
      {"description length +3 on records 1 and 4",
       [](DaskoRepair &b) {
         b.poke(b.at[1] + AF_DESCR_LEN, 10 + 3, 2);
         b.poke(b.at[4] + AF_DESCR_LEN, 8 + 3, 2);
       },
       {1, 4}, 1, 2},
      {"description length +3 on records 8 and 10",
       [](DaskoRepair &b) {
         b.poke(b.at[8] + AF_DESCR_LEN, 5 + 3, 2);
         b.poke(b.at[10] + AF_DESCR_LEN, 5 + 3, 2);
       },
       {8, 10}, 1, 2},
      {"description length +3 on records 8 and 9",
       [](DaskoRepair &b) {
         b.poke(b.at[8] + AF_DESCR_LEN, 5 + 3, 2);
         b.poke(b.at[9] + AF_DESCR_LEN, 5 + 3, 2);
       },
       {8, 9}, 1, 2},
      {"alternate path length 255", [](DaskoRepair &b) { b.poke(b.at[2] + AF_ALTPATH_LEN, 255, 1); }, {2}, 1, 1},
      // B4's afile read from its 15th byte is a sound record that ends
      // where the next record begins.
      {"alternate path length 33 on a record that then seems to start inside its afile",
       [](DaskoRepair &b) { b.poke(b.at[19] + AF_ALTPATH_LEN, 33, 1); }, {19}, 1, 1},
      // An area that neither SYSFILE.DAT nor the area index knows: damage.
      {"area number changed", [](DaskoRepair &b) { b.poke(b.at[8] + AF_AREA, 77, 2); }, {8}, 1, 1},
      {"chained record's area number changed", [](DaskoRepair &b) { b.poke(b.at[17] + AF_AREA, 3, 2); }, {17}, 0, 0},
      {"flags with a high byte", [](DaskoRepair &b) { b.poke(b.at[9] + AF_FLAGS, 0x0101, 2); }, {9}, 1, 1},
      {"name without its end", [](DaskoRepair &b) { b.dat.replace(b.at[6] + AF_NAME, 13, "ABCDEFGHIJKLM"); }, {6}, 1, 1},
      {"afile of zero bytes", [](DaskoRepair &b) { b.dat.replace(b.at[12], AFILE_SIZE, AFILE_SIZE, '\0'); }, {12}, 1, 1},
      {"first past the end", [](DaskoRepair &b) { b.adx[0].first = static_cast<int32_t>(b.dat.size()) + 100; }, {}, 0, 0},
      {"negative first", [](DaskoRepair &b) { b.adx[0].first = -64; }, {}, 0, 0},
      {"first between two records", [](DaskoRepair &b) { b.adx[0].first = b.at[1] + 3; }, {}, 0, 0},
      {"first at another area's record", [](DaskoRepair &b) { b.adx[0].first = b.at[7]; }, {}, 0, 0},
      // Area 9 is left in no table: its record counts as damage.
      {"short area index", [](DaskoRepair &b) { b.adx_size = 2 * NUMB_IDX_SIZE + 5; }, {}, 1, 1},
      {"entry set to area FFFFh", [](DaskoRepair &b) { b.adx[2].area = 0xFFFF; }, {}, 0, 0},
      {"entries out of order", [](DaskoRepair &b) { std::reverse(b.adx.begin(), b.adx.end()); }, {}, 0, 0},
      {"entry duplicated", [](DaskoRepair &b) { b.adx.push_back(b.entry(2, 9, 0)); }, {}, 0, 0},
      {"entry duplicated, the damaged one first",
       [](DaskoRepair &b) {
         numb_idx bad = b.adx[1];
         bad.first = b.at[8] + 5;
         b.adx.insert(b.adx.begin(), bad);
       },
       {}, 0, 0},
      {"link far past the end", [](DaskoRepair &b) { b.link(0, 0x7FFFFFFF); }, {}, 0, 0},
      {"negative link in a chain", [](DaskoRepair &b) { b.link(16, -64); }, {}, 0, 0},
      {"link past the end in a chain", [](DaskoRepair &b) { b.link(kLast - 1, static_cast<int32_t>(b.dat.size())); },
       {}, 0, 0},
      {"cycle of length 1", [](DaskoRepair &b) { b.link(kChain4, b.at[kChain4]); }, {}, 1, 0},
      {"cycle of length 2", [](DaskoRepair &b) { b.link(kChain4 + 1, b.at[kChain4]); }, {}, 1, 0},
      {"cycle of length 150", [](DaskoRepair &b) { b.link(kLast, b.at[kChain4]); }, {}, 1, 0},
      {"chain into another area's block", [](DaskoRepair &b) { b.link(17, b.at[8]); }, {}, 0, 0},
      {"chain into its own block", [](DaskoRepair &b) { b.link(17, b.at[4]); }, {}, 0, 0},
      {"chain link between two records", [](DaskoRepair &b) { b.link(16, b.at[3] + 5); }, {}, 0, 0},
      {"insertion record's link between two records", [](DaskoRepair &b) { b.link(7, b.at[9] + 70); }, {}, 0, 0},
  };
  // The last record (64 bytes, "d150", "Up") cut inside each of its fields.
  for (int cut : {1, 2, 14, 15, 16, 20, 22, 24, 26, 30, 32, 34, 36, 38, 39, 40, 44, 63, 64, 66, 68, 69}) {
    table.push_back({"last record cut at " + std::to_string(cut),
                     [cut](DaskoRepair &b) { b.dat.resize(static_cast<size_t>(b.at[kLast] + cut)); },
                     {kLast}, 1, 1});
  }
  const std::vector<Record> sound = records;
  const std::string sound_dat = dat;
  const std::vector<numb_idx> sound_adx = adx;
  for (const Surgery &s : table) {
    SCOPED_TRACE(s.what);
    dat = sound_dat;
    adx = sound_adx;
    adx_size.reset();
    s.apply(*this);
    const testsupport::ToolResult r = run();
    EXPECT_EQ(r.status, s.status) << r.out;
    EXPECT_EQ(r.err, "");
    char kept_line[64];
    std::snprintf(kept_line, sizeof kept_line, "%5d records could not be kept\n", s.not_kept);
    if (s.not_kept != 0)
      EXPECT_NE(r.out.find(kept_line), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out.find("could not be kept"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::rebuilt_database_problem(bbs()), "");
    const std::vector<Record> out = boardgen::read_records(bbs() + "/filesbbs.dat");
    // Each intact live record of a board area, in its area; no record more
    // often than the old file held it (placeholders aside).
    std::multimap<Signature, uint16_t> got;
    for (const Record &o : out)
      if (o.descr != std::string("-FILE:\0", 7)) got.emplace(signature(o), o.afile.area);
    std::map<Signature, int> held;
    for (int i = 0; i <= kLast; ++i) {
      const Record &o = sound[static_cast<size_t>(i)];
      ++held[signature(o)];
      const bool board_area = o.afile.area >= 1 && o.afile.area <= 4;
      const bool damaged = std::find(s.damaged.begin(), s.damaged.end(), i) != s.damaged.end();
      if (!board_area || damaged || (o.afile.flags & AF_DELETED)) continue;
      const auto [first, last] = got.equal_range(signature(o));
      bool found = false;
      for (auto it = first; it != last; ++it) found = found || it->second == o.afile.area;
      EXPECT_TRUE(found) << "lost record " << i << " " << o.afile.name << " " << o.descr;
    }
    for (const auto &[sig, area] : got)
      EXPECT_LE(got.count(sig), static_cast<size_t>(held[sig])) << std::get<0>(sig) << " " << std::get<2>(sig);
  }
}

}  // namespace
