// A BoardPlan laid out on the host (layout in board_plan.h).
#include <filesystem>
#include <system_error>

#include "board_plan.h"

namespace fs = std::filesystem;

namespace boardgen {

namespace {

// The stand-in for hatch.exe: one log line per run, arguments quoted so
// that a description with blanks shows where it begins and ends.
const char kHatchScript[] =
    "#!/bin/sh\n"
    "# Stand-in for hatch.exe, written by mkboard: appends one line per run to\n"
    "# hatch.log beside it (hatch.exe and each argument in double quotes) and\n"
    "# reports success.\n"
    "line=hatch.exe\n"
    "for arg in \"$@\"; do line=\"$line \\\"$arg\\\"\"; done\n"
    "printf '%s\\n' \"$line\" >> \"$(dirname \"$0\")/hatch.log\"\n"
    "exit 0\n";

std::string crlf_lines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\r\n";
  return text;
}

// Changes ASCII letters alone and ignores the locale; other bytes, such as DOS code page
// characters, pass unchanged.
std::string lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return s;
}

// Turns "C:\FILES\Util\" into "C:\FILES\Util" but leaves the root "C:\" whole.
std::string without_trailing_separator(std::string dir) {
  if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

std::string tic_config(const BoardPlan &plan) {
  std::vector<std::string> lines = {"; TIC configuration of the board, written by mkboard",
                                    "in " + plan.inbound};
  for (const PlanArea &a : plan.areas) {
    // An area without a tag is left out entirely, its dup_by_crc flag included.
    if (a.tag.empty()) continue;
    lines.push_back("area " + without_trailing_separator(a.area.downpath) + " " + a.tag);
    // Has to come directly behind its own area line, before the next area's.
    if (a.dup_by_crc) lines.push_back("local DupByCrc");
  }
  return crlf_lines(lines);
}

// Directory and files of one DOS directory, names in lower case.
bool lay_out_files(const std::string &dir, const std::string &dos,
                   const std::vector<DiskFile> &files, std::string *host, std::string *error) {
  // On success *host names the directory just made, and callers put further files there. An empty
  // file list is allowed and serves to create the directory alone.
  if (!host_path(dir, dos, host)) {
    *error = "`" + dos + "' is not on drive C:";
    return false;
  }
  std::vector<DiskFile> lowered = files;
  for (DiskFile &f : lowered) f.name = lower(f.name);
  if (!make_files(*host, lowered)) {
    *error = "cannot write the files of " + dos;
    return false;
  }
  return true;
}

}  // namespace

// Joins the components with "/" below dir: "C:\FILES\Util\" under "c" becomes "c/files/util".
// Empty components are skipped, so doubled and trailing separators vanish, and "C:\" gives dir
// itself.
bool host_path(const std::string &dir, const std::string &dos, std::string *host) {
  if (dos.size() < 2 || (dos[0] != 'C' && dos[0] != 'c') || dos[1] != ':') return false;
  *host = dir;
  std::string part;
  // Runs one step past the last character so that a final component without a separator behind it
  // is added too.
  for (size_t i = 2; i <= dos.size(); ++i) {
    if (i == dos.size() || dos[i] == '\\' || dos[i] == '/') {
      if (!part.empty()) *host += "/" + lower(part);
      part.clear();
    } else {
      part += dos[i];
    }
  }
  return true;
}

// Works through areas, plain directories, inbound, system and hatch, and stops at the first
// failure with *error set; what was written by then stays on disk. The variable host is reused
// throughout and names the directory laid out last, so each group of extra files must directly
// follow its lay_out_files call.
bool write_board_plan(const std::string &dir, const BoardPlan &plan, std::string *error) {
  std::error_code ec;
  // A missing directory passes this test; an existing one must have no entries.
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
    *error = "`" + dir + "' is not empty";
    return false;
  }
  std::string host;
  for (const PlanArea &a : plan.areas) {
    if (!lay_out_files(dir, a.area.downpath, a.files, &host, error)) return false;
    if (a.has_listing && !write_file(host + "/files.bbs", crlf_lines(a.listing))) {
      *error = "cannot write the listing of area " + std::to_string(a.area.number);
      return false;
    }
  }
  for (const PlanDirectory &d : plan.directories) {
    if (!lay_out_files(dir, d.path, d.files, &host, error)) return false;
  }
  // Done even when no files are received, since the TIC files below need host to be the inbound
  // directory.
  if (!lay_out_files(dir, plan.inbound, plan.received, &host, error)) return false;
  for (const TicFile &t : plan.tics) {
    if (!write_file(host + "/" + lower(t.name), crlf_lines(t.lines))) {
      *error = "cannot write " + t.name;
      return false;
    }
  }

  if (!lay_out_files(dir, plan.system, {}, &host, error)) return false;
  std::vector<Area> areas;
  for (const PlanArea &a : plan.areas) areas.push_back(a.area);
  std::vector<int32_t> offsets;
  // The || chain runs left to right: write_sysfile fills offsets before write_number_fdx looks at
  // them, and a failure skips the rest.
  if (!write_sysfile(host + "/sysfile.dat", areas, &offsets) ||
      !write_number_fdx(host + "/number.fdx", areas, offsets) ||
      !write_prm(host + "/board.prm", Prm{}) ||
      !write_file(host + "/tic.cfg", tic_config(plan))) {
    *error = "cannot write the board's files in " + plan.system;
    return false;
  }

  if (!lay_out_files(dir, plan.hatch, {}, &host, error)) return false;
  std::string hatch = host + "/hatch.exe";
  if (!write_file(hatch, kHatchScript)) {
    *error = "cannot write " + hatch;
    return false;
  }
  // The script is started as a program, so it needs execute permission: all rights for the owner,
  // read and execute for everyone else.
  fs::permissions(hatch, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (ec) {
    *error = "cannot make " + hatch + " executable";
    return false;
  }
  return true;
}

bool generate_board(const std::string &dir, int areas, int files, uint32_t seed, int tics,
                    std::string *error) {
  // write_board_plan writes through its error pointer without testing it, so a null from the
  // caller is replaced by this string.
  std::string ignored;
  return write_board_plan(dir, random_board(areas, files, seed, tics),
                          error != nullptr ? error : &ignored);
}

}  // namespace boardgen
