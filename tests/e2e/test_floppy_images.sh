#!/usr/bin/env bash
# Two floppy images as drives A: and B:, catalogued with "Auto Disk ID" on:
# the labels written are the diskettes' own, as mtools reads them.
source "$(dirname "$0")/lib.sh"
export MTOOLS_SKIP_CHECK=1

make_image() {  # make_image IMAGE KB ZIP...
  local image=$1 kb=$2; shift 2
  mkfs.fat -C "$image" "$kb" >/dev/null
  for zip in "$@"; do mcopy -i "$image" "$zip" "::$(basename "$zip")"; done
}

mkdir -p "$WORK/src"
python3 - "$WORK/src" <<'EOF_PY'
import os, sys, zipfile
out = sys.argv[1]
stamp = (1995, 1, 2, 10, 0, 0)
for name, members in (("TOOLS.ZIP", ("README.TXT", "MAIN.C")), ("GAMES.ZIP", ("CHESS.EXE",)),
                      ("EDIT.ZIP", ("EDIT.COM", "EDIT.HLP", "EDIT.INI"))):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for member in members:
            z.writestr(zipfile.ZipInfo(member, stamp), member * 200)
EOF_PY
make_image "$WORK/one.img" 1440 "$WORK/src/TOOLS.ZIP" "$WORK/src/GAMES.ZIP"
make_image "$WORK/two.img" 720 "$WORK/src/EDIT.ZIP"

start --drive "A=$WORK/one.img" --drive "B=$WORK/two.img"
wait_for "COMMANDS" 10
# Configuration: "Auto Disk ID (volume)" on.
keys o
wait_for "CONFIGURATION" 5
keys Space Escape
wait_gone "CONFIGURATION" 5

log_a
expect_at 5 60 "Size     1.44M"
keys u
wait_for "Enter Disk #:" 5   # no label yet: the number is asked, 1 proposed
keys Enter
wait_gone "Updating database" 10
wait_for "ZIP-001" 5

keys l
wait_for "Log Drive:" 5
keys B
wait_for "B:\\*.zip" 5
expect_at 5 60 "Size      720K"
ask_update
keys Enter
wait_gone "Updating database" 10
wait_for "ZIP-002" 5

keys q
wait_for "ZIPS    Find" 5
expect_at 6 73 "  2"
expect_at 7 71 "    3"
expect_at 8 71 "    6"
keys q
status=$(wait_exit 10)
[ "$status" = 0 ] || fail "exit status $status"

mlabel -s -i "$WORK/one.img" :: | grep -q "ZIP-001" || fail "label of one.img: $(mlabel -s -i "$WORK/one.img" ::)"
mlabel -s -i "$WORK/two.img" :: | grep -q "ZIP-002" || fail "label of two.img: $(mlabel -s -i "$WORK/two.img" ::)"
fsck.fat -n "$WORK/one.img" >/dev/null || fail "one.img is not clean"
fsck.fat -n "$WORK/two.img" >/dev/null || fail "two.img is not clean"
