/*
 * Feeds lines straight to read_control_line, without a control file on disk, and checks what they
 * leave in the control-file state and the record. The lines of one parse call act on the same
 * Parsed object in order, so a case can show a later line replacing, keeping or depending on what
 * an earlier one set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gorva.h"

namespace {

// A run with an empty area table: every area line gives the unknown area,
// which is all these line rules need.
struct Parsed {
  ControlFile cf;
  Afile afile{};
  // The record points to the afile of this same object, so a Parsed must not be copied.
  FileEntry rec{0, &afile, nullptr, nullptr, nullptr};
  ~Parsed() { free_strings(&rec); }
};

void parse(const std::vector<std::string> &lines, Parsed *p, bool sender = false,
           bool flea = false) {
  GorvaRun run;
  run.sender = sender;
  if (flea) run.flea = FleaPass::reading;
  for (const std::string &line : lines) read_control_line(line.c_str(), run, &p->cf, &p->rec);
}

std::string text(const char *t) { return t != nullptr ? t : "(none)"; }

TEST(GorvaControlLine, KeywordsMatchAsPrefixes) {
  Parsed p;
  // "Areadesc" must be turned away before the keyword lookup, or its prefix "area" would replace
  // TAG with "Other". "LDesc" only contains a keyword and does not begin with one.
  parse({"; File COMMENT.ZIP\n", "\n", "Filename: x.zip ; trailing\n", "Desc:\t  a new nodelist \t\n",
         "Origins 2:200/100 MyBoard\n", "From 1:1/1\n", "Areas TAG\n", "Areadesc Other words\n",
         "LDesc not a description\n"},
        &p);
  EXPECT_STREQ(p.afile.name, "X.ZIP");
  EXPECT_EQ(text(p.rec.descr), "a new nodelist");
  EXPECT_EQ(text(p.rec.upld), "2:200/100");
  EXPECT_EQ(p.cf.area_name, "TAG");
  EXPECT_EQ(p.cf.area, -1);
}

TEST(GorvaControlLine, LastUsableOccurrenceCounts) {
  Parsed p;
  // THIRTEEN1.ZIP has 13 characters, one over the limit, so A.ZIP stays. Keyword lines with
  // nothing behind them leave the earlier value alone.
  parse({"File A.ZIP\n", "File THIRTEEN1.ZIP\n", "File\n", "Desc first\n", "Desc   \n",
         "Area ONE\n", "Area\n", "Area TWO\n", "Origin\n", "From 9:9/9\n"},
        &p, /*sender=*/true);
  EXPECT_STREQ(p.afile.name, "A.ZIP");
  EXPECT_EQ(text(p.rec.descr), "first");
  EXPECT_EQ(p.cf.area_name, "TWO");
  EXPECT_EQ(text(p.rec.upld), "9:9/9");
}

TEST(GorvaControlLine, SizeAndCrcCountOnlyWithANumber) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<int32_t> size;
    std::optional<uint32_t> crc;
  };
  // A rejected line keeps the number read before it. Nine hex digits are too many for a CRC, and
  // 99999999999 exceeds INT32_MAX.
  const std::vector<Case> cases = {
      {{"Size 10042\n", "CRC 43AF4B98\n"}, 10042, 0x43AF4B98u},
      {{"size 1\n", "crc ab\n", "Size 2x\n", "Crc XXXXXXXX\n"}, 1, 0xABu},
      {{"Crc 123456789\n", "Size\n", "Size 99999999999\n", "Sizes 5\n"}, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines[0]);
    Parsed p;
    parse(c.lines, &p);
    EXPECT_EQ(p.cf.size, c.size);
    EXPECT_EQ(p.cf.crc, c.crc);
  }
}

TEST(GorvaControlLine, FleaLinesAfterTheAreaLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string name, descr;
  };
  // The comment line returns before flea_state is touched, so the name is still due after it. A
  // keyword line or a name that is too long resets the state to 0, and the line that follows is
  // dropped.
  const std::vector<Case> cases = {
      {{"area TAG\n", "; comment\n", "newfile.zip\n", "New nodelist\n", "ignored\n"},
       "NEWFILE.ZIP", "New nodelist"},
      {{"area TAG\n", "FILES.ZIP\n", "plain\n"}, "", "(none)"},  // a "file" line
      {{"area TAG\n", "A.ZIP B\n", "x\n"}, "A.ZIP", "x"},
      {{"area TAG\n", "VERYLONGNAME.ZIP\n", "lost\n"}, "", "(none)"},
      {{"NOTAFTERAREA.ZIP\n"}, "", "(none)"},
      // Size and Crc lines count only where no FLEA line is due.
      {{"area TAG\n", "A.ZIP\n", "Size 100 bytes\n"}, "A.ZIP", "Size 100 bytes"},
      {{"area TAG\n", "Crc 1234\n"}, "CRC", "(none)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines.back());
    Parsed p;
    parse(c.lines, &p, false, /*flea=*/true);
    EXPECT_EQ(std::string(p.afile.name), c.name);
    EXPECT_EQ(text(p.rec.descr), c.descr);
    EXPECT_FALSE(p.cf.size);
    EXPECT_FALSE(p.cf.crc);
  }
  // The area line still sets flea_state to 1 here, but without FleaPass::reading nothing acts on
  // it.
  Parsed tic;  // outside the FLEA pass such lines are ignored
  parse({"area TAG\n", "newfile.zip\n", "New\n"}, &tic);
  EXPECT_STREQ(tic.afile.name, "");
}

}  // namespace
