// The converter's run: set-up, one pass over SYSFILE.DAT, the finish.
//
// SYSFILE.DAT fields used (fixed part of 126 bytes, then the variable part
// holding three strings back to back: name, second string, downpath):
//
//   | Offset | Size | Field                                   |
//   |--------|------|-----------------------------------------|
//   | 32     | 2    | area number                             |
//   | 36     | 2    | record length (126: no variable part)   |
//   | 38     | 1    | privilege                               |
//   | 54     | 4    | access keys                             |
//   | 82..84 | 1+1+1| lengths of the three strings            |
#include <cstring>
#include <ctime>

#include "converter.h"
#include "coding.h"
#include "dos.h"
#include "exit_status.h"
#include "run_log.h"
#include "safe_update.h"

Conversion conv;

namespace {

constexpr const char *kProgram = "MIRVANE";
constexpr int PATH_SIZE = SYSTEM_PATH_MAX + 16;
int sysfile_handle = -1;  // opened by open_board_sysfile

void database_path(char *path, const char *name) {
  snprintf(path, PATH_SIZE, "%s%s", system_path, name);
  capitalize_words(path);
  heap_check();
}

int create_database_file(const char *name) {
  char path[PATH_SIZE];
  database_path(path, name);
  if (dos_exists(path)) dos_delete(path);
  const int fh = dos_create(path);
  if (fh == -1) fatal("Unable to create %s\n", path);
  return fh;
}

int set_up() {
  lock_database(kProgram);
  char path[PATH_SIZE];
  const int sysfh = sysfile_handle;
  conv.datfh = create_database_file("filesbbs.da$");
  conv.adxfh = create_database_file("filesbbs.ad$");
  sink_begin(&conv.out, conv.datfh, 0);
  if (cbinit(0, 0) != 1) {
    cbt_report();
    abnormal_end();
  }
  database_path(path, "filesbbs.nd$");
  conv.ndx = cbcreate(path, nullptr, 512);
  if (conv.ndx == nullptr) {
    cbt_report();
    printf("Unable to create %s\n", path);
    cbexit();
    abnormal_end();
  }
  open_batch_files();
  conv.entry = FileEntry{conv.datfh, &conv.afile, nullptr, nullptr, nullptr};
  return sysfh;
}

void write_area_entry() {
  conv.numb.area = conv.area.number;
  uint8_t bytes[NUMB_IDX_SIZE];
  numb_idx_encode(&conv.numb, bytes);
  write_exact(conv.adxfh, bytes, NUMB_IDX_SIZE, "write numb_idx");
}

// One area of SYSFILE.DAT, whose fixed part is `fixed` and variable part
// `variable` (length `length`).
void convert_area(const uint8_t *fixed, const uint8_t *variable, int length) {
  const int name_len = fixed[SYSFILE_NAME_LEN];
  const int second_len = fixed[SYSFILE_SECOND_LEN];
  const int down_len = fixed[SYSFILE_DOWNPATH_LEN];
  if (name_len + second_len + down_len > length) return;  // strings do not fit: not an area
  char name[256];
  char downpath[256];
  memcpy(name, variable, name_len);
  name[name_len] = '\0';
  memcpy(downpath, variable + name_len + second_len, down_len);
  downpath[down_len] = '\0';

  conv.area.number = get_u16(fixed + SYSFILE_AREA);
  conv.area.downpath = downpath;
  conv.area.privilege = fixed[SYSFILE_PRIVILEGE];
  conv.area.keys = static_cast<uint32_t>(get_i32(fixed + SYSFILE_KEYS));
  printf("\nArea %05u  %s\n", conv.area.number, name);
  char listing_path[LISTING_PATH_MAX + 1];
  make_listing_path(downpath, listing_path);

  conv.afile = Afile{};
  conv.afile.area = conv.area.number;
  conv.numb = numb_idx{};
  conv.numb.first = data_end();
  conv.numb.privilege = conv.area.privilege;
  conv.numb.keys = conv.area.keys;
  start_area_records();

  read_listing(&conv.area, listing_path, &converter_rules, &converter_writer, &conv.entry);
  if (data_end() == conv.numb.first) write_placeholder();
  flush_records();  // the area's records are in the file before its entry
  write_area_entry();
  if (cbflush(conv.ndx) != 1) cbt_report();
  fflush(nullptr);
  dos_forget_listings();  // the area's directory is done with
}

void convert_areas(int sysfh) {
  uint8_t fixed[SYSFILE_FIXED];
  static uint8_t variable[65536];
  while (hread(sysfh, fixed, SYSFILE_FIXED) == SYSFILE_FIXED) {
    heap_check();
    free_strings(&conv.entry);
    const int length = get_u16(fixed + SYSFILE_LENGTH) - SYSFILE_FIXED;
    if (length <= 0) continue;
    if (hread(sysfh, variable, static_cast<uint16_t>(length)) != length) break;  // cut short
    convert_area(fixed, variable, length);
  }
}

void write_end_record() {
  uint8_t bytes[AFILE_SIZE];
  end_record_encode(bytes);
  sink_put(&conv.out, bytes, AFILE_SIZE, "write afile");
  flush_records();
}

void print_statistics() {
  const ConversionStats &s = conv.stats;
  const std::pair<const char *, int32_t> counts[] = {
      {"records", s.records}, {"files", s.files}, {"comments", s.comments}, {"missing", s.missing}};
  for (const auto &[name, n] : counts) log_count(name, n);
  printf("\n%5d records read in files.bbs files\n", listing_counters.lines_read);
  printf("%5d records in database, consisting of\n", s.records);
  printf("\t%5d files\n", s.files);
  printf("\t%5d comments\n", s.comments);
  printf("\t%5d star names, which expanded to %d file entries\n", listing_counters.star_names,
         listing_counters.expanded);
  printf("%5d missing files\n", s.missing);
  if (conv.options.include_orphans) printf("%5d orphans\n", s.orphans);
  if (conv.options.counter_open != 0) printf("%5d files with download counts\n", s.with_counts);
  if (conv.options.uploader_text != nullptr)
    printf("%5d files with uploader names\n", s.with_uploader);
}

}  // namespace

