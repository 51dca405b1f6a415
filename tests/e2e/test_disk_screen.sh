#!/usr/bin/env bash
# A folder of zip files as diskette drive A:: log it from the zip list, see
# the disk screen, rename one file and delete another, back and quit.
source "$(dirname "$0")/lib.sh"

DISK="$WORK/disk"
mkdir -p "$DISK"
python3 - "$DISK" <<'EOF'
import os, sys, zipfile
disk = sys.argv[1]
for name, text in (("ALPHA.ZIP", "alpha "), ("BETA.ZIP", "beta "), ("GAMMA.ZIP", "gamma ")):
    with zipfile.ZipFile(os.path.join(disk, name), "w") as z:
        z.writestr("README.TXT", text * 400)
# A name that clears the terminal if it is ever sent to it raw.
with open(os.path.join(disk, "\x1b[2J\x1b[H.zip"), "wb") as f:
    f.write(b"PK\x05\x06" + bytes(18))
EOF
alpha_sum=$(md5sum < "$DISK/ALPHA.ZIP")

start --drive "A=$DISK"
wait_for "COMMANDS" 10
keys l
wait_for "Log Drive:" 5
keys Enter   # A: is the log drive to begin with
wait_for "DISK       Update" 5

expect_at 0 1 "Path: A:\\*.zip"
expect_at 2 59 "Disk Information"
expect_at 8 60 "No.Files     4"
expect_at 24 1 "<─┘ read"
# The escaped name sorts first and shows under a name of its own; the rest
# of the screen is still there, so nothing reached the terminal raw.
alias=$(python3 -c 'import sys; print(sys.argv[1][3:16])' "$(row 2)")
echo "$alias" | grep -qE '^[0-9A-Z]*~[0-9A-Z]+\.ZIP +$' ||
  fail "the escaped name is not shown by an alias: '$alias'"
expect_at 3 3 "ALPHA.ZIP    "
expect_at 4 3 "BETA.ZIP     "
expect_at 5 3 "GAMMA.ZIP    "
expect_at 1 0 "┌"

# Rename ALPHA.ZIP to NEW.ZIP.
keys Down
keys r
wait_for "Rename file: ALPHA.ZIP" 5
keys -l NEW
keys Enter
wait_gone "Rename file:" 5
[ -f "$DISK/NEW.ZIP" ] || fail "NEW.ZIP not there"
[ ! -e "$DISK/ALPHA.ZIP" ] || fail "ALPHA.ZIP still there"
[ "$(md5sum < "$DISK/NEW.ZIP")" = "$alpha_sum" ] || fail "NEW.ZIP is not ALPHA.ZIP"

# The list was read again: the bar's entry is now BETA.ZIP. Delete it.
keys d
wait_for "Delete File: A:\\BETA.ZIP" 5
keys y
wait_gone "Delete File:" 5
[ ! -e "$DISK/BETA.ZIP" ] || fail "BETA.ZIP still there"
expect_at 8 60 "No.Files     3"
expect_at 3 3 "GAMMA.ZIP    "
expect_at 4 3 "NEW.ZIP      "
expect_at 5 3 "             "

keys q
wait_for "ZIPS    Find" 5
keys q
status=$(wait_exit 10)
[ "$status" = 0 ] || fail "exit status $status"
[ "$(ls "$DISK" | grep -c .)" = 3 ] || fail "the folder holds $(ls "$DISK")"
[ -f "$DISK/GAMMA.ZIP" ] || fail "GAMMA.ZIP gone"
