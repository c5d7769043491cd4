// Database files written and read raw: filesbbs.adx and filesbbs.dat.
#include <cstring>

#include "boardgen.h"

namespace boardgen {

// Entries go through numb_idx_encode instead of being copied from memory, so the struct's own
// layout does not reach the file. An empty list writes an empty file.
bool write_area_index(const std::string &path, const std::vector<numb_idx> &entries) {
  std::string out;
  for (const numb_idx &entry : entries) {
    uint8_t bytes[NUMB_IDX_SIZE];
    numb_idx_encode(&entry, bytes);
    out.append(reinterpret_cast<const char *>(bytes), NUMB_IDX_SIZE);
  }
  return write_file(path, out);
}

// A tail shorter than one entry is ignored and does not clear *ok: 40 bytes give two entries and
// true. Only a failed read reports false.
std::vector<numb_idx> read_area_index(const std::string &path, bool *ok) {
  std::vector<numb_idx> entries;
  bool good = true;
  std::string bytes = read_file(path, &good);
  for (size_t at = 0; at + NUMB_IDX_SIZE <= bytes.size(); at += NUMB_IDX_SIZE) {
    numb_idx entry;
    numb_idx_decode(reinterpret_cast<const uint8_t *>(bytes.data() + at), &entry);
    entries.push_back(entry);
  }
  if (ok != nullptr) *ok = good;
  return entries;
}

Record make_record(uint16_t area, const char *name, uint16_t flags, const std::string &descr,
                   int32_t link) {
  Record r;
  r.afile.area = area;
  // Copies at most AF_NAME_MAX characters into the zeroed name; a longer name is cut.
  std::strncpy(r.afile.name, name, AF_NAME_MAX);
  r.afile.flags = flags;
  r.afile.link = link;
  r.descr = descr;
  return r;
}

Record end_record() {
  Record r = make_record(END_RECORD_AREA, "", AF_DELETED);
  r.afile.privilege = END_RECORD_PRIVILEGE;
  return r;
}

std::string record_bytes(const Record &r, bool keep_lengths) {
  // The lengths are set in a copy, so the caller's record keeps its own.
  Afile a = r.afile;
  if (!keep_lengths) {
    a.descr_len = static_cast<uint16_t>(r.descr.size());
    // The cast keeps the low byte: a path of 260 characters gets length 4, and the substr below
    // then writes only 4 characters, so field and text still agree.
    a.altpath_len = static_cast<uint8_t>(r.altpath.size());
    a.upld_len = static_cast<uint8_t>(r.upld.size());
  }
  uint8_t fixed[AFILE_SIZE];
  afile_encode(&a, fixed);
  std::string out(reinterpret_cast<const char *>(fixed), AFILE_SIZE);
  // substr stops at the end of the text. With `keep_lengths`, a stored length larger than its text
  // therefore yields a record shorter than its fields claim.
  out += r.descr.substr(0, a.descr_len);
  out += r.altpath.substr(0, a.altpath_len);
  out += r.upld.substr(0, a.upld_len);
  return out;
}

bool write_records(const std::string &path, const std::vector<Record> &records,
                   std::vector<int32_t> *positions, bool keep_lengths) {
  std::string out;
  if (positions != nullptr) positions->clear();
  for (const Record &r : records) {
    // Taken before the record is appended, so it is the record's start.
    if (positions != nullptr) positions->push_back(static_cast<int32_t>(out.size()));
    out += record_bytes(r, keep_lengths);
  }
  return write_file(path, out);
}

// Decodes the record at `at`; false when it does not lie whole in `bytes`.
static bool decode_record(const std::string &bytes, size_t at, Record *r, size_t *next) {
  if (at + AFILE_SIZE > bytes.size()) return false;
  r->position = static_cast<int32_t>(at);
  afile_decode(reinterpret_cast<const uint8_t *>(bytes.data() + at), &r->afile);
  size_t p = at + AFILE_SIZE;
  size_t lengths[3] = {r->afile.descr_len, r->afile.altpath_len, r->afile.upld_len};
  std::string *texts[3] = {&r->descr, &r->altpath, &r->upld};
  for (int i = 0; i < 3; ++i) {
    // Checked before assign, which would quietly shorten a text that runs past the end.
    if (p + lengths[i] > bytes.size()) return false;
    texts[i]->assign(bytes, p, lengths[i]);
    p += lengths[i];
  }
  *next = p;
  return true;
}

std::vector<Record> read_records(const std::string &path, bool *ok) {
  std::vector<Record> records;
  bool good = true;
  std::string bytes = read_file(path, &good);
  size_t at = 0;
  while (good && at < bytes.size()) {
    Record r;
    // The start goes in by value, so `at` can also receive the next position. Each success moves
    // it on by at least AFILE_SIZE, which ends the loop.
    good = decode_record(bytes, at, &r, &at);
    if (good) records.push_back(r);
  }
  if (ok != nullptr) *ok = good;
  return records;
}

Record read_record_at(const std::string &path, int32_t position, bool *ok) {
  Record r;
  bool good = true;
  std::string bytes = read_file(path, &good);
  size_t next = 0;
  // The sign is tested before the cast, which would turn a negative position into a huge one. On
  // failure the returned record may be partly filled.
  good = good && position >= 0 && decode_record(bytes, static_cast<size_t>(position), &r, &next);
  if (ok != nullptr) *ok = good;
  return r;
}

bool write_database(const std::string &dir, std::vector<Record> records,
                    std::vector<int32_t> *positions) {
  // The end record is written with the others but must stay out of both indexes: the loop below
  // stops one short of it, and its position is dropped before the positions are handed out.
  records.push_back(end_record());
  std::vector<int32_t> at;
  if (!write_records(dir + "/filesbbs.dat", records, &at)) return false;
  std::vector<numb_idx> index;
  std::vector<KeyItem> names;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    const Afile &a = records[i].afile;
    if ((a.flags & AF_FILE) != 0) names.push_back({a.name, at[i]});
    bool known = false;
    // Only an area's first record makes an entry, even when the records of several areas are
    // interleaved.
    for (const numb_idx &e : index) known = known || e.area == a.area;
    if (!known) {
      numb_idx entry{};
      entry.area = a.area;
      entry.first = at[i];
      index.push_back(entry);
    }
  }
  at.pop_back();
  if (positions != nullptr) *positions = at;
  // The name index is not written when the area index fails; files already written stay in place.
  return write_area_index(dir + "/filesbbs.adx", index) &&
         write_index(dir + "/filesbbs.ndx", names);
}

}  // namespace boardgen

