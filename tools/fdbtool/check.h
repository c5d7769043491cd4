// The checks of `fdbtool check`, shared by check.cpp (area index, records,
// end record, blocks and chains, left-over files), check_index.cpp (the two
// index files) and check_disk.cpp (the download directories).
//
// Every fault has a kind, a short fixed name that scripts can match (the
// manual page lists them all), and where it was found: the file, a byte
// position in it and the area, each when known.
#pragma once

#include <string>
#include <vector>

#include "fdbtool.h"

struct Fault {
  std::string kind;
  std::string file;       // the database file's name, or the path of a
                          // download directory's file
  int64_t position;       // byte position in the file, or -1
  int32_t area;           // area number, or -1
  std::string message;
  int64_t to = -1;        // damage of the data file: where the stretch ends
  int32_t lost = -1;      // damage of the data file: the records lost
};

struct Checker {
  const Board &board;
  RecordTable table;
  std::vector<AreaWalk> walks;   // one per entry of filesbbs.adx, in file order
  std::vector<Fault> faults;

  void add(const char *kind, std::string file, int64_t position, int32_t area, std::string message) {
    faults.push_back({kind, std::move(file), position, area, std::move(message), -1, -1});
  }
};

// filesbbs.ndx against the records and number.fdx against SYSFILE.DAT,
// after the structure check of each. false (after a message) when the
// index library cannot start.
bool check_indexes(Checker *c);
// Per area: listed files missing from their directory, and files of the
// download directory that no live record of the area lists.
void check_disk(Checker *c);
