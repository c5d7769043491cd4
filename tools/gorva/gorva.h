// GORVA, the TIC importer: enters every file announced by a TIC (or FLEA)
// control file of the inbound directory into the board's database, in the
// area that tic.cfg assigns to the control file's area tag. It asks nothing
// and, unless its import options (TIC_*, tic_options.cpp) say otherwise,
// leaves control files and received files where they are.
//
// Run: banner, switches, configuration name, import options, upload stamp,
// the board's lock, database, tic.cfg; the TIC pass (*.TIC), then the FLEA
// pass (*.FLE) when tic.cfg has a `flea` line; the moves that the options
// planned recorded (filesbbs.mov); closing sequence with the commit; the
// moves made; "Processing took hh:mm:ss". Status (exit_status.h) 0 when
// every control file's file was catalogued or there was none, 1 when a
// control file was refused or skipped, tic.cfg holds no area or the
// inbound directory is missing; 2 for bad usage, 3 for a fatal stop, 75
// for a busy lock. The whole run is one update (safe_update.h): a run that
// dies before its commit is rolled back by the next tool and moves
// nothing, so the next GORVA imports again what it had imported; one that
// dies after it has its moves finished.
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
//   Replaces <mask>            with TIC_REPLACES: entries (and files) that
//                              the new file supersedes, 8.3 wildcards
//   LDesc <text>               with TIC_DIZ and no Desc: one line of the
//                              description, as written
//
// The first token ends at blank, tab, newline or ":" and is matched as a
// prefix of the keywords origin, from, area, file, desc (Filename is a file
// line); Areadesc is not an area line; Size and Crc are whole words and count
// only with a number behind them, Replaces and LDesc are whole words.
// Following words end at blank, tab, ";" or newline. Other lines are
// ignored, except in a FLEA file: there the line after the area line is the
// file name and the line after that the description (FLEA line state 1,
// then 2), even when it begins with Size, Crc, Replaces or LDesc.
//
// Outcome of a control file, in this order: no name; no or unknown area; a
// name that holds a path or a wildcard; (TIC_REPLACES) a Replaces mask that
// cannot be used; a received file that does not match Size/Crc; (TIC_PLACE)
// one that cannot go into its area; a received file that is missing (held);
// otherwise the file is catalogued.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "echo.h"
#include "filedb.h"

constexpr int GORVA_VERSION = 8;

enum class FleaPass { off, on, reading };

// The import options, from the settings TIC_* (tic_options.cpp); with
// every one off GORVA catalogues and leaves every file where it is.
struct TicOptions {
  bool place = false;    // TIC_PLACE: catalogued files into their areas
  std::string done;      // TIC_DONE: directory ("\" at its end), "" = none
  std::string bad;       // TIC_BAD
  int hold_days = 7;     // TIC_HOLD_DAYS
  bool replaces = false; // TIC_REPLACES: Replaces lines count
  std::string replaced;  // TIC_REPLACED
  bool diz = false;      // TIC_DIZ: LDesc or FILE_ID.DIZ for a missing Desc
};

// The run state.
struct GorvaRun {
  std::optional<std::string> config;  // /c
  bool sender = false;                // /s: uploader from the From line
  EchoOptions echo;                   // /d, /q, /v (gorva_mode set)
  TicOptions tic;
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
  std::vector<std::string> replaces;      // Replaces lines: one mask each
  std::vector<std::string> ldesc;         // LDesc lines, as written
};

// Takes one line (as read, with its line end) into the control-file state
// and the record (name, descr, upld).
void read_control_line(const char *line, const GorvaRun &run, ControlFile *cf, FileEntry *rec);

// What became of a control file.
enum class Outcome { catalogued, refused, skipped };

// Reads the control file `name` (inbound directory and file name; fatal
// when it cannot be opened) and settles its outcome: a message, or the file
// catalogued; with the import options, what is to become of the control
// file and its received file after the commit (disposal.cpp). Skipped: the
// received file has not arrived (a later run may find it); refused: any
// other reason.
Outcome import_control_file(const std::string &name, GorvaRun *run);

// ---- Import options ------------------------------------------------------------

