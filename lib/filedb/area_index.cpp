// The area index filesbbs.adx and the in-memory area table. Format: see
// numb_idx in filedb.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coding.h"
#include "dos.h"
#include "filedb.h"

void numb_idx_decode(const uint8_t bytes[NUMB_IDX_SIZE], numb_idx *entry) {
  entry->area = get_u16(bytes + NUMB_AREA);
  entry->privilege = bytes[NUMB_PRIVILEGE];
  entry->keys = static_cast<uint32_t>(get_i32(bytes + NUMB_KEYS));
  entry->first = get_i32(bytes + NUMB_FIRST);
  entry->insert_rec = get_i32(bytes + NUMB_INSERT_REC);
  entry->flags = get_u16(bytes + NUMB_FLAGS);
}

void numb_idx_encode(const numb_idx *entry, uint8_t bytes[NUMB_IDX_SIZE]) {
  std::memset(bytes, 0, NUMB_IDX_SIZE);
  put_u16(bytes + NUMB_AREA, entry->area);
  bytes[NUMB_PRIVILEGE] = entry->privilege;
  put_i32(bytes + NUMB_KEYS, static_cast<int32_t>(entry->keys));
  put_i32(bytes + NUMB_FIRST, entry->first);
  put_i32(bytes + NUMB_INSERT_REC, entry->insert_rec);
  put_u16(bytes + NUMB_FLAGS, entry->flags);
}

// The table stays loaded until the process ends.
static numb_idx *area_table = nullptr;
static int area_count = 0;

// Reads the index file into a new table of count + 1 entries; the number of
// entries read, or 0 after the matching message.
static int read_area_index(const char *name, numb_idx **out) {
  int32_t size = dos_file_size(name);
  if (size < 0) {
    std::printf("unable to locate %s\n", name);
    return 0;
  }
  // The index is read in one piece of at most 64K: 3640 entries.
  uint16_t bytes = static_cast<uint16_t>(std::min<int32_t>(size, 0xFFFF));
  int count = bytes / NUMB_IDX_SIZE;
  uint8_t *raw = static_cast<uint8_t *>(checked_malloc(bytes));
  numb_idx *table = static_cast<numb_idx *>(std::calloc(count + 1, sizeof(numb_idx)));
  if (raw == nullptr || table == nullptr) out_of_memory();
  int fh = hopen(name, DOS_READ);
  if (fh == -1) {
    std::printf("unable to open `%s'\n", name);
    error_report(nullptr);
    checked_free(raw);
    std::free(table);
    return 0;
  }
  int got = bytes == 0 ? 0 : hread(fh, raw, bytes);
  hclose(fh);
  if (got <= 0) {
    std::printf("unable to read `%s'\n", name);
    error_report(nullptr);
    checked_free(raw);
    std::free(table);
    return 0;
  }
  count = got / NUMB_IDX_SIZE;
  for (int i = 0; i < count; ++i) numb_idx_decode(raw + i * NUMB_IDX_SIZE, &table[i]);
  checked_free(raw);
  if (count == 0) {
    std::free(table);
    return 0;
  }
  *out = table;
  return count;
}

int load_area_index(numb_idx **table) {
  if (area_table == nullptr) {
    std::string name = std::string(system_path) + "filesbbs." + "adx";
    numb_idx *loaded = nullptr;
    int count = read_area_index(name.c_str(), &loaded);
    if (count == 0) return 0;
    // Ascending area numbers. Comparing by the signed 16-bit difference, as
    // the board does, agrees with this for every table whose numbers lie
    // less than 32768 apart, and unlike it is a consistent order for all.
    std::stable_sort(loaded, loaded + count,
                     [](const numb_idx &a, const numb_idx &b) { return a.area < b.area; });
    loaded[count].area = 0xFFFF;
    area_table = loaded;
    area_count = count;
  }
  if (table != nullptr) *table = area_table;
  return area_count;
}

void release_area_table() {
  std::free(area_table);
  area_table = nullptr;
  area_count = 0;
}

numb_idx *find_area(uint16_t area) {
  if (area_table == nullptr && load_area_index(nullptr) == 0) return nullptr;
  for (numb_idx *entry = area_table; entry->area != 0xFFFF; ++entry) {
    if (entry->area == area) return entry;
  }
  return nullptr;
}
