// What the text and HTML forms of `fdbtool list` share: the live entries of
// each area in listing order, and the columns of a file entry.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fdbtool.h"

struct ListedArea {
  uint16_t number;
  std::string name;                           // from SYSFILE.DAT, CP437
  std::vector<const RecordEntry *> entries;   // not deleted, block and chain order
};

std::vector<ListedArea> listed_areas(const Areas &areas);
// The size ("missing" for a missing file, empty for a wildcard line) and the
// date (MM-DD-YY, empty where the size is not a file's) of a file entry.
std::string size_column(const Record &r);
std::string date_column(const Record &r);

// One self-contained UTF-8 page: a table per area and a search box; the
// entries' records read through `reader`.
void write_html(FILE *out, const std::vector<ListedArea> &areas, RecordReader *reader);
