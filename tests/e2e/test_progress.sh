#!/usr/bin/env bash
# The screen is shown while work goes on: while the update waits for a slow
# medium, the terminal already shows the status text, the archives read
# before in their colours and the one being read under the bar.
source "$(dirname "$0")/lib.sh"
[ -n "${TAMBRIX_SLOW_OPEN:-}" ] || fail "TAMBRIX_SLOW_OPEN (the slow-open library) is not set"

DISK="$WORK/disk"
mkdir -p "$DISK"
python3 - "$DISK" <<'EOF_PY'
import os, sys, zipfile
disk = sys.argv[1]
for name in ("A.ZIP", "C.ZIP", "D.ZIP"):
    with zipfile.ZipFile(os.path.join(disk, name), "w") as z:
        z.writestr("README.TXT", "text")
with open(os.path.join(disk, "B.ZIP"), "w") as f:
    f.write("not an archive")
EOF_PY

# Opening C.ZIP takes 4 seconds, as a slow diskette would.
START_ENV="LD_PRELOAD=$TAMBRIX_SLOW_OPEN TAMBRIX_TEST_SLOW_NAME=/C.ZIP TAMBRIX_TEST_SLOW_SECONDS=4 \
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0" start --drive "A=$DISK"
wait_for "COMMANDS" 10
log_a
ask_update
keys 1 Enter
wait_for "READING .ZIP FILE" 10   # B.ZIP; a key ends the message
keys Space
# Now the program is inside the slow open of C.ZIP.
wait_for "Reading .Zip file" 3
expect_at 22 1 "STATUS: Reading .Zip file"
a=$(colour_at 2 3); b=$(colour_at 3 3); c=$(colour_at 4 3); d=$(colour_at 5 3)
expect_at 4 3 "C.ZIP"
[ "$a" = "$d" ] || fail "A.ZIP, read, is not in the list's colour ($a, D.ZIP $d)"
[ "$b" != "$a" ] || fail "B.ZIP, unreadable, is not marked ($b)"
[ "$c" != "$a" ] && [ "$c" != "$b" ] || fail "C.ZIP is not under the bar ($c)"
grep -qF "Enter Disk #:" <(screen) && fail "the prompt is still shown while the update works"

wait_for "DISK       Update" 15
keys q
wait_for "ZIPS    Find" 5
keys q
status=$(wait_exit 10)
[ "$status" = "0" ] || fail "exit status $status"
