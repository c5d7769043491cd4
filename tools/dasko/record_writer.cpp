// DASKO's record writer: every record of the new data file goes through
// write_reindexed_record, which applies, in order:
//
//   | Step | Rule                                                                  |
//   |------|-----------------------------------------------------------------------|
//   | 1    | orphan (08h): dropped without /o, else counted                        |
//   | 2    | missing (01h and 10h): dropped with /m, else counted                  |
//   | 3    | position := new data file's end; count a record, a comment (02h)      |
//   | 4    | file (01h): upload date/time 0 -> file date/time; a file date later   |
//   |      | than the upload date -> both from the file; privilege 0 -> the area's |
//   |      | SYSFILE.DAT privilege; keys 0 -> the area's keys                      |
//   | 5    | area number 0 -> the current area's                                   |
//   | 6    | a raised privilege (after "@") replaces the record's privilege        |
//   | 7    | 64-byte afile (its reserved bytes 44-63 zero), then descr, altpath,   |
//   |      | upld (each only when not empty), buffered in new_dat                  |
//   | 8    | file (01h): count; name into the new name index, flushed every 100    |
//
// Links are not touched here: the callers set them to 0 before writing.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dasko.h"

Afile current_afile;
FileEntry current_record{0, &current_afile, nullptr, nullptr, nullptr};

namespace {

unsigned files_since_flush;

}  // namespace

void write_reindexed_record() {
  Afile &a = current_afile;
  ReindexStats &stats = reindex_stats;
  if (a.flags & AF_ORPHAN) {
    if (!reindex_options.keep_orphans) return;
    ++stats.orphans;
  }
  if ((a.flags & (AF_FILE | AF_MISSING)) == (AF_FILE | AF_MISSING)) {
    if (reindex_options.drop_missing) return;
    ++stats.missing;
  }
  const int32_t position = new_dat_end;
  ++stats.records;
  if (a.flags & AF_COMMENT) ++stats.comments;
  if (a.flags & AF_FILE) {
    if (a.upload_date == 0) a.upload_date = a.date;
    if (a.upload_time == 0) a.upload_time = a.time;
    if (a.date > a.upload_date) {
      a.upload_date = a.date;
      a.upload_time = a.time;
    }
    if (a.privilege == 0) a.privilege = area_turn.sys_privilege;
    if (a.keys == 0) a.keys = area_turn.sys_keys;
  }
  if (a.area == 0) a.area = area_turn.number;
  if (area_turn.raised_privilege != 0) a.privilege = area_turn.raised_privilege;
  std::memset(a.unused, 0, sizeof a.unused);

  sink_put_record(&new_dat, &current_record);
  new_dat_end += record_size(a);

  if (a.flags & AF_FILE) {
    ++stats.files;
    char key[LISTING_NAME_MAX + 1] = {};
    memcpy(key, a.name, strnlen(a.name, LISTING_NAME_MAX));
    if (cbinsert(new_ndx, key, static_cast<uint16_t>(strlen(key)), position, 1) != 1) {
      cbt_report();
      abnormal_end();
    }
    if (++files_since_flush == 100) {
      files_since_flush = 0;
      if (cbflush(new_ndx) != 1) {
        cbt_report();
        abnormal_end();
      }
    }
  }
}
