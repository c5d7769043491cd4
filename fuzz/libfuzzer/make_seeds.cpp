// The seed corpora of the fuzz targets, made by the project's own writers:
// `fuzz_seeds DIR` writes DIR/<target>/seed_<n> for every target, each in
// the input layout its target reads (fuzz/fuzz_support.h).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "cbtree.h"
#include "fuzz_support.h"

namespace {

using boardgen::make_record;
using boardgen::Record;

// Builds sample inputs for the fuzz targets and writes them as numbered files in one folder per
// target. Index, database and system files are first made by the board and B-tree writers; the
// binary ones pass through scratch files and come back as bytes, which main joins with choice
// bytes and parts in the order the target reads them. main must set this path before the first
// call of seed, and it removes the scratch folder at the end.
std::string corpus;

void seed(const std::string &target, const std::vector<std::string> &inputs) {
  std::filesystem::create_directories(corpus + "/" + target);
  for (size_t i = 0; i < inputs.size(); ++i)
    fuzz_expect(boardgen::write_file(corpus + "/" + target + "/seed_" + std::to_string(i), inputs[i]),
                "a seed is written");
}

// The same few names serve every call, so a builder must return the bytes before the next one
// overwrites its file.
std::string scratch(const std::string &name) { return fuzz_dir() + name; }

std::string index_file(int keys, uint16_t block) {
  fuzz_expect(cbinit(0, 0) == 1, "the B-tree library starts");
  CbTree *t = cbcreate(scratch("seed.idx").c_str(), nullptr, block);
  fuzz_expect(t != nullptr, "an index is created");
  for (int i = 0; i < keys; ++i) {
    char key[16];
    // 37 and 1000 share no factor, so up to 1000 keys are distinct yet arrive out of order: F0000,
    // F0037, up to F0999 for i = 27, then F0036. Each is 9 characters long, the length given to
    // cbinsert.
    std::snprintf(key, sizeof key, "F%04d.ZIP", (i * 37) % 1000);
    cbinsert(t, key, 9, i * 64, 1);
  }
  cbclose(t);
  cbexit();
  // Read only after cbclose and cbexit, when the library is done with the file.
  return boardgen::read_file(scratch("seed.idx"));
}

// A database of areas 1 to 3 with chains behind the end record; area 2's
// ">" comment is its insertion record. Returns the input parts: the area
// index and the data file.
std::pair<std::string, std::string> database(bool chained) {
  std::vector<Record> r = {make_record(1, "", AF_COMMENT, "Area one"), make_record(1, "A.ZIP", AF_FILE, "a file"),
                           make_record(1, "*.ARJ", AF_WILDCARD | AF_MISSING, "archives"),
                           make_record(1, "C.ARJ", AF_EXPANDED | AF_FILE, "archives"),
                           make_record(2, "", AF_COMMENT, "> new below"), make_record(2, "B.ZIP", AF_FILE, "b"),
                           make_record(3, "GONE.ZIP", AF_FILE | AF_MISSING, "gone"), boardgen::end_record()};
  r[1].upld = "Sysop";
  r[5].altpath = "C:\\ALT\\";
  if (chained) {
    r.push_back(make_record(1, "D.ZIP", AF_FILE, "added"));
    r.push_back(make_record(2, "E.ZIP", AF_FILE, "inserted"));
    r.push_back(make_record(1, "", AF_COMMENT | AF_DELETED, "retired"));
  }
  std::vector<int32_t> at;
  // The first write is there to learn each record's offset; the links can be filled in only then,
  // and the second write stores them.
  boardgen::write_records(scratch("seed.dat"), r, &at);
  if (chained) {
    // Area 1's chain runs from record 0 to D.ZIP (8) and on to the deleted comment (10); area 2's
    // runs from its comment (4) to E.ZIP (9).
    r[0].afile.link = at[8];
    r[8].afile.link = at[10];
    r[4].afile.link = at[9];
  }
  boardgen::write_records(scratch("seed.dat"), r, &at);
  std::vector<numb_idx> index(3);
  // Positions in r of the first record of areas 1, 2 and 3; they shift if a record is put in
  // before them.
  const int firsts[] = {0, 4, 6};
  for (int i = 0; i < 3; ++i) {
    index[i].area = static_cast<uint16_t>(i + 1);
    index[i].first = at[firsts[i]];
  }
  index[1].flags = NUMB_HAS_INSERT_REC;
  // Record 4 is both area 2's first record and its insertion record.
  index[1].insert_rec = at[4];
  boardgen::write_area_index(scratch("seed.adx"), index);
  return {boardgen::read_file(scratch("seed.adx")), boardgen::read_file(scratch("seed.dat"))};
}

std::string sysfile() {
  std::vector<boardgen::Area> areas(3);
  const char *dirs[] = {"C:\\FILES\\", "C:\\FILES\\UTIL\\", ""};
  for (int i = 0; i < 3; ++i) {
    // Numbers 0, 2 and 4, so the area numbers have gaps and include zero.
    areas[i].number = static_cast<uint16_t>(i * 2);
    areas[i].name = "Area";
    areas[i].downpath = dirs[i];
    areas[i].privilege = 20;
  }
  areas[2].fixed_only = true;
  return boardgen::sysfile_bytes(areas);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  corpus = argv[1];
  // The length 15 is given because the last byte is zero, which a plain C string would lose.
  const std::string ops = fuzz_part(std::string("\x01\x05\x10\x25\x41\x22\x47\x07\x30\x85\x10\x01\x63\x33\x00", 15));
  seed("btree", {std::string(1, '\0') + ops + index_file(0, 512), std::string(1, '\3') + ops + index_file(3, 512),
                 std::string(1, '\0') + ops + index_file(300, 512), std::string(1, '\5') + ops + index_file(60, 64)});

  const auto plain = database(false), chained = database(true);
  // The two bytes name the areas to add to: 1 then 2 on the plain database, 2 then 1 on the
  // chained one, there with an empty description.
  seed("records", {fuzz_part(plain.first) + "\x01\x02" + fuzz_part("new text") + plain.second,
                   fuzz_part(chained.first) + "\x02\x01" + fuzz_part("") + chained.second});
  // The third input pairs a chained data file with an area index of no bytes.
  seed("dasko", {std::string(1, '\0') + fuzz_part(plain.first) + plain.second,
                 std::string(1, '\1') + fuzz_part(chained.first) + chained.second,
                 std::string(1, '\x08') + fuzz_part("") + chained.second});

  // The first listing goes to the converter's rules, the second to the re-indexer's. The second
  // has a 16-character name, past the limit of 12, and a line of 600 characters.
  seed("listing", {std::string(1, '\0') + " Area heading\r\nA.ZIP  A file\r\n*.ZIP  All zips\r\n"
                                          "C:\\OTHER\\B.ZIP  Elsewhere\r\n>insert\r\n@sysop\r\nGONE.ZIP\r\n\x1a",
                   std::string(1, '\1') + "VERYLONGNAME.ZIP x\r\nc:\\files\\ no name\r\n\r\n-\r\n\tTab\r\n" +
                       std::string(600, 'x') + "\r\n"});
  // Byte 0 is a plain run; byte 3 sets both the sender switch and the FLEA reading pass.
  seed("control_file", {std::string(1, '\0') + "Area NODELIST\r\nFile NODES.ZIP\r\nDesc: new nodes\r\n"
                                               "Origin 2:200/100 Board\r\nFrom 1:1/1\r\nSize 100\r\nCrc 1234ABCD\r\n",
                        std::string(1, '\3') + "area UTILS\r\nNEWFILE.ZIP\r\nNew file\r\nextra\r\n"});
  // Byte 1 picks GORVA's reader; byte 6 leaves it off and sets quiet and verbose.
  seed("tic_config", {std::string(1, '\1') + "; cfg\r\nin C:\\INBOUND\r\nAREA C:\\FILES NODES\r\n"
                                             "local DupByCrc\r\nAREA C:\\FILES\\UTIL UTILS ; x\r\nflea\r\n",
                      std::string(1, '\6') + "Areas C:\\NONE ORPHAN\r\nInbound: C:\\IN\r\n"});

  boardgen::Prm with_path;
  with_path.string_offset = 4;
  with_path.system_path = "C:\\BBS\\";
  boardgen::Prm other_version;
  other_version.version = 17;
  boardgen::Prm cut;
  cut.size = 600;
  seed("parameter_file", {boardgen::prm_bytes(boardgen::Prm{}), boardgen::prm_bytes(with_path),
                          boardgen::prm_bytes(other_version), boardgen::prm_bytes(cut)});
  // The second input has an empty path and at most the first 200 bytes of the system file.
  seed("sysfile", {fuzz_part("C:\\FILES\\UTIL") + sysfile(), fuzz_part("") + sysfile().substr(0, 200)});
  // Comes last because fuzz_dir() makes its folder just once and would not bring it back for a
  // later scratch file.
  std::filesystem::remove_all(fuzz_dir());
  return 0;
}
