// DASKO's work files, the end record, the closing order and the swap of the
// generations (file names in dasko.h).
//
// End record (64 bytes, no texts): area FFFEh, empty name, privilege E0h,
// flags 80h (deleted), every other field 0. It closes the last area's block;
// records that other tools append later lie behind it.
//
// The swap:
//   1. every work file is forced to the storage device (so that no crash
//      after a rename can leave an empty or partial current file);
//   2. every existing backup is deleted, before any file is renamed, so that
//      a backup that cannot be deleted stops the run with the database whole;
//   3. for the data file, the area index and the name index in turn: the
//      current file (if any) is renamed to the backup, the work file to the
//      current name.
#include <cstdio>

#include "dasko.h"
#include "dos.h"

int new_dat_fh;
RecordSink new_dat;
int new_adx_fh;
CbTree *new_ndx;
int32_t new_dat_end;

namespace {

struct Generation {
  const char *current;
  const char *work;
  const char *backup;
};
constexpr Generation generations[] = {
    {"dat", "da$", "old"},
    {"adx", "ad$", "oax"},
    {"ndx", "nd$", "onx"},
};

int create_file(const char *ext) {
  char path[DASKO_PATH_MAX];
  database_path(path, "filesbbs.", ext);
  const int fh = dos_create(path);
  if (fh == -1) {
    printf("Unable to create `%s'\n", path);
    fatal_errno(nullptr);
  }
  return fh;
}

void close_work_file(int fh, const char *ext) {
  if (hclose(fh) == 0) return;
  char path[DASKO_PATH_MAX];
  database_path(path, "filesbbs.", ext);
  printf("Unable to close `%s'\n", path);
  fatal_errno(nullptr);
}

void commit_to_disk(const char *path) {
  const int fh = dos_open(path, DOS_READ);
  if (fh != -1 && dos_commit(fh) == 0 && dos_close(fh) == 0) return;
  printf("cannot flush `%s'\n", path);
  fatal_errno(nullptr);
}

}  // namespace

void create_work_files() {
  new_dat_fh = create_file("da$");
  sink_begin(&new_dat, new_dat_fh, 0);
  new_dat_end = 0;
  new_adx_fh = create_file("ad$");
  char path[DASKO_PATH_MAX];
  database_path(path, "filesbbs.", "nd$");
  new_ndx = cbcreate(path, cb_default_compare, 512);
  if (new_ndx == nullptr) {
    printf("Unable to create `%s'\n", path);
    cbt_report();
    abnormal_end();
  }
}

void finish_work_files() {
  uint8_t bytes[AFILE_SIZE];
  end_record_encode(bytes);
  sink_put(&new_dat, bytes, AFILE_SIZE, "write afile");
  sink_flush(&new_dat);
  new_dat_end += AFILE_SIZE;

  hclose(sysfile_fh);
  sysfile_fh = 0;
  cbclose(number_fdx);
  number_fdx = nullptr;
  if (filesbbs_ndx != nullptr) cbclose(filesbbs_ndx);
  filesbbs_ndx = nullptr;
  close_work_file(new_dat_fh, "da$");
  new_dat_fh = 0;
  forget_old_records();
  hclose(filesbbs_fh);
  filesbbs_fh = 0;
  close_work_file(new_adx_fh, "ad$");
  new_adx_fh = 0;
  if (cbclose(new_ndx) != 1) {
    cbt_report();
    abnormal_end();
  }
  new_ndx = nullptr;
}

void replace_database_files() {
  char current[DASKO_PATH_MAX], work[DASKO_PATH_MAX], backup[DASKO_PATH_MAX];
  for (const Generation &g : generations) {
    database_path(work, "filesbbs.", g.work);
    commit_to_disk(work);
  }
  for (const Generation &g : generations) {
    database_path(backup, "filesbbs.", g.backup);
    if (dos_exists(backup) && dos_delete(backup) != 0) {
      printf("cannot delete `%s'\n", backup);
      fatal_errno(nullptr);
    }
  }
  for (const Generation &g : generations) {
    database_path(current, "filesbbs.", g.current);
    database_path(work, "filesbbs.", g.work);
    database_path(backup, "filesbbs.", g.backup);
    if (dos_exists(current) && dos_rename(current, backup) != 0) {
      printf("cannot rename `%s' to `%s'\n", current, backup);
      fatal_errno(nullptr);
    }
    if (dos_rename(work, current) != 0) {
      printf("cannot rename `%s' to `%s'\n", work, current);
      fatal_errno(nullptr);
    }
  }
}
