#!/usr/bin/env bash
# Where is: catalogue two folder diskettes, find a member of the second with
# W, go to its archive with Enter, and print a pull list to a file.
source "$(dirname "$0")/lib.sh"
unset TAMBRIX_PRINTER

mkdir -p "$WORK/disk1" "$WORK/disk2/src"
python3 - "$WORK/disk1" <<'EOF_PY'
import os, sys, zipfile
disk = sys.argv[1]
stamp = (1993, 6, 15, 14, 30, 22)
for name, members in (("TOOLS.ZIP", ("README.TXT", "PKZIP.EXE")), ("GAMES.ZIP", ("CHESS.EXE", "DOOM.WAD"))):
    with zipfile.ZipFile(os.path.join(disk, name), "w", zipfile.ZIP_DEFLATED) as z:
        for member in members:
            z.writestr(zipfile.ZipInfo(member, stamp), member * 300)
EOF_PY
# The second diskette's archives come from the zip tool.
(cd "$WORK/disk2/src" && for f in DOOM2.WAD DOOM2.EXE README.TXT; do printf '%s\n' "$f" > "$f"; done &&
  touch -t 199406011200 ./* && zip -q -X ../DOOM2.ZIP DOOM2.WAD DOOM2.EXE README.TXT &&
  printf 'picture' > CAT.PCX && touch -t 199406011200 CAT.PCX && zip -q -X ../PICS.ZIP CAT.PCX)
rm -rf "$WORK/disk2/src"

# catalogue DRIVE-LETTER DISK-NUMBER: log the drive and update it.
catalogue() {
  keys l
  wait_for "Log Drive:" 5
  keys "$1"
  wait_for "DISK       Update" 5
  keys u
  wait_for "Enter Disk #:" 5
  keys "$2" Enter
  wait_gone "Enter Disk #:" 5
  wait_gone "Updating database" 10
  wait_for "DISK       Update" 10
  keys q
  wait_for "ZIPS    Find" 5
}

start --drive "A=$WORK/disk1" --drive "B=$WORK/disk2" --printer "$WORK/pull.prn"
wait_for "COMMANDS" 10
catalogue A 1
catalogue B 2
expect_at 7 71 "    4"

# W, a member of the second diskette, Enter to its archive.
keys w
wait_for "Where is:" 5
keys d o o m 2 . w a d
wait_for "Where is: DOOM2.WAD" 5
keys Enter
wait_for "WHERE IS   Print   Disks" 5
wait_for "Matches        1" 10
expect_at 2 3 "Where is DOOM2.WAD"
expect_at 3 3 "Filename       Size  Mod Date  .Zip      Dsk  Type"
expect_at 5 3 "DOOM2.WAD"
expect_at 5 24 "06-01-94  DOOM2       2"
expect_at 22 1 "WHERE IS   Print   Disks"
keys Enter
wait_for "ZIPS    Find" 5
expect_at 5 2 " DOOM2      2"
expect_at 4 66 "Filename"
# Ready for its files.
keys Enter
wait_for "FILES" 5
expect_at 16 2 " DOOM2.WAD"
keys Escape
wait_for "ZIPS    Find" 5

# The pull list of a name on both diskettes, to the file target.
keys w
wait_for "Where is:" 5
keys r e a d m e . '*' Enter
wait_for "Matches        2" 10
expect_at 2 27 "Disks     2"
keys d
wait_for "WHERE IS   Print   Detail" 5
expect_at 5 2 "   1"
expect_at 6 2 "   2"
keys d
wait_for "WHERE IS   Print   Disks" 5
keys p
wait_for "PULL LIST" 5
wait_for "Set Top  of Form" 5
keys Enter
deadline=$((SECONDS + 10))
until grep -q "Page: 1" "$WORK/pull.prn" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "nothing printed"
  sleep 0.1
done
wait_for "Set Top  of Form" 5
keys Escape
wait_gone "PULL LIST" 5
keys Escape
wait_for "ZIPS    Find" 5
keys q
status=$(wait_exit 10)
[ "$status" = 0 ] || fail "exit status $status"

python3 - "$WORK/pull.prn" <<'EOF_PY' || fail "pull list not as expected"
import sys
data = open(sys.argv[1], "rb").read()
assert data.endswith(b"\x0c\x0d"), "a form feed at the end"
lines = [l.decode("cp437") for l in data[:-2].split(b"\r\n")]
assert lines[0] == "", lines[0]
assert all(l.startswith(" " * 6) or l == "" for l in lines[1:]), "the margin of 6"
text = [l[6:] for l in lines]
assert text[1].startswith("Where is README.*") and text[1][50:56] == "Date: ", text[1]
assert text[2] == "Pull list: 2 diskettes, 2 matches", text[2]
assert text[3] == "\u2550" * 70
assert text[4].startswith("Disk   1   Size "), text[4]
assert text[5].startswith("    TOOLS.ZIP "), text[5]
assert text[6].startswith("        README.TXT    ") and text[6].endswith("06-15-93  14:30:22"), text[6]
assert text[7] == "", text[7]
assert text[8].startswith("Disk   2   Size "), text[8]
assert text[9].startswith("    DOOM2.ZIP "), text[9]
assert text[10].startswith("        README.TXT    ") and "06-01-94  12:00:00" in text[10], text[10]
assert text[11] == "\u2500" * 70
assert text[12] == " " * 59 + "Page: 1", repr(text[12])
assert len(text) == 13, len(text)
EOF_PY
