// A large generated board for timing the tools (what it holds is stated at
// random_board in board_plan.h). Names are fixed by area and index, so
// boards of different seeds differ only in sizes, descriptions and which
// lines carry counters, uploaders and continuation comments.
#include <cstdio>

#include "board_plan.h"
#include "seeded_random.h"

namespace boardgen {

namespace {

const char *const kWords[] = {"utility", "archive", "for",       "the",  "DOS",    "game",
                              "nodelist", "update", "small",     "fast", "text",   "editor",
                              "with",     "source", "shareware", "demo", "viewer", "tool"};

std::string description(SeededRandom &random) {
  return random_words(random, kWords, sizeof kWords / sizeof kWords[0], 2, 25);
}

// F: listed, W: wildcard members, O: orphans, S: names only area 1 lists,
// M: missing, T: received through TIC files.
std::string file_name(char kind, int area, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "%c%02d%05d.ZIP", kind, area % 100, index % 100000);
  return name;
}

std::string numbered(const char *format, int n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

}  // namespace

BoardPlan random_board(int areas, int files, uint32_t seed, int tics) {
  SeededRandom random(seed);
  const int64_t stamp = local_time(2024, 5, 17, 10, 20, 30);
  BoardPlan plan;
  for (int a = 1; a <= areas; ++a) {
    PlanArea area;
    std::string dir = numbered("A%03d", a);
    area.area.number = static_cast<uint16_t>(a);
    area.area.name = "Area " + dir;
    area.area.downpath = "C:\\FILES\\" + dir + "\\";
    area.area.privilege = static_cast<uint8_t>(10 + a % 20);
    area.area.keys = static_cast<uint32_t>(a) * 0x01010101u;
    area.tag = numbered("TAG%03d", a);

    const int wild = 10, shared = 8, orphans = 30;
    const int listed = files - wild - shared - orphans;
    for (int i = 0; i < listed; ++i)
      area.files.push_back({file_name('F', a, i), 1 + static_cast<int32_t>(random.below(400)), stamp + i});
    for (int i = 0; i < wild; ++i) area.files.push_back({file_name('W', a, i), 50, stamp});
    for (int i = 0; i < orphans; ++i) area.files.push_back({file_name('O', a, i), 60, stamp});
    for (int i = 0; i < shared; ++i) area.files.push_back({file_name('S', 0, i), 70, stamp});

    // Odd areas have an insertion record; new files of even areas are
    // chained behind the last record of the area.
    area.has_listing = true;
    area.listing = {"-- " + area.area.name + " --", "@ sysop area", ""};
    if (a % 2 == 1) area.listing.push_back("> new uploads below");
    for (int i = 0; i < listed; ++i) {
      std::string line = file_name('F', a, i) + "  ";
      uint32_t kind = random.below(20);
      if (kind == 0) line += "(" + std::to_string(random.below(300)) + ") ";
      line += description(random);
      if (kind == 1) line += " Uploaded by: John Doe";
      area.listing.push_back(line);
      if (kind == 2) area.listing.push_back("    Uploaded by: Jane Roe");
      if (kind == 3) area.listing.push_back(" " + description(random));
      if (a == 1 && i < shared) area.listing.push_back(file_name('S', 0, i) + " shared name");
      if (i % 40 == 0) area.listing.push_back(file_name('M', a, i) + " missing file");
    }
    area.listing.push_back(file_name('W', a, 0).substr(0, 3) + "*.ZIP  wildcard set");
    area.listing.push_back("X*.ZIP  wildcard without match");
    plan.areas.push_back(area);
  }

  for (int t = 0; areas > 0 && t < tics; ++t) {
    int a = 1 + t % (areas < 10 ? areas : 10);
    std::string name = file_name('T', a, t);
    plan.received.push_back({name, 123, stamp});
    plan.tics.push_back({numbered("T%07d.TIC", t),
                         {"Area " + numbered("TAG%03d", a), "Origin 2:200/" + std::to_string(t),
                          "From 2:200/1", "File " + name, "Desc " + description(random)}});
  }
  plan.directories.push_back({"C:\\UP", {{"NEW.ZIP", 999, stamp}}});
  return plan;
}

}  // namespace boardgen
