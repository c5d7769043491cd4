// The run log: for unattended runs, every tool appends to the file that the
// setting QAVO_LOG names (dos_setting: the environment, else qavo.conf) one
// line per event of note and one summary line per run, beside its console
// output, which stays as it is. Without QAVO_LOG nothing is written.
//
// A line, its fields separated by single blanks:
//
//   TIME PROGRAM PID BOARD EVENT [KEY=VALUE ...]
//
//   | Field   | Holds                                                          |
//   |---------|----------------------------------------------------------------|
//   | TIME    | local time, ISO 8601 with its offset: 2024-05-01T03:30:02+02:00 |
//   | PROGRAM | the tool, upper case: NIDREL GORVA MIRVANE DASKO FDBTOOL        |
//   | PID     | the process id, decimal                                        |
//   | BOARD   | the system directory as the tools name it (C:\Bbs\), or "-"     |
//   | EVENT   | one word: catalogued, refused, ..., and "end" for the summary   |
//   | KEY     | a word of letters, digits and "_"                              |
//
// BOARD is always one word: a blank, a double quote or a control character
// in it is written as \xHH. Each VALUE stands as it is unless it is empty or
// holds a blank, a tab, a double quote or a control character; then it is
// written in double quotes, with \" \\ \t \n \r and \xHH inside. So a line
// never breaks, `awk '{print $5}'` gives the event whatever the board's
// path, and a value without quotes is taken literally (backslashes of DOS
// paths included).
//
// The summary line, written once per run at its end, whatever the end (a
// normal return, a fatal stop, a busy lock):
//
//   ... end status=N [COUNTER=N ...] seconds=N [reason="..."]
//
// with the run's counters in the order they were first named (log_count)
// and, after a run that did not end with 0, what its messages said
// (log_reason): what stopped the run. The file is opened for
// appending and never truncated; each line goes in one write under a lock
// of the log file itself (a short wait at most), so the lines of tools
// running at the same time, on one board or on several, never mix. A log
// that cannot be opened or written is named once on standard error and the
// run goes on without it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// One KEY=VALUE field of a line.
struct LogField {
  const char *key;
  std::string value;
};

// Names the program of every line and notes the run's start; called once,
// first thing in main.
void log_start(const char *program);
// Appends one event line.
void log_event(const char *event, std::initializer_list<LogField> fields = {});
// Adds `n` to the run's counter `name` (n = 0 declares it, so that the
// summary shows it even when nothing was counted).
void log_count(const char *name, int32_t n = 1);
// Notes what went wrong, for the summary's reason field (left out when the
// run ends with 0): texts noted one after the other are joined by ": "
// ("couldn't open `X': No such file or directory"), cut after 1000
// characters.
void log_reason(const char *text);
// True once a reason was noted.
bool log_reason_noted();
// Writes the summary line with `status` (once: later calls write nothing)
// and returns `status`, so that main ends with `return log_finish(...)`.
int log_finish(int status);

// A value as a line holds it (quoted and escaped where needed).
std::string log_value(const std::string &value);
// A number as a field's value.
inline std::string log_number(long long n) { return std::to_string(n); }
