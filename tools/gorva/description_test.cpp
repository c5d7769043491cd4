// Descriptions for control files without a Desc line: LDesc lines and
// FILE_ID.DIZ joined as a listing keeps a multi-line description, and
// FILE_ID.DIZ read from archives that the test writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardgen.h"
#include "gorva.h"
#include "testsupport.h"

namespace {

TEST(JoinedLines, AsAListingKeepsContinuationLines) {
  struct Case {
    const char *what;
    std::vector<std::string> lines;
    std::string joined;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"blank only", {"", "  \t", ""}, ""},
      {"one line, leading blanks of the first go", {"   Tool 1.0  "}, "Tool 1.0"},
      {"further lines begin with a blank",
       {"", "Tool 1.0", "> for DOS", "  indented", "\tby tab", "", "-=-", "", " "},
       "Tool 1.0\r\n > for DOS\r\n  indented\r\n\tby tab\r\n \r\n -=-"},
      {"CP437 bytes kept", {"\xDA\xC4\xBF Box", "\xB3 \x81" "ber \xB3"},
       "\xDA\xC4\xBF Box\r\n \xB3 \x81""ber \xB3"},
      {"^Z and zero bytes end a line", {"Tool\x1A junk", std::string("two\0three", 9)},
       "Tool\r\n two"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joined_lines(c.lines), c.joined);
  }
  EXPECT_EQ(joined_text("FILE 1.0\r\nA tool\nfor all\r\n\r\n\x1A"), "FILE 1.0\r\n A tool\r\n for all");
}

// The whole is cut to the 65533 bytes of a record's descr, never inside a
// line break and its blank.
TEST(JoinedLines, CutToTheRecordsLimit) {
  const std::string first(65000, 'a');
  EXPECT_EQ(joined_lines({first, std::string(1000, 'b')}),
            first + "\r\n " + std::string(65533 - 65003, 'b'));
  EXPECT_EQ(joined_lines({std::string(65531, 'a'), "bbb"}), std::string(65531, 'a'));
  EXPECT_EQ(joined_lines({std::string(70000, 'a')}), std::string(65533, 'a'));
}

class FileIdDiz : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::archives_writable()) GTEST_SKIP() << "built without libarchive: no archives to read";
  }
  std::string archive(testsupport::ArchiveFormat format,
                      const std::vector<std::pair<std::string, std::string>> &members) {
    const std::string path = dir_.file("test.arc");
    EXPECT_TRUE(testsupport::write_archive(path, format, members));
    return path;
  }
  boardgen::TempBoard dir_;
};

const std::string kDiz = "\xDA\xC4 NEWTOOL 2.0 \xC4\xBF\r\n\xB3 A new tool  \xB3\r\n\x1A";

TEST_F(FileIdDiz, FromAZipAndFromA7zArchive) {
  for (auto format : {testsupport::ArchiveFormat::zip, testsupport::ArchiveFormat::seven_zip}) {
    SCOPED_TRACE(format == testsupport::ArchiveFormat::zip ? "zip" : "7z");
    const std::string path = archive(format, {{"README.TXT", std::string(5000, 'r')},
                                              {"file_id.diz", kDiz},
                                              {"TOOL.EXE", std::string(20000, 'x')}});
    EXPECT_EQ(file_id_diz(path), kDiz);
    EXPECT_EQ(joined_text(file_id_diz(path)), "\xDA\xC4 NEWTOOL 2.0 \xC4\xBF\r\n \xB3 A new tool  \xB3");
  }
}

// No description, and no error, where the archive holds none at its top,
// or is none, or cannot be read at all.
TEST_F(FileIdDiz, NoneWhereThereIsNone) {
  EXPECT_EQ(file_id_diz(archive(testsupport::ArchiveFormat::zip,
                                {{"DOCS/FILE_ID.DIZ", "not at the top"}, {"A.TXT", "a"}})),
            "");
  const std::string text = dir_.file("plain.zip");
  ASSERT_TRUE(boardgen::write_file(text, "PK\x03\x04 but no archive at all"));
  EXPECT_EQ(file_id_diz(text), "");
  const std::string zip = archive(testsupport::ArchiveFormat::zip, {{"FILE_ID.DIZ", kDiz}});
  std::string cut = boardgen::read_file(zip);
  ASSERT_TRUE(boardgen::write_file(zip, cut.substr(0, cut.size() / 2)));
  EXPECT_EQ(file_id_diz(zip), "");
  EXPECT_EQ(file_id_diz(dir_.file("missing.zip")), "");
}

// LDesc lines come before FILE_ID.DIZ; a record keeps a description it has.
TEST_F(FileIdDiz, LdescLinesArePreferred) {
  const std::string path = archive(testsupport::ArchiveFormat::zip, {{"FILE_ID.DIZ", kDiz}});
  Afile afile{};
  FileEntry rec{0, &afile, nullptr, nullptr, nullptr};
  ControlFile cf;
  take_long_description(cf, path, &rec);
  ASSERT_NE(rec.descr, nullptr);
  EXPECT_STREQ(rec.descr, "\xDA\xC4 NEWTOOL 2.0 \xC4\xBF\r\n \xB3 A new tool  \xB3");
  cf.ldesc = {"Long one", "  and two"};
  take_long_description(cf, path, &rec);
  EXPECT_STREQ(rec.descr, "Long one\r\n  and two");
  cf.ldesc = {"", " "};
  take_long_description(cf, dir_.file("missing.zip"), &rec);
  EXPECT_STREQ(rec.descr, "Long one\r\n  and two");
  free_strings(&rec);
}

}  // namespace
