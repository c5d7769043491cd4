// NIDREL's run: start-up, the cycles of prompt, catalogue and hatch, and the
// closing sequence (the order is drawn at the top of nidrel.h).
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "dos.h"
#include "nidrel.h"

namespace {

void open_log(const NidrelRun &run) {
  if (!run.log_path) return;
  log_stream = dos_fopen(run.log_path->c_str(), "a");
  if (log_stream == nullptr) {
    int saved = errno;
    std::printf("Unable to open log file `%s'\n", run.log_path->c_str());
    errno = saved;
    fatal_errno(nullptr);
  }
}

// Writes back and closes the database set, then the log. When an index
// could not be written back the run ends through the fatal path, because
// the index on disk is not what the data file needs.
void close_all() {
  bool sound = close_database() == 0;
  if (log_stream != nullptr) std::fclose(log_stream);
  log_stream = nullptr;
  if (!sound) abnormal_end();
}

}  // namespace

int nidrel_main(int argc, char *argv[]) {
  std::printf("NIDREL v0.%d   QAVO 1.70 HATCH pre-processor\n", NIDREL_VERSION);
  // Filling the free heap with zeros: the host allocator has no such
  // service, so the call does nothing.
  dos_heap_fill(0);
  find_system_path();

  NidrelRun run;
  switch (parse_command_line(argc, argv, &run)) {
    case ParseResult::usage:
      print_usage();
      return 0;
    case ParseResult::description_too_long:
      std::printf("ERROR - description length exceeds 80");
      return 2;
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
  open_database();

  NidrelRecord rec;
  rec.entry.datfh = filesbbs_fh;
  while (prompt_cycle(&run, &rec) &&
         catalogue_file_nidrel(&rec.entry, run.description->c_str(), run.echo) == 1 &&
         run_hatch(run) == 1) {
    run.file_name.reset();
    run.description.reset();
  }
  close_all();
  return 1;
}
