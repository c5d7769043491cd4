// NIDREL's prompt cycle: release, area, the area's defaults, file and
// description, in that order.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos.h"
#include "echo_text.h"
#include "nidrel.h"

namespace {

constexpr const char *kWhiteSpace = " \t\n\v\f\r";
constexpr size_t NAME_MAX = 12;

// With /R only the question is skipped; the delay is still announced in each cycle. Without it the
// question comes back for every file.
bool ask_release(NidrelRun *run) {
  if (!run->release_given) {
    std::printf("\nRelease in how many days? [ENTER] = NOW :");
    std::string answer;
    if (!read_answer(&answer)) return false;
    run->release = read_long(answer.c_str());
  }
  if (run->release == 0)
    std::printf("File will be released NOW\n");
  else
    std::printf("File will be released in %ld day(s)\n", static_cast<long>(run->release));
  return true;
}

// Repeats until tag_lookup accepts a tag. An empty answer leaves run->tag alone, so the last
// file's tag is looked up again.
bool ask_area(NidrelRun *run) {
  for (;;) {
    if (!run->area_given) {
      if (run->tag)
        std::printf("\nArea (return to accept %s): ", run->tag->c_str());
      else
        std::printf("\nArea (ctl-C to abort): ");
      std::string answer;
      if (!read_answer(&answer)) return false;
      if (!answer.empty())
        run->tag = answer;
      else if (!run->tag)
        return false;
    }
    // Cleared before the lookup, so that a /a tag that fails leads to the prompt on the next pass,
    // and later cycles ask as well.
    run->area_given = false;
    if (tag_lookup(run)) return true;
    // A refused tag is not offered as the default; an empty answer now ends the run.
    run->tag.reset();
  }
}

// A name from /f is tried first, without a prompt. nidrel_main clears it after each hatched file,
// so later cycles ask.
bool ask_file(NidrelRun *run, NidrelRecord *rec) {
  for (;;) {
    if (!run->file_name) {
      std::printf("\nFilename (ctl-C to abort): ");
      std::string answer;
      if (!read_answer(&answer) || answer.empty()) return false;
      run->file_name = answer;
    }
    if (file_check(*run, rec)) return true;
    run->file_name.reset();
  }
}

bool ask_description(NidrelRun *run) {
  if (run->description) return true;
  std::string answer;
  for (;;) {
    std::printf("\nEnter description (up to one line, shorter is better):\n");
    if (!read_answer(&answer)) return false;
    // Measured before trimming: 78 characters of text with 3 blanks around them are refused.
    if (answer.size() <= DESCRIPTION_MAX) break;
    std::printf("description is too long - please re-enter\n");
  }
  // On an answer of blanks alone the search gives npos, on which substr would throw; min turns it
  // into the size and the text becomes empty.
  std::string text = answer.substr(std::min(answer.find_first_not_of(kWhiteSpace), answer.size()));
  strip_trailing(text.data());
  // Copied up to the first terminator, since a cut made in place leaves text's own size unchanged.
  run->description = text.c_str();
  return true;
}

// Where a typed file name holds a directory (a "\", or on this host also a
// "/", else a drive's ":"), the index of the character that ends it.
size_t directory_end(const std::string &typed) {
  // C:\UP\NEW.ZIP gives 5, C:NEW.ZIP gives 1, and a bare name gives npos.
  size_t slash = typed.find_last_of("\\/");
  if (slash != std::string::npos) return slash;
  return typed.rfind(':');
}

}  // namespace

bool tag_lookup(NidrelRun *run) {
  // Set first, so that a failed lookup leaves no earlier tag's area behind.
  run->area = TIC_UNKNOWN_AREA;
  for (char &c : *run->tag)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  int index = -1;
  int area = find_tic_area(run->tag->c_str(), &index);
  if (area == -1) {
    std::printf("ERROR area `%s' not found\n", run->tag->c_str());
    return false;
  }
  run->area = static_cast<uint16_t>(area);
  run->area_directory = tic_areas[index].directory != nullptr ? tic_areas[index].directory : "";
  return true;
}

bool file_check(const NidrelRun &run, NidrelRecord *rec) {
  FileEntry &entry = rec->entry;
  // The path of an earlier try or cycle must go, or it would stick to a file typed without a
  // directory.
  if (entry.altpath != nullptr) {
    checked_free(entry.altpath);
    entry.altpath = nullptr;
  }
  const std::string &typed = *run.file_name;
  std::string directory, name;
  size_t cut = directory_end(typed);
  if (cut != std::string::npos) {
    // A drive alone keeps its colon: C:NEW.ZIP lies in C:, not in C.
    directory = typed.substr(0, typed[cut] == ':' ? cut + 1 : cut);
    name = typed.substr(cut + 1);
    entry.altpath = copy_text(directory.c_str());
  } else {
    directory = run.area_directory;
    name = typed;
  }
  country_upcase(name.data());
  name.resize(std::strlen(name.c_str()));
  if (name.size() > NAME_MAX) {
    std::printf("filename `%s' is too long\n", name.c_str());
    return false;
  }
  char *slashed = copy_text(directory.c_str(), 1);
  add_slash(slashed);
  std::string search = std::string(slashed) + name;
  checked_free(slashed);
  heap_check();

  DosFindData found;
  DosFind state;
  if (dos_findfirst(search.c_str(), &found, &state) != 0) {
    std::printf("ERROR file `%s' not found\n", search.c_str());
    free_strings(&entry);
    return false;
  }
  Afile &a = rec->afile;
  a.area = run.area;
  // memcpy brings no terminator, and the zeros also wipe the tail of a longer earlier name.
  std::memset(a.name, 0, sizeof a.name);
  std::memcpy(a.name, name.c_str(), name.size());
  a.flags = AF_FILE;
  a.size = found.size;
  a.date = found.date;
  a.time = found.time;
  a.upload_date = upload_date;
  a.upload_time = upload_time;
  return true;
}

// The area must be settled before its defaults are fetched, and the defaults come before
// file_check, whose values for the file found then win.
bool prompt_cycle(NidrelRun *run, NidrelRecord *rec) {
  if (!ask_release(run) || !ask_area(run)) return false;
  area_defaults(run->area, &rec->afile);
  return ask_file(run, rec) && ask_description(run);
}
