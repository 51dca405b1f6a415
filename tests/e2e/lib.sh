# Helpers for end-to-end tests: the real binary in an 80x25 tmux window.
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8

BIN=$(readlink -f "$1")
WORK=$(mktemp -d)
SOCK="tbx-e2e-$$"
trap 'tmux -L "$SOCK" kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT

fail() { echo "FAIL: $*" >&2; echo "--- screen ---" >&2; screen >&2 || true; exit 1; }

# start [args...]: runs the program in $WORK; its exit status goes to $WORK/.status
start() {
  tmux -L "$SOCK" -f /dev/null new-session -d -x 80 -y 25 -c "$WORK" \
    "env TERM=xterm-256color LANG=C.UTF-8 $BIN $*; echo \$? > $WORK/.status; sleep 600"
  tmux -L "$SOCK" set-option -g status off >/dev/null
}

screen() { tmux -L "$SOCK" capture-pane -p -t 0; }
# row N (0-based) of the screen
row() { screen | sed -n "$(($1 + 1))p"; }
keys() { tmux -L "$SOCK" send-keys -t 0 "$@"; }

# wait_for TEXT [seconds]: until TEXT is on the screen
wait_for() {
  local deadline=$((SECONDS + ${2:-10}))
  until screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "'$1' did not appear"
    sleep 0.1
  done
}

wait_exit() {
  local deadline=$((SECONDS + ${1:-10}))
  until [ -f "$WORK/.status" ]; do
    [ $SECONDS -lt $deadline ] || fail "program did not end"
    sleep 0.1
  done
  cat "$WORK/.status"
}

# expect_at ROW COL TEXT: TEXT stands at that row and column
expect_at() {
  local line; line=$(row "$1")
  # columns count characters, not bytes
  local got; got=$(python3 -c 'import sys; l=sys.argv[1]; c=int(sys.argv[2]); n=len(sys.argv[3]); print(l[c:c+n])' "$line" "$2" "$3")
  [ "$got" = "$3" ] || fail "row $1 col $2: expected '$3', got '$got'"
}
