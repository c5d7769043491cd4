// Orphan search: ordinary files in an area's download directory that no
// file record of the area names get a record of their own (flags 09h).
//
// Whether a file is described is decided through the name index being
// built: its keys with the file's name are walked from the first one; the
// walk ends at a record of this area (described), at the first record of
// another name, or at the end of the index (an orphan either way). A failed
// look-up or step is shown with cbt_report and the file counts as an orphan.
#include <cstring>

#include "converter.h"
#include "dos.h"

namespace {

constexpr const char *EXCLUDED_NAMES[] = {"FILES.BBS", "FILES.BAK", "LFILE.DAT", "DIR.BAK",
                                          "DIR.BBS"};

// True when the record at `item` names `name` in the current area; *same_name
// tells whether its key equals `name` in the index's order at all.
bool describes(int32_t item, const char *name, FileEntry *scratch, bool *same_name) {
  *same_name = false;
  if (read_written(item, scratch) != 0) return false;
  const char *stored = scratch->afile->name;
  *same_name = cb_default_compare(stored, static_cast<uint16_t>(strnlen(stored, LISTING_NAME_MAX)),
                                  name, static_cast<uint16_t>(strlen(name))) == 0;
  return strncmp(stored, name, LISTING_NAME_MAX) == 0 &&
         scratch->afile->area == conv.area.number;
}

bool is_orphan(const char *name, FileEntry *scratch) {
  int32_t item = 0;
  const int found = cbfind(conv.ndx, name, static_cast<uint16_t>(strlen(name)), &item);
  if (found == CB_NOT_FOUND || found == CB_END) return true;
  if (found != CB_FOUND) {
    cbt_report();
    return true;
  }
  bool same_name = false;
  if (describes(item, name, scratch, &same_name)) return false;
  for (;;) {
    const int next = cbnext(conv.ndx, &item);
    if (next == CB_END) return true;
    if (next != 1) {
      cbt_report();
      return true;
    }
    if (describes(item, name, scratch, &same_name)) return false;
    if (!same_name) return true;
  }
}

void add_orphan(const DosFindData *found) {
  FileEntry *entry = &conv.entry;
  free_strings(entry);
  *entry->afile = Afile{};
  Afile *a = entry->afile;
  a->flags = AF_FILE | AF_ORPHAN;
  snprintf(a->name, sizeof a->name, "%s", found->name);
  a->size = found->size;
  a->date = found->date;
  a->time = found->time;
  ++conv.stats.orphans;
  write_converted_record(entry);
}

}  // namespace

bool excluded_name(const char *name) {
  for (const char *excluded : EXCLUDED_NAMES)
    if (strcmp(name, excluded) == 0) return true;
  return false;
}

void find_orphans() {
  fputs("looking for orphans", stdout);
  const size_t length = strlen(conv.area.downpath);
  char *pattern = static_cast<char *>(checked_malloc(static_cast<uint16_t>(length + 4)));
  if (pattern == nullptr) out_of_memory();
  memcpy(pattern, conv.area.downpath, length);
  memcpy(pattern + length, "*.*", 4);
  DosFind search;
  DosFindData found;
  const bool any = dos_findfirst(pattern, &found, &search) == 0;
  checked_free(pattern);
  if (!any) return;

  if (cbflush(conv.ndx) != 1) {
    cbt_report();
    cbclose(conv.ndx);
    cbexit();
    abnormal_end();
  }
  Afile scratch_afile{};
  FileEntry scratch{conv.datfh, &scratch_afile, nullptr, nullptr, nullptr};
  do {
    if (excluded_name(found.name) || !is_orphan(found.name, &scratch)) continue;
    add_orphan(&found);
  } while (dos_findnext(&found, &search) == 0);
  free_strings(&scratch);
  flush_records();
}
