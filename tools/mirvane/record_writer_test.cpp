// The converter's record writer on a scratch data file and name index:
// the fields it fills in, the uploader merge and its limits, and the fatal
// end of a failed write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "boardgen.h"
#include "converter.h"
#include "dos.h"
#include "dos_env.h"
#include "mirvane_test_util.h"

namespace fs = std::filesystem;

namespace {

char uploader_text[] = "Uploaded by";

class WriterTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    conv.area = ListingArea{5, "C:\\FILES\\", 16, 0x11};
    conv.options.uploader_text = uploader_text;
    start_area_records();
  }
  std::string dat() const { return board.file("filesbbs.dat"); }
  // The records written so far (the buffered ones written first).
  std::vector<boardgen::Record> written(bool *ok = nullptr) {
    flush_records();
    return boardgen::read_records(dat(), ok);
  }

  static char *copy(const std::string &text) {
    char *c = static_cast<char *>(checked_malloc(static_cast<uint16_t>(text.size() + 1)));
    memcpy(c, text.c_str(), text.size() + 1);
    return c;
  }
  // One record as the listing reader hands it over.
  void feed(uint16_t flags, const char *name, const std::string &descr,
            const std::string &altpath = "") {
    free_strings(&conv.entry);
    conv.afile = Afile{};
    conv.afile.flags = flags;
    snprintf(conv.afile.name, sizeof conv.afile.name, "%s", name);
    conv.afile.date = 0x1234;
    conv.afile.time = 0x5678;
    conv.entry.descr = copy(descr);
    if (!altpath.empty()) conv.entry.altpath = copy(altpath);
    write_converted_record(&conv.entry);
  }
};

TEST_F(WriterTest, FillsTheFieldsAndMergesTheUploaderComment) {
  feed(AF_FILE, "FOO.ZIP", "Good file Uploaded by Jo", "C:\\ALT\\");
  feed(AF_COMMENT, "", "    Uploaded by John Doe");  // replaces Jo
  feed(AF_COMMENT, "", "    Uploaded by Al");        // shorter than John Doe: a comment
  feed(AF_COMMENT, "", ">Insert here");
  bool ok = false;
  const auto records = written(&ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(records.size(), 3u);
  const Afile &a = records[0].afile;
  EXPECT_EQ(a.area, 5);
  EXPECT_EQ(a.privilege, 16);
  EXPECT_EQ(a.keys, 0x11u);
  EXPECT_EQ(a.upload_date, 0x1234);
  EXPECT_EQ(a.upload_time, 0x5678);
  EXPECT_EQ(records[0].descr, "Good file Uploaded by Jo");
  EXPECT_EQ(records[0].altpath, "C:\\ALT\\");
  EXPECT_EQ(records[0].upld, "John Doe");
  EXPECT_EQ(records[1].descr, "    Uploaded by Al");
  EXPECT_EQ(records[1].upld, "");
  EXPECT_EQ(records[1].afile.upload_date, 0);
  EXPECT_EQ(records[2].position, conv.numb.insert_rec);
  EXPECT_EQ(conv.numb.flags, NUMB_HAS_INSERT_REC);
  EXPECT_EQ(conv.stats.records, 3);
  EXPECT_EQ(conv.stats.files, 1);
  EXPECT_EQ(conv.stats.comments, 2);
  EXPECT_EQ(conv.stats.with_uploader, 2);
  ASSERT_EQ(cbflush(conv.ndx), 1);
  const auto keys = boardgen::read_index(board.file("filesbbs.ndx"));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (boardgen::KeyItem{"FOO.ZIP", 0}));
}

TEST_F(WriterTest, UploaderCommentWithoutAFileRecordJustBeforeItStaysAComment) {
  feed(AF_COMMENT, "", "    Uploaded by Nobody");   // no file record yet
  feed(AF_FILE, "FOO.ZIP", "Good file");
  feed(AF_COMMENT, "", " a remark");
  feed(AF_COMMENT, "", "    Uploaded by Late");     // a comment in between
  const auto records = written();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].upld, "");
  EXPECT_EQ(records[0].descr, "    Uploaded by Nobody");
  EXPECT_EQ(records[3].descr, "    Uploaded by Late");
  EXPECT_EQ(conv.stats.comments, 3);
  EXPECT_EQ(conv.stats.with_uploader, 0);
}

TEST_F(WriterTest, SkippedLineEndsTheMergeTarget) {
  feed(AF_FILE, "FOO.ZIP", "Good file");
  converter_writer.skipped(converter_writer.context);
  feed(AF_COMMENT, "", "    Uploaded by Someone");
  const auto records = written();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].upld, "");
}

TEST_F(WriterTest, PlaceholderIsNotSearchedForTheUploader) {
  char text[] = "FILE";
  conv.options.uploader_text = text;
  write_placeholder();
  const auto records = written();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].descr, "-FILE:");
  EXPECT_EQ(records[0].afile.descr_len, 6);
  EXPECT_EQ(conv.stats.records, 1);
  EXPECT_EQ(conv.stats.comments, 0);
  EXPECT_EQ(conv.stats.with_uploader, 0);
}

// A failed write of each part of a record ends the run with its report:
// the records are written in one go, and the part where the device
// filled up is named. The record: 64 bytes, descr 19, altpath 7, upld 2.
TEST_F(WriterTest, FailedWritesAreFatal) {
  struct Case {
    int64_t room;
    const char *report;
  } cases[] = {{0, "write afile: No space left on device\n"},
               {64, "write descr: No space left on device\n"},
               {83, "write altpath: No space left on device\n"},
               {90, "write upld: No space left on device\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EXIT(
        {
          FaultInjectingEnv env;
          DosEnvGuard guard(&env);
          feed(AF_FILE, "FOO.ZIP", "Good Uploaded by Me", "C:\\ALT\\");
          env.fill_device_after(c.room);
          flush_records();
        },
        ::testing::ExitedWithCode(3),
        c.report);
  }
}

}  // namespace
