#!/usr/bin/env bash
# A drive mapped behind a gap (F: without D: and E:) could never be logged:
# the program refuses it before it starts, in one line, with status 2.
source "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/zips"
cd "$WORK"
set +e
"$BIN" --drive "F=$WORK/zips" >"$WORK/out" 2>"$WORK/err" </dev/null
status=$?
TAMBRIX_DRIVES="D=$WORK/zips;G=$WORK/zips" "$BIN" >/dev/null 2>"$WORK/err-env" </dev/null
env_status=$?
set -e
[ "$status" = 2 ] || { echo "FAIL: exit status $status"; cat "$WORK/err"; exit 1; }
[ "$(wc -l <"$WORK/err")" = 1 ] || { echo "FAIL: not one line:"; cat "$WORK/err"; exit 1; }
grep -q "drive F: cannot be reached: D: and E: before it are not mapped" "$WORK/err" ||
  { echo "FAIL: message: $(cat "$WORK/err")"; exit 1; }
[ "$env_status" = 2 ] || { echo "FAIL: exit status $env_status from TAMBRIX_DRIVES"; exit 1; }
grep -q "drive G: cannot be reached: E: and F: before it" "$WORK/err-env" ||
  { echo "FAIL: message: $(cat "$WORK/err-env")"; exit 1; }
[ ! -s "$WORK/out" ] || { echo "FAIL: output on stdout"; exit 1; }
# Nothing of a catalogue was written.
[ -z "$(ls "$WORK" | grep -v -e '^zips$' -e '^out$' -e '^err')" ] || { echo "FAIL: files: $(ls "$WORK")"; exit 1; }
