// A small board on which every tool can run, one after the other or at the
// same time: the board's files, two areas with files and listings, a
// database of them, an inbound directory of TIC files, a file to hatch and
// a stand-in hatch.exe.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testsupport.h"

namespace testsupport {

using boardgen::DiskFile;
using boardgen::Prm;
using boardgen::Record;
using boardgen::local_time;
using boardgen::make_dir;
using boardgen::make_files;
using boardgen::make_record;
using boardgen::write_board;
using boardgen::write_database;
using boardgen::write_file;
using boardgen::write_listing;
using boardgen::write_prm;

namespace {

// Lays out a directory tree under root and supplies the environment in which the tools find it:
// drive C: is mapped to root, so the DOS paths in the configuration lead into that tree.
// write_live_board has to succeed before run_live_tool is of use, and both must get the same root.
// The files share one fixed time, so the board does not depend on when it was made.
const int64_t kFileTime = local_time(2024, 3, 4, 5, 6, 8);

// The number goes into both the description and the origin: 3 gives "Arrived 3" and 2:200/3.
std::string tic_text(const char *tag, const std::string &file, int n) {
  return std::string("Area ") + tag + "\r\nFile " + file + "\r\nDesc Arrived " + std::to_string(n) +
         "\r\nOrigin 2:200/" + std::to_string(n) + "\r\n";
}

}  // namespace

// Stops with false at the first step that fails and leaves what it has written so far.
bool write_live_board(const std::string &root, int tic_files) {
  const std::string bbs = root + "/bbs";
  // Both configurations name the same areas and differ in the inbound directory alone; the one for
  // EMPTY.CFG is created with nothing in it.
  const char *config_areas = "AREA C:\\FILES\\ONE ONE\r\nAREA C:\\FILES\\TWO TWO\r\n";
  if (!make_dir(bbs) || !make_dir(root + "/empty") ||
      !write_board(bbs, {make_area(1, "One", "C:\\FILES\\ONE\\", 10, 1),
                         make_area(2, "Two", "C:\\FILES\\TWO\\", 20, 2)}) ||
      !write_prm(bbs + "/BOARD.PRM", Prm{}) ||
      !write_file(bbs + "/TIC.CFG", std::string("in C:\\IN\r\n") + config_areas) ||
      !write_file(bbs + "/EMPTY.CFG", std::string("in C:\\EMPTY\r\n") + config_areas))
    return false;

  std::vector<Record> records;
  const char *dirs[2] = {"one", "two"};
  // Each area adds its comment and then its six files, which keeps its records together in the
  // database: 14 in all.
  for (int area = 1; area <= 2; ++area) {
    std::vector<DiskFile> files;
    std::vector<std::string> listing = {area == 1 ? " One's files" : " Two's files"};
    records.push_back(make_record(static_cast<uint16_t>(area), "", AF_COMMENT, listing[0]));
    for (int i = 1; i <= 6; ++i) {
      const std::string name = std::string(area == 1 ? "A" : "B") + std::to_string(i) + ".ZIP";
      files.push_back({name, 100 * i, kFileTime});
      listing.push_back(name + "  File " + std::to_string(i));
      records.push_back(make_record(static_cast<uint16_t>(area), name.c_str(), AF_FILE,
                                    "File " + std::to_string(i)));
      // The same size as on the disk, so that record and file agree: 300 for A3.ZIP.
      records.back().afile.size = 100 * i;
    }
    const std::string dir = root + "/files/" + dirs[area - 1];
    if (!make_files(dir, files) || !write_listing(dir + "/files.bbs", listing)) return false;
  }
  if (!write_database(bbs, records)) return false;

  // Area ONE already has an A3.ZIP of 300 bytes. The 333 bytes of this one tell the arrival from
  // the file it meets.
  std::vector<DiskFile> received = {{"A3.ZIP", 333, kFileTime}};
  if (!make_dir(root + "/in") || !write_file(root + "/in/again.tic", tic_text("ONE", "A3.ZIP", 0)))
    return false;
  // Odd numbers go to ONE and even ones to TWO: 3 gives n0003.tic for NEW3.ZIP, 3 bytes long, in
  // ONE.
  for (int n = 1; n <= tic_files; ++n) {
    const std::string file = "NEW" + std::to_string(n) + ".ZIP";
    received.push_back({file, n, kFileTime});
    char tic[24];
    std::snprintf(tic, sizeof tic, "/in/n%04d.tic", n);
    if (!write_file(root + tic, tic_text(n % 2 ? "ONE" : "TWO", file, n))) return false;
  }
  if (!make_files(root + "/in", received) ||
      !make_files(root + "/up", {{"HATCH.ZIP", 77, kFileTime}}))
    return false;
  const std::string hatch = root + "/bin/hatch.exe";
  if (!make_dir(root + "/bin") || !write_file(hatch, "#!/bin/sh\nexit 0\n")) return false;
  std::error_code ec;
  // The script can be started as a program only with the execute bit set.
  std::filesystem::permissions(hatch, std::filesystem::perms::owner_all, ec);
  return !ec;
}

std::vector<std::pair<std::string, std::string>> live_board_env(const std::string &root) {
  const char *path = std::getenv("PATH");
  return {{"QAVO", "C:\\BBS\\BOARD"},
          {"QAVO_DRIVES", "C=" + root},
          {"TIC", "C:\\BBS\\TIC.CFG"},
          {"PATH", root + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")}};
}

ToolResult run_live_tool(const std::string &tool, const std::string &root,
                         const std::vector<std::string> &args, const std::string &stdin_text,
                         const std::vector<std::pair<std::string, std::string>> &extra) {
  std::vector<std::pair<std::string, std::string>> env = live_board_env(root);
  // Added after the board's own entries; a name that is in both stays in the list twice, with the
  // extra one last.
  env.insert(env.end(), extra.begin(), extra.end());
  return run_tool(tool_path(tool), args, stdin_text, root, env);
}

}  // namespace testsupport
