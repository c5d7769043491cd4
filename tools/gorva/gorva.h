// GORVA, the TIC importer: enters every file announced by a TIC (or FLEA)
// control file of the inbound directory into the board's database, in the
// area that tic.cfg assigns to the control file's area tag. It asks nothing
// and leaves control files and received files where they are.
//
// Run: banner, switches, configuration name, upload stamp, the board's lock,
// database, tic.cfg; the TIC pass (*.TIC), then the FLEA pass (*.FLE) when
// tic.cfg has a `flea` line; closing sequence; "Processing took hh:mm:ss".
// Status (exit_status.h) 0 when every control file's file was catalogued
// or there was none, 1 when a control file was refused or skipped, tic.cfg
// holds no area or the inbound directory is missing; 2 for bad usage, 3
// for a fatal stop, 75 for a busy lock. The whole run is one update
// (safe_update.h): a run that dies is
// rolled back by the next tool, and since control files stay where they
// are, the next GORVA imports again what it had imported.
//
// Control files are text files of lines (up to 511 characters each):
//
//   ; comment                  empty lines and lines beginning ";"
//   Origin <system> ...        uploader (unless /s)
//   From <system> ...          uploader with /s
//   Area <tag> ...             area tag, prefix match in the tic.cfg table
//   File <name>                received file, at most 12 characters
//   Desc <text>                description: the rest of the line
//   Size <decimal>             size of the received file (checked)
//   Crc <hex>                  CRC-32 of the received file (checked)
//
// The first token ends at blank, tab, newline or ":" and is matched as a
// prefix of the keywords origin, from, area, file, desc (Filename is a file
// line); Areadesc is not an area line; Size and Crc are whole words and count
// only with a number behind them. Following words end at blank, tab, ";" or
// newline. Other lines are ignored, except in a FLEA file: there the line
// after the area line is the file name and the line after that the
// description (FLEA line state 1, then 2), even when it begins with Size or
// Crc.
//
// Outcome of a control file, in this order: no name; no or unknown area; a
// name that holds a path or a wildcard; a received file that is missing or
// does not match Size/Crc; otherwise the file is catalogued.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "echo.h"
#include "filedb.h"

constexpr int GORVA_VERSION = 8;

enum class FleaPass { off, on, reading };

// The run state.
struct GorvaRun {
  std::optional<std::string> config;  // /c
  bool sender = false;                // /s: uploader from the From line
  EchoOptions echo;                   // /d, /q, /v (gorva_mode set)
  FleaPass flea = FleaPass::off;
  Afile afile{};                      // the record being built
  FileEntry rec{0, &afile, nullptr, nullptr, nullptr};
  bool not_all_well = false;          // the run ends with status 1
  GorvaRun() { echo.gorva_mode = true; }
  GorvaRun(const GorvaRun &) = delete;
  GorvaRun &operator=(const GorvaRun &) = delete;
};

// ---- Command line -------------------------------------------------------------

enum class GorvaArgs { ok, help, bad_usage };

// Reads argv[1..argc-1] into `run`. `help` for an argument that asks for
// the usage text (asks_for_help); `bad_usage`, after a line on standard
// error that names it, for an argument that is no switch, an unknown letter
// or an empty /c.
GorvaArgs parse_command_line(int argc, const char *const argv[], GorvaRun *run);
void print_usage();

// ---- One control file -------------------------------------------------------------

// The control file's state, reset for each control file.
struct ControlFile {
  int area = -1;                          // board area of the tag; -1 = none
  std::optional<std::string> area_name;   // the tag as written
  int tic_index = -1;                     // index into tic_areas
  int flea_state = 0;                     // 0 nothing, 1 file name, 2 description
  std::optional<int32_t> size;            // Size line
  std::optional<uint32_t> crc;            // Crc line
};

// Takes one line (as read, with its line end) into the control-file state
// and the record (name, descr, upld).
void read_control_line(const char *line, const GorvaRun &run, ControlFile *cf, FileEntry *rec);

// What became of a control file.
enum class Outcome { catalogued, refused, skipped };

// Reads the control file `name` (inbound directory and file name; fatal
// when it cannot be opened) and settles its outcome: a message, or the file
// catalogued. Skipped: the received file has not arrived (a later run may
// find it); refused: any other reason.
Outcome import_control_file(const std::string &name, GorvaRun *run);

// ---- The received file ------------------------------------------------------------

// True when a name from a control file would reach outside the inbound
// directory: it holds "\", "/" or ":", or is "." or "..".
bool name_holds_path(const char *name);
// True when a name from a control file holds "*" or "?": a directory search
// for it would find some other file, to be entered under the pattern.
bool name_holds_wildcard(const char *name);
// CRC-32 (the zip and TIC polynomial) of `length` bytes, continuing `crc`
// (start with 0).
uint32_t crc32_update(uint32_t crc, const void *data, size_t length);
// True when the received file at `path` agrees with the Size and Crc lines
// given (an unreadable file agrees with none). A file that is not there
// agrees: the catalogue step reports it as missing.
bool matches_control_file(const std::string &path, const ControlFile &cf);

// ---- The whole run -------------------------------------------------------------

int gorva_main(int argc, char *argv[]);
