// DASKO's work files, the end record and the closing order (file names in
// dasko.h; the swap of the generations is lib/filedb's, swap.cpp).
//
// End record (64 bytes, no texts): area FFFEh, empty name, privilege E0h,
// flags 80h (deleted), every other field 0. It closes the last area's block;
// records that other tools append later lie behind it.
#include <cstdio>

#include "dasko.h"
#include "dos.h"

int new_dat_fh;
RecordSink new_dat;
int new_adx_fh;
CbTree *new_ndx;
int32_t new_dat_end;

namespace {

int create_file(const char *ext) {
  char path[DASKO_PATH_MAX];
  database_path(path, "filesbbs.", ext);
  const int fh = dos_create(path);
  if (fh == -1) fatal_file_error("Unable to create", path);
  return fh;
}

void close_work_file(int fh, const char *ext) {
  if (hclose(fh) == 0) return;
  char path[DASKO_PATH_MAX];
  database_path(path, "filesbbs.", ext);
  fatal_file_error("Unable to close", path);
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
