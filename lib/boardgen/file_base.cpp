// A generated board whose database is written straight away, without the
// files on disk and without a conversion: for what reads only the database
// (the published listing, its tests and its benchmark), at any size in
// seconds. What it holds is stated at generate_file_base in board_plan.h.
#include <cstdio>

#include "board_plan.h"
#include "coding.h"
#include "seeded_random.h"

namespace boardgen {

namespace {

// The generator picks a topic with (a - 1) % 10, so this table must keep at least ten entries.
const char *const kTopics[] = {"Utilities", "Games",       "Graphics", "Sound",     "Nodelists",
                               "Archivers", "Programming", "Text",     "Education", "Communications"};

// CP437: crème, café, résumé, naïve, Müller, façade.
const char *const kWords[] = {"utility", "archive", "for",    "the",       "DOS",       "game",
                              "nodelist", "update", "small",  "fast",      "text",      "editor",
                              "with",     "source", "viewer", "shareware", "demo",      "tool",
                              "cr\x8Ame", "caf\x82", "r\x82sum\x82", "na\x8Bve", "M\x81ller", "fa\x87" "ade"};

std::string words(SeededRandom &random, int at_least, int more) {
  return random_words(random, kWords, sizeof kWords / sizeof kWords[0], at_least, more);
}

// The name holds four digits of the index, and the rest moves the letter on: 'F', area 7, index
// 12345 gives G0072345.ZIP. Index 99999 reaches 'O', so ordinary files never run into the 'P' and
// 'U' names.
std::string file_name(char kind, int area, int index) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%03d%04d.ZIP", kind + index / 10000, area % 1000, index % 10000);
  return name;
}

// Writes records to the data file, keeping each one's position.
struct DataFile {
  // Opened and closed by generate_file_base; this struct only writes through it.
  std::FILE *file = nullptr;
  // Position of the next record, counted from the bytes handed to put.
  int32_t end = 0;
  // Stays false after the first failure, and later writes are then skipped, so one check at the
  // end is enough.
  bool ok = true;

  // Appends at the current file position, which must be the end of the file, and returns where the
  // record starts.
  int32_t put(const Record &r) {
    std::string bytes = record_bytes(r);
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int32_t at = end;
    end += static_cast<int32_t>(bytes.size());
    return at;
  }
  // The link field of the record at `at`, already written.
  void link(int32_t at, int32_t to) {
    uint8_t bytes[4];
    put_i32(bytes, to);
    // The seek back to the end is needed because the next put writes wherever the file stands. The
    // record keeps its length, so the end position does not change.
    ok = ok && std::fseek(file, at + AF_LINK, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, file) == 4 &&
         std::fseek(file, 0, SEEK_END) == 0;
  }
};

}  // namespace

