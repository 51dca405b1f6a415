#!/usr/bin/env bash
# The commands and the screens keep one catalogue: update from the command
# line, the zip list shows it; while the screen runs, a reader answers and a
# writer is refused; on a terminal the update shows one progress line.
source "$(dirname "$0")/lib.sh"

python3 - "$WORK" <<'EOF_PY'
import os, sys, zipfile
work = sys.argv[1]
for disk, archives in (("d1", {"TOOLS.ZIP": ("README.TXT", "MAIN.C"), "GAMES.ZIP": ("CHESS.EXE",)}),
                       ("d2", {"DOOM.ZIP": ("DOOM.EXE", "DOOM.WAD")})):
    os.makedirs(os.path.join(work, disk))
    for name, members in archives.items():
        with zipfile.ZipFile(os.path.join(work, disk, name), "w") as z:
            for m in members:
                z.writestr(m, m * 20)
EOF_PY

# No terminal at all: standard input, output and error are files.
(cd "$WORK" && "$BIN" update --label d1 d2 </dev/null >"$WORK/update.out" 2>"$WORK/update.err") \
  || fail "update failed: $(cat "$WORK/update.err")"
grep -qx "disk   1  d1  2 archives, 3 files" "$WORK/update.out" || fail "update said: $(cat "$WORK/update.out")"
grep -qx "disk   2  d2  1 archive, 2 files" "$WORK/update.out" || fail "update said: $(cat "$WORK/update.out")"

start
wait_for "ZIPS    Find" 10
expect_at 5 2 " DOOM       2"
expect_at 6 2 " GAMES      1"
expect_at 7 2 " TOOLS      1"
expect_at 16 2 " DOOM.EXE"

# The screen holds the catalogue: a reader still answers from it; a writer
# is refused.
set +e
(cd "$WORK" && "$BIN" find 'DOOM*' >"$WORK/find.out" 2>"$WORK/find.err")
status=$?
(cd "$WORK" && "$BIN" update d1 >"$WORK/refused.out" 2>"$WORK/refused.err")
refused=$?
set -e
[ "$status" = 0 ] || fail "find while the screen runs: status $status: $(cat "$WORK/find.err")"
grep -q "DOOM.EXE" "$WORK/find.out" || fail "find said: $(cat "$WORK/find.out")"
[ "$refused" = 2 ] || fail "update while the screen runs: status $refused"
grep -q "is in use by another tambrix (pid [0-9]*)" "$WORK/refused.err" || fail "update said: $(cat "$WORK/refused.err")"
keys q
[ "$(wait_exit 10)" = 0 ] || fail "the program did not end well"

# On a terminal the update shows its progress on one line, redrawn in place,
# below the result of each medium done; a slow medium keeps it on screen long
# enough to be seen.
stop
START_ENV="LD_PRELOAD=${TAMBRIX_SLOW_OPEN:?} TAMBRIX_TEST_SLOW_NAME=/DOOM.ZIP TAMBRIX_TEST_SLOW_SECONDS=3 \
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0" start update d1 d2
wait_for "[2/2] d2" 10
expect_at 0 0 "disk   1  d1  2 archives, 3 files"
expect_at 1 0 "[2/2] d2  2 archives, 3 files"
wait_for "2 of 2 media catalogued: 3 archives, 5 files" 10
expect_at 1 0 "disk   2  d2  1 archive, 2 files"
expect_at 2 0 "2 of 2 media catalogued: 3 archives, 5 files"
[ "$(wait_exit 10)" = 0 ] || fail "update on a terminal failed"
(cd "$WORK" && "$BIN" find 'DOOM*') | grep -q "DOOM.ZIP" || fail "find does not see the update"
