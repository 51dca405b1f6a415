#!/usr/bin/env bash
# A catalogue on a mount that cannot be written (a CD, a share read only):
# one of its index files missing, no TAMBRIX.CFG. The full-screen program
# starts and browses it; a change then fails as a write to a protected
# catalogue does, with DOS error 5, and nothing on the mount has changed.
source "$(dirname "$0")/lib.sh"

RO="$WORK/ro"
mkdir -p "$RO" "$WORK/d1"
if ! mount -t tmpfs -o size=4m tambrix-ro "$RO" 2>/dev/null; then
  echo "SKIP: cannot mount a tmpfs (not root?)"
  exit 0
fi
trap 'tmux -L "$SOCK" kill-server 2>/dev/null || true; umount -l "$RO" 2>/dev/null || true; rm -rf "$WORK"' EXIT

python3 - "$WORK/d1" <<'EOF_PY'
import os, sys, zipfile
with zipfile.ZipFile(os.path.join(sys.argv[1], "TOOLS.ZIP"), "w") as z:
    z.writestr("README.TXT", "read me " * 20)
EOF_PY
"$BIN" -C "$RO" update --disk 3 "$WORK/d1" >/dev/null 2>"$WORK/update.err" || fail "update: $(cat "$WORK/update.err")"
rm -f "$RO/QVZNX.NTX" "$RO/TAMBRIX.CFG"
(cd "$RO" && ls -l --time-style=full-iso && md5sum *) > "$WORK/before"
mount -o remount,ro "$RO" || fail "cannot remount read only"

start -C "$RO"
wait_for "ZIPS    Find" 15
expect_at 5 2 " TOOLS      3"
# E: a type and a description for TOOLS, Enter through both fields.
keys e
sleep 0.3
keys U T I L Enter Enter
wait_for "write error QVZIP.DBF (5)" 10
keys x
[ "$(wait_exit 10)" = 1 ] || fail "the program did not end with status 1"
(cd "$RO" && ls -l --time-style=full-iso && md5sum *) > "$WORK/after"
diff "$WORK/before" "$WORK/after" >&2 || fail "the read-only catalogue changed"
