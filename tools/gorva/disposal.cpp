// Where a control file and its received file go once the run's update is
// committed, with the import options (tic_options.cpp). Nothing moves here:
// every move is planned (safe_update.h) and made after the commit, or by
// the next tool when the run dies first.
//
//   | Outcome                           | Received file      | Control file       |
//   |-----------------------------------|--------------------|--------------------|
//   | catalogued                        | TIC_PLACE: into    | TIC_DONE           |
//   |                                   | the area           |                    |
//   | refused, for good (no name, no or | stays              | TIC_BAD, with .why |
//   | unknown area, a path, a wildcard, |                    |                    |
//   | Size or Crc, a Replaces mask, a   |                    |                    |
//   | file announced twice)             |                    |                    |
//   | refused until the sysop acts      | stays              | stays              |
//   | (already in the area, no download |                    |                    |
//   | directory)                        |                    |                    |
//   | held: the file has not arrived    | -                  | stays; TIC_BAD     |
//   |                                   |                    | after TIC_HOLD_DAYS|
//
// With TIC_PLACE and TIC_REPLACES the files of the download directory that
// a Replaces mask matches go to TIC_REPLACED first (FILES.BBS excepted), so
// a file of the new one's name that a mask names makes room for it; so do
// the files that earlier control files of the run place there (two weekly
// nodelists in one run: the first is placed, then replaced by the second).
// An area whose download directory is the inbound directory has its files
// in place: none of them moves, so that no mask takes a file that a later
// control file announces.
//
// A name taken in DONE, BAD or REPLACED (or by a move planned before) is
// never overwritten: the file gets the first free name of NAME~1.EXT,
// NAM~12.EXT ... (the stem cut so that the name stays 8.3); in BAD the
// .why name (the stem with the extension WHY) must be free too.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "dos.h"
#include "echo_text.h"
#include "gorva.h"
#include "run_log.h"
#include "safe_update.h"

