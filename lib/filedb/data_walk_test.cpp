// The walk of a data file (data_walk.h) on files in memory: what it keeps,
// the damage it tells and the losses it counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "data_walk.h"

namespace {

using boardgen::Record;

// A data file in memory and what one walk of it told.
struct Walked {
  std::vector<int64_t> kept;
  std::vector<DataDamage> damage;
  std::vector<int64_t> named_lost;
  int status = 0;

  int lost() const {
    int n = 0;
    for (const DataDamage &d : damage) n += d.lost;
    return n;
  }
};

struct MemoryFile {
  std::string bytes;
  int64_t fail_from = -1;  // reads at or past this fail
};

int64_t read_memory(void *context, int64_t position, uint8_t *buffer, int64_t count) {
  const MemoryFile *f = static_cast<const MemoryFile *>(context);
  if (f->fail_from >= 0 && position + count > f->fail_from) {
    errno = EIO;
    return -1;
  }
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(f->bytes.size()) - position);
  std::memcpy(buffer, f->bytes.data() + position, static_cast<size_t>(n));
  return n;
}

std::vector<DataAnchor> names_to_load;

Walked walk(const MemoryFile &file, const std::vector<numb_idx> &area_index = {},
            const std::vector<DataAnchor> &names = {}) {
  KnownAreas areas;
  known_areas_clear(&areas, false);
  for (uint16_t a = 1; a <= 3; ++a) known_areas_add(&areas, a);
  names_to_load = names;
  DataWalkSetup setup{{static_cast<int64_t>(file.bytes.size()), read_memory, const_cast<MemoryFile *>(&file)},
                      &areas, area_index,
                      [](void *, std::vector<DataAnchor> *out) { *out = names_to_load; }, nullptr};
  Walked w;
  const DataWalkSink sink{
      [](void *c, int64_t p, const uint8_t *) { static_cast<Walked *>(c)->kept.push_back(p); },
      [](void *c, const DataDamage &d) { static_cast<Walked *>(c)->damage.push_back(d); },
      [](void *c, const DataAnchor &a) { static_cast<Walked *>(c)->named_lost.push_back(a.position); }, &w};
  w.status = walk_data_file(&setup, &sink);
  return w;
}

// 80 records of areas 1 to 3 in blocks, files with descriptions of 8 to 200
// bytes, a comment every seventh, the end record; `at` their positions.
std::string board_file(std::vector<int32_t> *at, std::vector<Record> *records) {
  std::mt19937 random(11);
  records->clear();
  for (int i = 0; i < 80; ++i) {
    const uint16_t area = static_cast<uint16_t>(1 + i * 3 / 80);
    const std::string descr(8 + random() % 193, static_cast<char>('a' + i % 26));
    if (i % 7 == 3)
      records->push_back(boardgen::make_record(area, "", AF_COMMENT, "comment " + descr.substr(0, 20)));
    else
      records->push_back(boardgen::make_record(area, ("F" + std::to_string(i) + ".ZIP").c_str(), AF_FILE, descr));
  }
  records->push_back(boardgen::end_record());
  std::string bytes;
  at->clear();
  for (const Record &r : *records) {
    at->push_back(static_cast<int32_t>(bytes.size()));
    bytes += boardgen::record_bytes(r);
  }
  return bytes;
}

std::vector<DataAnchor> file_names(const std::vector<Record> &records, const std::vector<int32_t> &at) {
  std::vector<DataAnchor> names;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].afile.flags & AF_FILE)
      names.push_back({at[i], anchor_name_hash(records[i].afile.name, std::strlen(records[i].afile.name)), 0,
                       ANCHOR_NAME});
  return names;
}

TEST(DataWalk, SoundFileIsKeptWhole) {
  std::vector<int32_t> at;
  std::vector<Record> records;
  const MemoryFile file{board_file(&at, &records)};
  const Walked w = walk(file);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.kept, std::vector<int64_t>(at.begin(), at.end()));
  EXPECT_TRUE(w.damage.empty());
}