// Reads the settings TIC_* (the table in tic_options.cpp): a malformed
// yes/no or number is said ("TIC_PLACE=%s is not yes or no: taken as
// no\n") and the default taken; a directory that is not there, or
// TIC_PLACE and TIC_REPLACES without TIC_REPLACED, is fatal.
void read_tic_options(TicOptions *tic);
// Once the inbound directory is known: a DONE, BAD or REPLACED directory
// that is the inbound directory is fatal.
void check_tic_directories(const TicOptions &tic, const char *inbound);
// True when the two paths name one directory (both there).
bool same_directory(const std::string &a, const std::string &b);

// ---- After the commit: where the files go (disposal.cpp) -------------------------

// Why a Replaces mask of the control file cannot be used (with
// TIC_REPLACES): "Replaces mask `%s' holds a path" (a path or a drive) or
// "... would replace every file" (a stem of nothing but "?" before its
// first "*", which takes the rest of the stem) or "... is no 8.3 name" (a
// stem over 8 or an extension over 3 characters); "" when every mask can.
std::string unusable_mask(const ControlFile &cf, const GorvaRun &run);
// With TIC_PLACE, why the received file at `received` cannot go into the
// area's download directory, after its message: announced by an earlier
// control file of the run (*lasting true); the directory missing, or a
// file of that name there that no Replaces mask moves aside (none moves
// FILES.BBS): "file `%s' already in the area - not replaced", *lasting
// false. "" when it can, or when it has not arrived (the catalogue step
// says so).
std::string placement_refusal(const std::string &received, const ControlFile &cf,
                              const GorvaRun &run, bool *lasting);
// The control file at `control` was catalogued: plans, for after the
// commit, the matching files of the download directory to REPLACED, the
// received file into the area, the control file to DONE (as set).
void dispose_catalogued(const std::string &control, const std::string &received,
                        const ControlFile &cf, const GorvaRun &run);
// Refused for `reason` (about the received file `file`, when the control
// file names one): when `lasting` (waiting will not change it) and with
// TIC_BAD, the control file goes to BAD beside its .why, which says
// "FILE: REASON" (or the reason alone).
void dispose_refused(const std::string &control, const std::string &file,
                     const std::string &reason, bool lasting, const GorvaRun &run);
// Its file has not arrived: the control file stays ("held" in the log),
// or goes to BAD once it is TIC_HOLD_DAYS old.
void dispose_held(const std::string &control, const std::string &received, const GorvaRun &run);

// ---- Descriptions from LDesc lines and FILE_ID.DIZ (description.cpp) ------------

// True when this GORVA reads archives (built with libarchive).
bool diz_available();
// The bytes of FILE_ID.DIZ in the archive at `path` (ZIP, LHA, RAR, 7z:
// libarchive reads no ARJ), read through the DOS layer and never unpacked
// to disk; "" when there is none or the archive cannot be read.
std::string file_id_diz(const std::string &path);
// Lines as one multi-line description: CR LF between them, each further
// line beginning with a blank or a tab (a blank is put before one that does
// not, as a listing's continuation line), blank lines at either end left
// out, trailing blanks cut, the whole cut to 65533 bytes at most.
std::string joined_lines(const std::vector<std::string> &lines);
// The same for a text of lines ending in LF or CR LF.
std::string joined_text(const std::string &text);
// With TIC_DIZ and no Desc line: the record's description from the LDesc
// lines, else from FILE_ID.DIZ in the received file; none when neither
// gives a text.
void take_long_description(const ControlFile &cf, const std::string &received, FileEntry *rec);

// ---- The received file ------------------------------------------------------------

// True when a name from a control file would reach outside the inbound
// directory: it holds "\", "/" or ":", or is "." or "..".
bool name_holds_path(const char *name);
// True when a name from a control file holds "*" or "?": a directory search
// for it would find some other file, to be entered under the pattern.
bool name_holds_wildcard(const char *name);
// The file's name in a DOS path: what follows its last "\", "/" or ":".
std::string name_in_path(const std::string &path);
// CRC-32 (the zip and TIC polynomial) of `length` bytes, continuing `crc`
// (start with 0).
uint32_t crc32_update(uint32_t crc, const void *data, size_t length);
// True when the received file at `path` agrees with the Size and Crc lines
// given (an unreadable file agrees with none). A file that is not there
// agrees: the catalogue step reports it as missing.
bool matches_control_file(const std::string &path, const ControlFile &cf);

// ---- The whole run -------------------------------------------------------------

int gorva_main(int argc, char *argv[]);
