// mkboard's command line and run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "board_plan.h"
#include "boardgen.h"
#include "exit_status.h"
#include "filedb.h"
#include "mkboard.h"

namespace {

// The limits are repeated in kSwitches and the defaults in MkboardOptions, so a change to one has
// to be made in both places.
const char kUsage[] =
    "usage: mkboard DESCRIPTION DIR\n"
    "       mkboard --areas N --files M [--seed S] [--tics T] DIR\n"
    "Makes a board to try the Qavo file-database tools on, or to time them, in\n"
    "the host directory DIR (missing or empty), which is the board's drive C:.\n"
    "  DESCRIPTION  a board description text (see mkboard(1))\n"
    "  --areas N    generate N areas (1 to 999, default 50)\n"
    "  --files M    of M files each (60 to 99999, default 2000)\n"
    "  --seed S     seed of the generated sizes and descriptions (default 1)\n"
    "  --tics T     T TIC files in the inbound directory (0 to 99999, default 500)\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

// A whole decimal number within [low, high].
bool bounded(const std::string &text, long low, long high, long *value) {
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test: strtol gives 0 for it with *end at the terminator, which would
  // pass where low is 0, as for --seed. Text such as "12x" fails because *end is the x.
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Counts the files in areas, in plain directories and in the received list, for the closing
// message. The largest generated areas, 999 of 99999 files, come to 99899001, which fits an int.
int files_of(const boardgen::BoardPlan &plan) {
  size_t n = plan.received.size();
  for (const boardgen::PlanArea &a : plan.areas) n += a.files.size();
  for (const boardgen::PlanDirectory &d : plan.directories) n += d.files.size();
  return static_cast<int>(n);
}

}  // namespace

// Switches and positional arguments may be mixed in any order, so the positional ones are only
// collected in the loop and counted after it, once it is known whether a switch asked for a
// generated board.
bool parse_mkboard_args(const std::vector<std::string> &args, MkboardOptions *options,
                        std::string *error) {
  *options = MkboardOptions{};
  std::vector<std::string> positional;
  bool generated = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Returns at once: later arguments are not looked at and no directory is needed, but a bad
    // argument before this one has already failed.
    if (arg == "--help") {
      options->help = true;
      return true;
    }
    if (arg == "--version") {
      options->version = true;
      return true;
    }
    // Only a double dash marks a switch; "-x" is taken as a description or directory name.
    if (arg.compare(0, 2, "--") != 0) {
      positional.push_back(arg);
      continue;
    }
    struct Switch {
      const char *name;
      long low, high;
    };
    static const Switch kSwitches[] = {
        {"--areas", 1, 999}, {"--files", 60, 99999}, {"--seed", 0, 2147483647}, {"--tics", 0, 99999}};
    const Switch *known = nullptr;
    for (const Switch &s : kSwitches) {
      if (arg == s.name) known = &s;
    }
    if (known == nullptr) {
      *error = "unknown switch `" + arg + "'";
      return false;
    }
    long value = 0;
    // The test for a following argument has to come first, as it guards args[i + 1]. "--files 59"
    // ends here with "--files takes a number from 60 to 99999".
    if (i + 1 >= args.size() || !bounded(args[i + 1], known->low, known->high, &value)) {
      *error = arg + " takes a number from " + std::to_string(known->low) + " to " +
               std::to_string(known->high);
      return false;
    }
    // Steps over the value, which would otherwise be read as a positional argument.
    ++i;
    // One switch of the four is enough: "--seed 7 DIR" generates the default 50 areas of 2000
    // files.
    generated = true;
    if (arg == "--areas") options->areas = static_cast<int>(value);
    if (arg == "--files") options->files = static_cast<int>(value);
    if (arg == "--seed") options->seed = static_cast<unsigned>(value);
    if (arg == "--tics") options->tics = static_cast<int>(value);
  }
  if (positional.size() != (generated ? 1u : 2u)) {
    *error = generated ? "a generated board takes one directory"
                       : "give a description and a directory, or --areas and --files";
    return false;
  }
  // The directory comes last in both forms. In the generated form the description stays empty, and
  // mkboard_main picks the source of the plan by that.
  options->dir = positional.back();
  if (!generated) options->description = positional.front();
  return true;
}

int mkboard_main(int argc, char *argv[]) {
  MkboardOptions options;
  std::string error;
  if (!parse_mkboard_args(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "mkboard: %s\n%s", error.c_str(), kUsage);
    return EXIT_USAGE;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return EXIT_OK;
  }
  if (options.version) {
    print_version("mkboard");
    return EXIT_OK;
  }

  // The plan is complete before the target directory is touched, so an unreadable or malformed
  // description writes nothing there.
  boardgen::BoardPlan plan;
  if (options.description.empty()) {
    plan = boardgen::random_board(options.areas, options.files, options.seed, options.tics);
  } else {
    // The flag tells a file that could not be read from one that is merely empty.
    bool read = false;
    std::string text = boardgen::read_file(options.description, &read);
    if (!read) {
      std::fprintf(stderr, "mkboard: cannot read `%s'\n", options.description.c_str());
      return EXIT_FATAL;
    }
    if (!boardgen::parse_board(text, &plan, &error)) {
      std::fprintf(stderr, "mkboard: %s: %s\n", options.description.c_str(), error.c_str());
      return EXIT_FATAL;
    }
  }
  std::error_code ec;
  // Made absolute because it is printed as part of QAVO_DRIVES, which has to hold whatever
  // directory the tools are later started from.
  std::string dir = std::filesystem::absolute(options.dir, ec).lexically_normal().string();
  // lexically_normal keeps a trailing slash, so "/tmp/b/" is cut to "/tmp/b"; the size test leaves
  // the root "/" alone.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // ec is tested first, so nothing is written when the absolute path could not be formed.
  if (ec || !boardgen::write_board_plan(dir, plan, &error)) {
    std::fprintf(stderr, "mkboard: %s\n", ec ? ec.message().c_str() : error.c_str());
    return EXIT_FATAL;
  }

  // PATH is read by the host's shell, so the plan's hatch directory is needed there as a host
  // path.
  std::string hatch_dir;
  boardgen::host_path(dir, plan.hatch, &hatch_dir);
  std::printf("Board written to %s (drive C:): %zu areas, %d files, %zu TIC files.\n", dir.c_str(),
              plan.areas.size(), files_of(plan), plan.tics.size());
  // The values are quoted for pasting into a shell. "$PATH" stands outside the quoted part,
  // directly behind its colon, so that the user's shell expands it and joins both into one word.
  std::printf("Point the tools at it with:\n  export QAVO_DRIVES=%s QAVO=%s TIC=%s\n  export PATH=%s\"$PATH\"\n",
              boardgen::shell_quoted("C=" + dir).c_str(),
              boardgen::shell_quoted(plan.system + "\\BOARD").c_str(),
              boardgen::shell_quoted(plan.system + "\\TIC.CFG").c_str(),
              boardgen::shell_quoted(hatch_dir + ":").c_str());
  return EXIT_OK;
}
