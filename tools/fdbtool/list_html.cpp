// `fdbtool list --format html`: the pieces of every page (escaped texts,
// the head, an area's entries as rows) and the single self-contained page
// of a small board.
//
// An area's entries, in listing order, are rows of tables of at most
// kRowsPerTable rows each, in parts that the browser lays out only when
// they come into view; the first table has the column heads. A row is as
// short as HTML allows (end tags left out; the style finds the columns by
// their place), since a page may hold ten thousand of them:
//   <tr><td>NAME<td>SIZE<td>DATE<td>DOWNLOADS<td>DESCRIPTION   a file
//       (<tr class="m"> a missing file or a wildcard line; <td class="one">
//       a download count of 1, which a phone's view says in words)
//   <tr class="c"><td colspan="5">TEXT          a comment
//   <tr class="c r"><td colspan="5">----        a comment that is a rule, cut,
//                                               not wrapped, on a narrow screen
//   <tr class="c d"><td colspan="5"><pre>..</pre>   a run of comments with box
//                                               drawing, one line each
// On the site each row also has the id "eK", K the number of its (first)
// entry in the area, counted from 1.
// The single page: a heading with the board's figures, a search box that
// filters the rows in the page (kPageScript), one section per area.
#include <algorithm>
#include <cstring>

#include "list_web.h"

namespace {

// A rule: four or more characters drawn from "-=_~*+#." and nothing else
// but blanks.
bool is_rule(const std::string &text) {
  size_t marks = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (std::string("-=_~*+#.").find(c) == std::string::npos) return false;
    ++marks;
  }
  return marks >= 4;
}

bool holds_drawing(const std::string &bytes) {
  for (unsigned char c : shown_text(bytes))
    if (c >= 0xB0 && c <= 0xDF) return true;
  return false;
}

// One row of an area's table: the entries first..last (more than one only
// for a block of drawing).
struct Row {
  size_t first, last;
  bool drawing;
};

std::vector<Row> rows_of(const AreaRecords &entries) {
  std::vector<int> blocks = drawing_blocks(entries);
  std::vector<Row> rows;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (blocks[i] >= 0 && static_cast<size_t>(blocks[i]) != i) {
      rows.back().last = i;
    } else {
      rows.push_back({i, i, blocks[i] >= 0});
    }
  }
  return rows;
}

// Each byte of a CP437 text as escaped UTF-8.
const std::string &escaped_byte(unsigned char c) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    for (int b = 0; b < 256; ++b) t[b] = html_text(cp437_to_utf8(std::string(1, static_cast<char>(b))));
    return t;
  }();
  return table[c];
}

// Plain ASCII, which most texts are, goes as it is.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

void append_cp437(std::string *out, const char *bytes, size_t size) {
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (plain(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      *out += escaped_byte(c);
    }
  }
}

void append_cp437(std::string *out, const std::string &bytes) { append_cp437(out, bytes.data(), bytes.size()); }
void append_cp437(std::string *out, const char *bytes) { append_cp437(out, bytes, std::strlen(bytes)); }

void append_row(std::string *out, const AreaRecords &entries, const Row &row, bool anchors) {
  const Record &r = entries[row.first];
  std::string id = anchors ? " id=\"e" + std::to_string(row.first + 1) + "\"" : "";
  if (row.drawing) {
    *out += "<tr class=\"c d\"" + id + "><td colspan=\"5\"><pre>";
    for (size_t i = row.first; i <= row.last; ++i) {
      if (i > row.first) *out += '\n';
      append_cp437(out, entries[i].descr);
    }
    *out += "</pre>\n";
  } else if (r.a.flags & AF_COMMENT) {
    *out += std::string("<tr class=\"c") + (is_rule(shown_text(r.descr)) ? " r" : "") + "\"" + id +
            "><td colspan=\"5\">";
    append_cp437(out, r.descr);
    *out += '\n';
  } else {
    *out += (r.a.flags & AF_MISSING) ? "<tr class=\"m\"" : "<tr";
    *out += id + "><td>";
    append_cp437(out, r.a.name);
    *out += "<td>" + size_column(r) + "<td>" + date_column(r) + (r.a.download_count == 1 ? "<td class=\"one\">" : "<td>") +
            std::to_string(r.a.download_count) + "<td>";
    append_cp437(out, r.descr);
    *out += '\n';
  }
}

constexpr const char *COLUMNS =
    "<colgroup><col class=\"name\"><col class=\"size\"><col class=\"date\"><col class=\"downloads\"><col>"
    "</colgroup>";
