#!/bin/sh
# The nightly run of a Qavo 1.70 board, for cron:
#
#   nightly.sh INBOUND [LOG]
#
# INBOUND is the host directory of tic.cfg's `in' line, where the control
# files arrive; LOG the run log of the tools (QAVO_LOG; without LOG, the
# QAVO_LOG of the environment). The board's other settings (QAVO,
# QAVO_DRIVES, TIC) come from qavo.conf or the environment.
#
# In this order:
#   1. `gorva /q /d' enters the day's arrivals; /d retires the older entry
#      of a file that is sent again, so that no file is listed twice;
#   2. every control file whose file GORVA catalogued (a `catalogued' line
#      of this run in the log) moves to INBOUND/done, so that the next night
#      does not import it again; one that was refused or skipped stays, and
#      is tried again (the log says why it was not taken);
#   3. `dasko' re-indexes, unless GORVA did not run to its end (status 2 or
#      more; after a fatal stop the next run rolls GORVA's changes back);
#   4. `fdbtool check' looks the result over.
# A board whose lock stays busy (status 75) is left for the next night.
# The received files stay where they are: the tosser that handles the
# board's TIC files puts them into the areas' download directories.
#
# Exit status: the highest of the steps' statuses (0: all done).
set -u
PATH=$PATH:/usr/local/bin

inbound=${1:?usage: nightly.sh INBOUND [LOG]}
log=${2:-${QAVO_LOG:-}}
[ -n "$log" ] || { echo "nightly.sh: no log: give LOG or set QAVO_LOG" >&2; exit 2; }
[ -d "$inbound" ] || { echo "nightly.sh: $inbound is no directory" >&2; exit 2; }
QAVO_LOG=$log
export QAVO_LOG
worst=0
note() { [ "$1" -le "$worst" ] || worst=$1; }
step() { printf '\n==== %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }

# Where this run's lines begin in the log.
if [ -f "$log" ]; then start=$(($(wc -c <"$log") + 1)); else start=1; fi

step gorva /q /d
gorva /q /d
status=$?
note "$status"
# The board is busy: nothing was changed, the next night does it all.
[ "$status" -ne 75 ] || exit 75

if [ "$status" -le 1 ]; then
  step "moving the handled control files to $inbound/done"
  mkdir -p "$inbound/done" || exit 3
  tail -c +"$start" "$log" |
    awk '$2 == "GORVA" && $5 == "catalogued" {
           for (i = 6; i <= NF; i++) if (substr($i, 1, 4) == "tic=") print substr($i, 5)
         }' |
    while read -r name; do
      for file in "$inbound"/*; do
        base=${file##*/}
        if [ -f "$file" ] && [ "$(printf '%s' "$base" | tr '[:lower:]' '[:upper:]')" = "$name" ]; then
          mv -f -- "$file" "$inbound/done/" && echo "moved $base"
        fi
      done
    done

  step dasko
  dasko </dev/null
  note $?
fi

step fdbtool check
fdbtool check
note $?
exit "$worst"
