// The fixture of the FDBTOOL whole-program tests: the sample board of
// fdbtool_board.h in a temporary directory (drive C:), and runs of the
// built fdbtool with QAVO naming C:\BBS\BOARD.PRM.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "fdbtool_board.h"
#include "testsupport.h"

class FdbtoolBoard : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(fdbtool_board::write(temp.path, &at)); }
  // The sample board afresh, whatever was done to the last one.
  void reset() {
    for (const auto &entry : std::filesystem::directory_iterator(temp.path)) std::filesystem::remove_all(entry);
    SetUp();
  }

  std::string db(const std::string &name) const { return temp.path + "/bbs/" + name; }

  testsupport::ToolResult fdbtool(const std::vector<std::string> &args) const {
    return testsupport::run_tool(testsupport::tool_path("fdbtool"), args, "", temp.path,
                                 {{"QAVO", "C:\\BBS\\BOARD"}, {"QAVO_DRIVES", "C=" + temp.path}});
  }

  boardgen::TempBoard temp;
  std::vector<int32_t> at;   // record positions, by fdbtool_board::RecordIndex
};
