// The site's search index: the words of the shown entries, folded, with
// the numbers of the entries each is in, split into shards that a page
// loads only for the words typed, and the rows that show a hit. The file
// formats and what a query matches are at the top of list_assets.cpp, whose
// script reads them.
//
// Folding: ASCII letters lose their case; the accented letters of code
// page 437 become their base letters ("é" -> "e", "Ä" -> "a", "æ" -> "ae",
// "ß" -> "ss"); every other character parts words. A word is 2 to kWordMax
// folded characters (a longer one is cut there, as the script cuts a
// query's words). The page folds a query by the same table (search_fold_table)
// and, for a character outside code page 437, by its decomposition.
//
// Shards: the words sorted, grouped by their first two characters; a group
// larger than kShardBytes is split by the next character (the words equal
// to its key keep a shard of their own), down to keys of kKeyMax
// characters. So a word lies in the shard of the longest key that begins
// it, and a query's word needs only the shards whose key begins it or that
// it begins.
#include <algorithm>
#include <array>
#include <string_view>

#include "list_web.h"

namespace {

constexpr size_t kShardBytes = 64 * 1024;
constexpr size_t kKeyMax = 12;

// The folding of 80h-FFh; "" parts words.
constexpr const char *kHighFold[128] = {
    "c", "u", "e", "a", "a", "a", "a", "c", "e", "e", "e", "i", "i", "i", "a", "a",  // 80h
    "e", "ae", "ae", "o", "o", "o", "u", "u", "y", "o", "u", "", "", "", "", "f",   // 90h
    "a", "i", "o", "u", "n", "n", "", "", "", "", "", "", "", "", "", "",           // A0h
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",                 // B0h
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",                 // C0h
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",                 // D0h
    "", "ss", "", "", "", "", "", "", "", "", "", "", "", "", "", "",               // E0h
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",                 // F0h
};

// The words of the index while it is built: each word's text in one arena,
// found through a table of open addressing (a board of a million files
// has a million words, most of them its file names, each met once).
class WordTable {
 public:
  struct Word {
    uint32_t at, size;     // the text in the arena
    uint32_t hash;
    int64_t last = -1;     // the last entry number written
    std::string encoded;   // the postings so far (kPostingLast, kPostingMore)
  };

  explicit WordTable(size_t expected) {
    size_t slots = 1024;
    while (slots < expected * 2) slots *= 2;
    slots_.assign(slots, 0);
    words_.reserve(expected);
  }

  void add(const std::string &text, uint32_t entry) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    Word *w = find(text, hash);
    if (w->last == entry) return;
    append_posting(&w->encoded, static_cast<uint32_t>(entry - w->last - 1));
    w->last = entry;
  }

  const std::vector<Word> &words() const { return words_; }
  std::string_view text(const Word &w) const { return std::string_view(arena_).substr(w.at, w.size); }

 private:
  Word *find(const std::string &text, uint32_t hash) {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint32_t slot = slots_[i];
      if (slot == 0) break;
      Word &w = words_[slot - 1];
      if (w.hash == hash && this->text(w) == text) return &w;
    }
    words_.push_back({static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(text.size()), hash, -1, {}});
    arena_ += text;
    if (words_.size() * 2 > slots_.size()) {
      grow();
    } else {
      for (size_t i = hash & mask;; i = (i + 1) & mask)
        if (slots_[i] == 0) {
          slots_[i] = static_cast<uint32_t>(words_.size());
          break;
        }
    }
    return &words_.back();
  }

  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    size_t mask = slots_.size() - 1;
    for (uint32_t n = 0; n < words_.size(); ++n)
      for (size_t i = words_[n].hash & mask;; i = (i + 1) & mask)
        if (slots_[i] == 0) {
          slots_[i] = n + 1;
          break;
        }
  }

  std::string arena_;
  std::vector<Word> words_;
  std::vector<uint32_t> slots_;   // a word's number + 1, or 0
};

struct Sharder {
  const SiteDir &dir;
  const WordTable &table;
  std::vector<const WordTable::Word *> sorted;
  std::vector<std::string> keys;
  std::vector<std::string> *written;
  bool ok = true;

