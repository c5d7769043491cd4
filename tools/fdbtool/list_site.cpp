// `fdbtool list --format html --output DIR`: the listing of a large board
// as a site that opens at once however many files it lists.
//
// DIR (made when it is not there; its parent must be) holds:
//   index.html     the board's title, when the site was made, the figures,
//                  and per area its name (linked to its page), files, size
//   area-N.html    one page per area: its entries as list_html.cpp writes
//                  them, each row with the id "eK" (K: the entry's number
//                  in the area), so that a hit links to its row
//   search/        the search index (list_search.cpp), which a page loads
//                  only when its search box is used
// Every page holds its own style and script and refers to no other file
// but these, by relative names, so the site works from file:// and from
// any web server. Each file is written under a temporary name and put in
// place once whole: the search index first, then the area pages, the
// index page last. Then the pages and index files that an earlier run
// left and this one did not write (an area gone, or a view that shows
// less) are removed, so the site never shows more than this run's view.
#include <cerrno>
#include <cstring>
#include <set>

#include "dos.h"
#include "list_web.h"

namespace {

// The directory, made when it is not there, and its host path.
bool site_dir(const std::string &path, SiteDir *dir) {
  dir->shown = path;
  std::string bare = without_end_separator(path);
  if (!dos_is_dir(bare.c_str()) && dos_make_dir(bare.c_str()) != 0) {
    complain("cannot make the directory %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (dos_host_path(bare.c_str(), &dir->host) != 0) {
    complain("cannot find the directory %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

std::string area_title(const ListedArea &area) {
  return "Area " + std::to_string(area.number) + (area.name.empty() ? "" : ": " + html_cp437(area.name));
}

std::string about(const ListHeading &heading, const std::string &figures) {
  return "<p class=\"about\">" + (heading.since.empty() ? "" : "New since " + heading.since + ": ") + figures +
         " \xC2\xB7 made " + heading.made + "</p>\n";
}

std::string search_box(const char *what) {
  return std::string("<input type=\"search\" id=\"filter\" placeholder=\"") + what + "\" aria-label=\"" + what +
         "\">\n<p id=\"hits\" role=\"status\"></p>\n<div id=\"results\" hidden></div>\n";
}

std::string area_figures(const ListedArea &area) {
  return thousands(area.files) + (area.files == 1 ? " file, " : " files, ") + size_text(area.bytes);
}

std::string area_page_text(const ListedArea &area, const AreaRecords &entries, const ListHeading &heading) {
  std::string page;
  // About 110 bytes a row, and the style and the script.
  page.reserve(area.entries.size() * 128 + 16384);
  // The title is text: html_cp437 escaped the name, and the head escapes
  // again, so the name goes in unescaped.
  append_head(&page, "Area " + std::to_string(area.number) +
                         (area.name.empty() ? "" : ": " + cp437_to_utf8(shown_text(area.name))) + " \xE2\x80\x93 " +
                         heading.title);
  page += "<nav><a href=\"index.html\">" + html_text(heading.title) + "</a></nav>\n<h1>" + area_title(area) +
          "</h1>\n" + about(heading, area_figures(area)) + search_box("Search every area") + "<main id=\"content\">\n";
  append_entries(&page, entries, true);
  page += "</main>\n";
  append_script(&page, kSiteScript);
  return page + "</body>\n</html>\n";
}

std::string index_page_text(const std::vector<ListedArea> &areas, const ListHeading &heading) {
  std::string page;
  append_head(&page, heading.title);
  page += "<h1>" + html_text(heading.title) + "</h1>\n" + about(heading, figures_text(areas)) +
          search_box("Search names, descriptions and areas") + "<main id=\"content\">\n";
  if (areas.empty()) {
    page += "<p class=\"none\">No areas to show.</p>\n";
  } else {
    page += "<table class=\"areas\"><thead><tr><th>Area</th><th>Name</th><th class=\"count\">Files</th>"
            "<th class=\"count\">Size</th></tr></thead><tbody>\n";
    for (const ListedArea &area : areas)
      page += "<tr><td>" + std::to_string(area.number) + "</td><td><a href=\"" + area_page(area.number) + "\">" +
              (area.name.empty() ? area_title(area) : html_cp437(area.name)) + "</a></td><td class=\"count\">" +
              thousands(area.files) + "</td><td class=\"count\">" + size_text(area.bytes) + "</td></tr>\n";
    page += "</tbody></table>\n";
  }
  page += "</main>\n";
  append_script(&page, kSiteScript);
  return page + "</body>\n</html>\n";
}

bool all_digits(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A name this writer gives a file: "area-N.html" in the site's directory;
// "index.js", "w-KEY.js" and "r-N.js" in search/.
bool own_name(const std::string &name, bool in_search) {
  auto between = [&name](const char *start, const char *end, size_t *from, size_t *to) {
    size_t s = std::strlen(start), e = std::strlen(end);
    if (name.size() <= s + e || name.compare(0, s, start) != 0 || name.compare(name.size() - e, e, end) != 0)
      return false;
    *from = s;
    *to = name.size() - e;
    return true;
  };
  size_t from, to;
  if (!in_search) return between("area-", ".html", &from, &to) && all_digits(name.substr(from, to - from));
  if (name == "index.js") return true;
  if (between("r-", ".js", &from, &to)) return all_digits(name.substr(from, to - from));
  if (!between("w-", ".js", &from, &to)) return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", from) == to;
}

// Removes the files of this writer's naming that this run did not write.
bool remove_left_over(const SiteDir &dir, const std::vector<std::string> &written, bool in_search) {
  std::set<std::string> keep(written.begin(), written.end());
  std::vector<std::string> names;
  if (dos_list_names(dir.host.c_str(), &names) != 0) {
    complain("cannot read the directory %s: %s", dir.shown.c_str(), std::strerror(errno));
    return false;
  }
  for (const std::string &name : names) {
    if (!own_name(name, in_search) || keep.count(name)) continue;
    if (dos_delete_named(dir.host, name) != 0) {
      complain("cannot remove %s: %s", site_path(dir, name).c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace

bool write_site(const std::string &path, const std::vector<ListedArea> &areas, const ReadArea &read,
                const ListHeading &heading) {
  SiteDir site, search;
  if (!site_dir(path, &site) || !site_dir(site_path(site, "search"), &search)) return false;
  std::vector<std::string> pages, index_files;
  if (!write_search_index(search, areas, read, &index_files)) return false;
  for (const ListedArea &area : areas) {
    pages.push_back(area_page(area.number));
    if (!site_file(site, pages.back(), area_page_text(area, read(area), heading))) return false;
  }
  if (!site_file(site, "index.html", index_page_text(areas, heading))) return false;
  return remove_left_over(site, pages, false) && remove_left_over(search, index_files, true);
}
