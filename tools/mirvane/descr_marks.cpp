// The download counter and the uploader's name inside a description.
//
// Counter at the start: the first opening and the first closing character
// anywhere; the count follows the opening one, the stored description
// begins after the closing one (leading blanks skipped). Counter at the
// end: the last opening and the last closing character; the description is
// cut just before the opening one. Either character missing: no count.
#include <cstring>

#include "converter.h"

int16_t parse_count(const char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

char *take_download_count(char *descr, const ConverterOptions *options, int16_t *count) {
  *count = 0;
  const char open = static_cast<char>(options->counter_open);
  const char close = static_cast<char>(options->counter_close);
  if (open == '\0' || close == '\0') return descr;
  if (options->counter_at_start) {
    char *opening = strchr(descr, open);
    char *closing = strchr(descr, close);
    if (opening == nullptr || closing == nullptr) return descr;
    *count = parse_count(opening + 1);
    char *rest = closing + 1;
    while (*rest == ' ') ++rest;
    return rest;
  }
  char *opening = strrchr(descr, open);
  char *closing = strrchr(descr, close);
  if (opening == nullptr || closing == nullptr) return descr;
  *count = parse_count(opening + 1);
  *opening = '\0';
  return descr;
}

char *take_uploader(const char *searched, const char *uploader_text) {
  const char *found = strstr(searched, uploader_text);
  if (found == nullptr) return nullptr;
  const char *name = found + strlen(uploader_text);
  while (*name == ' ') ++name;
  size_t length = strlen(name);
  if (length > UPLOADER_TEXT_MAX) length = UPLOADER_TEXT_MAX;
  char *copy = static_cast<char *>(checked_malloc(static_cast<uint16_t>(length + 1)));
  if (copy == nullptr) out_of_memory();
  memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}