constexpr const char *HEADS =
    "<thead><tr><th>Name</th><th class=\"size\">Size</th><th>Date</th><th class=\"downloads\">Downloads</th>"
    "<th>Description</th></tr></thead>";

}  // namespace

std::string html_text(const std::string &utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string html_cp437(const std::string &bytes) {
  std::string out;
  append_cp437(&out, bytes);
  return out;
}

std::string thousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return (n < 0 ? "-" : "") + out;
}

std::string size_text(int64_t bytes) {
  if (bytes < 1024) return thousands(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char *units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string figures_text(const std::vector<ListedArea> &areas) {
  int64_t files = 0, bytes = 0;
  for (const ListedArea &a : areas) {
    files += a.files;
    bytes += a.bytes;
  }
  return thousands(files) + (files == 1 ? " file" : " files") + " in " + thousands(static_cast<int64_t>(areas.size())) +
         (areas.size() == 1 ? " area, " : " areas, ") + size_text(bytes);
}

std::vector<int> drawing_blocks(const AreaRecords &entries) {
  std::vector<int> blocks(entries.size(), -1);
  for (size_t i = 0; i < entries.size();) {
    size_t end = i;
    bool drawing = false;
    while (end < entries.size() && (entries[end].a.flags & AF_COMMENT)) {
      drawing = drawing || holds_drawing(entries[end].descr);
      ++end;
    }
    if (drawing)
      for (size_t j = i; j < end; ++j) blocks[j] = static_cast<int>(i);
    i = end > i ? end : i + 1;
  }
  return blocks;
}

void append_entries(std::string *out, const AreaRecords &entries, bool anchors) {
  if (entries.empty()) {
    *out += "<p class=\"none\">No files in this area.</p>\n";
    return;
  }
  std::vector<Row> rows = rows_of(entries);
  for (size_t part = 0; part < rows.size(); part += kRowsPerTable) {
    size_t end = std::min(rows.size(), part + kRowsPerTable);
    // Until a part is laid out it takes the height of its rows at about
    // two lines each.
    *out += "<div class=\"part\" style=\"contain-intrinsic-size:auto " + std::to_string((end - part) * 2) +
            "em\"><table class=\"entries\">" + COLUMNS + (part == 0 ? HEADS : "") + "<tbody>\n";
    for (size_t i = part; i < end; ++i) append_row(out, entries, rows[i], anchors);
    *out += "</table></div>\n";
  }
}

void append_head(std::string *out, const std::string &title) {
  *out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
          html_text(title) + "</title>\n<style>\n" + kPageStyle + "</style>\n</head>\n<body>\n";
}

void append_script(std::string *out, const char *script) {
  std::string text = std::string("(function () {\n") + kFoldScript + script + "})();\n";
  auto fill = [&text](const std::string &mark, const std::string &value) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  };
  fill("/*FOLD*/", search_fold_table());
  fill("/*LAST*/", json_quoted(kPostingLast));
  fill("/*MORE*/", json_quoted(kPostingMore));
  *out += "<script>\n" + text + "</script>\n";
}

void write_page(FILE *out, const std::vector<ListedArea> &areas, const ReadArea &read,
                const ListHeading &heading) {
  std::string page;
  append_head(&page, heading.title);
  page += "<h1>" + html_text(heading.title) + "</h1>\n<p class=\"about\">" +
          (heading.since.empty() ? "" : "New since " + heading.since + ": ") + figures_text(areas) +
          " \xC2\xB7 made " + heading.made +
          "</p>\n<input type=\"search\" id=\"filter\" placeholder=\"Search names, descriptions and areas\" "
          "aria-label=\"Search names, descriptions and areas\">\n<p id=\"hits\" role=\"status\"></p>\n";
  for (const ListedArea &area : areas) {
    page += "<section class=\"area\" id=\"area-" + std::to_string(area.number) + "\">\n<h2>Area " +
            std::to_string(area.number) + ": " + html_cp437(area.name) + "</h2>\n";
    append_entries(&page, read(area), false);
    page += "</section>\n";
    // A page of many areas goes out as it is made.
    if (page.size() > (1u << 20)) {
      std::fwrite(page.data(), 1, page.size(), out);
      page.clear();
    }
  }
  append_script(&page, kPageScript);
  page += "</body>\n</html>\n";
  std::fwrite(page.data(), 1, page.size(), out);
}
