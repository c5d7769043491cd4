// Large-board generator for timing the four tools by hand; not a test.
//
// `boardgen_bench DIR [AREAS [FILES]]` builds, below the host directory DIR
// (drive C:), a board of AREAS areas (default 50) with FILES files each
// (default 2000) in C:\FILES\Annn\, each with a FILES.BBS listing of mixed
// lines (files with and without download counters "(n)", uploader texts and
// uploader comment lines, missing files, two wildcard lines, comments, an
// "@" comment and, in odd areas only, a ">" insertion comment) that leaves
// some files as orphans, a few of them under names another area lists.
// C:\BBS holds BOARD.PRM, SYSFILE.DAT, number.fdx and tic.cfg (tag TAGnnn
// for area nnn), C:\INBOUND 500 TIC files for the first ten areas with their
// received files, C:\UP\NEW.ZIP a file to hatch and C:\BIN\hatch.exe a
// stand-in that does nothing. Run each tool from DIR with QAVO=C:\BBS\BOARD,
// QAVO_DRIVES=C=DIR and TIC=C:\BBS\TIC.CFG (NIDREL also with DIR/bin first
// on PATH) under /usr/bin/time -v or callgrind: `mirvane < DIR/answers.txt`
// (orphans, counters "(" ")" at the start, uploader text "Uploaded by:"),
// `dasko` and `dasko /q`, `gorva` and `gorva /d`, and
// `nidrel /aTAG002 /fC:\UP\NEW.ZIP /R0 /dNew`. DASKO, GORVA and NIDREL
// change the database: copy DIR/bbs/filesbbs.* aside after the conversion
// and put them back before each timed run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boardgen.h"

namespace {

uint32_t seed = 12345;
uint32_t next_random(uint32_t bound) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 8) % bound;
}

const char *const kWords[] = {"utility", "archive", "for",     "the",   "DOS",   "game",
                              "nodelist", "update", "small",   "fast",  "text",  "editor",
                              "with",     "source", "shareware", "demo", "viewer", "tool"};

std::string description() {
  std::string d;
  int words = 2 + static_cast<int>(next_random(25));
  for (int i = 0; i < words; ++i) {
    if (i > 0) d += ' ';
    d += kWords[next_random(sizeof kWords / sizeof kWords[0])];
  }
  return d;
}

// The listed files of area `area`: F<area><index>.ZIP; wildcard members
// W<area><index>.ZIP; orphans O<area><index>.ZIP and shared names.
std::string file_name(char kind, int area, int index) {
  char name_buf[32];
  std::snprintf(name_buf, sizeof name_buf, "%c%02d%05d.ZIP", kind, area % 100, index % 100000);
  return name_buf;
}

bool fail(const std::string &what) {
  std::fprintf(stderr, "boardgen_bench: cannot write %s\n", what.c_str());
  return false;
}

