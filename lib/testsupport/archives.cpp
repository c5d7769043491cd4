// Archives for the tests of FILE_ID.DIZ, written with libarchive's writer
// where the build found it (QAVO_HAVE_LIBARCHIVE).
#include "testsupport.h"

#ifdef QAVO_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace testsupport {

#ifdef QAVO_HAVE_LIBARCHIVE

// Packs pairs of name and bytes into a zip or 7z file, or, in a build without libarchive, answers
// false from both functions, so a test can ask archives_writable before it relies on
// write_archive.
bool archives_writable() { return true; }

bool write_archive(const std::string &path, ArchiveFormat format,
                   const std::vector<std::pair<std::string, std::string>> &members) {
  struct archive *a = archive_write_new();
  bool ok = (format == ArchiveFormat::zip ? archive_write_set_format_zip(a)
                                          : archive_write_set_format_7zip(a)) == ARCHIVE_OK &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const auto &[name, bytes] : members) {
    if (!ok) break;
    struct archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 1700000000, 0);
    // Fewer bytes taken than the header declared is a failure too; the next turn of the loop then
    // stops.
    ok = archive_write_header(a, entry) == ARCHIVE_OK &&
         archive_write_data(a, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
    archive_entry_free(entry);
  }
  // The close stands left of the && so that it runs even after a failed member. It writes the
  // archive's closing directory, so its result counts.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

#else

bool archives_writable() { return false; }

bool write_archive(const std::string &, ArchiveFormat,
                   const std::vector<std::pair<std::string, std::string>> &) {
  return false;
}

#endif

}  // namespace testsupport
