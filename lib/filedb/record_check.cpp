// Which bytes can be the afile of a stored record: the checks of
// data_walk.h, each with the first byte at which it can tell.
//
// fail_at is what a sector's damage is located by: the walk takes the
// first byte that no valid afile could hold after the bytes before it, so a
// field is judged byte by byte where that is possible (the area's low byte
// against the known areas' low bytes, a name character by character, the
// reserved bytes one at a time) and at its last byte otherwise. A name that
// does not fit the kind of record (a file without a name) is known only
// once the flags are read.
#include <cstring>

#include "coding.h"
#include "data_walk.h"

void known_areas_clear(KnownAreas *k, bool any) {
  std::memset(k, 0, sizeof *k);
  k->any = any;
  known_areas_add(k, END_RECORD_AREA);
}

void known_areas_add(KnownAreas *k, uint16_t area) {
  k->bits[area >> 6] |= uint64_t{1} << (area & 63);
  k->low_bytes[(area & 0xFF) >> 3] = static_cast<uint8_t>(k->low_bytes[(area & 0xFF) >> 3] | (1 << (area & 7)));
}

bool known_area(const KnownAreas *k, uint16_t area) {
  if (area == 0xFFFF) return false;
  return k->any || (k->bits[area >> 6] >> (area & 63) & 1);
}

namespace {

bool known_low_byte(const KnownAreas *k, uint8_t low) {
  return k->any || (k->low_bytes[low >> 3] >> (low & 7) & 1);
}

bool date_valid(uint16_t date) {
  const int day = date & 31, month = (date >> 5) & 15;
  return date == 0 || (day >= 1 && month >= 1 && month <= 12);
}
// The low byte alone: a date that is not 0 has a day.
bool date_low_valid(uint8_t low) { return low == 0 || (low & 31) != 0; }

bool time_valid(uint16_t time) {
  return (time & 31) <= 29 && ((time >> 5) & 63) <= 59 && (time >> 11) <= 23;
}
bool time_low_valid(uint8_t low) { return (low & 31) <= 29; }

enum class NameClass { empty, plain, wild };

bool kind_valid(uint8_t low) {
  switch (low & ~AF_DELETED) {
    case AF_FILE:
    case AF_COMMENT:
    case AF_FILE | AF_ORPHAN:
    case AF_FILE | AF_MISSING:
    case AF_WILDCARD | AF_MISSING:
    case AF_FILE | AF_EXPANDED:
      return true;
    default:
      return false;
  }
}

bool kind_fits_name(uint8_t low, NameClass name) {
  switch (low & ~AF_DELETED) {
    case AF_COMMENT:
      return name == NameClass::empty;
    case AF_WILDCARD | AF_MISSING:
      return name == NameClass::wild;
    case AF_FILE | AF_MISSING:
      return name != NameClass::empty;
    default:
      return name == NameClass::plain;
  }
}

// Collects the failing checks and the first byte that shows one.
struct Judge {
  const uint8_t *raw;
  int available;
  HeaderVerdict *v;

  bool has(int offset) const { return offset < available; }
  void fail(RecordCheck check, int at) {
    if (!(v->failed & check)) {
      v->failed |= check;
      ++v->failures;
    }
    if (v->fail_at < 0 || at < v->fail_at) v->fail_at = at;
  }
  // A 16-bit field: its low byte judged alone, then the whole.
  template <typename Low, typename Whole>
  void word(RecordCheck check, int offset, Low low_valid, Whole whole_valid) {
    if (!has(offset)) return;
    if (!low_valid(raw[offset])) return fail(check, offset);
    if (has(offset + 1) && !whole_valid(get_u16(raw + offset))) fail(check, offset + 1);
  }
};

}  // namespace

