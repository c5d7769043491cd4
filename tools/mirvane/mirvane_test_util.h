// Fixture of the converter's unit tests: a scratch directory with a new
// data file and name index, opened as the converter's set-up opens them,
// and the record writer's output begun; a test sets the area and its
// options, then starts the area's records. Everything is closed and the
// directory removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "converter.h"
#include "dos.h"

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conv = Conversion{};
    conv.datfh = dos_create(board.file("filesbbs.dat").c_str());
    ASSERT_GT(conv.datfh, 0);
    ASSERT_EQ(cbinit(0, 0), 1);
    conv.ndx = cbcreate(board.file("filesbbs.ndx").c_str(), nullptr, 512);
    ASSERT_NE(conv.ndx, nullptr);
    conv.entry = FileEntry{conv.datfh, &conv.afile, nullptr, nullptr, nullptr};
    sink_begin(&conv.out, conv.datfh, 0);  // as the converter's set-up
  }
  void TearDown() override {
    free_strings(&conv.entry);
    cbclose(conv.ndx);
    cbexit();
    hclose(conv.datfh);
  }

  boardgen::TempBoard board;
};
