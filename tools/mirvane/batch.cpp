// cpyoldf.bat and deloldf.bat in the system directory: one "copy" and one
// "del" line per area whose listing was opened, in DOS text mode (CR LF).
//
//   | File        | Line                             |
//   |-------------|----------------------------------|
//   | cpyoldf.bat | "copy %s %sfile%04d.bak\n"       |
//   | deloldf.bat | "del %s\n"                       |
//
// Write errors on the batch files are ignored.
#include "converter.h"
#include "dos.h"

namespace {

char copy_path[SYSTEM_PATH_MAX + 16];
char delete_path[SYSTEM_PATH_MAX + 16];

FILE *open_batch(char *path, const char *name) {
  snprintf(path, SYSTEM_PATH_MAX + 16, "%s%s", system_path, name);
  capitalize_words(path);
  heap_check();
  FILE *batch = dos_fopen(path, "w");
  if (batch == nullptr) fatal("unable to open `%s'\n", path);
  return batch;
}

}  // namespace

void open_batch_files() {
  conv.copy_bat = open_batch(copy_path, "cpyoldf.bat");
  conv.delete_bat = open_batch(delete_path, "deloldf.bat");
}

void write_batch_lines(const char *listing_path, uint16_t area) {
  fprintf(conv.delete_bat, "del %s\n", listing_path);
  fprintf(conv.copy_bat, "copy %s %sfile%04d.bak\n", listing_path, system_path, area);
}

void close_batch_files() {
  fclose(conv.delete_bat);
  fclose(conv.copy_bat);
  conv.delete_bat = nullptr;
  conv.copy_bat = nullptr;
}

void print_advice() {
  fputs("\nIf you feel the conversion was successful\n"
        "and you have the old files.bbs files and the new filesbbs.*\n",
        stdout);
  printf("backed up, execute `%s' to delete all the old files.\n", delete_path);
  fputs("You'll also find `cpyoldf.bat' there. It contains copy\n"
        "commands to copy all the files.bbs files as file####.bak\n"
        "to help you make a backup. Feel free to edit this file\n"
        "and make it point to any desired directory.\n",
        stdout);
}