void judge_header(const uint8_t *raw, int available, const KnownAreas *areas, HeaderVerdict *v) {
  *v = HeaderVerdict{0, 0, -1, 0, false, false};
  Judge j{raw, available < AFILE_SIZE ? available : AFILE_SIZE, v};
  if (j.available == AFILE_SIZE) {
    uint8_t end[AFILE_SIZE];
    end_record_encode(end);
    if (std::memcmp(raw, end, AFILE_SIZE) == 0) {
      v->end_record = v->deleted = true;
      v->size = AFILE_SIZE;
      return;
    }
  }
  const bool end_area = j.has(AF_AREA + 1) && get_u16(raw + AF_AREA) == END_RECORD_AREA;
  j.word(
      CHECK_AREA, AF_AREA, [&](uint8_t low) { return known_low_byte(areas, low); },
      [&](uint16_t area) { return known_area(areas, area); });

  NameClass name = NameClass::empty;
  bool name_ended = false;
  for (int i = 0; i <= AF_NAME_MAX && j.has(AF_NAME + i); ++i) {
    const uint8_t c = raw[AF_NAME + i];
    if (c == 0) {
      name_ended = true;
      break;
    }
    if (i == AF_NAME_MAX || c < 0x21 || c == 0x7F || c == '\\') {
      j.fail(CHECK_NAME, AF_NAME + i);
      break;
    }
    if (c == '*' || c == '?')
      name = NameClass::wild;
    else if (name == NameClass::empty)
      name = NameClass::plain;
  }
  if (!name_ended && !(v->failed & CHECK_NAME)) name = NameClass::plain;  // cut off: judged as far as it goes

  j.word(CHECK_DATES, AF_DATE, date_low_valid, date_valid);
  j.word(CHECK_DATES, AF_TIME, time_low_valid, time_valid);
  if (j.has(AF_FLAGS)) {
    const uint8_t low = raw[AF_FLAGS];
    if (end_area ? low != AF_DELETED || name != NameClass::empty : !kind_valid(low)) {
      j.fail(CHECK_FLAGS, AF_FLAGS);
    } else if (!end_area && name_ended && !kind_fits_name(low, name)) {
      j.fail(CHECK_NAME, AF_FLAGS);  // a file without a name, a comment with one
    }
    if (j.has(AF_FLAGS + 1) && raw[AF_FLAGS + 1] != 0) j.fail(CHECK_FLAGS, AF_FLAGS + 1);
    v->deleted = (low & AF_DELETED) != 0;
  }
  j.word(CHECK_DATES, AF_UPLOAD_DATE, date_low_valid, date_valid);
  j.word(CHECK_DATES, AF_UPLOAD_TIME, time_low_valid, time_valid);
  j.word(
      CHECK_LENGTH, AF_DESCR_LEN, [](uint8_t) { return true; },
      [](uint16_t length) { return length <= AF_DESCR_MAX; });
  for (int i = AF_UNUSED; i < AFILE_SIZE && j.has(i); ++i) {
    if (raw[i] != 0) {
      j.fail(CHECK_RESERVED, i);
      break;
    }
  }
  if (j.available == AFILE_SIZE) v->size = stored_record_size(raw);
}

bool record_texts_valid(const uint8_t *record, int64_t size) {
  static const char placeholder[] = "-FILE:";  // stored with its terminator
  const int64_t texts = size - AFILE_SIZE;
  if (texts == static_cast<int64_t>(sizeof placeholder) && get_u16(record + AF_DESCR_LEN) == sizeof placeholder &&
      std::memcmp(record + AFILE_SIZE, placeholder, sizeof placeholder) == 0)
    return true;
  return texts <= 0 || std::memchr(record + AFILE_SIZE, 0, static_cast<size_t>(texts)) == nullptr;
}

bool record_valid(const uint8_t *record, int64_t size) {
  KnownAreas any;
  known_areas_clear(&any, true);
  HeaderVerdict v;
  judge_header(record, AFILE_SIZE, &any, &v);
  return v.failed == 0 && v.size == size && record_texts_valid(record, size);
}

uint32_t anchor_name_hash(const char *name, size_t length) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    hash = (hash ^ c) * 16777619u;
  }
  return hash;
}
