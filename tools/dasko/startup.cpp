// DASKO's start-up, the order of the whole run and its closing statistics.
#include <cstdio>
#include <ctime>

#include "dasko.h"
#include "dos.h"
#include "exit_status.h"
#include "run_log.h"

// Carries a re-index run from the command line to its exit status. dasko_main takes the database
// lock, opens the old files, surveys them, reconciles the areas into work files and swaps those in
// before it unlocks. The steps share global handles, the old data file's end and the counters in
// reindex_stats, which the closing report turns into the status. An area count of 0 is no error
// here: it means that the user agreed to have the area list rebuilt.
ReindexStats reindex_stats;
// Set by open_existing_files, so that must run before the survey. noted_area_at takes a position
// only if a whole fixed part fits before this end: with 64-byte parts and an end of 1000, the last
// position it reads is 936.
int32_t old_dat_end;

namespace {

constexpr const char *kProgram = "DASKO";
RecordSource old_records;

}  // namespace

int read_old_record(int32_t position, FileEntry *entry) {
  return source_read_record(&old_records, filesbbs_fh, position, entry);
}

void forget_old_records() { source_reset(&old_records); }

// The out buffer must hold DASKO_PATH_MAX bytes; a longer path is cut. No dot is added between
// name and ext, so callers pass "filesbbs." with it.
void database_path(char *out, const char *name, const char *ext) {
  snprintf(out, DASKO_PATH_MAX, "%s%s%s", system_path, name, ext);
  capitalize_words(out);
  heap_check();
}

int open_existing_files(const numb_idx **table) {
  if (cbinit(0, 0) != 1) {
    cbt_report();
    abnormal_end();
  }
  char path[DASKO_PATH_MAX];

  database_path(path, "sysfile.dat", "");
  sysfile_fh = hopen(path, DOS_READ);
  if (sysfile_fh == -1) {
    // The global goes back to 0 first, so the fatal exit does not find -1 as a handle.
    sysfile_fh = 0;
    fatal_open_error(path);
  }

  // Both indexes are only read: number.fdx is the board's, and the old
  // filesbbs.ndx is the live database's until the swap.
  database_path(path, "number.fdx", "");
  number_fdx = cbopen_readonly(path, cb_default_compare);
  if (number_fdx == nullptr) {
    printf("Unable to open `%s'\n", path);
    cbt_report();
    abnormal_end();
  }

  database_path(path, "filesbbs.", "dat");
  filesbbs_fh = hopen(path, DOS_READ);
  if (filesbbs_fh == -1) {
    filesbbs_fh = 0;
    fatal_file_error("Unable to open", path);
  }
  // A record position reaches no byte past 2^31 - 1 of a longer file.
  old_dat_end = addressable_end(filesbbs_fh);
  if (reindex_options.verbose)
    printf("end-of-file is %lX\n", shown_position(old_dat_end));
  refuse_sysfile_without_areas();

  database_path(path, "filesbbs.", "ndx");
  filesbbs_ndx = cbopen_readonly(path, cb_default_compare);
  // Unlike the files above, a missing old index does not stop the run; filesbbs_ndx stays null.
  if (filesbbs_ndx == nullptr) {
    printf("Unable to open `%s'\n", path);
    cbt_report();
    printf("DASKO will automatically re-create it for you\n");
  }

  numb_idx *loaded = nullptr;
  const int count = load_area_index(&loaded);
  *table = loaded;
  if (count == 0) {
    // The lock goes before the question is shown: a tool started while it
    // stands does not wait.
    release_lock_for_question();
    printf("Do you want DASKO to re-create it for you? [Y,n] ");
    fflush(stdout);
    const int key = dos_getkey();
    printf("\n");
    // Checked before the key, because every key but n and N, Enter included, counts as yes.
    if (dos_input_ended()) fatal_report("end of input at the question");
    if (key == 'n' || key == 'N') {
      log_reason("the answer to the re-create question was no");
      abnormal_end();
    }
    retake_lock_after_question(kProgram);
  }
  return count;
}

void print_statistics() {
  const ReindexStats &s = reindex_stats;
  printf("\n%5d records in database, consisting of\n", s.records);
  printf("\t%5d files\n", s.files);
  printf("\t%5d comments\n", s.comments);
  if (!reindex_options.quick)
    printf("\t%5d star names, which expanded to %d file entries\n", s.star_names, s.expanded);
  if (reindex_options.keep_orphans) printf("%5d orphans\n", s.orphans);
  if (!reindex_options.drop_missing) printf("%5d missing files\n", s.missing);
}

// Logs all six counts, zeros included, but prints only nonzero ones. Recovered records alone still
// give EXIT_OK; a single broken chain gives EXIT_NOT_ALL_WELL although no line here mentions it.
int report_repairs() {
  const ReindexStats &s = reindex_stats;
  const std::pair<const char *, int32_t> counts[] = {{"records", s.records}, {"files", s.files},
                                                      {"comments", s.comments}, {"missing", s.missing},
                                                      {"recovered", s.recovered}, {"not_kept", s.not_kept}};
  for (const auto &[name, n] : counts) log_count(name, n);
  if (s.recovered != 0) printf("%5d records recovered\n", s.recovered);
  if (s.not_kept != 0) printf("%5d records could not be kept\n", s.not_kept);
  for (const LostFile &f : lost_files) {
    if (f.area >= 0)
      printf("\t%s in area %d\n", f.name.c_str(), f.area);
    else
      printf("\t%s in an unknown area\n", f.name.c_str());
  }
  return s.not_kept != 0 || s.broken_chains != 0 ? EXIT_NOT_ALL_WELL : EXIT_OK;
}

int dasko_main(int argc, const char *const argv[]) {
  if (asks_for_version(argc, argv)) {
    print_version("dasko");
    return EXIT_OK;
  }
  const int32_t start = static_cast<int32_t>(time(nullptr));
  printf("DASKO v1.%d   QAVO 1.70 File Area REindexer \n", DASKO_MINOR_VERSION);
  dos_heap_fill(0);  // the host allocator cannot fill its free heap: no effect
  find_system_path();
  if (const int status = read_switches(argc, argv); status != SWITCHES_READ) return status;

  lock_database(kProgram);
  const numb_idx *old_areas = nullptr;
  int count = open_existing_files(&old_areas);
  create_work_files();
  survey_old_data(old_areas, count);
  // Declared outside the branch because old_areas may point into its buffer until reconcile_areas
  // is done.
  std::vector<numb_idx> rebuilt;
  if (count == 0) {
    count = rebuild_area_list(&rebuilt);
    printf("area index rebuilt with %d areas\n", count);
    old_areas = rebuilt.data();
  }
  printf("%5d areas found in filesbbs.adx\n", count);
  reconcile_areas(old_areas, count);

  finish_work_files();
  // The swap needs finished work files and must happen while the lock is still held.
  replace_database_files(kProgram);
  unlock_database();
  cbexit();
  print_statistics();
  const int status = report_repairs();

  print_elapsed(static_cast<int32_t>(time(nullptr)) - start);
  return status;
}
