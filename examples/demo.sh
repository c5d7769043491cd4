#!/usr/bin/env bash
# The tools' whole cycle on the sample board, as a sysop runs it: a fresh
# board from examples/board/board.txt in BUILD/demo (its drive C:), then the
# converter MIRVANE with each answer shown as it is given, the hatch
# pre-processor NIDREL hatching one file from the command line, the TIC
# importer GORVA over the inbound directory and the re-indexer DASKO, each
# under its heading. Exits 0 only when every step ended with the status
# expected of it.
#
#   bash examples/demo.sh [BUILD]      (BUILD: the build directory, default build)
set -u

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd) || exit 2
tools=$build/tools
board=$build/demo
failures=0
# No step may hang the demo: a program still running after this many
# seconds is stopped (and its step fails with status 124).
limit=300

heading() { printf '\n======== %s\n\n' "$*"; }

# check WHAT EXPECTED ACTUAL: one line on how a step ended.
check() {
  if [ "$3" -eq "$2" ]; then
    printf '\n[%s ended with status %d, as expected]\n' "$1" "$3"
  else
    printf '\n[%s ended with status %d, expected %d]\n' "$1" "$3" "$2"
    failures=$((failures + 1))
  fi
}

# step TITLE EXPECTED COMMAND...: a step without questions, under its heading.
step() {
  local title=$1 expected=$2
  shift 2
  heading "$title"
  timeout "$limit" "$@" </dev/null 2>&1
  check "${1##*/}" "$expected" $?
}

# converse TITLE EXPECTED [PROMPT KIND ANSWER]... -- COMMAND...
# A step with questions. The command's output is shown as it comes; when it
# ends with the next PROMPT, the ANSWER is shown and given: KIND "key" is one
# key (the program starts the next line itself), "line" a whole line, shown
# with its line end as a terminal echoes it.
converse() {
  local title=$1 expected=$2
  shift 2
  local prompts=() kinds=() answers=()
  while [ "$1" != -- ]; do
    prompts+=("$1") kinds+=("$2") answers+=("$3")
    shift 3
  done
  shift
  heading "$title"
  local fifos
  fifos=$(mktemp -d) || exit 2
  mkfifo "$fifos/in" "$fifos/out"
  timeout "$limit" "$@" <"$fifos/in" >"$fifos/out" 2>&1 &
  local pid=$! to from
  exec {to}>"$fifos/in" {from}<"$fifos/out"
  local seen="" c i=0
  while [ "$i" -lt "${#prompts[@]}" ] && IFS= read -r -t 60 -N1 c <&"$from"; do
    printf '%s' "$c"
    seen+=$c
    if [[ $seen == *"${prompts[i]}" ]]; then
      if [ "${kinds[i]}" = key ]; then printf '%s' "${answers[i]}"; else printf '%s\n' "${answers[i]}"; fi
      # A program that is gone no longer reads: the answer is lost (and the
      # next question counts as never asked) instead of SIGPIPE ending the demo.
      (trap '' PIPE; printf '%s\n' "${answers[i]}") >&"$to" 2>/dev/null
      seen="" i=$((i + 1))
    fi
  done
  exec {to}>&-
  cat <&"$from"
  exec {from}<&-
  wait "$pid"
  local status=$?
  rm -rf "$fifos"
  if [ "$i" -lt "${#prompts[@]}" ]; then
    printf '\n[%s never asked: %s]\n' "${1##*/}" "${prompts[i]}"
    failures=$((failures + 1))
  fi
  check "${1##*/}" "$expected" "$status"
}

heading "mkboard: a fresh sample board in $board"
rm -rf "$board"
"$tools/mkboard/mkboard" "$here/board/board.txt" "$board"
check mkboard 0 $?
[ "$failures" -eq 0 ] || exit 1

# The board's drive C: is $board; the tools find the board's parameter file
# through QAVO, tic.cfg through TIC, and the hatch.exe stand-in on PATH.
# QAVO_CONF empty: the demo's board alone counts, never a qavo.conf of this
# machine.
export QAVO_DRIVES="C=$board" QAVO='C:\BBS\BOARD' TIC='C:\BBS\TIC.CFG' QAVO_CONF=
export PATH="$board/bin:$PATH"
cd "$board" || exit 2

converse "MIRVANE: convert the areas' FILES.BBS listings into the database" 0 \
  "continue? [Y,n]" key y \
  "files.bbs) [Y,n]?" key y \
  "this function? [Y,n]" key y \
  "description? [S,e]" key s \
  "usually ( or [ " key "[" \
  "usually ) or ] " key "]" \
  "TEXT: " line "Uploaded by" \
  "options correct? [Y,n]" key y \
  -- "$tools/mirvane/mirvane"

# NIDREL ends every run with status 1; the sysop ends this one by pressing
# Enter at the next file's prompts.
converse "NIDREL: hatch C:\\UP\\NEWUTIL.ZIP into the UTILS file echo" 1 \
  "(return to accept UTILS): " line "" \
  "Filename (ctl-C to abort): " line "" \
  -- "$tools/nidrel/nidrel" /aUTILS '/fC:\UP\NEWUTIL.ZIP' /R0 '/dNEWUTIL 1.0, a new utility'
heading "hatch.exe (the stand-in) was started as"
cat "$board/bin/hatch.log"
if [ "$(grep -c 'NEWUTIL\.ZIP' "$board/bin/hatch.log" 2>/dev/null)" != 1 ]; then
  printf '\n[hatch.exe was not started once for NEWUTIL.ZIP]\n'
  failures=$((failures + 1))
fi

# GORVA ends with status 1: one TIC file is for an echo the board does not
# carry, and is refused.
step "GORVA: import the files announced by the TIC files in C:\\INBOUND" 1 "$tools/gorva/gorva"
step "DASKO: re-index the database" 0 "$tools/dasko/dasko"
step "fdbtool check: look the re-indexed database over" 0 "$tools/fdbtool/fdbtool" check
step "fdbtool list: the all-files listing of area 1" 0 "$tools/fdbtool/fdbtool" list --area 1

heading "Summary"
if [ "$failures" -eq 0 ]; then
  echo "Every step ended as expected."
else
  echo "$failures step(s) did not end as expected."
  exit 1
fi
