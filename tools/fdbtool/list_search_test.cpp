/*
 * Tests how the search cuts texts into words, how it writes numbers, and how a whole index reads
 * back. The first two tests check fixed cases of the folding and the posting digits. The sweep
 * writes an index from seeded random areas, reads its files back with small parsers of its own,
 * and compares the result with a plain map from word to entry ids. That map gets its words from
 * search_words, so the sweep proves the storing and sharding of words, while the fixed cases check
 * the folding itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos.h"
#include "list_web.h"
#include "seeded_random.h"
#include "testsupport.h"

namespace {

TEST(ListSearch, WordsAreFoldedAndPartedAsThePageFoldsAQuery) {
  // Some literals are written in pieces so that a hex escape does not swallow a following letter:
  // "\x80" "a" is two characters. Single letters such as the "e" before it yield no word, and the
  // rest of an overlong word is dropped, not made a second word. The zero-byte case passes its
  // length, as the constructor would otherwise stop at the zero itself.
  const struct {
    std::string bytes;
    std::vector<std::string> words;
  } cases[] = {
      {"Cr\x8Ame Caf\x82, na\x8Bve/M\x81ller", {"creme", "cafe", "naive", "muller"}},
      {"\x91on Stra\xE1" "e \x80" "a \xA5" "and", {"aeon", "strasse", "ca", "nand"}},
      {"TETRIS.ZIP a 1x", {"tetris", "zip", "1x"}},
      {"ab\xC4\xC4\xB3" "cd\x01\x82\xF9x9", {"ab", "cd", "x9"}},
      {std::string("up\0to", 5), {"up"}},
      {std::string(40, 'w') + " z", {std::string(kWordMax, 'w')}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words;
    search_words(c.bytes, &words);
    EXPECT_EQ(words, c.words) << c.bytes;
  }
  std::string table = search_fold_table();
  for (const char *pair : {"\"é\":\"e\"", "\"Æ\":\"ae\"", "\"ß\":\"ss\"", "\"Ñ\":\"n\""})
    EXPECT_NE(table.find(pair), std::string::npos) << pair;
  // A character that only parts words has no entry in the table.
  EXPECT_EQ(table.find("═"), std::string::npos);
}

TEST(ListSearch, PostingsAreBase32WithTheLastDigitMarked) {
  const struct {
    uint32_t value;
    const char *text;
  } cases[] = {{0, "a"}, {31, "5"}, {32, "Ba"}, {1023, "/5"}, {1024, "BAa"}, {4294967295u, "D/////5"}};
  for (const auto &c : cases) {
    // The "x" shows that the digits are appended and the text already there is kept.
    std::string out = "x";
    append_posting(&out, c.value);
    EXPECT_EQ(out, std::string("x") + c.text) << c.value;
  }
}

// The index as the page reads it, read back from its files.
struct ReadIndex {
  std::vector<std::string> keys;                       // index.js "shards"
  std::map<std::string, std::map<std::string, std::string>> shards;   // key -> word -> postings
  std::map<uint32_t, std::string> rows;               // entry -> row
  uint32_t entries = 0;
};

// The text after the first `start` up to the next `end`. Without `start` it is empty; without
// `end` it runs to the end of the text, since substr clamps the huge count.
std::string between(const std::string &text, const std::string &start, const std::string &end) {
  size_t from = text.find(start);
  if (from == std::string::npos) return "";
  from += start.size();
  return text.substr(from, text.find(end, from) - from);
}

// A JSON string's body with its \t, \n and \" escapes undone (all that
// the index's rows and shards hold besides UTF-8).
std::string unescaped(const std::string &body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    char e = body[++i];
    out += e == 't' ? '\t' : e == 'n' ? '\n' : e;
  }
  return out;
}

// Empty parts are kept, so an empty text gives one empty part and a closing separator gives an
// empty last one.
std::vector<std::string> split(const std::string &text, char at) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t to; (to = text.find(at, from)) != std::string::npos; from = to + 1) parts.push_back(text.substr(from, to - from));
  parts.push_back(text.substr(from));
  return parts;
}

std::vector<uint32_t> decoded(const std::string &postings) {
  std::vector<uint32_t> ids;
  // Postings hold gaps: each number is the count of ids skipped since the one before. Starting at
  // -1 lets a first gap of 0 mean entry 0. For example "aBa" reads as 0 and 32, which gives ids 0
  // and 0 + 32 + 1 = 33.
  int64_t id = -1, value = 0;
  for (char c : postings) {
    if (const char *more = std::strchr(kPostingMore, c)) {
      value = value * 32 + (more - kPostingMore);
    } else {
      id += value * 32 + (std::strchr(kPostingLast, c) - kPostingLast) + 1;
      ids.push_back(static_cast<uint32_t>(id));
      value = 0;
    }
  }
  return ids;
}

ReadIndex read_index(const std::string &dir) {
  ReadIndex index;
  std::string manifest = boardgen::read_file(dir + "/index.js");
  index.entries = static_cast<uint32_t>(std::stoul(between(manifest, "\"entries\":", ",")));
  for (const std::string &k : split(between(manifest, "\"shards\":[", "]"), ','))
    index.keys.push_back(k.substr(1, k.size() - 2));
  for (const std::string &key : index.keys) {
    // The body is the second string argument in the file, so it starts after the first `","`. Each
    // of its lines is a word, a tab and the word's postings.
    std::string text = unescaped(between(boardgen::read_file(dir + "/w-" + key + ".js"), "\",\"", "\");"));
    for (const std::string &line : split(text, '\n'))
      if (!line.empty()) index.shards[key][line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  }
  // Rows are numbered across all areas. With 1000 entries, blocks 0 and 1 are read, and row 3 of
  // block 1 is entry 515.
  for (uint32_t block = 0; block * kRowsPerBlock < index.entries; ++block) {
    std::string text = boardgen::read_file(dir + "/r-" + std::to_string(block) + ".js");
    std::vector<std::string> rows = split(unescaped(between(text, ",\"", "\");")), '\n');
    for (size_t i = 0; i < rows.size(); ++i) index.rows[block * kRowsPerBlock + static_cast<uint32_t>(i)] = rows[i];
  }
  return index;
}

// One seeded trial of RandomIndexSweepMatchesAModel; its figures.
struct Trial {
  size_t words = 0, shards = 0, deepest = 0;
};

Trial index_trial(uint32_t seed) {
  Trial figures;
  boardgen::SeededRandom random(seed);
  auto below = [&random](uint32_t n) { return random.below(n); };
  const char *const words[] = {"zip", "tool", "cr\x8Ame", "caf\x82", "Files", "t", "ANSI", "x1", "toolkit", "tools"};
  std::vector<Record> records(20000 + below(20000));
  // Each entry's position is its record's index.
  std::vector<RecordEntry> entries(records.size());
  std::vector<ListedArea> areas(1 + below(4));
  for (size_t i = 0; i < records.size(); ++i) {
    Record &r = records[i];
    r.a = Afile{};
    bool comment = below(8) == 0;
    r.a.flags = comment ? AF_COMMENT : AF_FILE;
    // Each name yields "zip" and a word such as "faa01234". Thousands of words thus share "faa" or
    // "fab", too many for one shard.
    if (!comment) std::snprintf(r.a.name, sizeof r.a.name, "FA%c%05u.ZIP", 'A' + below(2), below(100000));
    // Both separators part words, so "tool.zip" counts as two. A description may be empty.
    for (uint32_t n = below(5); n > 0; --n) r.descr += std::string(words[below(10)]) + (below(3) ? " " : ".");
    entries[i].position = static_cast<int32_t>(i);
    // Areas get consecutive runs of records, so ids counted area by area equal record indexes.
    // With 20000 records in 4 areas, record 5000 opens the second. The pointers stay valid because
    // `entries` is never resized.
    areas[i * areas.size() / records.size()].entries.push_back(&entries[i]);
  }
  for (size_t a = 0; a < areas.size(); ++a) areas[a].number = static_cast<uint16_t>(a + 1);

  boardgen::TempBoard t;
  std::vector<std::string> written;
  const ReadArea read = [&records](const ListedArea &area) {
    AreaRecords shown;
    for (const RecordEntry *e : area.entries) shown.push_back(records[e->position]);
    return shown;
  };
  EXPECT_TRUE(write_search_index(SiteDir{t.path, t.path}, areas, read, &written));
  ReadIndex index = read_index(t.path);
  EXPECT_EQ(index.entries, records.size());

  std::map<std::string, std::vector<uint32_t>> model;
  uint32_t id = 0;
  for (const ListedArea &area : areas) {
    for (const RecordEntry *e : area.entries) {
      const Record *r = &records[e->position];
      std::vector<std::string> ws;
      // A comment entry has no name to index, only its description.
      if (r->a.flags & AF_FILE) search_words(r->a.name, &ws);
      search_words(r->descr, &ws);
      // Ids only rise, so looking at the last one is enough to list an entry once for a word it
      // repeats.
      for (const std::string &w : ws)
        if (model[w].empty() || model[w].back() != id) model[w].push_back(id);
      EXPECT_EQ(split(index.rows[id], '\t').back(), cp437_to_utf8(r->descr)) << id;
      ++id;
    }
  }
  EXPECT_EQ(index.rows.size(), records.size());
  size_t words_read = 0;
  for (const auto &[key, shard] : index.shards) {
    size_t bytes = 0;
    // The 4 stands for the escaped tab and newline of each line, two characters each in the file.
    for (const auto &[w, postings] : shard) bytes += w.size() + postings.size() + 4;
    EXPECT_TRUE(bytes <= 64 * 1024 || shard.size() == 1) << key << " " << bytes;
    words_read += shard.size();
    figures.deepest = std::max(figures.deepest, key.size());
  }
  // Equal counts, with every model word found below, rule out surplus or doubled words in the
  // shards.
  EXPECT_EQ(words_read, model.size());
  for (const auto &[w, ids] : model) {
    std::string longest;
    for (const std::string &k : index.keys)
      if (w.compare(0, k.size(), k) == 0 && k.size() > longest.size()) longest = k;
    // Indexing with [] adds an empty shard for an unknown key, so a missing word fails the check
    // instead of throwing. The shards must therefore be counted before this loop.
    EXPECT_EQ(index.shards[longest].count(w), 1u) << w;
    EXPECT_EQ(decoded(index.shards[longest][w]), ids) << w;
  }
  figures.words = model.size();
  figures.shards = index.keys.size();
  return figures;
}

// Random areas of file and comment entries against what the index must
// hold: every word of every entry in the shard of the longest key that
// begins it, with exactly the entries it is in; no shard larger than its
// limit unless it holds one word; and a row per entry. Names are drawn
// from few prefixes, so that groups must be split deeply.
TEST(ListSearch, RandomIndexSweepMatchesAModel) {
  const uint32_t seed = 20270104;
  const int trials = testsupport::sweep_trials(2, 20);
  size_t words = 0, shards = 0, deepest = 0;
  // Stops after the first failing trial, whose seed is the base seed plus its number.
  for (int trial = 0; trial < trials && !HasFailure(); ++trial) {
    Trial t = index_trial(seed + static_cast<uint32_t>(trial));
    words += t.words;
    shards += t.shards;
    deepest = std::max(deepest, t.deepest);
  }
  std::printf("seed %u, %d trials: %zu words in %zu shards, keys up to %zu characters\n", seed, trials, words,
              shards, deepest);
  // Even the smallest trial has some 8000 words under "faa", at 13 bytes or more each. That
  // exceeds 64 KB, so keys must reach a fourth character.
  EXPECT_GE(deepest, 4u);
}

}  // namespace
