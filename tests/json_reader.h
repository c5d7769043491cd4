// A small strict JSON reader for the tests of machine-readable output:
// objects, arrays, strings (every escape, \u as UTF-8), integers, true,
// false and null. parse_json fails on anything else, on trailing bytes and
// on a control character inside a string, so a test learns that the text
// is JSON, not only that it looks like it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Parses JSON by recursive descent into a tree of values, where kind tells which of the other
// fields carries the content. One position moves forward through the text, and each parsing step
// leaves it just past what it accepted. A failure returns false at once up the whole call chain,
// leaving the output partly filled. Callers pass a fresh JsonValue, because null and false rely on
// the default field values.
struct JsonValue {
  enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool boolean = false;
  int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;
};

class JsonReader {
 public:
  explicit JsonReader(const std::string &text) : s_(text) {}

  bool document(JsonValue *out) {
    if (!value(out)) return false;
    blanks();
    // Anything but blanks after the value fails here, so "1 2" is refused.
    return at_ == s_.size();
  }

 private:
  void blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool literal(const char *word) {
    size_t n = std::char_traits<char>::length(word);
    // compare() clips the range at the end of the text, so a cut-off "tru" simply differs from
    // "true".
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  // Three bytes are the longest form needed, as four hex digits reach at most 0xFFFF. For example,
  // 0xE9 takes the middle branch and becomes 0xC3 0xA9.
  static void utf8(std::string *out, uint32_t c) {
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  bool string(std::string *out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      // Unsigned, so that UTF-8 bytes from 0x80 up are not negative where char is signed and
      // mistaken for control characters below.
      unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (++at_ >= s_.size()) return false;
      switch (s_[at_]) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          // The position is on the 'u', so the last digit sits at at_ + 4 and must still lie
          // inside the text.
          if (at_ + 4 >= s_.size()) return false;
          uint32_t code = 0;
          for (int i = 1; i <= 4; ++i) {
            char h = s_[at_ + i];
            int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (digit < 0) return false;
            code = code * 16 + static_cast<uint32_t>(digit);
          }
          utf8(out, code);
          // Stops on the last hex digit; the loop's own increment then steps past it.
          at_ += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool value(JsonValue *out) {
    blanks();
    if (at_ >= s_.size()) return false;
    char c = s_[at_];
    if (c == '{') {
      out->kind = JsonValue::OBJECT;
      ++at_;
      blanks();
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      for (;;) {
        blanks();
        std::string name;
        if (!string(&name)) return false;
        blanks();
        if (at_ >= s_.size() || s_[at_++] != ':') return false;
        // The duplicate check must come first, because members[name] creates the entry that the
        // nested call fills.
        if (out->members.count(name) || !value(&out->members[name])) return false;
        blanks();
        // After a comma the loop demands another name, so {"a":1,} fails at the closing brace.
        if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
        return at_ < s_.size() && s_[at_++] == '}';
      }
    }
    if (c == '[') {
      out->kind = JsonValue::ARRAY;
      ++at_;
      blanks();
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      for (;;) {
        // The element is added first and parsed in place; nested arrays grow their own items, so
        // this reference stays valid meanwhile.
        out->items.emplace_back();
        if (!value(&out->items.back())) return false;
        blanks();
        if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
        return at_ < s_.size() && s_[at_++] == ']';
      }
    }
    if (c == '"') {
      out->kind = JsonValue::STRING;
      return string(&out->text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      out->kind = JsonValue::NUMBER;
      size_t start = at_;
      if (c == '-') ++at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      // Requires at least one digit after the optional sign: for a lone "-", at_ is start + 1 and
      // the parse fails. A fraction or exponent is left unread, so the caller then fails on the
      // '.' or 'e'.
      if (at_ == start + (c == '-')) return false;
      out->number = std::stoll(s_.substr(start, at_ - start));
      return true;
    }
    if (literal("true")) return out->kind = JsonValue::BOOL, out->boolean = true, true;
    if (literal("false")) return out->kind = JsonValue::BOOL, true;
    return literal("null");
  }

  const std::string &s_;
  size_t at_ = 0;
};

// Parses one JSON text; false when it is not exactly one JSON value.
inline bool parse_json(const std::string &text, JsonValue *out) { return JsonReader(text).document(out); }