namespace {

constexpr int kSecondsPerDay = 24 * 60 * 60;
constexpr int kSuffixesMax = 9999;

// The files that the run places, by directory (its host path) and name, so
// that a later control file's Replaces mask also finds one of them.
struct Placement {
  std::string host_dir, name;
};
std::vector<Placement> placements;

std::string stem_of(const std::string &name) { return name.substr(0, name.find('.')); }
std::string extension_of(const std::string &name) {
  const size_t dot = name.find('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// True when a file or a directory holds the name: no move can take it.
bool name_there(const std::string &path) { return dos_exists(path.c_str()) || dos_is_dir(path.c_str()); }

bool name_free(const std::string &path) { return !name_there(path) && !move_planned_to(path.c_str()); }

// The first free name for `name` in `dir` (see the top); with `why`, its
// .why name must be free too and is set.
std::string free_name(const std::string &dir, const std::string &name, std::string *why) {
  const std::string stem = stem_of(name), extension = extension_of(name);
  for (int n = 0; n <= kSuffixesMax; ++n) {
    std::string candidate_stem = stem;
    if (n > 0) {
      const std::string suffix = "~" + std::to_string(n);
      candidate_stem = stem.substr(0, std::min(stem.size(), 8 - suffix.size())) + suffix;
    }
    const std::string candidate = dir + candidate_stem + extension;
    const std::string why_path = dir + candidate_stem + ".WHY";
    if (!name_free(candidate) || (why != nullptr && !name_free(why_path))) continue;
    if (why != nullptr) *why = why_path;
    return candidate;
  }
  fatal("no free name for `%s' in `%s'\n", name.c_str(), dir.c_str());
}

// The download directory of the control file's area, from its area line.
std::string download_directory(const ControlFile &cf) {
  char *copy = add_slash(copy_text(tic_areas[cf.tic_index].directory, 1));
  std::string dir = copy;
  checked_free(copy);
  return dir;
}

// The area's listing, which no Replaces mask moves aside.
bool is_listing(const std::string &name) { return ascii_equal(name.c_str(), "FILES.BBS"); }

// True when a Replaces mask moves the area's file `name` aside.
bool named_by_a_mask(const std::string &name, const ControlFile &cf, const GorvaRun &run) {
  if (!run.tic.replaces || is_listing(name)) return false;
  for (const std::string &mask : cf.replaces)
    if (dos_wildcard_match(mask.c_str(), name.c_str())) return true;
  return false;
}

// True when the area's download directory is the inbound directory: its
// received files are in place already.
bool area_is_inbound(const ControlFile &cf) {
  return same_directory(download_directory(cf), tic_inbound != nullptr ? tic_inbound : ".\\");
}

// True when the mask's stem holds nothing but "?" before its first "*",
// which takes the rest of the stem as DOS reads it ("*1" is "*").
bool matches_every_file(const std::string &mask) {
  const std::string stem = stem_of(mask);
  return stem.substr(0, stem.find('*')).find_first_not_of('?') == std::string::npos;
}

}  // namespace

std::string unusable_mask(const ControlFile &cf, const GorvaRun &run) {
  if (!run.tic.replaces) return "";
  for (const std::string &mask : cf.replaces) {
    if (name_holds_path(mask.c_str())) return "Replaces mask `" + mask + "' holds a path";
    if (matches_every_file(mask)) return "Replaces mask `" + mask + "' would replace every file";
    // The directory search reads a longer one cut to 8.3, the search of the
    // entries as written: the two would take different files.
    if (stem_of(mask).size() > 8 || extension_of(mask).size() > 4)
      return "Replaces mask `" + mask + "' is no 8.3 name";
  }
  return "";
}

std::string placement_refusal(const std::string &received, const ControlFile &cf,
                              const GorvaRun &run, bool *lasting) {
  *lasting = false;
  if (!run.tic.place || !dos_exists(received.c_str()) || area_is_inbound(cf)) return "";
  if (move_planned_from(received.c_str())) {
    *lasting = true;
    std::printf("ERROR - file `%s' announced twice - skipping\n", received.c_str());
    return "file announced twice";
  }
  const std::string dir = download_directory(cf);
  if (!dos_is_dir(dir.c_str())) {
    std::printf("ERROR - download directory `%s' not found - skipping\n", dir.c_str());
    return "download directory " + dir + " not found";
  }
  const std::string name = name_in_path(received);
  const std::string target = dir + name;
  // What holds the name now, unless a planned move takes it away. A mask
  // makes room only by moving aside a file that its directory search finds
  // there (no directory), or one that an earlier control file places there.
  const bool standing = name_there(target) && !move_planned_from(target.c_str());
  const bool placed = move_planned_to(target.c_str());
  DosFindData found;
  DosFind search;
  const bool room = named_by_a_mask(name, cf, run) &&
                    (!standing || dos_findfirst(target.c_str(), &found, &search) == 0);
  if ((standing || placed) && !room) {
    std::printf("file `%s' already in the area - not replaced\n", target.c_str());
    return "already in the area - not replaced";
  }
  return "";
}

void dispose_catalogued(const std::string &control, const std::string &received,
                        const ControlFile &cf, const GorvaRun &run) {
  if (run.tic.place && !area_is_inbound(cf)) {
    const std::string dir = download_directory(cf);
    std::string host_dir;
    if (dos_host_path(dir.c_str(), &host_dir) != 0) fatal_file_error("cannot move", dir.c_str());
    if (run.tic.replaces) {
      for (const std::string &mask : cf.replaces) {
        // The files of the area that the mask matches: those there, and
        // those that earlier control files of the run place there.
        std::vector<std::string> matching;
        DosFindData found;
        DosFind search;
        for (int r = dos_findfirst((dir + mask).c_str(), &found, &search); r == 0;
             r = dos_findnext(&found, &search))
          if (!is_listing(found.name)) matching.push_back(found.name);
        for (const Placement &p : placements)
          if (p.host_dir == host_dir && dos_wildcard_match(mask.c_str(), p.name.c_str()))
            matching.push_back(p.name);
        for (const std::string &name : matching) {
          const std::string old = dir + name;
          if (move_planned_from(old.c_str())) continue;
          plan_move(MoveKind::replaced, old.c_str(), free_name(run.tic.replaced, name, nullptr).c_str());
        }
      }
    }
    plan_move(MoveKind::placed, received.c_str(), (dir + name_in_path(received)).c_str());
    placements.push_back({host_dir, name_in_path(received)});
  }
  if (!run.tic.done.empty())
    plan_move(MoveKind::done, control.c_str(),
              free_name(run.tic.done, name_in_path(control), nullptr).c_str());
}

void dispose_refused(const std::string &control, const std::string &file,
                     const std::string &reason, bool lasting, const GorvaRun &run) {
  if (!lasting || run.tic.bad.empty()) return;
  std::string why;
  const std::string target = free_name(run.tic.bad, name_in_path(control), &why);
  const std::string text = file.empty() ? reason : file + ": " + reason;
  plan_move(MoveKind::bad, control.c_str(), target.c_str(), why.c_str(), text.c_str());
}

void dispose_held(const std::string &control, const std::string &received, const GorvaRun &run) {
  DosFileVersion version;
  const int64_t arrived =
      dos_path_version(control.c_str(), &version) == 0 ? version.mtime_ns / 1000000000 : 0;
  const int64_t days = (static_cast<int64_t>(std::time(nullptr)) - arrived) / kSecondsPerDay;
  if (!run.tic.bad.empty() && days >= run.tic.hold_days) {
    dispose_refused(control, name_in_path(received),
                    "file not found for " + std::to_string(days) + " days", true, run);
    return;
  }
  if (run.tic.place || !run.tic.done.empty() || !run.tic.bad.empty())
    log_event("held", {{"tic", name_in_path(control)}, {"file", name_in_path(received)},
                       {"days", log_number(days)}});
}
