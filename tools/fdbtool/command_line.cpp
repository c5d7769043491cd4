// FDBTOOL's command line: `fdbtool COMMAND [options] [DIR]`, `--help` for
// the program and for each command, `--version`. An option's value follows
// it as the next argument or after "=" (--area=5). "--" ends the options.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos.h"
#include "fdbtool.h"

namespace {

// Turns the program's arguments into one Options record and hands it to the chosen command, whose
// result becomes the exit status. The first argument is matched against a table that holds, per
// command, its accepted options, its help text and the function to run. One parser serves the
// whole table: it refuses options the command does not list, converts and range-checks values, and
// rejects combinations that contradict each other. Usage errors end with EXIT_USAGE before a
// command runs, so no command sees a half-parsed record.
constexpr const char *USAGE =
    "usage: fdbtool COMMAND [options] [DIR]\n"
    "\n"
    "Looks inside the file database of a Qavo 1.70 board, checks it and\n"
    "publishes its listing. It never writes the database.\n"
    "\n"
    "Commands:\n"
    "  check   report every fault of the database, one line each\n"
    "  dump    show every area and every record with all their fields\n"
    "  list    write the all-files listing, as text or as a web page\n"
    "\n"
    "DIR is the board's system directory. Without it the board is found as\n"
    "the other tools find it: through QAVO (the parameter file) and\n"
    "QAVO_DRIVES, or in the current directory.\n"
    "\n"
    "Exit status: 0 all well, 1 a problem found, 2 bad usage, 3 unreadable input\n"
    "or unwritable output, 75 the board's lock still busy.\n"
    "Run 'fdbtool COMMAND --help' for the options of a command.\n";

struct Command {
  const char *name;
  // The blank after the last option matters too: takes() searches for the name plus a blank, so an
  // entry without one would never be found.
  const char *options;   // the options it takes, each followed by a blank
  const char *help;
  int (*run)(const Options &);
};

const Command COMMANDS[] = {
    {"check", "--disk --json ",
     "usage: fdbtool check [--disk] [--json] [DIR]\n"
     "\n"
     "Reports every fault of the database, one line each (kind, file, position,\n"
     "area, what is wrong), then a summary line. Exit status 1 when there is any.\n"
     "\n"
     "  --disk   also compare each area with its download directory: files listed\n"
     "           but missing, and files on disk that no entry lists\n"
     "  --json   one JSON object per fault, then one for the summary\n",
     run_check},
    {"dump", "--area --json --utf8 ",
     "usage: fdbtool dump [--area N] [--json] [--utf8] [DIR]\n"
     "\n"
     "Shows every area of filesbbs.adx and every record of it in block and chain\n"
     "order, each with its position and all its fields, then the records that\n"
     "no area reaches.\n"
     "\n"
     "  --area N   only area N\n"
     "  --json     one JSON object per area and per record, every field kept\n"
     "  --utf8     texts converted from code page 437 to UTF-8\n",
     run_dump},
    {"list", "--all --area --days --format --level --output --since --title --utf8 ",
     "usage: fdbtool list [--area N] [--format text|html] [--output FILE|DIR] [--utf8]\n"
     "                    [--all | --level N] [--since DATE | --days N] [--title TEXT] [DIR]\n"
     "\n"
     "Writes the all-files listing as the board's callers see it: per area a\n"
     "heading and every entry in block and chain order, FILES.BBS style (name,\n"
     "size, date, downloads, description; comments as they stand). Entries above\n"
     "the area's privilege (a section behind an \"@\" comment) and the board's\n"
     "markers (\"@\" and \">\" comments, \"-FILE:\" placeholders) are left out.\n"
     "\n"
     "  --area N          only area N\n"
     "  --all             every live entry, hidden sections and markers included\n"
     "  --level N         what a caller of privilege N (0-255) sees\n"
     "  --since DATE      only the files uploaded on DATE (YYYY-MM-DD) or later\n"
     "  --days N          only the files uploaded in the last N days, today included\n"
     "  --format html     a self-contained web page with a search box\n"
     "  --output FILE     write to FILE instead of standard output\n"
     "  --output DIR/     with --format html, a site in DIR (an existing directory,\n"
     "                    or made when the name ends in a slash): an index page, a\n"
     "                    page per area and the search index they load\n"
     "  --title TEXT      the web page's title (default: Files of, and the name\n"
     "                    of the board's parameter file)\n"
     "  --utf8            text converted from code page 437 to UTF-8 (a web page\n"
     "                    always is)\n",
     run_list},
};

bool takes(const Command &command, const std::string &option) {
  // The appended blank stops a beginning from passing for the whole name: "--da " is not found in
  // "--days ", while "--days " is.
  return std::strstr(command.options, (option + " ").c_str()) != nullptr;
}

// Returns the exit status as well as printing, so that parse() can report and leave in one
// statement.
int bad_usage(const Command &command, const std::string &what) {
  complain("%s: %s", command.name, what.c_str());
  std::fprintf(stderr, "Try 'fdbtool %s --help'.\n", command.name);
  return EXIT_USAGE;
}

// A whole number from 0 to `max` in decimal digits.
bool whole_number(const std::string &text, int max, int *value) {
  // The limit of five digits keeps atoi far from overflow. It counts leading zeros, so 00005 is 5
  // but 000005 is refused. Signs and blanks fail the digit test.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::atoi(text.c_str());
  // The value is stored even when it exceeds the maximum, so a caller must not use it after false.
  return *value <= max;
}

bool area_number(const std::string &text, int *area) { return whole_number(text, 0xFFFF, area); }

// The packed DOS date of a local day; false when the day is not one
// (2024-02-30) or lies outside what a packed date holds.
bool packed_day(int year, int month, int day, uint16_t *date) {
  std::tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;   // away from a change of summer time
  // Lets mktime work out itself whether summer time applies on that day.
  t.tm_isdst = -1;
  std::time_t at = std::mktime(&t);
  // mktime does not refuse an impossible day but moves it on and rewrites the fields: 2024-02-30
  // comes back as March 1, so the month no longer matches. Comparing all three fields catches
  // this.
  if (at == -1 || t.tm_year != year - 1900 || t.tm_mon != month - 1 || t.tm_mday != day) return false;
  // The year takes seven bits counted from 1980, so 2107 is the last one.
  if (year < 1980 || year > 2107) return false;
  uint16_t time;
  // Only the date is wanted; the packed noon is dropped.
  dos_pack_time(static_cast<int64_t>(at), date, &time);
  return true;
}

// DATE as YYYY-MM-DD.
bool parse_day(const std::string &text, uint16_t *date) {
  // The length is tested first, which makes the fixed indexes here and below valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // With every other position known to be a digit, atoi cannot meet a sign or a blank in the
  // pieces.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return packed_day(std::atoi(text.substr(0, 4).c_str()), std::atoi(text.substr(5, 2).c_str()),
                    std::atoi(text.substr(8, 2).c_str()), date);
}

