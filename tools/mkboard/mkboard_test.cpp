/*
 * Calls mkboard's argument parser directly with lists that leave out the program name, so no board
 * is written. One test follows accepted command lines into the options, the other compares the
 * full error text of refused ones.
 */
#include <gtest/gtest.h>

#include "mkboard.h"

namespace {

TEST(MkboardArgs, DescriptionOrGeneratedBoard) {
  MkboardOptions o;
  std::string error;
  ASSERT_TRUE(parse_mkboard_args({"board.txt", "dir"}, &o, &error)) << error;
  EXPECT_EQ(o.description, "board.txt");
  EXPECT_EQ(o.dir, "dir");

  // The directory stands between two switches here. The options are those of the call before, so
  // the empty description also shows that the parser resets them. 60 is the lowest file count
  // allowed.
  ASSERT_TRUE(parse_mkboard_args({"--areas", "3", "--files", "60", "/tmp/b", "--seed", "9"}, &o, &error))
      << error;
  EXPECT_EQ(o.description, "");
  EXPECT_EQ(o.dir, "/tmp/b");
  EXPECT_EQ(o.areas, 3);
  EXPECT_EQ(o.files, 60);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.tics, 500);  // the default

  // A single positional argument would be an error without --help.
  ASSERT_TRUE(parse_mkboard_args({"x", "--help"}, &o, &error));
  EXPECT_TRUE(o.help);
}

// The cases cover the wrong number of positional arguments, values just below a range (0 areas, 59
// files), trailing text, a switch without its value and an unknown name.
TEST(MkboardArgs, NamesTheBadArgument) {
  const struct {
    std::vector<std::string> args;
    const char *error;
  } cases[] = {
      {{}, "give a description and a directory, or --areas and --files"},
      {{"board.txt"}, "give a description and a directory, or --areas and --files"},
      {{"a", "b", "c"}, "give a description and a directory, or --areas and --files"},
      {{"--areas", "2", "board.txt", "dir"}, "a generated board takes one directory"},
      {{"--areas", "0", "dir"}, "--areas takes a number from 1 to 999"},
      {{"--files", "59", "dir"}, "--files takes a number from 60 to 99999"},
      {{"--tics", "1x", "dir"}, "--tics takes a number from 0 to 99999"},
      {{"dir", "--seed"}, "--seed takes a number from 0 to 2147483647"},
      {{"--area", "2", "dir"}, "unknown switch `--area'"},
  };
  for (const auto &c : cases) {
    MkboardOptions o;
    std::string error;
    EXPECT_FALSE(parse_mkboard_args(c.args, &o, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