// Writes the board's own files first, then the areas' records, the end record and the chained
// uploads, and the two indexes last, once all positions are known. After a failure, files already
// written stay in place.
bool generate_file_base(const std::string &dir, int areas, int files, uint32_t seed, std::string *error) {
  auto fail = [error](const std::string &what) {
    if (error != nullptr) *error = what;
    return false;
  };
  // These limits keep the area number in a name to three digits and the index within what
  // file_name can keep distinct.
  if (areas < 1 || areas > 999 || files < 10 || files > 99999) return fail("areas 1-999, files 10-99999");
  SeededRandom random(seed);
  const std::string bbs = dir + "/bbs";
  std::vector<Area> board;
  // Runs one past the number asked for; the last area is "Empty" and gets no files.
  for (int a = 1; a <= areas + 1; ++a) {
    Area area;
    area.number = static_cast<uint16_t>(a);
    area.name = a > areas ? "Empty" : std::string(kTopics[(a - 1) % 10]) + " " + std::to_string(a);
    char downpath[32];
    std::snprintf(downpath, sizeof downpath, "C:\\FILES\\A%03d\\", a);
    area.downpath = downpath;
    area.privilege = static_cast<uint8_t>(10 + a % 20);
    area.keys = static_cast<uint32_t>(a) * 0x01010101u;
    board.push_back(area);
  }
  if (!make_dir(bbs) || !write_board(bbs, board) || !write_prm(bbs + "/board.prm", Prm{}))
    return fail("cannot write the board's files in " + bbs);

  DataFile dat;
  // Binary mode matters, as positions are counted in bytes and a translated line end would shift
  // them.
  dat.file = std::fopen((bbs + "/filesbbs.dat").c_str(), "w+b");
  if (dat.file == nullptr) return fail("cannot create " + bbs + "/filesbbs.dat");
  std::vector<numb_idx> index;
  std::vector<KeyItem> keys;
  // Per area: the record its chain hangs from, and the chain's records.
  std::vector<std::pair<int32_t, std::vector<Record>>> chains;
  const uint16_t stamp = pack_date(2024, 5, 17);
  for (const Area &area : board) {
    const uint16_t n = area.number;
    auto comment = [&](const std::string &text) {
      Record r = make_record(n, "", AF_COMMENT, text);
      r.afile.privilege = area.privilege;
      r.afile.keys = area.keys;
      return r;
    };
    // Draws from the shared generator, so a further draw or call here changes the values that
    // follow it.
    auto file = [&](const std::string &name, uint8_t privilege) {
      Record r = make_record(n, name.c_str(), AF_FILE, words(random, 2, 11));
      r.afile.privilege = privilege;
      r.afile.keys = area.keys;
      r.afile.size = 1 + static_cast<int32_t>(random.below(2000000));
      // Days stop at 28 so that the date exists in every month.
      r.afile.date = pack_date(2020 + static_cast<int>(random.below(5)), 1 + static_cast<int>(random.below(12)),
                               1 + static_cast<int>(random.below(28)));
      // Packed dates have the year in the high bits, then month and day, so they compare as plain
      // numbers. A draw of 2024-11-03 becomes 2024-05-17.
      if (r.afile.date > stamp) r.afile.date = stamp;
      r.afile.time = pack_time(static_cast<int>(random.below(24)), static_cast<int>(random.below(60)), 0);
      r.afile.upload_date = r.afile.date;
      r.afile.upload_time = r.afile.time;
      r.afile.download_count = static_cast<int16_t>(random.below(300));
      return r;
    };
    // Takes dat.end before the area's first record is written, which makes it the start of the
    // area's block.
    numb_idx entry{n, area.privilege, area.keys, dat.end, 0, NUMB_HAS_AT_COMMENT};
    if (n > areas) {
      entry.flags = 0;
      index.push_back(entry);
      dat.put(comment("-FILE:"));
      continue;
    }
    // The four additional characters match the two blanks on either side of the name: "Games 2"
    // has 7 characters and needs a bar of 11.
    std::string bar(area.name.size() + 4, '\xCD');
    int32_t first = dat.put(comment("\xC9" + bar + "\xBB"));
    dat.put(comment("\xBA  " + area.name + "  \xBA"));
    dat.put(comment("\xC8" + bar + "\xBC"));
    dat.put(comment(" " + words(random, 4, 6)));
    const int chained = n % 2 == 1 ? 2 : 1;
    // The chain hangs from the area's first record unless an odd area supplies an insertion record
    // below.
    int32_t chain_from = first;
    if (n % 2 == 1) {
      entry.insert_rec = chain_from = dat.put(comment("> new uploads below"));
      entry.flags |= NUMB_HAS_INSERT_REC;
    }
    // Leaves room for the chained files, so the area's total is the number asked for: 58 + 2 or 59
    // + 1 with 60 files.
    for (int i = 0; i < files - chained; ++i) {
      Record r = file(file_name('F', n, i), area.privilege);
      // A missing file keeps its name and its index key but has no size, date or time.
      if (i % 40 == 39) {
        r.afile.flags |= AF_MISSING;
        r.afile.size = r.afile.date = r.afile.time = 0;
      }
      keys.push_back({r.afile.name, dat.put(r)});
      if (i % 200 == 199) dat.put(comment("    " + words(random, 3, 6)));
      // A deleted record of the same name follows the live one. It gets no key, so the name index
      // leads only to live records.
      if (i == files / 2) {
        Record replaced = file(file_name('F', n, i), area.privilege);
        replaced.afile.flags |= AF_DELETED;
        dat.put(replaced);
      }
    }
    dat.put(comment("------------------------------------------------------------"));
    dat.put(comment("@Sysop only - privilege 176"));
    for (int i = 0; i < 3; ++i) {
      Record r = file(file_name('P', n, i), 176);
      keys.push_back({r.afile.name, dat.put(r)});
    }
    // Made now, while the area's settings are at hand, but written only after the end record.
    std::vector<Record> chain;
    for (int i = 0; i < chained; ++i) chain.push_back(file(file_name('U', n, i), area.privilege));
    chains.push_back({chain_from, chain});
    index.push_back(entry);
  }
  dat.put(end_record());
  // Each record is written first, then its predecessor's link is set to its position. Area 1 thus
  // runs from the insertion record to U0010000.ZIP and on to U0010001.ZIP, whose link stays 0.
  for (auto &[from, chain] : chains) {
    for (const Record &r : chain) {
      int32_t at = dat.put(r);
      keys.push_back({r.afile.name, at});
      dat.link(from, at);
      from = at;
    }
  }
  // Closes the file even after a failed write; buffered data may fail only at this point, so the
  // result counts too.
  bool closed = std::fclose(dat.file) == 0;
  if (!dat.ok || !closed) return fail("cannot write " + bbs + "/filesbbs.dat");
  if (!write_area_index(bbs + "/filesbbs.adx", index) || !write_index(bbs + "/filesbbs.ndx", keys))
    return fail("cannot write the indexes in " + bbs);
  return true;
}

}  // namespace boardgen
