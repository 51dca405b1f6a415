#!/usr/bin/env bash
# Cataloguing a diskette end to end: log A:, update it as disk 7, verify it,
# and find its archives and their files in the zip list.
source "$(dirname "$0")/lib.sh"

DISK="$WORK/disk"
mkdir -p "$DISK"
python3 - "$DISK" <<'EOF_PY'
import os, sys, zipfile
disk = sys.argv[1]
stamp = (1993, 6, 15, 14, 30, 22)
for name, members in (("TOOLS.ZIP", ("README.TXT", "SRC/MAIN.C")), ("GAMES.ZIP", ("CHESS.EXE",))):
    with zipfile.ZipFile(os.path.join(disk, name), "w", zipfile.ZIP_DEFLATED) as z:
        for member in members:
            z.writestr(zipfile.ZipInfo(member, stamp), member * 300)
EOF_PY

start --drive "A=$DISK"
wait_for "COMMANDS" 10
log_a

ask_update
keys 7 Enter
# Back on the disk screen when the update is done.
wait_for "DISK       Update" 10
wait_gone "Updating database" 10

keys v
wait_for "Enter Disk #:" 5
keys 7 Enter
wait_for "All files verified" 10
keys Space
wait_for "DISK       Update" 5

keys q
wait_for "ZIPS    Find" 5
expect_at 5 2 " GAMES      7"
expect_at 6 2 " TOOLS      7"
expect_at 6 73 "  1"
expect_at 7 71 "    2"
expect_at 8 71 "    3"
expect_at 16 2 " CHESS.EXE"
keys Down
wait_for " MAIN.C" 5
expect_at 16 2 " README.TXT"
expect_at 17 2 " MAIN.C"

keys q
status=$(wait_exit 10)
[ "$status" = 0 ] || fail "exit status $status"

# Another dBASE reader sees the new records.
/usr/bin/python3 - "$WORK" <<'EOF_PY' || fail "tables not as expected"
import sys, warnings
warnings.simplefilter("ignore")
from dbfread import DBF
work = sys.argv[1]
zips = sorted((r["ZNAM"], r["ZDN0"]) for r in DBF(work + "/QVZIP.DBF", encoding="cp437"))
assert zips == [("GAMES", "  7"), ("TOOLS", "  7")], zips
files = [(r["FZIP"], r["FNAM"], r["FDAT"], r["FTIM"]) for r in DBF(work + "/QVFIL.DBF", encoding="cp437")]
assert ("TOOLS", "MAIN.C", "06-15-93", "14:30:22") in files, files
assert len(files) == 3, files
disks = [r["DDN0"] for r in DBF(work + "/QVDSK.DBF", encoding="cp437")]
assert disks == ["  7"], disks
EOF_PY
