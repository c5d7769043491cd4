// The walk of a whole filesbbs.dat: which positions hold sound records, and
// what the bytes where they do not follow one another held. DASKO's survey
// of the old data file and FDBTOOL's reading of a board both walk with it,
// so that both keep the same records and count the same losses.
//
// A record is sound where it lies when every field that the format fixes is
// valid (judge_header, below) and its texts end inside the file, hold no
// zero byte (the placeholder "-FILE:" stores its terminator, the one
// exception) and no whole 512-byte sector of FFh bytes. From position 0 on,
// each sound record ends where the next begins.
//
// Where that breaks the walk, in data_walk.cpp and data_gap.cpp:
//   1. decides whether the last sound record before the break, when its
//      bytes run into the sector of the first bad byte, is damaged too: a
//      failing disk or a crash damages whole sectors, and what it leaves in
//      a record's text can look like text;
//   2. searches the bytes from the break on for the reading that reaches
//      the next anchor (a position the old database names as a record's
//      start, confirmed by a plausible header there; or the file's end)
//      with the most records; readings that end at another break keep what
//      lies before it, but count less than any record of a reading that an
//      anchor confirms. The search looks a bounded stretch ahead and costs
//      the same for every byte, whatever the bytes are, so the walk is
//      linear in the file's size;
//   3. reports the bytes between the records it keeps as damage, and
//      counts the records lost there (DataDamage::lost).
//
// Conventions: positions are 64-bit; the walk never stops the process and
// prints nothing: it reads through DataSource and reports through
// DataWalkSink. Results are 0, or -1 when a read failed (errno set).
#pragma once

#include <cstdint>
#include <vector>

#include "filedb.h"

// ---- The areas a record may belong to --------------------------------------------

// The area numbers that SYSFILE.DAT and the old area index know. With no
// area index to go by (`any`), every number but FFFFh; FFFEh, the end
// record's, is known always.
struct KnownAreas {
  bool any;
  uint64_t bits[1024];
  uint8_t low_bytes[32];  // bit b: some known area has the low byte b
};
void known_areas_clear(KnownAreas *k, bool any);
void known_areas_add(KnownAreas *k, uint16_t area);
bool known_area(const KnownAreas *k, uint16_t area);

// ---- One afile judged ----------------------------------------------------------------

// The checks of an afile, one bit each in HeaderVerdict::failed.
//
//   | Check    | Offsets      | Valid                                                 |
//   |----------|--------------|-------------------------------------------------------|
//   | area     | 0-1          | a known area (KnownAreas)                             |
//   | name     | 2-14         | a zero among the 13 bytes; before it 0 to 12 bytes    |
//   |          |              | of 21h-FFh but 7Fh and "\"; empty for a comment, 1 to 12 for  |
//   |          |              | every other kind; "*" and "?" only in a star name or  |
//   |          |              | a missing file (30h, 11h)                             |
//   | flags    | 24-25        | 01h, 02h, 09h, 11h, 30h or 41h, each also with 80h;   |
//   |          |              | the end record's 80h alone; high byte zero            |
//   | dates    | 20-23, 30-33 | each date 0 or day 1-31 and month 1-12; each time     |
//   |          |              | hour 0-23, minute 0-59, seconds / 2 0-29              |
//   | length   | 36-37        | the description at most 65533 bytes                   |
//   | reserved | 44-63        | zero                                                  |
//
// The end record (area FFFEh) is valid when it is the one the builders
// write, byte for byte, or any record of that area whose flags are 80h
// alone and whose name is empty (a damaged end record, which FDBTOOL
// names as such).
enum RecordCheck : uint8_t {
  CHECK_AREA = 1,
  CHECK_NAME = 2,
  CHECK_FLAGS = 4,
  CHECK_DATES = 8,
  CHECK_LENGTH = 16,
  CHECK_RESERVED = 32,
};

