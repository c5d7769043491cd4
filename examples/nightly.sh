#!/bin/sh
# The nightly run of a Qavo 1.70 board, for cron:
#
#   nightly.sh [LOG]
#
# LOG is the run log of the tools (QAVO_LOG; without LOG, the QAVO_LOG of
# the environment or of qavo.conf). The board's settings (QAVO,
# QAVO_DRIVES, TIC) and GORVA's import options come from qavo.conf or the
# environment: TIC_DONE and TIC_BAD, so that the handled control files
# leave the inbound directory, and TIC_PLACE where no tosser puts the
# received files into the areas' download directories (the sysop's guide
# gives the lines).
#
# In this order:
#   1. `gorva /q /d' enters the day's arrivals; /d retires the older entry
#      of a file that is sent again, so that no file is listed twice. With
#      the import options it places each catalogued file into its area and
#      moves its control file to TIC_DONE, so that the next night does not
#      import it again; one refused for good goes to TIC_BAD with its
#      reason; one whose file has not arrived stays and is tried again;
#   2. `dasko' re-indexes, unless GORVA did not run to its end (status 2 or
#      more; after a fatal stop the next run rolls GORVA's changes back, or
#      finishes its moves when it stopped in them);
#   3. `fdbtool check' looks the result over.
# A board whose lock stays busy (status 75) is left for the next night.
#
# Exit status: the highest of the steps' statuses (0: all done).
set -u
PATH=$PATH:/usr/local/bin

if [ $# -gt 0 ]; then
  QAVO_LOG=$1
  export QAVO_LOG
fi
worst=0
note() { [ "$1" -le "$worst" ] || worst=$1; }
step() { printf '\n==== %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }

step gorva /q /d
gorva /q /d
status=$?
note "$status"
# The board is busy: nothing was changed, the next night does it all.
[ "$status" -ne 75 ] || exit 75

if [ "$status" -le 1 ]; then
  step dasko
  dasko </dev/null
  note $?
fi

step fdbtool check
fdbtool check
note $?
exit "$worst"
