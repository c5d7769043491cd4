// A description for a control file without a Desc line (TIC_DIZ): its
// LDesc lines, else the FILE_ID.DIZ of the received archive.
//
// A multi-line description is kept in the record's descr as a listing
// keeps one: the first line, then each further line behind CR LF and
// beginning with a blank or a tab, as a FILES.BBS continuation line does,
// so that the text written out as a listing reads back as the file line and
// its comment lines. The bytes stay as stored (code page 437); only
// trailing blanks and tabs of each line, blank lines at either end and
// anything from a ^Z or a zero byte on are left out, and the whole is cut
// to the 65533 bytes a record's descr holds.
//
// FILE_ID.DIZ is the member of that name (any case) at the archive's top
// of a ZIP, LHA, RAR or 7z archive (libarchive has no ARJ reader: an ARJ
// archive gives no text, like any it cannot read); the archive is read
// through libarchive from the DOS layer's handle, in memory, never
// unpacked to disk. Without libarchive at build time no
// archive is read (diz_available).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "echo_text.h"
#include "gorva.h"

#ifdef QAVO_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace {

constexpr size_t kDescrMax = 65533;  // a descr's 16-bit length, less its two zero bytes
constexpr const char *kBreak = "\r\n";

void cut_trailing(std::string *line) {
  while (!line->empty() && (line->back() == ' ' || line->back() == '\t')) line->pop_back();
}

}  // namespace

std::string joined_lines(const std::vector<std::string> &lines) {
  std::vector<std::string> kept;
  for (std::string line : lines) {
    line = line.substr(0, line.find_first_of(std::string("\x1A\0", 2)));
    cut_trailing(&line);
    kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  size_t first = 0;
  while (first < kept.size() && kept[first].find_first_not_of(" \t") == std::string::npos) ++first;
  if (first == kept.size()) return "";
  std::string text = kept[first].substr(kept[first].find_first_not_of(" \t"));
  text.resize(std::min(text.size(), kDescrMax));
  for (size_t i = first + 1; i < kept.size(); ++i) {
    std::string piece = kBreak;
    if (kept[i].empty() || (kept[i][0] != ' ' && kept[i][0] != '\t')) piece += ' ';
    piece += kept[i];
    const size_t room = kDescrMax - text.size();
    // A continuation cut inside its line break and blank would be none.
    if (room < std::strlen(kBreak) + 2) break;
    text += piece.substr(0, room);
  }
  return text;
}

std::string joined_text(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return joined_lines(lines);
}

void take_long_description(const ControlFile &cf, const std::string &received, FileEntry *rec) {
  std::string text = joined_lines(cf.ldesc);
  if (text.empty()) text = joined_text(file_id_diz(received));
  if (text.empty()) return;
  if (rec->descr != nullptr) checked_free(rec->descr);
  rec->descr = copy_text(text.c_str());
}

#ifdef QAVO_HAVE_LIBARCHIVE

namespace {

constexpr size_t kReadChunk = 65536;

// The archive's bytes as libarchive asks for them, through the DOS layer.
struct ArchiveSource {
  int fh;
  std::vector<char> buffer;
};

la_ssize_t read_source(struct archive *, void *data, const void **block) {
  ArchiveSource *source = static_cast<ArchiveSource *>(data);
  const int32_t got = dos_read(source->fh, source->buffer.data(), kReadChunk);
  *block = source->buffer.data();
  return got < 0 ? ARCHIVE_FATAL : got;
}

la_int64_t seek_source(struct archive *, void *data, la_int64_t offset, int whence) {
  ArchiveSource *source = static_cast<ArchiveSource *>(data);
  if (offset < INT32_MIN || offset > INT32_MAX) return ARCHIVE_FATAL;
  const int origin = whence == SEEK_CUR ? DOS_SEEK_CUR : whence == SEEK_END ? DOS_SEEK_END : DOS_SEEK_SET;
  const int32_t at = dos_seek(source->fh, static_cast<int32_t>(offset), origin);
  return at < 0 ? ARCHIVE_FATAL : at;
}

la_int64_t skip_source(struct archive *a, void *data, la_int64_t request) {
  return seek_source(a, data, request, SEEK_CUR) < 0 ? 0 : request;
}

bool is_file_id_diz(const char *path) {
  if (path == nullptr) return false;
  if (std::strncmp(path, "./", 2) == 0) path += 2;
  return ascii_equal(path, "FILE_ID.DIZ");
}

// The member's bytes, at most what a descr can hold (and one more, so that
// a longer text is still cut where a descr ends); false on a read error.
bool read_member(struct archive *a, std::string *text) {
  std::vector<char> buffer(kReadChunk);
  la_ssize_t got;
  while (text->size() <= kDescrMax && (got = archive_read_data(a, buffer.data(), buffer.size())) != 0) {
    if (got < 0) return false;
    text->append(buffer.data(), static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

bool diz_available() { return true; }

std::string file_id_diz(const std::string &path) {
  ArchiveSource source{dos_open(path.c_str(), DOS_READ), std::vector<char>(kReadChunk)};
  if (source.fh == -1) return "";
  struct archive *a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_lha(a);
  archive_read_set_callback_data(a, &source);
  archive_read_set_read_callback(a, read_source);
  archive_read_set_seek_callback(a, seek_source);
  archive_read_set_skip_callback(a, skip_source);
  std::string text;
  bool found = false;
  if (archive_read_open1(a) == ARCHIVE_OK) {
    struct archive_entry *entry;
    int next;
    while (!found && ((next = archive_read_next_header(a, &entry)) == ARCHIVE_OK || next == ARCHIVE_WARN)) {
      if (!is_file_id_diz(archive_entry_pathname(entry))) continue;
      found = read_member(a, &text);
      if (!found) text.clear();
    }
  }
  archive_read_free(a);
  dos_close(source.fh);
  return text;
}

#else

bool diz_available() { return false; }

std::string file_id_diz(const std::string &) { return ""; }

#endif
