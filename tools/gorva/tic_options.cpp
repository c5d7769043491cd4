// GORVA's import options, the settings TIC_* (dos_setting: the environment,
// else qavo.conf). Each is off unless set:
//
//   | Setting       | Value       | Effect                                      |
//   |---------------|-------------|---------------------------------------------|
//   | TIC_PLACE     | yes or no   | catalogued files move into their area's     |
//   |               |             | download directory                          |
//   | TIC_DONE      | a directory | control files whose file was catalogued go  |
//   |               |             | there                                       |
//   | TIC_BAD       | a directory | refused control files go there, beside a    |
//   |               |             | .why file; so do held ones after            |
//   |               |             | TIC_HOLD_DAYS                               |
//   | TIC_HOLD_DAYS | 0 to 9999   | days a control file waits for its file      |
//   |               |             | (default 7)                                 |
//   | TIC_REPLACES  | yes or no   | Replaces lines retire the entries (and,     |
//   |               |             | placing, move aside the files) they match   |
//   | TIC_REPLACED  | a directory | where replaced files go                     |
//   | TIC_DIZ       | yes or no   | no Desc: the description from LDesc lines,  |
//   |               |             | else from the archive's FILE_ID.DIZ         |
//
// A yes/no value or a number that is not one is said once and the default
// is taken; a directory that is not there, or a combination that cannot
// work, stops the run before anything is changed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos.h"
#include "echo_text.h"
#include "gorva.h"

namespace {

constexpr int kHoldDaysDefault = 7;

bool yes_or_no(const char *key) {
  const char *value = dos_setting(key);
  if (value == nullptr || *value == '\0' || ascii_equal(value, "no")) return false;
  if (ascii_equal(value, "yes")) return true;
  std::printf("%s=%s is not yes or no: taken as no\n", key, value);
  return false;
}

int hold_days() {
  const char *value = dos_setting("TIC_HOLD_DAYS");
  if (value == nullptr || *value == '\0') return kHoldDaysDefault;
  const size_t digits = std::strspn(value, "0123456789");
  if (digits > 0 && digits <= 4 && value[digits] == '\0') return std::atoi(value);
  std::printf("TIC_HOLD_DAYS=%s is not a number of days: holding for %d\n", value, kHoldDaysDefault);
  return kHoldDaysDefault;
}

// The directory a setting names, ending with a backslash; "" when unset.
std::string directory(const char *key) {
  const char *value = dos_setting(key);
  if (value == nullptr || *value == '\0') return "";
  char *copy = add_slash(copy_text(value, 1));
  std::string dir = copy;
  checked_free(copy);
  if (!dos_is_dir(dir.c_str())) fatal("%s: directory `%s' not found\n", key, dir.c_str());
  return dir;
}

}  // namespace

bool same_directory(const std::string &a, const std::string &b) {
  DosFileId x, y;
  return dos_file_id(a.c_str(), &x) == 0 && dos_file_id(b.c_str(), &y) == 0 && x == y;
}

void read_tic_options(TicOptions *tic) {
  tic->place = yes_or_no("TIC_PLACE");
  tic->done = directory("TIC_DONE");
  tic->bad = directory("TIC_BAD");
  tic->hold_days = hold_days();
  tic->replaces = yes_or_no("TIC_REPLACES");
  tic->replaced = directory("TIC_REPLACED");
  tic->diz = yes_or_no("TIC_DIZ");
  // Replaced files are moved, never deleted: they need somewhere to go.
  if (tic->place && tic->replaces && tic->replaced.empty())
    fatal("TIC_REPLACES=yes with TIC_PLACE=yes needs TIC_REPLACED, the directory for replaced files\n");
  if (tic->diz && !diz_available())
    std::printf("TIC_DIZ: this GORVA was built without libarchive: no description from FILE_ID.DIZ\n");
}

void check_tic_directories(const TicOptions &tic, const char *inbound) {
  const std::string in = inbound != nullptr ? inbound : ".\\";
  const std::pair<const char *, const std::string *> dirs[] = {
      {"TIC_DONE", &tic.done}, {"TIC_BAD", &tic.bad}, {"TIC_REPLACED", &tic.replaced}};
  for (const auto &[key, dir] : dirs)
    if (!dir->empty() && same_directory(*dir, in))
      fatal("%s is the inbound directory `%s'\n", key, dir->c_str());
}