  std::string_view text(size_t i) const { return table.text(*sorted[i]); }

  void emit(const std::string &key, size_t from, size_t to) {
    std::string text = "qavoSearch.shard(\"" + key + "\",\"";
    for (size_t i = from; i < to; ++i) {
      text += this->text(i);
      text += "\\t" + sorted[i]->encoded + "\\n";
    }
    text += "\");\n";
    std::string name = "w-" + key + ".js";
    ok = ok && site_file(dir, name, text);
    keys.push_back(key);
    written->push_back(name);
  }

  // The words from..to, which all begin with `key`.
  void split(const std::string &key, size_t from, size_t to) {
    size_t bytes = 0;
    // A word's line in its shard: "WORD\tPOSTINGS\n" as a JSON string holds it.
    for (size_t i = from; i < to; ++i) bytes += sorted[i]->size + sorted[i]->encoded.size() + 4;
    if (bytes <= kShardBytes || key.size() >= kKeyMax) {
      emit(key, from, to);
      return;
    }
    size_t at = from;
    while (at < to && sorted[at]->size == key.size()) ++at;
    if (at > from) emit(key, from, at);
    group(key.size() + 1, at, to);
  }

  // The words from..to as groups of the same first `length` characters.
  void group(size_t length, size_t from, size_t to) {
    for (size_t at = from; at < to && ok;) {
      std::string key(text(at).substr(0, length));
      size_t end = at;
      while (end < to && text(end).substr(0, length) == key) ++end;
      split(key, at, end);
      at = end;
    }
  }
};

// Each byte of a CP437 text as UTF-8 inside a JSON string, a tab as a
// blank (the rows' fields are parted by tabs).
const std::string &json_byte(unsigned char c) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    for (int b = 0; b < 256; ++b) {
      std::string quoted = json_quoted(cp437_to_utf8(std::string(1, static_cast<char>(b == '\t' ? ' ' : b))));
      t[b] = quoted.substr(1, quoted.size() - 2);
    }
    return t;
  }();
  return table[c];
}

void append_json_cp437(std::string *out, const char *bytes, size_t size) {
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Plain ASCII, which most texts are, goes as it is.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out->push_back(static_cast<char>(c));
    } else {
      *out += json_byte(c);
    }
  }
}

// The row of an entry, as a JSON string holds it:
// "AREA\tANCHOR\tKIND\tNAME\tSIZE\tDATE\tDOWNLOADS\tTEXT".
void append_row(std::string *out, size_t area, int anchor, const Record &r) {
  bool comment = r.a.flags & AF_COMMENT;
  *out += std::to_string(area) + "\\t" + std::to_string(anchor) + (comment ? "\\tc\\t" : "\\tf\\t");
  if (comment) {
    *out += "\\t\\t\\t";
  } else {
    append_json_cp437(out, r.a.name, sizeof r.a.name);
    *out += "\\t" + size_column(r) + "\\t" + date_column(r) + "\\t" + std::to_string(r.a.download_count);
  }
  *out += "\\t";
  append_json_cp437(out, r.descr.data(), r.descr.size());
}

}  // namespace

const char kPostingLast[33] = "abcdefghijklmnopqrstuvwxyz012345";
const char kPostingMore[33] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ6789+/";

namespace {

const std::array<std::string, 256> &fold_table() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 128; ++b) {
      if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) t[b] = std::string(1, static_cast<char>(b));
      if (b >= 'A' && b <= 'Z') t[b] = std::string(1, static_cast<char>(b - 'A' + 'a'));
    }
    for (int b = 128; b < 256; ++b) t[b] = kHighFold[b - 128];
    return t;
  }();
  return table;
}

}  // namespace

const char *search_fold(unsigned char c) { return fold_table()[c].c_str(); }

std::string search_fold_table() {
  std::string table = "{";
  for (int b = 0x80; b < 0x100; ++b) {
    const char *fold = search_fold(static_cast<unsigned char>(b));
    if (*fold == '\0') continue;
    table += (table.size() > 1 ? "," : "") + json_string(std::string(1, static_cast<char>(b))) + ":\"" + fold + "\"";
  }
  return table + "}";
}

