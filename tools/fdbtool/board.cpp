// Finding the board and reading its files for FDBTOOL, and the messages and
// the output check that every command shares. The parameter file,
// SYSFILE.DAT and filesbbs.adx are read whole, read-only, into an image;
// filesbbs.dat is only opened (records.cpp reads it). The formats are those
// of filedb.h.
//
// SYSFILE.DAT is walked record by record as the tools walk it: a fixed part
// of 126 bytes whose word at 36 gives the record's whole length, then the
// variable part with the three strings. A length below 126, or a record
// that runs past the end of the file, ends the walk (sysfile_damage).
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "coding.h"
#include "dos.h"
#include "fdbtool.h"
#include "run_log.h"
#include "safe_update.h"

void complain(const char *fmt, ...) {
  std::fflush(stdout);
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "fdbtool: %s\n", text);
  log_reason(text);
}

bool output_written(FILE *out, const char *what) {
  bool written = std::fflush(out) == 0 && !std::ferror(out);
  int saved = errno;
  if (out != stdout && std::fclose(out) != 0) {
    written = false;
    saved = errno;
  }
  if (!written) complain("cannot write %s: %s", what, std::strerror(saved));
  return written;
}

namespace {

void say_waiting(const DbLockHolder *holder) {
  if (holder->program[0] != '\0')
    complain("waiting for %s (pid %d) to finish with the file database", holder->program,
             holder->pid);
  else
    complain("waiting for another program to finish with the file database");
  log_lock_wait(holder);
}

// The board's lock, shared, held until the process ends, so that no tool
// changes the files while they are read. A board where the lock file
// cannot be made (a copy on a read-only medium) is read without it, after a
// warning. false when the wait ran out.
bool take_shared_lock() {
  int wait;
  const char *value = dos_setting("QAVO_LOCK_WAIT");
  if (!parse_lock_wait(value, &wait))
    complain("QAVO_LOCK_WAIT=%s is not a number of seconds: waiting up to %d", value, wait);
  DbLockHolder holder;
  switch (db_lock_acquire("FDBTOOL", DOS_LOCK_SHARED, wait, say_waiting, &holder)) {
    case DB_LOCK_HELD:
      return true;
    case DB_LOCK_BUSY:
      if (holder.program[0] != '\0')
        complain("the file database is still in use by %s (pid %d)", holder.program, holder.pid);
      else
        complain("the file database is still in use by another program");
      return false;
    default:
      // A directory that is not there is reported by the first read.
      if (errno != ENOENT)
        complain("cannot lock %s: %s; reading without the lock",
                 database_name("filesbbs.lck").c_str(), std::strerror(errno));
      return true;
  }
}

// Reads the whole file; false after a message.
bool read_image(const std::string &name, Image *image) {
  int fh = dos_open(name.c_str(), DOS_READ);
  if (fh < 0) {
    complain("cannot open %s: %s", name.c_str(), std::strerror(errno));
    return false;
  }
  image->clear();
  uint8_t chunk[65536];
  int32_t got;
  while ((got = dos_read(fh, chunk, sizeof chunk)) > 0) image->insert(image->end(), chunk, chunk + got);
  int saved = errno;
  dos_close(fh);
  if (got < 0) {
    complain("cannot read %s: %s", name.c_str(), std::strerror(saved));
    return false;
  }
  return true;
}

// The system directory, as the tools find it, unless `dir` names it, and
// the parameter file it was found through.
bool locate(const std::string &dir, std::string *path, std::string *prm_name) {
  if (!dir.empty()) {
    *path = dir;
    // Closed in the directory's own style: a host path keeps its slashes.
    bool host = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
    if (path->back() != '\\' && path->back() != '/') *path += host ? '/' : '\\';
    return true;
  }
  const char *qavo = dos_setting("QAVO");
  if (qavo != nullptr) {
    std::string name = prm_file_name(qavo);
    *prm_name = name;
    Image prm;
    if (!read_image(name, &prm)) {
      std::string host;
      if (dos_tried_host_path(name.c_str(), &host) == 0 && host != name) complain("host path tried: %s", host.c_str());
      return false;
    }
    if (!prm_system_path(name.c_str(), prm.data(), prm.size(), path)) {
      complain("%s is not a parameter file of version %d", name.c_str(), PRM_VERSION);
      return false;
    }
    return true;
  }
  char cwd[SYSTEM_PATH_MAX + 2];
  if (dos_getcwd(cwd, SYSTEM_PATH_MAX) != 0) {
    complain("cannot tell the current directory: %s", std::strerror(errno));
    return false;
  }
  *path = add_slash(cwd);
  return true;
}

void read_sysfile(const Image &image, Board *board) {
  size_t pos = 0;
  while (pos < image.size()) {
    const uint8_t *fixed = image.data() + pos;
    if (image.size() - pos < SYSFILE_FIXED) break;
    size_t length = get_u16(fixed + SYSFILE_LENGTH);
    if (length < SYSFILE_FIXED || image.size() - pos < length) break;
    SysArea area{static_cast<int32_t>(pos), get_u16(fixed + SYSFILE_AREA), fixed[SYSFILE_PRIVILEGE],
                 static_cast<uint32_t>(get_i32(fixed + SYSFILE_KEYS)), "", ""};
    const char *variable = reinterpret_cast<const char *>(fixed + SYSFILE_FIXED);
    size_t var_len = length - SYSFILE_FIXED;
    size_t name_len = fixed[SYSFILE_NAME_LEN];
    size_t down_at = name_len + fixed[SYSFILE_SECOND_LEN], down_len = fixed[SYSFILE_DOWNPATH_LEN];
    if (name_len <= var_len) area.name.assign(variable, name_len);
    if (down_at + down_len <= var_len) area.downpath.assign(variable + down_at, down_len);
    board->sysfile.push_back(area);
    pos += length;
  }
  if (pos < image.size()) board->sysfile_damage = static_cast<int32_t>(pos);
}

}  // namespace

