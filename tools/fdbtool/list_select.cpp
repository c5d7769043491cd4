// Which entries `fdbtool list` shows, and their columns.
//
// The board shows a caller an entry of an area only when the caller's
// privilege is at least the entry's; an area's callers have at least the
// area's privilege in SYSFILE.DAT. An area that SYSFILE.DAT no longer holds
// is off the board and has no callers. Entries behind an "@" comment carry
// privilege 176, so by default the published listing leaves them out with
// everything else above the area's own level. The board's markers ("@" and
// ">" comments, the "-FILE:" placeholder) are for the board, not for its
// callers, and show only with --all.
#include "list.h"

namespace {

bool begins_with(const std::string &text, char c) { return !text.empty() && text[0] == c; }

bool shown(const Record &r, const ListView &view, int level) {
  if (r.a.flags & AF_DELETED) return false;
  if (view.all && view.since == 0) return true;
  if (view.since != 0 && (!is_downloadable(r) || r.a.upload_date < view.since)) return false;
  return view.all || (!is_board_marker(r) && r.a.privilege <= level);
}

}  // namespace

bool is_board_marker(const Record &r) {
  if (!(r.a.flags & AF_COMMENT)) return false;
  std::string text = shown_text(r.descr);
  return begins_with(text, '@') || begins_with(text, '>') || text == "-FILE:";
}

bool is_downloadable(const Record &r) {
  return (r.a.flags & AF_FILE) && !(r.a.flags & (AF_MISSING | AF_WILDCARD));
}

std::vector<ListedArea> listed_areas(const Areas &areas, const ListView &view, RecordReader *reader) {
  std::vector<ListedArea> out;
  for (const AreaWalk &walk : areas.walks) {
    const SysArea *sys = find_sysarea(areas.board, walk.entry.area);
    if (!view.all && sys == nullptr) continue;
    int level = view.level >= 0 ? view.level : sys ? sys->privilege : 0;
    if (!view.all && sys->privilege > level) continue;
    ListedArea area{walk.entry.area, sys ? sys->name : "", {}};
    for (const Step &s : walk.order) {
      const RecordEntry &entry = areas.table.records[s.record];
      if (entry.flags & AF_DELETED) continue;
      const Record r = reader->read(entry);
      if (!shown(r, view, level)) continue;
      area.entries.push_back(&entry);
      if (is_downloadable(r)) {
        ++area.files;
        area.bytes += r.a.size > 0 ? r.a.size : 0;
      }
    }
    if (view.since != 0 && area.entries.empty()) continue;
    out.push_back(std::move(area));
  }
  return out;
}

std::string size_column(const Record &r) {
  if (r.a.flags & AF_MISSING) return (r.a.flags & AF_WILDCARD) ? "" : "missing";
  return std::to_string(r.a.size);
}

std::string date_column(const Record &r) {
  if (r.a.flags & AF_MISSING) return "";
  // Written by hand: a listing of a million files asks for a million.
  const int parts[3] = {(r.a.date >> 5) & 0x0F, r.a.date & 0x1F, (1980 + (r.a.date >> 9)) % 100};
  std::string text = "00-00-00";
  for (int i = 0; i < 3; ++i) {
    text[3 * i] = static_cast<char>('0' + parts[i] / 10);
    text[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  return text;
}
