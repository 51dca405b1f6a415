#!/usr/bin/env bash
# First start in an empty directory: title, zip list, Q, the files written.
source "$(dirname "$0")/lib.sh"

start
wait_for "█" 5
# The title screen: the banner in the left panel, the labels of the frame.
screen | sed -n '9,18p' | grep -q "██" || fail "no banner"
expect_at 2 59 "Database Information"

wait_for "COMMANDS" 10
expect_at 0 1 "Path: Database"
expect_at 2 5 ".Zip   Dsk Type"
expect_at 3 3 "Filename No. Prgm              Description"
expect_at 4 66 "Filename"
expect_at 7 71 "    0"
expect_at 22 1 "ZIPS    Find   Edit   Log   Print   Space   Color   cOnfigure   Reindex   Quit"
expect_at 23 1 "COMMANDS              Hme   PgUp   ↑      ↓   PgDn   End"
expect_at 24 1 "<─┘ files"
expect_at 15 58 "┼"
expect_at 1 58 "┬"

keys q
status=$(wait_exit 10)
[ "$status" = 0 ] || fail "exit status $status"
for f in TAMBRIX.CFG QVZIP.DBF QVFIL.DBF QVDSK.DBF QVTFI.DBF \
         QVZNX.NTX QVZDX.NTX QVZTX.NTX QVDNX.NTX QVFZX.NTX QVFDX.NTX; do
  [ -f "$WORK/$f" ] || fail "$f not written"
done
[ ! -e "$WORK/TEMP.DBF" ] || fail "TEMP.DBF left behind"
[ "$(stat -c %s "$WORK/TAMBRIX.CFG")" = 392 ] || fail "TAMBRIX.CFG size"