// Sectors filled with zero bytes, FFh, random bytes or bytes of text-like
// garbage, at random, with the files named: the records kept are exactly
// those whose bytes no damaged sector touches, and every file lost is
// among those counted (the comments lost are estimated).
TEST(DataWalk, DamagedSectorsSweepKeepsExactlyTheIntactRecords) {
  std::vector<int32_t> at;
  std::vector<Record> records;
  const std::string sound = board_file(&at, &records);
  const std::vector<DataAnchor> names = file_names(records, at);
  const int64_t sectors = static_cast<int64_t>((sound.size() + 511) / 512);
  const int trials = 400;
  int exact = 0, within_one = 0, lost_records = 0, counted = 0;
  for (uint32_t seed = 1; seed <= static_cast<uint32_t>(trials); ++seed) {
    std::mt19937 random(seed);
    MemoryFile file{sound};
    std::set<int64_t> damaged;
    const int64_t run = 1 + random() % 3, start = random() % sectors;
    for (int64_t s = start; s < std::min(sectors, start + run); ++s) damaged.insert(s);
    const int fill = static_cast<int>(random() % 4);
    for (const int64_t s : damaged)
      for (size_t i = static_cast<size_t>(s * 512); i < std::min(sound.size(), static_cast<size_t>(s * 512 + 512)); ++i)
        file.bytes[i] = fill == 0   ? '\0'
                        : fill == 1 ? '\xFF'
                        : fill == 2 ? static_cast<char>(random())
                                    : static_cast<char>(' ' + random() % 95);
    SCOPED_TRACE("seed " + std::to_string(seed) + " fill " + std::to_string(fill) + " sectors from " +
                 std::to_string(start));
    std::vector<int64_t> intact;
    int covered = 0, files = 0;
    for (size_t i = 0; i < at.size(); ++i) {
      const int64_t end = at[i] + static_cast<int64_t>(boardgen::record_bytes(records[i]).size());
      bool touched = false;
      for (int64_t s = at[i] / 512; s <= (end - 1) / 512; ++s) touched = touched || damaged.count(s);
      if (!touched) {
        intact.push_back(at[i]);
      } else if (!(records[i].afile.flags & AF_DELETED)) {
        ++covered;
        files += (records[i].afile.flags & AF_FILE) != 0;
      }
    }
    const Walked w = walk(file, {}, names);
    ASSERT_EQ(w.kept, intact);
    ASSERT_GE(w.lost(), files);  // every name lost is counted
    lost_records += covered;
    counted += w.lost();
    exact += w.lost() == covered;
    within_one += std::abs(w.lost() - covered) <= 1;
  }
  std::printf("%d trials, %d records lost, %d counted: exactly in %d trials, within 1 in %d\n", trials,
              lost_records, counted, exact, within_one);
}

TEST(DataWalk, NamesPastTheEndAreCountedAndListed) {
  std::vector<int32_t> at;
  std::vector<Record> records;
  const std::string sound = board_file(&at, &records);
  std::vector<DataAnchor> names = file_names(records, at);
  const int64_t end = at.back() + AFILE_SIZE;
  names.push_back({end + 100, anchor_name_hash("GONE.ZIP", 8), 0, ANCHOR_NAME});
  names.push_back({end + 300, anchor_name_hash("GONE2.ZIP", 9), 0, ANCHOR_NAME});
  // Area 2's `first` past the end is a damaged entry (its records are
  // kept); area 9's names a record that is gone.
  const std::vector<numb_idx> index = {{2, 0, 0, static_cast<int32_t>(end + 5000), 0, 0},
                                       {9, 0, 0, static_cast<int32_t>(end + 200), 0, 0}};
  const Walked w = walk(MemoryFile{sound}, index, names);
  ASSERT_EQ(w.damage.size(), 1u);
  EXPECT_EQ(w.damage[0].kind, DamageKind::cut_off);
  EXPECT_EQ(w.damage[0].lost, 3);
  EXPECT_EQ(w.named_lost, (std::vector<int64_t>{end + 100, end + 300}));
  EXPECT_EQ(w.kept.size(), at.size());
}

// A record whose description length says one byte more reads a byte of the
// next afile: it is dropped for the valid afile that starts inside it, and
// the next record is kept.
TEST(DataWalk, LengthOneTooLongLosesOnlyItsRecord) {
  std::vector<int32_t> at;
  std::vector<Record> records;
  MemoryFile file{board_file(&at, &records)};
  ++file.bytes[at[20] + AF_DESCR_LEN];
  const Walked w = walk(file);
  std::vector<int64_t> expected(at.begin(), at.end());
  expected.erase(expected.begin() + 20);
  EXPECT_EQ(w.kept, expected);
  ASSERT_EQ(w.damage.size(), 1u);
  EXPECT_EQ(w.damage[0].from, at[20]);
  EXPECT_EQ(w.damage[0].to, at[21]);
  EXPECT_EQ(w.damage[0].lost, 1);
}

// Where the name index names a position with another name, the record
// there is not read, however valid it looks.
TEST(DataWalk, NameContradictedInTheDamageIsNotRead) {
  std::vector<int32_t> at;
  std::vector<Record> records;
  MemoryFile file{board_file(&at, &records)};
  std::vector<DataAnchor> names = file_names(records, at);
  ASSERT_TRUE(records[32].afile.flags & AF_FILE);
  for (DataAnchor &a : names)
    if (a.position == at[32]) a.name_hash = anchor_name_hash("OTHER.ZIP", 9);
  file.bytes.replace(static_cast<size_t>(at[31]), static_cast<size_t>(at[32] - at[31]), static_cast<size_t>(at[32] - at[31]),
                     '\0');
  const Walked w = walk(file, {}, names);
  EXPECT_EQ(std::count(w.kept.begin(), w.kept.end(), at[32]), 0);
  EXPECT_EQ(std::count(w.kept.begin(), w.kept.end(), at[33]), 1);
  EXPECT_EQ(w.lost(), 2);
}

TEST(DataWalk, FailedReadIsReported) {
  std::vector<int32_t> at;
  std::vector<Record> records;
  MemoryFile file{board_file(&at, &records)};
  file.fail_from = 100;
  const Walked w = walk(file);
  EXPECT_EQ(w.status, -1);
  EXPECT_EQ(errno, EIO);
}

}  // namespace
