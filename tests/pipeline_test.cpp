// The four tools in turn on one board: MIRVANE builds the database from the
// areas' FILES.BBS listings, NIDREL hatches two files (one replacing an
// existing entry), GORVA imports two files announced by TIC files, and
// DASKO re-indexes the result. Afterwards every live record is in the
// database exactly once, inside its area's block, with every link 0, and
// the name index passes the structure check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "cbtree.h"
#include "filedb.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace {

using boardgen::KeyItem;
using boardgen::Record;
using testsupport::ToolResult;

class Pipeline : public PipelineBoard {};

// A record as the board sees it: area, name, flags and description.
std::string describe(const Record &r) {
  char text[64];
  snprintf(text, sizeof text, "%u %s %02X ", r.afile.area, r.afile.name, r.afile.flags);
  return text + r.descr;
}

// The live records of a database (the end record aside), as a multiset.
std::multiset<std::string> live_records(const std::vector<Record> &records) {
  std::multiset<std::string> live;
  for (const Record &r : records)
    if (!(r.afile.flags & AF_DELETED) && r.afile.area != END_RECORD_AREA) live.insert(describe(r));
  return live;
}

TEST_F(Pipeline, ReindexedDatabaseHoldsEveryLiveRecordOnceInItsBlock) {
  // Converter: no orphans, no download counters, no uploader text.
  ToolResult r = run("mirvane", {}, "y\nn\nn\n\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Hatch pre-processor: a new file, and a new LHARC.ZIP that retires the old entry.
  r = run("nidrel", {"/aUTILS", "/fHATCHED.ZIP", "/R0", "/dHatched here"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  r = run("nidrel", {"/aUTILS", "/fLHARC.ZIP", "/R0", "/dArchiver, new version"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  // TIC importer: one file for each area.
  r = run("gorva", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  bool ok = true;
  const std::vector<Record> before = boardgen::read_records(db("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  // The run had something to do: chained additions and a retired entry.
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const Record &x) { return x.afile.link != 0; }));
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const Record &x) {
    return (x.afile.flags & AF_DELETED) && x.afile.area == 1;
  }));
  const std::multiset<std::string> expected = live_records(before);
  EXPECT_EQ(expected.count("1 HATCHED.ZIP 01 Hatched here"), 1u);
  EXPECT_EQ(expected.count("1 LHARC.ZIP 01 Archiver, new version"), 1u);
  EXPECT_EQ(expected.count("1 LHARC.ZIP 01 Archiver"), 0u);
  EXPECT_EQ(expected.count("2 GAME2.ZIP 01 Second game"), 1u);
  EXPECT_EQ(expected.count("1 TOOL.ZIP 01 A tool"), 1u);

  r = run("dasko", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<Record> after = boardgen::read_records(db("filesbbs.dat"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(boardgen::record_bytes(after.back()), boardgen::record_bytes(boardgen::end_record()));
  std::vector<Record> records(after.begin(), after.end() - 1);
  for (const Record &x : records) {
    EXPECT_EQ(x.afile.link, 0) << describe(x);
    EXPECT_FALSE(x.afile.flags & AF_DELETED) << describe(x);
  }
  EXPECT_EQ(live_records(records), expected);

  // Each area's records stand together, in ascending area order, from the
  // `first` position of its area index entry.
  EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                             [](const Record &a, const Record &b) { return a.afile.area < b.afile.area; }));
  const std::vector<numb_idx> index = boardgen::read_area_index(db("filesbbs.adx"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(index.size(), 2u);
  for (const numb_idx &e : index) {
    const auto first = std::find_if(records.begin(), records.end(),
                                    [&](const Record &x) { return x.afile.area == e.area; });
    ASSERT_NE(first, records.end());
    EXPECT_EQ(e.first, first->position) << e.area;
  }
  // The insertion record of area 1 keeps its role, and its additions
  // (NIDREL's and GORVA's) stand right behind it.
  ASSERT_EQ(index[0].flags & NUMB_HAS_INSERT_REC, NUMB_HAS_INSERT_REC);
  const auto insert = std::find_if(records.begin(), records.end(),
                                   [&](const Record &x) { return x.position == index[0].insert_rec; });
  ASSERT_NE(insert, records.end());
  EXPECT_EQ(insert->descr, ">Newer files below");
  std::vector<std::string> behind;
  for (auto at = insert + 1; at != records.end() && behind.size() < 4; ++at) behind.push_back(at->afile.name);
  EXPECT_EQ(behind, (std::vector<std::string>{"TOOL.ZIP", "LHARC.ZIP", "HATCHED.ZIP", "GONE.ZIP"}));

  // The name index: one key per file record, and a sound tree.
  std::vector<KeyItem> keys;
  for (const Record &x : records)
    if (x.afile.flags & AF_FILE) keys.push_back(KeyItem{x.afile.name, x.position});
  std::sort(keys.begin(), keys.end(), [](const KeyItem &a, const KeyItem &b) {
    return a.key != b.key ? a.key < b.key : a.item < b.item;
  });
  EXPECT_EQ(boardgen::read_index(db("filesbbs.ndx"), &ok), keys);
  EXPECT_TRUE(ok);
  ASSERT_EQ(cbinit(0, 0), 1);
  CbTree *t = cbopen(db("filesbbs.ndx").c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(cbcheck(t, stdout), 1);
  EXPECT_EQ(cbclose(t), 1);
  EXPECT_EQ(cbexit(), 1);
}

}  // namespace