int convert_board() {
  const time_t start = time(nullptr);
  const int sysfh = set_up();
  convert_areas(sysfh);
  write_end_record();

  hclose(sysfh);
  hclose(conv.datfh);
  hclose(conv.adxfh);
  // Only a whole new generation replaces the database: a name index that
  // could not be written back ends the run with the database as it was.
  if (cbclose(conv.ndx) != 1) {
    cbt_report();
    abnormal_end();
  }
  replace_database_files(kProgram);
  unlock_database();
  close_batch_files();
  print_statistics();
  print_advice();
  cbexit();

  print_elapsed(static_cast<int32_t>(time(nullptr) - start));
  return EXIT_OK;
}

void open_board_sysfile() {
  find_system_path();
  char path[PATH_SIZE];
  database_path(path, "sysfile.dat");
  sysfile_handle = hopen(path, DOS_READ);
  if (sysfile_handle == -1) fatal("\nCouldn't find `%s' \n", path);
}

int mirvane_main() {
  print_banner();
  // A board that cannot be read is said before a question is asked.
  open_board_sysfile();
  if (!ask_to_continue()) return EXIT_OK;
  if (!run_dialogue()) return EXIT_OK;
  return convert_board();
}

int mirvane_command_line(int argc, const char *const argv[]) {
  if (argc < 2) return mirvane_main();
  if (asks_for_version(argc, argv)) {
    print_version("mirvane");
    return EXIT_OK;
  }
  // MIRVANE takes no switches: an argument is never taken for an answer,
  // and the conversion never starts behind a mistyped one.
  print_banner();
  if (asks_for_help(argv[1])) {
    print_usage();
    return EXIT_OK;
  }
  report_bad_usage("unknown argument `%s'", argv[1]);
  print_usage();
  return EXIT_USAGE;
}
