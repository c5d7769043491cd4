// Swapping in a new generation of the database (DASKO's re-index and
// MIRVANE's conversion build it in work files), in a way that a run that
// dies half-way can always be finished.
//
//   | Role       | Current       | Work          | Backup        |
//   |------------|---------------|---------------|---------------|
//   | data file  | filesbbs.dat  | filesbbs.da$  | filesbbs.old  |
//   | area index | filesbbs.adx  | filesbbs.ad$  | filesbbs.oax  |
//   | name index | filesbbs.ndx  | filesbbs.nd$  | filesbbs.onx  |
//
// The swap:
//   1. every work file is forced to the storage device;
//   2. every existing backup is deleted, before any file is renamed, so
//      that a backup that cannot be deleted (read-only on a DOS box) stops
//      the run with the database whole and nothing left to finish;
//   3. the marker filesbbs.swp is written ("PROGRAM\n") and forced, with its
//      directory entry: from here the work files are the database;
//   4. for the data file, the area index and the name index in turn: the
//      current file (if any) is renamed to the backup, the work file to the
//      current name;
//   5. the directory is committed, the marker removed, the directory
//      committed again.
//
// Finishing a swap that a dead run left (the marker is there): a pair whose
// work file is gone is swapped already. A pair whose work file is still
// there is not: if its current file is there too, that is the generation
// just read, so it becomes the backup (an older backup, which the swap
// deleted before its marker, is deleted should it be there); then the work
// file becomes the current one. A pair without a
// current file already had it renamed to the backup (or never had one), and
// the backup stays. So no generation of one pair ever stands under the
// current name beside another generation of another pair once a tool has
// opened the database.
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

void rename_file(const std::string &from, const std::string &to) {
  if (dos_rename(from.c_str(), to.c_str()) == 0) return;
  int saved = errno;
  std::printf("cannot rename `%s' to `%s'\n", from.c_str(), to.c_str());
  errno = saved;
  fatal_errno(nullptr);
}

void write_marker(const char *program) {
  std::string name = marker_name();
  const int fh = dos_create(name.c_str());
  std::string text = std::string(program) + "\n";
  const int32_t length = static_cast<int32_t>(text.size());
  if (fh == -1 || dos_write(fh, text.data(), static_cast<uint32_t>(length)) != length ||
      dos_commit(fh) != 0 || dos_close(fh) != 0)
    fatal_file_error("cannot flush", name.c_str());
  commit_directory();
}

void remove_marker() {
  commit_directory();
  delete_file(marker_name());
  commit_directory();
}

// The program that the marker names, or "" when it cannot be read (a run
// that died between creating the marker and writing it: the work files were
// complete all the same).
std::string marker_program() {
  std::string name = marker_name();
  char text[DB_PROGRAM_MAX + 2] = {};
  const int fh = dos_open(name.c_str(), DOS_READ);
  if (fh == -1) return "";
  dos_read(fh, text, DB_PROGRAM_MAX + 1);
  dos_close(fh);
  return std::string(text, std::strcspn(text, "\r\n"));
}

}  // namespace

void replace_database_files(const char *program) {
  for (const Generation &g : generations) commit_to_disk(database_name(g.work));
  for (const Generation &g : generations) {
    std::string backup = database_name(g.backup);
    if (dos_exists(backup.c_str())) delete_file(backup);
  }
  write_marker(program);
  for (const Generation &g : generations) {
    std::string current = database_name(g.current);
    if (dos_exists(current.c_str())) rename_file(current, database_name(g.backup));
    rename_file(database_name(g.work), current);
  }
  remove_marker();
}

int finish_swap() {
  if (!dos_exists(marker_name().c_str())) return 0;
  std::string program = marker_program();
  for (const Generation &g : generations) {
    std::string work = database_name(g.work), current = database_name(g.current);
    if (!dos_exists(work.c_str())) continue;
    if (dos_exists(current.c_str())) {
      std::string backup = database_name(g.backup);
      if (dos_exists(backup.c_str())) delete_file(backup);
      rename_file(current, backup);
    }
    rename_file(work, current);
  }
  remove_marker();
  std::printf("finished replacing the database files for an interrupted run of %s\n",
              program.empty() ? "an unknown program" : program.c_str());
  return 1;
}
