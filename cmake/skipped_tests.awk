# Prints one line for each test that a ctest run skipped, with the reason the
# test gave, from the run's Testing/Temporary/LastTest.log:
#
#   awk -f skipped_tests.awk build/Testing/Temporary/LastTest.log
#
# A GoogleTest test skipped by GTEST_SKIP shows "[  SKIPPED ]", its reason
# on the line after its "Skipped" line; a test of a command prints its
# reason on a line of its own that begins with "skipped:" (and ends with the
# status its SKIP_RETURN_CODE names). Prints nothing when nothing was
# skipped.
/^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); reason = ""; skipped = 0; after_skip = 0; next }
after_skip { reason = $0; after_skip = 0 }
/: Skipped$/ { after_skip = 1 }
/^\[  SKIPPED \] / { skipped = 1 }
/^skipped: / && reason == "" { reason = $0; sub(/^skipped: /, "", reason); skipped = 1 }
/ time elapsed: / && name != "" {
  if (skipped) {
    if (count++ == 0) print "\nSkipped tests and why:"
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
  }
  name = ""
}
