/*
 * Checks the text routines, the checked allocation pair, the heap report and the timing line
 * against their exact output. The text tests copy each input into a writable buffer, because the
 * routines change it in place. Heap damage is simulated by pointing heap_status_check at a
 * counting fake, so a row can choose whether the check before or after an allocation call fails.
 * Calls that end the process are tested through their exit and their messages.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dos.h"
#include "filedb.h"
#include "test_util.h"

using testing::ExitedWithCode;

// Digits count as part of a word: in "a1B2" the 1 keeps the word open, so B is lowered, and in
// "3DMARK.ZIP" the 3 opens it, so D is lowered too. The literal is split after \x84 because the
// hex escape would otherwise take in the letters that follow.
TEST(CapitalizeWords, Table) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"a1B2", "A1b2"},
      {"x.tic", "X.Tic"},
      {"C:\\BBS\\sysfile.dat", "C:\\Bbs\\Sysfile.Dat"},
      {"3DMARK.ZIP", "3dmark.Zip"},
      {"the FILE-list", "The File-List"},
      {"\x84" "abc", "\x84" "Abc"},  // bytes 80h-FFh are no letters
  };
  for (const Case &c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    capitalize_words(buf);
    EXPECT_STREQ(buf, c.out) << "input: " << c.in;
  }
}

// The scan stops at index 0, so the first character survives even when it is blank: "   " goes
// from index 2 down to 0 and is cut at 1, leaving " ".
TEST(StripTrailing, Table) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"abc \t\n\x1a", "abc"}, {"\n", "\n"}, {"", ""},       {"   ", " "},
      {"x", "x"},              {"a b  ", "a b"}, {"ab\r", "ab\r"},  // CR is kept
  };
  for (const Case &c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    strip_trailing(buf);
    EXPECT_STREQ(buf, c.out) << "input: " << c.in;
  }
}

// The rows with high characters need the country's case map; with the identity fallback 81h would
// stay 81h. The map is fetched once and kept for later calls.
TEST(CountryUpcase, CutsAtBlankAndMapsHighCharacters) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"echo area", "ECHO"},
      {"dateien", "DATEIEN"},
      {" lead", ""},
      {"m\x81nchen", "M\x9a" "NCHEN"},  // code page 437: 81h -> 9Ah
      {"\x87\x94\xa4", "\x80\x99\xa5"},
      {"a\xe1z", "A\xe1Z"},  // unmapped high character stays
  };
  for (const Case &c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    EXPECT_EQ(country_upcase(buf), 0);
    EXPECT_STREQ(buf, c.out) << "input: " << c.in;
  }
}

TEST(CheckedAlloc, FreeOfNullIsReportedAndIgnored) {
  testing::internal::CaptureStdout();
  checked_free(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nYou just tried to free a NULL pointer dummy!\n");
}

TEST(CheckedAlloc, AllocatesAndFreesSilently) {
  testing::internal::CaptureStdout();
  void *block = checked_malloc(100);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 100);
  checked_free(block);
  heap_check();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(OutOfMemory, MessageAndStatus3) {
  EXPECT_FATAL(out_of_memory(), "\ninsufficient memory available\n",
               "^abnormal program termination\n$");
}

// ---- Damaged heap -------------------------------------------------------------

static int heap_result;
static int heap_calls;
static int heap_fails_from;  // the call (1-based) from which the heap looks damaged
// Once the chosen call is reached, every later check reports the damage too.
static int fake_heap() { return ++heap_calls >= heap_fails_from ? heap_result : DOS_HEAP_OK; }

class DamagedHeap : public testing::Test {
 protected:
  void SetUp() override { heap_calls = 0; heap_status_check = fake_heap; }
  // The pointer is global, so without this later tests would still see the fake heap.
  void TearDown() override { heap_status_check = dos_heap_check; }
  // Leaves heap_calls alone; only SetUp sets it back to 0.
  void damage(int result, int from_call) {
    heap_result = result;
    heap_fails_from = from_call;
  }
};

TEST_F(DamagedHeap, HeapCheckReportsAndGoesOn) {
  struct Case {
    int status;
    const char *text;
  } cases[] = {
      {DOS_HEAP_BADPTR, "ERROR - bad pointer to heap\n"},
      {DOS_HEAP_BADBEGIN, "ERROR - bad start of heap\n"},
      {DOS_HEAP_BADNODE, "ERROR - bad node in heap\n"},
      {7, "ERROR - unknown return from heapchk\n"},
      {DOS_HEAP_OK, ""},
      {DOS_HEAP_EMPTY, ""},
      {DOS_HEAP_END, ""},
  };
  for (const Case &c : cases) {
    damage(c.status, 1);
    testing::internal::CaptureStdout();
    heap_check();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << "status " << c.status;
  }
}

// Each row counts on heap_calls being 0 when its call starts, so that 1 is the check before and 2
// the one after.
TEST_F(DamagedHeap, CheckedCallsStopWithTheirMessage) {
  struct Case {
    int status;
    bool is_free;
    int from_call;  // 1: the check before the call, 2: the check after it
    const char *text;
  } cases[] = {
      {DOS_HEAP_BADPTR, false, 1, "\nMalloc1 ERROR - bad pointer to heap"},
      {DOS_HEAP_BADBEGIN, false, 2, "\nMalloc2 ERROR Bad Start"},
      {DOS_HEAP_BADNODE, true, 1, "\nFree1 ERROR Bad Node"},
      {-3, true, 2, "\nFree2 ERROR - unknown return from heapchk"},
  };
  for (const Case &c : cases) {
    damage(c.status, c.from_call);
    SCOPED_TRACE(c.text);
    EXPECT_FATAL(
        {
          if (c.is_free) {
            // Plain malloc makes no heap check, so the first one counted is checked_free's own.
            checked_free(std::malloc(4));
          } else {
            checked_malloc(4);
          }
        },
        c.text, "^abnormal program termination\n$");
  }
}

TEST(Preconditions, NullTextsEndWithTheAssertionReport) {
  // The line number is left open so that edits to the routines don't break the match.
  EXPECT_EXIT(capitalize_words(nullptr), ExitedWithCode(3),
              "^Assertion failed: value != NULL, file sub2, line [0-9]+\n"
              "abnormal program termination\n$");
  EXPECT_EXIT(strip_trailing(nullptr), ExitedWithCode(3),
              "^Assertion failed: strn != NULL, file sub2, line [0-9]+\n"
              "abnormal program termination\n$");
}

// 3725 is 1 * 3600 + 2 * 60 + 5. Two digits are only a minimum width, so 100 hours print in full.
TEST(Elapsed, HoursMinutesSeconds) {
  const struct {
    int32_t seconds;
    const char *line;
  } cases[] = {{0, "Processing took 00:00:00\n"},
               {3725, "Processing took 01:02:05\n"},
               {360000, "Processing took 100:00:00\n"}};
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    print_elapsed(c.seconds);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}
