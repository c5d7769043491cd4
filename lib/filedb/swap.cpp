// Swapping in a new generation of the database (DASKO's re-index and
// MIRVANE's conversion build it in work files), in a way that a run that
// dies half-way, or a machine that loses its power, can always be finished.
//
//   | Role       | Current       | Work          | Backup        |
//   |------------|---------------|---------------|---------------|
//   | data file  | filesbbs.dat  | filesbbs.da$  | filesbbs.old  |
//   | area index | filesbbs.adx  | filesbbs.ad$  | filesbbs.oax  |
//   | name index | filesbbs.ndx  | filesbbs.nd$  | filesbbs.onx  |
//
// The swap:
//   1. every work file is forced to the storage device, then the directory,
//      so that their names are there too;
//   2. the marker is written with the plan as filesbbs.sw$ and forced, then
//      renamed to filesbbs.swp and the directory forced: from here the work
//      files are the database (a backup that cannot be deleted, read-only on
//      a DOS box, stops the run before);
//   3. for each pair: the backup that the plan names is deleted, and the
//      current file becomes the backup by a second name (a hard link), so
//      the current name never goes missing; where the file system has no
//      hard links (FAT), the current file is renamed to the backup instead;
//      then the directory is forced, so that every backup is there before
//      any current name changes;
//   4. each work file is renamed over its current name, in one step;
//      the directory is forced;
//   5. the marker is removed and the directory forced.
// Before the marker stands, the database and its backups are untouched.
//
// The marker, text:
//
//   PROGRAM\n                the run that swaps (1 to 15 characters)
//   delete filesbbs.old\n    for each backup there was: it is deleted
//   backup filesbbs.dat\n    for each current file there was: it becomes
//                            the backup
//   end\n                    the plan is complete
//
// filesbbs.swp is complete whenever it is there. A marker without its "end"
// line is one of the tools before the plan, which named the program alone,
// had deleted the backups before writing it and renamed each current file
// to its backup: it is finished as if every line were there. (Anything
// else without the line, a damaged marker, is finished the same way,
// which never loses a current file.)
//
// Finishing a swap (the marker is there), for each pair whose work file is
// still there (a pair without one is swapped already):
//   - current and backup are one file: the link was made; only step 4 is
//     left;
//   - a backup beside the current file that is another file: the old
//     backup, deleted when the plan names it (else the link, then the
//     rename, fail, and the run stops before anything is lost);
//   - no current file: it was renamed to the backup (a pair the plan backs
//     up: the backup stays), or there was none (the old backup, which the
//     plan names, is deleted);
// then steps 4 and 5. So no generation of one pair ever stands under the
// current name beside another generation of another pair once a tool has
// opened the database, and the generation just read is the backup.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos.h"
#include "filedb.h"
#include "safe_update.h"