std::string board_file(const Board &board, const char *name) { return board.dir + name; }

const SysArea *find_sysarea(const Board &board, uint16_t number) {
  for (const SysArea &area : board.sysfile)
    if (area.number == number) return &area;
  return nullptr;
}

std::string searched_dir(const std::string &dir) {
  std::vector<char> text(dir.begin(), dir.end());
  text.resize(dir.size() + 2, '\0');
  return add_slash(text.data());
}

int open_board_readonly(const std::string &dir, Board *board) {
  if (!locate(dir, &board->dir, &board->prm)) return EXIT_FATAL;
  if (board->dir.size() > SYSTEM_PATH_MAX) {
    complain("the system directory %s is too long", board->dir.c_str());
    return EXIT_FATAL;
  }
  std::strcpy(system_path, board->dir.c_str());
  // From here on the database is read; nothing before this point reads it.
  if (!take_shared_lock()) return EXIT_LOCK_BUSY;
  Image sysfile;
  if (!read_image(board_file(*board, "SYSFILE.DAT"), &sysfile)) return EXIT_FATAL;
  read_sysfile(sysfile, board);
  if (!read_image(board_file(*board, "filesbbs.adx"), &board->adx)) return EXIT_FATAL;
  for (size_t at = 0; at + NUMB_IDX_SIZE <= board->adx.size(); at += NUMB_IDX_SIZE) {
    numb_idx entry;
    numb_idx_decode(board->adx.data() + at, &entry);
    board->areas.push_back(entry);
  }
  const std::string dat = board_file(*board, "filesbbs.dat");
  board->dat = dos_open(dat.c_str(), DOS_READ);
  if (board->dat < 0) {
    complain("cannot open %s: %s", dat.c_str(), std::strerror(errno));
    return EXIT_FATAL;
  }
  board->dat_size = dos_seek64(board->dat, 0, DOS_SEEK_END);
  if (board->dat_size < 0) {
    complain("cannot read %s: %s", dat.c_str(), std::strerror(errno));
    return EXIT_FATAL;
  }
  return EXIT_OK;
}
