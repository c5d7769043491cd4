// NIDREL's run: start-up, the cycles of prompt, catalogue and hatch, and the
// closing sequence (the order is drawn at the top of nidrel.h).
#include <csignal>
#include <cstdio>

#include "dos.h"
#include "exit_status.h"
#include "nidrel.h"
#include "run_log.h"
#include "safe_update.h"

namespace {

constexpr const char *kProgram = "NIDREL";

void open_log(const NidrelRun &run) {
  if (!run.log_path) return;
  log_stream = dos_fopen(run.log_path->c_str(), "a");
  if (log_stream == nullptr) fatal_file_error("Unable to open log file", run.log_path->c_str());
}

// The catalogue step of one cycle, under the board's lock and as one
// update: the database files are opened anew (so that nothing is taken
// from memory that another tool may have changed since the last cycle, the
// area table included), the record is catalogued, and everything is on
// disk and the lock let go before hatch.exe starts. When the index could
// not be written back the run ends through the fatal path before the file
// is hatched; its journal stays for the next run to roll back.
int catalogue_step(const NidrelRun &run, NidrelRecord *rec) {
  lock_database(kProgram);
  release_area_table();
  open_data_files();
  begin_update(kProgram);
  rec->entry.datfh = filesbbs_fh;
  const std::string name = rec->afile.name;  // the step releases the record's texts, not its name
  const unsigned area = rec->afile.area;
  int result = catalogue_file_nidrel(&rec->entry, run.description->c_str(), run.echo);
  if (result == 1) {
    log_event("catalogued", {{"file", name}, {"area", log_number(area)}, {"tag", run.tag.value_or("")}});
    log_count("catalogued");
  } else {
    log_event("refused", {{"file", name}, {"tag", run.tag.value_or("")}, {"reason", "unknown area"}});
  }
  if (close_data_files() != 0) abnormal_end();
  rec->entry.datfh = 0;
  unlock_database();
  return result;
}

// Closes the board's files, then the log. A tree that could not be written
// back ends the run through the fatal path.
void close_all() {
  bool sound = close_database() == 0;
  if (log_stream != nullptr) std::fclose(log_stream);
  log_stream = nullptr;
  if (!sound) abnormal_end();
}

}  // namespace

int nidrel_main(int argc, char *argv[]) {
  if (asks_for_version(argc, argv)) {
    print_version("nidrel");
    return EXIT_OK;
  }
  std::printf("NIDREL v0.%d   QAVO 1.70 HATCH pre-processor\n", NIDREL_VERSION);
  // Filling the free heap with zeros: the host allocator has no such
  // service, so the call does nothing.
  dos_heap_fill(0);
  find_system_path();

  NidrelRun run;
  std::string complaint;
  switch (parse_command_line(argc, argv, &run, &complaint)) {
    case ParseResult::help:
      print_usage();
      return EXIT_OK;
    case ParseResult::bad_usage:
      report_bad_usage("%s", complaint.c_str());
      print_usage();
      return EXIT_USAGE;
    case ParseResult::description_too_long:
      std::printf("ERROR - description length exceeds 80");
      return EXIT_USAGE;
    case ParseResult::ok:
      break;
  }
  if (run.description) std::printf("descr = '%s'\n", run.description->c_str());

  open_log(run);
  read_tic_config(tic_config_name(run.tic_path ? run.tic_path->c_str() : nullptr), run.echo);
  if (tic_area_count == 0) {
    log_line("!ERROR no areas found in CFG file");
    abnormal_end();
  }
  std::signal(SIGINT, SIG_DFL);
  take_upload_stamp();
  open_board_files();

  NidrelRecord rec;
  for (const char *counter : {"catalogued", "hatched"}) log_count(counter, 0);
  int status = EXIT_NOT_ALL_WELL;  // the prompts' ordinary end
  while (prompt_cycle(&run, &rec)) {
    if (catalogue_step(run, &rec) != 1 || run_hatch(run) != 1) {
      status = EXIT_CYCLE_FAILED;
      break;
    }
    run.file_name.reset();
    run.description.reset();
  }
  close_all();
  return status;
}