namespace {

struct Generation {
  const char *current;
  const char *work;
  const char *backup;
};
constexpr Generation generations[] = {
    {"filesbbs.dat", "filesbbs.da$", "filesbbs.old"},
    {"filesbbs.adx", "filesbbs.ad$", "filesbbs.oax"},
    {"filesbbs.ndx", "filesbbs.nd$", "filesbbs.onx"},
};
constexpr int kPairs = sizeof generations / sizeof generations[0];
constexpr int kMarkerMax = 512;

// What the marker records: per pair, whether its backup is to be deleted
// and whether its current file becomes the backup.
struct SwapPlan {
  bool delete_backup[kPairs];
  bool backup_current[kPairs];
};

std::string marker_name() { return database_name("filesbbs.swp"); }

void commit_to_disk(const std::string &name) {
  const int fh = dos_open(name.c_str(), DOS_READ);
  if (fh != -1 && dos_commit(fh) == 0 && dos_close(fh) == 0) return;
  fatal_file_error("cannot flush", name.c_str());
}

void commit_directory() {
  std::string name = marker_name();
  if (dos_commit_dir(name.c_str()) != 0) fatal_file_error("cannot flush", name.c_str());
}

void delete_file(const std::string &name) {
  if (dos_delete(name.c_str()) != 0) fatal_file_error("cannot delete", name.c_str());
}

void rename_failed(const std::string &from, const std::string &to) {
  int saved = errno;
  std::printf("cannot rename `%s' to `%s'\n", from.c_str(), to.c_str());
  errno = saved;
  fatal_errno(nullptr);
}

// True when both names lead to one file.
bool same_file(const std::string &a, const std::string &b) {
  DosFileVersion x, y;
  return dos_path_version(a.c_str(), &x) == 0 && dos_path_version(b.c_str(), &y) == 0 &&
         x.device == y.device && x.inode == y.inode;
}

// The current file as the backup too, by a hard link; by a rename where the
// file system has none.
void keep_as_backup(const std::string &current, const std::string &backup) {
  if (dos_link(current.c_str(), backup.c_str()) == 0) return;
  if (dos_rename(current.c_str(), backup.c_str()) != 0) rename_failed(current, backup);
}

// The marker is written whole under a name of its own and forced before
// it takes the name filesbbs.swp, so that a marker is always complete.
void write_marker(const char *program, const SwapPlan &plan) {
  std::string text = std::string(program) + "\n";
  for (int i = 0; i < kPairs; ++i)
    if (plan.delete_backup[i]) text += std::string("delete ") + generations[i].backup + "\n";
  for (int i = 0; i < kPairs; ++i)
    if (plan.backup_current[i]) text += std::string("backup ") + generations[i].current + "\n";
  text += "end\n";
  const std::string draft = database_name("filesbbs.sw$");
  const int fh = dos_create(draft.c_str());
  const int32_t length = static_cast<int32_t>(text.size());
  const int32_t put = fh == -1 ? -1 : dos_write(fh, text.data(), static_cast<uint32_t>(length));
  if (put >= 0 && put != length) errno = ENOSPC;  // stored fewer bytes without an error
  if (put != length || dos_commit(fh) != 0 || dos_close(fh) != 0)
    fatal_file_error("cannot flush", draft.c_str());
  const std::string name = marker_name();
  if (dos_replace(draft.c_str(), name.c_str()) != 0) rename_failed(draft, name);
  commit_directory();
}

void remove_marker() {
  delete_file(marker_name());
  commit_directory();
}

// Sets the plan's flag of the file named on one "delete" or "backup" line;
// false for a line that is neither.
bool read_plan_line(const std::string &line, SwapPlan *plan) {
  for (int i = 0; i < kPairs; ++i) {
    if (line == std::string("delete ") + generations[i].backup) return plan->delete_backup[i] = true;
    if (line == std::string("backup ") + generations[i].current) return plan->backup_current[i] = true;
  }
  return false;
}

// The program that the marker names ("" when it names none) and its plan;
// a marker without a complete plan gives the plan with every line.
std::string read_marker(SwapPlan *plan) {
  char text[kMarkerMax + 1] = {};
  const int fh = dos_open(marker_name().c_str(), DOS_READ);
  int32_t got = fh == -1 ? -1 : dos_read(fh, text, kMarkerMax);
  if (fh != -1) dos_close(fh);
  std::string all(text, got > 0 ? static_cast<size_t>(got) : 0);
  size_t end = all.find('\n');
  std::string program = all.substr(0, std::min(all.find_first_of("\r\n"), all.size()));
  if (program.size() > DB_PROGRAM_MAX) program.clear();
  *plan = SwapPlan{};
  bool complete = false;
  while (end != std::string::npos && !complete) {
    const size_t next = all.find('\n', end + 1);
    if (next == std::string::npos) break;
    const std::string line = all.substr(end + 1, next - end - 1);
    complete = line == "end";
    if (!complete && !read_plan_line(line, plan)) break;
    end = next;
  }
  if (!complete)
    for (int i = 0; i < kPairs; ++i) plan->delete_backup[i] = plan->backup_current[i] = true;
  return program;
}

// Steps 3 and 4 for every pair whose work file is still there, from
// whatever state a run that died left (the rules at the top).
void carry_out(const SwapPlan &plan) {
  bool left[kPairs];
  for (int i = 0; i < kPairs; ++i) {
    const Generation &g = generations[i];
    const std::string current = database_name(g.current), backup = database_name(g.backup);
    left[i] = dos_exists(database_name(g.work).c_str());
    if (!left[i]) continue;
    const bool backup_there = dos_exists(backup.c_str());
    if (dos_exists(current.c_str())) {
      if (backup_there && same_file(current, backup)) continue;
      if (backup_there && plan.delete_backup[i]) delete_file(backup);
      keep_as_backup(current, backup);
    } else if (backup_there && !plan.backup_current[i] && plan.delete_backup[i]) {
      delete_file(backup);
    }
  }
  commit_directory();
  for (int i = 0; i < kPairs; ++i) {
    if (!left[i]) continue;
    const std::string work = database_name(generations[i].work);
    const std::string current = database_name(generations[i].current);
    if (dos_replace(work.c_str(), current.c_str()) != 0) rename_failed(work, current);
  }
  commit_directory();
}

}  // namespace

void replace_database_files(const char *program) {
  check_database_lock();
  for (const Generation &g : generations) commit_to_disk(database_name(g.work));
  commit_directory();
  SwapPlan plan;
  for (int i = 0; i < kPairs; ++i) {
    const std::string backup = database_name(generations[i].backup);
    plan.delete_backup[i] = dos_exists(backup.c_str());
    plan.backup_current[i] = dos_exists(database_name(generations[i].current).c_str());
    // A backup that cannot be deleted (read-only on a DOS box) stops the
    // run here, with the database whole and no marker that every later
    // run would stop at again.
    if (plan.delete_backup[i] && dos_can_delete(backup.c_str()) != 0)
      fatal_file_error("cannot delete", backup.c_str());
  }
  write_marker(program, plan);
  carry_out(plan);
  remove_marker();
}

int finish_swap() {
  if (!dos_exists(marker_name().c_str())) return 0;
  SwapPlan plan;
  std::string program = read_marker(&plan);
  carry_out(plan);
  remove_marker();
  std::printf("finished replacing the database files for an interrupted run of %s\n",
              program.empty() ? "an unknown program" : program.c_str());
  return 1;
}
