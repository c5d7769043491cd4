/*
 * Pins down two text builders without starting a program or opening a log: the argument list made
 * from a run's state, and the log line made from a message and a fixed time, so that neither the
 * clock nor the time zone plays a part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nidrel.h"

namespace {

using Args = std::vector<std::string>;

TEST(NidrelHatch, ArgumentsInTheirOrder) {
  NidrelRun run;
  run.release = 3;
  run.tag = "TAG";
  run.file_name = "NEW.ZIP";
  run.description = "Text";
  EXPECT_EQ(hatch_arguments(run), (Args{"hatch.exe", "/R3", "/aTAG", "/fNEW.ZIP", "/dText"}));
  run.no_wait = true;
  run.tic_path = "C:\\FE\\TIC.CFG";
  run.release = -1;
  run.description = "";
  EXPECT_EQ(hatch_arguments(run), (Args{"hatch.exe", "/R-1", "/ON", "/cC:\\FE\\TIC.CFG", "/aTAG",
                                        "/fNEW.ZIP", "/d"}));
}

TEST(NidrelHatch, LogLineFormat) {
  std::tm when{};
  when.tm_mday = 5;
  when.tm_mon = 2;
  when.tm_hour = 14;
  when.tm_min = 2;
  when.tm_sec = 9;
  EXPECT_EQ(format_log_line(":area TAG file NEW.ZIP -> Text", when),
            ": 05 Mar 14:02:09 NIDREL area TAG file NEW.ZIP -> Text\n");
  const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Minutes and seconds stay 2 and 9 from above. Even 31 Feb passes, as the fields are printed
  // without a calendar check.
  for (int m = 0; m < 12; ++m) {
    when.tm_mon = m;
    when.tm_mday = 31;
    when.tm_hour = 0;
    EXPECT_EQ(format_log_line("!x", when), std::string("! 31 ") + months[m] + " 00:02:09 NIDREL x\n");
  }
}

}  // namespace
