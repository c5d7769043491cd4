// A whole board to try the tools on or to time them: the board's files, the
// download directories with their files and FILES.BBS listings, tic.cfg, an
// inbound directory with TIC files and the files they announce, and a
// stand-in for hatch.exe. A BoardPlan comes from a board description text
// (parse_board) or is generated (random_board); write_board_plan lays it out.
//
// Layout written below the host directory DIR, which is drive C: (every DOS
// path of a plan must be on C:; host names are created in lower case, as the
// DOS layer creates new names):
//   <system>\BOARD.PRM     parameter file, version 18, no system path string
//                          (so the system directory is the file's own)
//   <system>\SYSFILE.DAT   one record per area, in plan order
//   <system>\NUMBER.FDX    key "%05u" of each area -> its SYSFILE.DAT offset
//   <system>\TIC.CFG       "in <inbound>", then "area <dir> <tag>" for every
//                          area with a tag (and "local DupByCrc" behind it
//                          when asked for)
//   <area downpath>\       the area's files; FILES.BBS when it has a listing
//   <inbound>\             the TIC files and the received files
//   <directory>\           the files of each plain directory
//   <hatch>\HATCH.EXE      a shell script that appends one line per run to
//                          HATCH.LOG beside it: hatch.exe and each argument
//                          in double quotes, then exits with status 0
// Text files (listings, TIC files, tic.cfg) end their lines with CR LF.
//
// The board description text, one statement a line (leading blanks and tabs
// are ignored; a line whose first character is then "#" is a comment, and
// blank lines are skipped):
//   system DIR             the system directory (default C:\BBS)
//   hatch DIR              where the hatch.exe stand-in goes (default C:\BIN)
//   inbound DIR            the inbound directory (default C:\INBOUND); the
//                          "file" and "tic" lines that follow belong to it
//   directory DIR          a plain directory; the "file" lines that follow
//                          belong to it
//   area NUMBER DIR        an area, DIR its download directory as SYSFILE.DAT
//                          stores it (with the trailing backslash the tools
//                          expect); the lines up to the next block are its:
//     name TEXT            the area's name (the rest of the line)
//     privilege N          0 to 255 (default 10)
//     keys N               access keys, decimal or 0x hexadecimal (default 0)
//     tag TAG              its file-echo tag in tic.cfg
//     dupbycrc             "local DupByCrc" behind its tic.cfg area line
//     listing              it has a FILES.BBS, made of the "|" lines below
//   file NAME SIZE DATE [TIME]
//                          a file of SIZE bytes dated DATE (YYYY-MM-DD) and
//                          TIME (HH:MM or HH:MM:SS, local time, default
//                          00:00) in the directory of the current block
//   tic NAME               a TIC file in the inbound directory, made of the
//                          "|" lines below
//   |TEXT                  one line of the listing or TIC file above: all
//                          that follows the "|", exactly as written
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boardgen.h"

namespace boardgen {

struct PlanArea {
  Area area;                         // the SYSFILE.DAT record
  std::string tag;                   // "" = no tic.cfg area line
  bool dup_by_crc = false;
  std::vector<DiskFile> files;       // in the download directory
  bool has_listing = false;
  std::vector<std::string> listing;  // FILES.BBS lines
};

struct TicFile {
  std::string name;
  std::vector<std::string> lines;
};

struct PlanDirectory {
  std::string path;  // DOS path on C:
  std::vector<DiskFile> files;
};

struct BoardPlan {
  std::string system = "C:\\BBS";
  std::string inbound = "C:\\INBOUND";
  std::string hatch = "C:\\BIN";
  std::vector<PlanArea> areas;
  std::vector<DiskFile> received;  // files in the inbound directory
  std::vector<TicFile> tics;
  std::vector<PlanDirectory> directories;
};

// Reads a board description. On a malformed line returns false with
// *error "line N: what is wrong".
bool parse_board(const std::string &text, BoardPlan *plan, std::string *error);

// A large board for timing: `areas` areas (1 to 999) C:\FILES\Annn\ of
// `files` files each (60 to 99999), tagged TAGnnn, whose listings mix files
// with and without download counters "(n)", uploader texts "Uploaded by:"
// and uploader comment lines, continuation comments, missing files, two
// wildcard lines, an "@" comment and, in odd areas only, a ">" insertion
// comment, and leave 30 orphans per area and 8 names that only area 1 lists;
// `tics` TIC files (0 to 99999) over the first ten areas with their received
// files; C:\UP\NEW.ZIP to hatch. The same seed gives the same board.
BoardPlan random_board(int areas, int files, uint32_t seed, int tics);

// The host path of a DOS path on drive C: below `dir` (components in lower
// case); false when the path is not on drive C:.
bool host_path(const std::string &dir, const std::string &dos, std::string *host);

// Lays the board out below `dir`, which must be missing or empty. False
// with *error naming what could not be written.
bool write_board_plan(const std::string &dir, const BoardPlan &plan, std::string *error);

// A generated board with its database already built, and no files on disk
// (for what reads only the database: the published listing, its tests and
// its benchmark), below `dir` (drive C:): in C:\BBS the parameter file,
// SYSFILE.DAT, number.fdx and the database. Areas 1 to `areas` (names such
// as "Graphics 3", C:\FILES\Annn\, privilege 10 + n % 20) hold `files`
// file entries each (names F/G/...nnniiii.ZIP; every 40th missing; words
// that include accented ones such as "crème" in code page 437; sizes, dates
// and download counts from the seed), after a box-drawing heading and a
// comment, with a continuation comment after every 200th file, one deleted
// entry, a rule, and at the end an "@" comment followed by three files of
// privilege 176 (Pnnn....ZIP). Odd areas have a ">" insertion record with
// two later additions (Unnn....ZIP) chained behind it; even areas one
// addition chained behind their block. Area `areas` + 1, "Empty", holds
// only the "-FILE:" placeholder. The same seed gives the same board.
// False with *error when it cannot be written (or `areas` is not 1-999,
// `files` not 10-99999).
bool generate_file_base(const std::string &dir, int areas, int files, uint32_t seed,
                        std::string *error = nullptr);

// random_board laid out below `dir` in one call (for benchmarks).
bool generate_board(const std::string &dir, int areas, int files, uint32_t seed, int tics,
                    std::string *error = nullptr);

}  // namespace boardgen
