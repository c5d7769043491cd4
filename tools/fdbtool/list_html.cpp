// `fdbtool list --format html`: one self-contained UTF-8 page (style and
// script inline; no file, font or address outside it), CP437 texts
// converted to Unicode and every text escaped, a table per area, and a
// search box that hides, as one types, the rows whose name and description
// do not hold the typed text (without regard to case), and the areas left
// without a row. Below 40em of width each row becomes a block, so the page
// reads on a phone.
#include "list.h"

namespace {

constexpr const char *HEAD = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Files</title>
<style>
*{box-sizing:border-box}
body{font-family:system-ui,sans-serif;line-height:1.4;margin:0 auto;max-width:72em;padding:0 .8em 2em}
h1{font-size:1.5em}
h2{font-size:1.15em;margin:1.6em 0 .4em}
#filter{width:100%;font-size:1.1em;padding:.4em;position:sticky;top:0}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;vertical-align:top;padding:.25em .5em;border-bottom:1px solid #ddd}
td{font-family:monospace;white-space:nowrap}
td.size,td.downloads{text-align:right}
td.descr{width:100%;white-space:pre-wrap;overflow-wrap:anywhere}
tr.comment td{color:#555}
[hidden]{display:none!important}
@media (max-width:40em){
thead{display:none}
table,tbody,tr,td{display:block;width:100%}
tr{border-bottom:1px solid #ccc;padding:.3em 0}
td{border:0;padding:.1em 0}
td.name,td.size,td.date,td.downloads{display:inline-block;width:auto;margin-right:.8em}
td.bytes::after{content:" bytes"}
td.downloads::after{content:" downloads"}
}
</style>
</head>
<body>
<h1>Files</h1>
<input type="search" id="filter" placeholder="Search names and descriptions" aria-label="Search names and descriptions">
)";

constexpr const char *TAIL = R"(<script>
(function () {
  var box = document.getElementById('filter');
  document.querySelectorAll('tbody tr').forEach(function (tr) {
    var name = tr.querySelector('.name'), descr = tr.querySelector('.descr');
    tr.dataset.text = ((name ? name.textContent : '') + ' ' +
                       (descr ? descr.textContent : '')).toLowerCase();
  });
  function filter() {
    var wanted = box.value.trim().toLowerCase();
    document.querySelectorAll('section.area').forEach(function (area) {
      var shown = 0;
      area.querySelectorAll('tbody tr').forEach(function (tr) {
        var hit = wanted === '' || tr.dataset.text.indexOf(wanted) >= 0;
        tr.hidden = !hit;
        if (hit) shown++;
      });
      area.hidden = wanted !== '' && shown === 0;
    });
  }
  box.addEventListener('input', filter);
  filter();
})();
</script>
</body>
</html>
)";

// The CP437 text as UTF-8 with &, <, >, " and ' escaped.
std::string escaped(const std::string &bytes) {
  std::string out;
  for (char c : cp437_to_utf8(shown_text(bytes))) {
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

}  // namespace

void write_html(FILE *out, const std::vector<ListedArea> &areas, RecordReader *reader) {
  std::fputs(HEAD, out);
  for (const ListedArea &area : areas) {
    std::fprintf(out, "<section class=\"area\" id=\"area-%u\">\n<h2>Area %u: %s</h2>\n", area.number,
                 area.number, escaped(area.name).c_str());
    std::fputs("<table>\n<thead><tr><th>Name</th><th>Size</th><th>Date</th><th>Downloads</th>"
               "<th>Description</th></tr></thead>\n<tbody>\n",
               out);
    for (const RecordEntry *entry : area.entries) {
      const Record r = reader->read(*entry);
      if (r.a.flags & AF_COMMENT) {
        std::fprintf(out, "<tr class=\"comment\"><td class=\"descr\" colspan=\"5\">%s</td></tr>\n",
                     escaped(r.descr).c_str());
        continue;
      }
      std::fprintf(out,
                   "<tr class=\"file\"><td class=\"name\">%s</td><td class=\"size%s\">%s</td>"
                   "<td class=\"date\">%s</td><td class=\"downloads\">%d</td>"
                   "<td class=\"descr\">%s</td></tr>\n",
                   escaped(r.a.name).c_str(), (r.a.flags & AF_MISSING) ? "" : " bytes",
                   size_column(r).c_str(), date_column(r).c_str(),
                   r.a.download_count, escaped(r.descr).c_str());
    }
    std::fputs("</tbody>\n</table>\n</section>\n", out);
  }
  std::fputs(TAIL, out);
}