// The first of the last `days` days, today the last of them; a day before
// 1980 is 1980-01-01, the first a packed date holds.
uint16_t first_of_last_days(int days) {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  // May go to zero or below; mktime then carries into earlier months. On 2024-03-03 with 7 days, 3
  // - 6 = -3 becomes February 26, and the 26th to the 3rd are seven days.
  t.tm_mday -= days - 1;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::mktime(&t);
  uint16_t date;
  // packed_day leaves the date unset on failure, hence the fallback: month 1 shifted above the
  // five day bits, day 1, and year bits 0 for 1980.
  if (!packed_day(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, &date)) date = (1 << 5) | 1;
  return date;
}

// Parses the arguments behind the command; -1 when all is parsed, else the
// exit status to end with.
int parse(const Command &command, int argc, char **argv, Options *o) {
  // Both --since and --days write the same field, so only these flags can tell that the two were
  // given together.
  bool options_end = false, since_given = false, days_given = false, title_given = false;
  // Starts behind the program name and the command.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Anything that starts with "-" is an option ("-h" as well); a DIR that
    // does goes behind "--".
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!o->dir.empty()) return bad_usage(command, "more than one directory: " + arg);
      o->dir = arg;
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // Acts at once: an error in an earlier argument is reported first, later arguments are not
    // looked at.
    if (arg == "--help") {
      std::fputs(command.help, stdout);
      return EXIT_OK;
    }
    std::string name = arg, value;
    bool has_value = false;
    // Splits at the first "=" only, so --title=a=b gives the title "a=b".
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (!takes(command, name)) return bad_usage(command, "unknown option " + name);
    bool wants_value = name == "--area" || name == "--format" || name == "--output" ||
                       name == "--level" || name == "--since" || name == "--days" || name == "--title";
    if (wants_value && !has_value) {
      if (i + 1 >= argc) return bad_usage(command, name + " needs a value");
      // The next argument is taken whatever it looks like: --title --all makes "--all" the title.
      value = argv[++i];
    } else if (!wants_value && has_value) {
      return bad_usage(command, name + " takes no value");
    }
    if (name == "--disk") {
      o->disk = true;
    } else if (name == "--json") {
      o->json = true;
    } else if (name == "--utf8") {
      o->utf8 = true;
    } else if (name == "--area") {
      if (!area_number(value, &o->area)) return bad_usage(command, "not an area number: " + value);
    } else if (name == "--format") {
      if (value != "text" && value != "html") return bad_usage(command, "unknown format " + value);
      // A repeated option overrides the earlier one, so the last --format decides.
      o->html = value == "html";
    } else if (name == "--all") {
      o->all = true;
    } else if (name == "--level") {
      if (!whole_number(value, 255, &o->level)) return bad_usage(command, "not a privilege level (0-255): " + value);
    } else if (name == "--since") {
      if (!parse_day(value, &o->since)) return bad_usage(command, "not a date (YYYY-MM-DD): " + value);
      since_given = true;
    } else if (name == "--days") {
      int days;
      // Zero is refused because the range would begin tomorrow.
      if (!whole_number(value, 36500, &days) || days == 0)
        return bad_usage(command, "not a number of days: " + value);
      o->since = first_of_last_days(days);
      days_given = true;
    } else if (name == "--title") {
      o->title = value;
      title_given = true;
    } else {
      if (value.empty()) return bad_usage(command, "--output needs a file name");
      o->output = value;
    }
  }
  // These tests wait until everything is parsed, so the order of the options does not matter.
  if (o->all && o->level >= 0) return bad_usage(command, "--all and --level do not go together");
  if (since_given && days_given) return bad_usage(command, "--since and --days do not go together");
  if (title_given && !o->html) return bad_usage(command, "--title goes with --format html");
  // Negative, so it cannot be confused with EXIT_OK, which --help returns.
  return -1;
}

}  // namespace

int fdbtool_main(int argc, char **argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help") {
    std::fputs(USAGE, stdout);
    return EXIT_OK;
  }
  if (first == "--version") {
    print_version("fdbtool");
    return EXIT_OK;
  }
  for (const Command &command : COMMANDS) {
    if (first != command.name) continue;
    Options options;
    int status = parse(command, argc, argv, &options);
    // Covers both a usage error and a printed help text; in neither case does the command run.
    if (status >= 0) return status;
    return command.run(options);
  }
  if (first.empty()) {
    complain("no command given");
  } else {
    complain("unknown command %s", first.c_str());
  }
  // Goes to stderr here, since it accompanies an error; a requested --help prints the same text to
  // stdout.
  std::fputs(USAGE, stderr);
  return EXIT_USAGE;
}
