// Where `fdbtool list` may write, and how: a listing, a page or a file of
// the site is written under a temporary name beside its place,
// ".NAME.PID.tmp", and put there (dos_replace_named) only once all of it
// reached the file, so a run that fails or is stopped leaves the old file
// or none, never part of one. The temporary file is made new, after
// whatever had its name (known beforehand) is taken away, so that nothing
// is written through a link put there.
//
// What the board keeps for itself is never written over: no output goes
// into the system directory (the database, SYSFILE.DAT, number.fdx, the
// lock, the journal and the work files lie there), into a download
// directory that SYSFILE.DAT names (the files the callers download, the
// area's FILES.BBS), into a directory that a record names as its file's
// alternate path, or onto the parameter file that QAVO names. Directories
// are compared by identity, so another spelling, a link or another case
// does not get past the check; a directory that is not there yet is
// compared by the host path it resolves to. A download or alternate
// directory is the one the tools search (trailing blanks dropped).
#include <cerrno>
#include <cstring>
#include <set>

#include "dos.h"
#include "list_web.h"

namespace {

// The directory part of a DOS or host path, with its separator or the
// drive's colon ("" for a bare name).
std::string directory_of(const std::string &path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos && path.size() > 2 && path[1] == ':') return path.substr(0, 2);
  return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

std::string lowered(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The host path a directory has, or would have once made (the DOS layer
// makes new names in lower case), or "" when not even its drive resolves.
std::string host_form(const std::string &path) {
  std::string bare = without_end_separator(path), host;
  if (dos_host_path(bare.c_str(), &host) == 0) return lowered(host);
  size_t cut = bare.find_last_of("\\/");
  if (cut == std::string::npos || cut + 1 >= bare.size()) return "";
  std::string parent = host_form(bare.substr(0, cut + 1));
  if (parent.empty()) return "";
  return (parent.back() == '/' ? parent : parent + "/") + lowered(bare.substr(cut + 1));
}

// Both paths name the same directory: the same one where both are there,
// else the same host path.
bool same_directory(const std::string &a, const std::string &b) {
  DosFileId ia, ib;
  if (dos_file_id(a.c_str(), &ia) == 0 && dos_file_id(b.c_str(), &ib) == 0) return ia == ib;
  std::string ha = host_form(a);
  return !ha.empty() && ha == host_form(b);
}

struct KeptDirectory {
  std::string path;   // as the board's file spells it
  std::string what;
  std::string searched;   // the directory the tools take it for
};

std::vector<KeptDirectory> kept_directories(const Areas &areas, RecordReader *reader) {
  const std::string system = areas.board.dir.empty() ? "." : areas.board.dir;
  std::vector<KeptDirectory> kept = {{system, "the board's system directory", system}};
  for (const SysArea &a : areas.board.sysfile)
    if (!a.downpath.empty())
      kept.push_back({a.downpath, "the download directory of area " + std::to_string(a.number),
                      searched_dir(a.downpath)});
  std::set<std::string> seen;
  for (const RecordEntry &entry : areas.table.records) {
    const Record r = reader->read(entry);
    std::string alt = shown_text(r.altpath);
    if (alt.empty() || !seen.insert(alt).second) continue;
    kept.push_back({alt, "the directory of a file of area " + std::to_string(r.a.area) + " (its alternate path)",
                    searched_dir(alt)});
  }
  return kept;
}

}  // namespace

std::string without_end_separator(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && path[path.size() - 2] != ':')
    path.pop_back();
  return path;
}

bool output_allowed(const Areas &areas, const std::string &path, bool is_dir, RecordReader *reader) {
  std::string dir = is_dir ? path : directory_of(path);
  if (dir.empty()) dir = ".";
  for (const KeptDirectory &k : kept_directories(areas, reader)) {
    if (!same_directory(dir, k.searched)) continue;
    complain("refusing to write %s: %s is %s", path.c_str(), one_line(k.path).c_str(), k.what.c_str());
    return false;
  }
  DosFileId out, prm;
  if (!is_dir && !areas.board.prm.empty() && dos_file_id(path.c_str(), &out) == 0 &&
      dos_file_id(areas.board.prm.c_str(), &prm) == 0 && out == prm) {
    complain("refusing to write %s: it is the board's parameter file", path.c_str());
    return false;
  }
  return true;
}

namespace {

// The host directory and name that `path` resolves to, as the DOS layer
// resolves it (an existing entry's name in whatever case, or a new one's in
// lower case).
bool host_entry(const std::string &path, std::string *dir, std::string *name) {
  std::string host;
  if (dos_host_path(path.c_str(), &host) != 0) return false;
  size_t cut = host.rfind('/');
  if (cut == std::string::npos) return false;
  *dir = cut == 0 ? "/" : host.substr(0, cut);
  *name = host.substr(cut + 1);
  return true;
}

}  // namespace

bool output_begin(const std::string &path, OutputFile *file) {
  std::string dir = directory_of(path), temp_dir, temp_name;
  file->path = path;
  file->temp = dir + "." + path.substr(dir.size()) + "." + std::to_string(dos_process_id()) + ".tmp";
  // The temporary name is known beforehand: whatever has it (a stopped run's
  // file, or a link put there) goes, and the file is made new, so that
  // nothing is ever written through a name that was there.
  if (host_entry(file->temp, &temp_dir, &temp_name)) dos_delete_named(temp_dir, temp_name);
  file->stream = dos_fopen(file->temp.c_str(), "wbx");
  if (file->stream == nullptr) {
    complain("cannot create %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // Pages are written in large pieces; a large buffer spares system calls.
  std::setvbuf(file->stream, nullptr, _IOFBF, 1 << 16);
  return true;
}

bool output_finish(OutputFile *file, bool durable) {
  FILE *stream = file->stream;
  file->stream = nullptr;
  if (!output_written(stream, file->path.c_str())) {
    dos_delete(file->temp.c_str());
    return false;
  }
  if (durable) {
    int fh = dos_open(file->temp.c_str(), DOS_READ);
    bool forced = fh >= 0 && dos_commit(fh) == 0;
    int saved = errno;
    if (fh >= 0) dos_close(fh);
    if (!forced) {
      complain("cannot write %s: %s", file->path.c_str(), std::strerror(saved));
      dos_delete(file->temp.c_str());
      return false;
    }
  }
  // Both names lie in one directory.
  std::string temp_dir, temp_name, dir, name;
  if (!host_entry(file->temp, &temp_dir, &temp_name) || !host_entry(file->path, &dir, &name) ||
      dos_replace_named(dir, temp_name, name) != 0) {
    complain("cannot write %s: %s", file->path.c_str(), std::strerror(errno));
    dos_delete(file->temp.c_str());
    return false;
  }
  return true;
}

std::string site_path(const SiteDir &dir, const std::string &name) {
  const std::string &d = dir.shown;
  if (d.empty() || d.back() == '/' || d.back() == '\\') return d + name;
  return d + (d.find('\\') != std::string::npos ? "\\" : "/") + name;
}

bool site_file(const SiteDir &dir, const std::string &name, const std::string &content) {
  const std::string temp = "." + name + "." + std::to_string(dos_process_id()) + ".tmp";
  // As in output_begin: whatever has the temporary name goes, and the file
  // is made new.
  dos_delete_named(dir.host, temp);
  int fh = dos_create_named(dir.host, temp);
  if (fh < 0) {
    complain("cannot create %s: %s", site_path(dir, name).c_str(), std::strerror(errno));
    return false;
  }
  errno = 0;
  bool written = dos_write(fh, content.data(), static_cast<uint32_t>(content.size())) ==
                 static_cast<int32_t>(content.size());
  int saved = errno != 0 ? errno : EIO;
  if (dos_close(fh) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (written && dos_replace_named(dir.host, temp, name) == 0) return true;
  if (written) saved = errno;
  complain("cannot write %s: %s", site_path(dir, name).c_str(), std::strerror(saved));
  dos_delete_named(dir.host, temp);
  return false;
}
