// NIDREL, the hatch pre-processor: puts one file after another into a file
// echo. For each file it settles the release delay, the echo's area tag,
// the file and a one-line description (from the command line or at the
// console), enters the file into the board's database and starts hatch.exe,
// which sends it out. Every event is logged with a time stamp.
//
// Run:
//   banner, switches, log file, tic.cfg (empty table: log line, fatal end),
//   upload stamp, the board's files (SYSFILE.DAT, number.fdx); then prompt
//   cycle -> catalogue -> hatch, again and again until a step does not
//   succeed; closing sequence; status 1, or 4 when the last cycle failed.
//
// The catalogue step alone holds the board's lock (safe_update.h) and the
// database's own files: it takes the lock, opens filesbbs.dat and
// filesbbs.ndx, catalogues the file as one update, commits it, closes them
// and lets the lock go. So no other tool waits while a prompt does, and a
// cycle sees what other tools changed since the last one.
//
// Exit statuses (exit_status.h): 0 after the usage text, 1 after a run
// whose prompt cycles ended as they normally do (an empty answer, the end of
// input), 4 when the last cycle failed (the catalogue step refused the file
// or hatch.exe failed), 2 for bad usage and an over-long description on the
// command line, 3 for every fatal end (filedb's fatal path), 75 when the
// board's lock stayed busy.
//
// Prompt cycle, one file:
//   release     "Release in how many days?" (not with /R); a C long, empty = 0
//   area        tag, prefix match in the tic.cfg table; empty keeps the last
//               tag, or ends the run when there is none
//   file        found by a directory search in the area's directory or in the
//               directory typed with it (which becomes the record's altpath)
//   description at most 80 characters, trimmed; /d on the command line skips
//               the prompt
// A line at the console is read into a 130-byte buffer: at most 129
// characters; the rest of a longer line is thrown away.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "echo.h"
#include "filedb.h"

constexpr int NIDREL_VERSION = 5;
constexpr size_t DESCRIPTION_MAX = 80;
constexpr size_t CONSOLE_LINE_SIZE = 130;  // 129 characters and the terminator

// The run state: switches, the values of the current cycle and the record.
struct NidrelRun {
  std::optional<std::string> tag;          // /a or the area prompt
  bool area_given = false;                 // /a: no area prompt in the first cycle
  uint16_t area = TIC_UNKNOWN_AREA;        // board area of the tag
  std::string area_directory;              // tic.cfg directory of the tag
  std::optional<std::string> file_name;    // /f or the file prompt, as typed
  std::optional<std::string> description;  // /d or the description prompt
  int32_t release = 0;                     // days; 0 = now
  bool release_given = false;              // /R: never ask for the release
  bool no_wait = false;                    // /O
  std::optional<std::string> tic_path;     // /c
  std::optional<std::string> log_path;     // /l
  EchoOptions echo;                        // /q, /v
};

// ---- Command line -------------------------------------------------------------

enum class ParseResult { ok, help, bad_usage, description_too_long };

constexpr int RELEASE_DAYS_MAX = 255;

// Reads the switches argv[1..argc-1] into `run`. An argument that asks for
// the usage text (asks_for_help) gives `help`; an argument that is no
// switch, an unknown letter, a /c without a name and a /R that is not a
// whole number of days from 0 to 255 give `bad_usage`, with *complaint
// saying what is wrong; a /d text longer than 80 characters gives
// `description_too_long`. Prints nothing.
ParseResult parse_command_line(int argc, const char *const argv[], NidrelRun *run,
                               std::string *complaint);
// The value of /R: digits only, 0 to 255 (so "/R", "/R-1", "/R7x" are
// refused); false for anything else.
bool read_release_switch(const char *text, int32_t *days);
// The answer at the release prompt, read like a C long (strtol, base 10) of
// 32 bits: leading white space, a sign, digits up to the first other
// character; no digits give 0, values beyond the range are clamped.
int32_t read_long(const char *text);
void print_usage();

// ---- Console ------------------------------------------------------------------

// One answer from standard input without its line end; false at end of
// input. At most 129 characters are kept, the rest of the line is dropped.
bool read_answer(std::string *answer);

// ---- Prompt cycle -------------------------------------------------------------

// The record being built and its afile, set up after the database is open.
struct NidrelRecord {
  Afile afile{};
  FileEntry entry{0, &afile, nullptr, nullptr, nullptr};
};

// Runs one prompt cycle; false when the input ends or an empty answer
// leaves nothing to go on with.
bool prompt_cycle(NidrelRun *run, NidrelRecord *rec);
// Upper-cases run->tag and finds its area; prints "ERROR area `%s' not
// found\n" and returns false when no configured area matches.
bool tag_lookup(NidrelRun *run);
// Finds run->file_name on disk and fills the record; prints the reason and
// returns false when it is too long or not there.
bool file_check(const NidrelRun &run, NidrelRecord *rec);

// ---- Hatch and the activity log -------------------------------------------------

// The argument list for hatch.exe, in order: program, /R, [/ON], [/c],
// /a, /f, /d.
std::vector<std::string> hatch_arguments(const NidrelRun &run);
// Prints the "invoking" line, starts hatch.exe and logs the outcome.
// Returns 1 when hatch.exe ended with status 0, -1 otherwise.
int run_hatch(const NidrelRun &run);

// The open log file (/l), or null.
extern FILE *log_stream;
// The log line of `message` (its first character is the level mark) at
// local time `when`: "%c %02i %s %02i:%02i:%02i NIDREL %s\n".
std::string format_log_line(const char *message, const std::tm &when);
// Formats the message (at most 513 characters), prints its log line and
// appends it to the log file when one is open.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- The whole run -------------------------------------------------------------

int nidrel_main(int argc, char *argv[]);