bool build(const std::string &root, int areas, int files) {
  const int64_t stamp = boardgen::local_time(2024, 5, 17, 10, 20, 30);
  std::vector<boardgen::Area> board;
  std::string tic = "in C:\\INBOUND\r\n";
  for (int a = 1; a <= areas; ++a) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "A%03d", a);
    boardgen::Area area;
    area.number = static_cast<uint16_t>(a);
    area.name = std::string("Area ") + dir;
    area.downpath = std::string("C:\\FILES\\") + dir + "\\";
    area.privilege = static_cast<uint8_t>(10 + a % 20);
    area.keys = static_cast<uint32_t>(a) * 0x01010101u;
    board.push_back(area);
    char tag[16];
    std::snprintf(tag, sizeof tag, "TAG%03d", a);
    tic += std::string("AREA C:\\FILES\\") + dir + " " + tag + "\r\n";

    // On disk: `files` files. 10 wildcard members, 8 shared-name orphans,
    // 30 plain orphans, the rest listed one per line.
    const int wild = 10, shared = 8, orphans = 30;
    const int listed = files - wild - shared - orphans;
    std::vector<boardgen::DiskFile> disk;
    for (int i = 0; i < listed; ++i)
      disk.push_back({file_name('F', a, i), 1 + static_cast<int32_t>(next_random(400)), stamp + i});
    for (int i = 0; i < wild; ++i) disk.push_back({file_name('W', a, i), 50, stamp});
    for (int i = 0; i < orphans; ++i) disk.push_back({file_name('O', a, i), 60, stamp});
    for (int i = 0; i < shared; ++i) disk.push_back({file_name('S', 0, i), 70, stamp});
    std::string host_dir = root + "/files/" + std::string(dir).replace(0, 1, "a");
    if (!boardgen::make_files(host_dir, disk)) return fail(host_dir);

    // Odd areas have an insertion record; new files of even areas are
    // chained behind the last record of the area.
    std::vector<std::string> lines = {"-- " + area.name + " --", "@ sysop area", ""};
    if (a % 2 == 1) lines.push_back("> new uploads below");
    for (int i = 0; i < listed; ++i) {
      std::string line = file_name('F', a, i) + "  ";
      uint32_t kind = next_random(20);
      if (kind == 0) line += "(" + std::to_string(next_random(300)) + ") ";
      line += description();
      if (kind == 1) line += " Uploaded by: John Doe";
      lines.push_back(line);
      if (kind == 2) lines.push_back("    Uploaded by: Jane Roe");
      if (kind == 3) lines.push_back(" " + description());
      // Shared names are listed in the first area only.
      if (a == 1 && i < shared) lines.push_back(file_name('S', 0, i) + " shared name");
      if (i % 40 == 0) lines.push_back(file_name('M', a, i) + " missing file");
    }
    lines.push_back(file_name('W', a, 0).substr(0, 3) + "*.ZIP  wildcard set");
    lines.push_back("X*.ZIP  wildcard without match");
    if (!boardgen::write_listing(host_dir + "/files.bbs", lines)) return fail(host_dir);
  }
  std::string bbs = root + "/bbs";
  if (!boardgen::make_dir(bbs) || !boardgen::write_board(bbs, board) ||
      !boardgen::write_prm(bbs + "/BOARD.PRM", boardgen::Prm{}) ||
      !boardgen::write_file(bbs + "/tic.cfg", tic))
    return fail(bbs);

  // 500 TIC files over the first ten areas, each announcing one received
  // file.
  std::vector<boardgen::DiskFile> received;
  if (!boardgen::make_dir(root + "/inbound")) return fail("inbound");
  for (int t = 0; t < 500; ++t) {
    int a = 1 + t % (areas < 10 ? areas : 10);
    std::string name = file_name('T', a, t);
    received.push_back({name, 123, stamp});
    char tag[16];
    std::snprintf(tag, sizeof tag, "TAG%03d", a);
    char tic_name[16];
    std::snprintf(tic_name, sizeof tic_name, "T%07d.TIC", t);
    std::string text = std::string("Area ") + tag + "\r\nOrigin 2:200/" + std::to_string(t) +
                       "\r\nFrom 2:200/1\r\nFile " + name + "\r\nDesc " + description() + "\r\n";
    if (!boardgen::write_file(root + "/inbound/" + tic_name, text)) return fail(tic_name);
  }
  if (!boardgen::make_files(root + "/inbound", received)) return fail("inbound");
  if (!boardgen::make_files(root + "/up", {{"NEW.ZIP", 999, stamp}})) return fail("up");
  if (!boardgen::make_dir(root + "/bin") ||
      !boardgen::write_file(root + "/bin/hatch.exe", "#!/bin/sh\nexit 0\n") ||
      std::system(("chmod 755 '" + root + "/bin/hatch.exe'").c_str()) != 0)
    return fail("bin");
  // Continue, orphans, counters at the start "(" ")", uploader text, confirm.
  if (!boardgen::write_file(root + "/answers.txt", "y\ny\ny\ns\n(\n)\nUploaded by:\ny\n"))
    return fail("answers.txt");
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: boardgen_bench DIR [AREAS [FILES]]\n");
    return 2;
  }
  int areas = argc > 2 ? std::atoi(argv[2]) : 50;
  int files = argc > 3 ? std::atoi(argv[3]) : 2000;
  if (areas < 1 || areas > 999 || files < 60 || files > 99999) {
    std::fprintf(stderr, "boardgen_bench: 1 to 999 areas, 60 to 99999 files each\n");
    return 2;
  }
  return build(argv[1], areas, files) ? 0 : 1;
}