struct HeaderVerdict {
  uint8_t failed;     // RecordCheck bits of the checks that fail
  int failures;       // how many fail
  // The first offset at which no valid afile can hold the bytes up to and
  // including this one (-1: none): where damage shows first.
  int fail_at;
  int32_t size;       // 64 + the three lengths
  bool end_record;    // the builders' end record, byte for byte
  bool deleted;       // flag 80h
};
// Judges the first `available` bytes of an afile (all 64 when available
// is 64 or more; fewer at the end of a file, where only the checks whose
// bytes are there count).
void judge_header(const uint8_t *raw, int available, const KnownAreas *areas, HeaderVerdict *verdict);

// True when the `size` bytes of a whole record are texts that its afile
// can hold: the placeholder "-FILE:" with its terminator, or texts without
// a zero byte.
bool record_texts_valid(const uint8_t *record, int64_t size);
// True when a whole record of `size` bytes is one that a builder writes
// into any area: every check of its afile valid (the area aside) and its
// texts valid.
bool record_valid(const uint8_t *record, int64_t size);

// A name as the old name index holds it, for anchors: ASCII letters folded
// to upper case, as the index compares them.
uint32_t anchor_name_hash(const char *name, size_t length);

// ---- The data file ---------------------------------------------------------------

struct DataSource {
  int64_t size;
  // Reads `count` bytes at `position` into `buffer`: the number read (fewer
  // only at the end), or -1 with errno set.
  int64_t (*read)(void *context, int64_t position, uint8_t *buffer, int64_t count);
  void *context;
};

// ---- Anchors ---------------------------------------------------------------------

// A position that the old database names as the start of a record. Names
// (the old name index's items) and the area index's `first` and
// `insert_rec` name records whose loss is counted; links only guide the
// search.
enum : uint8_t { ANCHOR_NAME = 1, ANCHOR_FIRST = 2, ANCHOR_INSERT = 4, ANCHOR_LINK = 8 };
struct DataAnchor {
  int64_t position;
  uint32_t name_hash;  // ANCHOR_NAME: anchor_name_hash of the key
  uint16_t area;       // the others: the record's area
  uint8_t kinds;
};

// ---- The walk ------------------------------------------------------------------------

struct DataWalkSetup {
  DataSource source;
  const KnownAreas *areas;
  // The old area index's entries (`first` and `insert_rec` anchors); may
  // be empty.
  std::vector<numb_idx> area_index;
  // Called at most once, the first time the walk needs the old name
  // index (at the first break, or at the end when a link or an area's
  // `first` lies at or past the end of the file): appends one ANCHOR_NAME
  // anchor per key. Null: no name index.
  void (*load_names)(void *context, std::vector<DataAnchor> *anchors);
  void *context;
};

// What lies between the records kept, or past the last one.
enum class DamageKind {
  stretch,     // bytes between two records kept, or from one to the end
  cut_short,   // a record at `from` that the end of the file cuts
  cut_off,     // records the indexes name at or past the end of the file
};
struct DataDamage {
  DamageKind kind;
  int64_t from, to;        // cut_off: from = to = the file's size
  bool to_end;             // the stretch runs to the end of the file
  // The records lost: those whose starts are known (the afiles found
  // valid, the positions the old indexes name), and where bytes are left
  // that no known start accounts for, an estimate from the sizes of the
  // records kept (data_account.cpp). A cut-short record counts 1 unless it
  // says deleted or is what is left of the end record.
  int32_t lost;
  // A stretch that one record with one failing check fills exactly (its
  // lengths lead to the next record kept): that check, else 0.
  uint8_t single_check;
};

struct DataWalkSink {
  // Each record kept, in file order, with its 64 bytes.
  void (*kept)(void *context, int64_t position, const uint8_t afile[AFILE_SIZE]);
  // Each damage, in file order.
  void (*damage)(void *context, const DataDamage &damage);
  // Each named position counted in a damage (name anchors only), after
  // the damage that counts it.
  void (*named_lost)(void *context, const DataAnchor &anchor);
  void *context;
};

// Walks source from 0 to its end. 0, or -1 when a read failed (errno set);
// the sink has heard of everything before the failure.
int walk_data_file(const DataWalkSetup *setup, const DataWalkSink *sink);
