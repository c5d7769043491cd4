// GORVA's run: start-up, the TIC and FLEA passes over the inbound directory,
// the closing sequence and the time taken (the order is drawn in gorva.h).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dos.h"
#include "exit_status.h"
#include "gorva.h"
#include "run_log.h"
#include "safe_update.h"

namespace {

constexpr const char *kProgram = "GORVA";

// Every control file of one kind in the inbound directory, in the order
// the directory search gives them. An inbound directory that is not there
// is said once, after the TIC pass's "no TIC files found".
void import_all(const char *extension, GorvaRun *run) {
  std::string inbound = tic_inbound != nullptr ? tic_inbound : "";
  std::string pattern = inbound + "*." + extension;
  DosFindData found;
  DosFind search;
  if (dos_findfirst(pattern.c_str(), &found, &search) != 0) {
    std::printf("no %s files found\n", extension);
    if (std::strcmp(extension, "TIC") == 0 && !inbound.empty() && !dos_is_dir(inbound.c_str())) {
      std::printf("ERROR - inbound directory `%s' not found\n", inbound.c_str());
      log_event("no-inbound", {{"inbound", inbound}});
      run->not_all_well = true;
    }
    return;
  }
  do {
    if (import_control_file(inbound + found.name, run) != Outcome::catalogued) run->not_all_well = true;
  } while (dos_findnext(&found, &search) == 0);
}

// Writes back, commits the run's update and closes the database set, with
// the moves of the import options recorded before the commit and made
// after it. When an index could not be written back the run ends through
// the fatal path, because the index on disk is not what the data file
// needs; its journal stays for the next run to roll back (and its moves
// are then never made).
void close_all() {
  write_moves_marker(kProgram);
  if (close_database() != 0) abnormal_end();
  carry_out_moves();
  unlock_database();
}

}  // namespace

int gorva_main(int argc, char *argv[]) {
  if (asks_for_version(argc, argv)) {
    print_version("gorva");
    return EXIT_OK;
  }
  std::time_t start = std::time(nullptr);
  std::printf("GORVA v0.%d   QAVO 1.70 TIC pre-processor\n", GORVA_VERSION);
  // Filling the free heap with zeros: the host allocator has no such
  // service, so the call does nothing.
  dos_heap_fill(0);
  find_system_path();

  GorvaRun run;
  switch (parse_command_line(argc, argv, &run)) {
    case GorvaArgs::help:
      print_usage();
      return EXIT_OK;
    case GorvaArgs::bad_usage:
      print_usage();
      return EXIT_USAGE;
    case GorvaArgs::ok:
      break;
  }
  const char *config = tic_config_name(run.config ? run.config->c_str() : nullptr);
  if (run.echo.verbose) std::printf("using TIC config file `%s'\n", config);
  read_tic_options(&run.tic);
  run.echo.keep_directories = run.tic.place;
  for (const char *counter : {"catalogued", "refused", "skipped"}) log_count(counter, 0);
  take_upload_stamp();
  lock_database(kProgram);
  open_database();
  run.rec.datfh = filesbbs_fh;
  read_tic_config(config, run.echo);
  check_tic_directories(run.tic, tic_inbound);
  // After the configuration, so that a tic.cfg that stops the run leaves no
  // journal behind: nothing is changed before this point.
  begin_update(kProgram);
  if (tic_flea) run.flea = FleaPass::on;

  if (tic_area_count == 0) {
    std::printf("no areas found in CFG file\n");
    log_event("no-areas", {{"config", config}});
    run.not_all_well = true;
  } else {
    import_all("TIC", &run);
    if (run.flea == FleaPass::on) {
      run.flea = FleaPass::reading;
      import_all("FLE", &run);
    }
  }
  close_all();

  print_elapsed(static_cast<int32_t>(std::time(nullptr) - start));
  return run.not_all_well ? EXIT_NOT_ALL_WELL : EXIT_OK;
}