void search_words(const std::string &bytes, std::vector<std::string> *words) {
  std::string word;
  auto flush = [&] {
    if (word.size() >= 2) words->push_back(word.size() > kWordMax ? word.substr(0, kWordMax) : word);
    word.clear();
  };
  const std::array<std::string, 256> &folds = fold_table();
  for (char b : bytes) {
    if (b == '\0') break;
    const std::string &fold = folds[static_cast<unsigned char>(b)];
    if (fold.empty()) {
      flush();
    } else {
      word += fold;
    }
  }
  flush();
}

void append_posting(std::string *out, uint32_t value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>(value % 32);
    value /= 32;
  } while (value > 0);
  while (n > 1) *out += kPostingMore[static_cast<int>(digits[--n])];
  *out += kPostingLast[static_cast<int>(digits[0])];
}

std::string area_page(uint16_t number) { return "area-" + std::to_string(number) + ".html"; }

bool write_search_index(const SiteDir &search, const std::vector<ListedArea> &areas, const ReadArea &read,
                        std::vector<std::string> *written) {
  size_t entries = 0;
  for (const ListedArea &area : areas) entries += area.entries.size();
  WordTable words(entries * 2);
  std::vector<std::string> entry_words;
  // The file of the block of rows being made, which begins its call when
  // the block's first row comes.
  std::string rows, manifest_areas;
  uint32_t entry = 0;
  // The rows of the block that ends before entry number `end`.
  auto write_block = [&](uint32_t end) {
    std::string name = "r-" + std::to_string((end - 1) / kRowsPerBlock) + ".js";
    written->push_back(name);
    rows += "\");\n";
    bool ok = site_file(search, name, rows);
    rows.clear();
    return ok;
  };
  for (size_t a = 0; a < areas.size(); ++a) {
    const ListedArea &area = areas[a];
    manifest_areas += std::string(a ? "," : "") + "[" + std::to_string(area.number) + "," +
                      json_string(shown_text(area.name)) + ",\"" + area_page(area.number) + "\"," +
                      std::to_string(entry) + "," + std::to_string(area.entries.size()) + "]";
    const AreaRecords records = read(area);
    std::vector<int> blocks = drawing_blocks(records);
    for (size_t i = 0; i < records.size(); ++i, ++entry) {
      const Record &r = records[i];
      entry_words.clear();
      if (!(r.a.flags & AF_COMMENT)) search_words(r.a.name, &entry_words);
      search_words(r.descr, &entry_words);
      for (const std::string &w : entry_words) words.add(w, entry);
      if (entry % kRowsPerBlock != 0)
        rows += "\\n";
      else
        rows += "qavoSearch.block(" + std::to_string(entry / kRowsPerBlock) + ",\"";
      append_row(&rows, a, (blocks[i] >= 0 ? blocks[i] : static_cast<int>(i)) + 1, r);
      if ((entry + 1) % kRowsPerBlock == 0 && !write_block(entry + 1)) return false;
    }
  }
  if (entry % kRowsPerBlock != 0 && !write_block(entry)) return false;
  Sharder sharder{search, words, {}, {}, written};
  sharder.sorted.reserve(words.words().size());
  for (const WordTable::Word &w : words.words()) sharder.sorted.push_back(&w);
  std::sort(sharder.sorted.begin(), sharder.sorted.end(),
            [&words](const auto *x, const auto *y) { return words.text(*x) < words.text(*y); });
  sharder.group(2, 0, sharder.sorted.size());
  if (!sharder.ok) return false;
  std::string keys;
  for (const std::string &k : sharder.keys) keys += (keys.empty() ? "\"" : ",\"") + k + "\"";
  std::string manifest = "qavoSearch.index({\"entries\":" + std::to_string(entry) + ",\"block\":" +
                         std::to_string(kRowsPerBlock) + ",\"shards\":[" + keys + "],\"areas\":[" +
                         manifest_areas + "]});\n";
  if (!site_file(search, "index.js", manifest)) return false;
  written->push_back("index.js");
  return true;
}
