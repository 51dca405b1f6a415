#!/usr/bin/env bash
# Reports from the zip list's P key to the three kinds of printer target: a
# file named by --printer (appended to), the default TAMBRIX.PRN, and a
# command from TAMBRIX_PRINTER that gets the bytes on its input.
source "$(dirname "$0")/lib.sh"
unset TAMBRIX_PRINTER

# A catalogue of four archives, written as a plain dBASE III file; the
# program builds the missing index files and the other tables at start.
python3 - "$WORK/QVZIP.DBF" <<'EOF'
import struct, sys
fields = [("ZTAG", 1), ("ZNAM", 8), ("ZDN0", 3), ("ZTYP", 4), ("ZDES", 36),
          ("ZCSZ", 5), ("ZRSZ", 5), ("ZNOF", 3)]
rows = [("PKZ204G", "  1", "UTIL", "PKZIP utilities", "  97k", " 201k", "  9"),
        ("DOOM", "  2", "GAME", "Shareware episode", "2107k", "4370k", " 12"),
        ("ARJ241", "  1", "UTIL", "Another packer", " 210k", " 400k", "  5"),
        ("LIST90", "  2", "UT", "Text file viewer", "  80k", " 150k", "  2")]
reclen = 1 + sum(n for _, n in fields)
out = struct.pack("<B3BIHH20x", 3, 95, 1, 1, len(rows), 32 + 32 * len(fields) + 1, reclen)
for name, n in fields:
    out += struct.pack("<11sc4xBB14x", name.encode(), b"C", n, 0)
out += b"\r"
for row in rows:  # the deletion flag, then the fields (ZTAG blank)
    out += b" " + b"".join(v.encode().ljust(n)[:n] for v, (_, n) in zip((" ",) + row, fields))
out += b"\x1a"
open(sys.argv[1], "wb").write(out)
EOF

# check_report FILE SKIP PAGES N LISTED NAMES...: FILE from byte SKIP on holds
# PAGES pages (one report each here); page N lists NAMES in that order, in the
# ruled layout with the default margin of 6.
check_report() {
  python3 - "$@" <<'EOF' || fail "report $4 in $1"
import sys
path, skip, count, n, listed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
names = sys.argv[6:]
data = open(path, "rb").read()[skip:]
assert data.endswith(b"\x0c\x0d"), "a form feed at the end"
pages = data[:-2].split(b"\x0c\x0d")
assert len(pages) == count, len(pages)
page = pages[n - 1]
assert page.startswith(b"\r\n      "), page[:20]
lines = page.split(b"\r\n")
assert lines[0] == b"", "line 0 stays blank"
assert all(l.startswith(b" " * 6) for l in lines[1:]), "margin"
text = [l[6:].decode("cp437") for l in lines]
assert text[4][22:33] == "Version 2.5", text[4]
assert text[4][45:] == "Listed by: " + listed, text[4]
assert text[3][50:56] == "Date: ", text[3]
assert text[5] == "\u2552" + "\u2550" * 68 + "\u2555"
assert text[6].startswith("\u2502   .Zip   Dsk Type")
entries = [text[9 + 2 * i][2:10].rstrip() for i in range(len(names))]
assert entries == names, entries
last = 9 + 2 * (len(names) - 1)
assert text[last + 1] == "\u2558" + "\u2550" * 68 + "\u255b"
assert text[last + 2] == " " * 59 + "Page: 1", repr(text[last + 2])
assert len(text) == last + 3
EOF
}

# wait_gone TEXT [seconds]: until TEXT is no longer on the screen
wait_gone() {
  local deadline=$((SECONDS + ${2:-10}))
  while screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "'$1' did not go"
    sleep 0.1
  done
}

# print_report KEYS...: in the print dialog, the keys up to the ready state,
# then Enter; waits until the dialog's order selection is back.
print_report() {
  keys "$@"
  wait_for "Set Top" 5
  keys Enter
  wait_for "Select  Report Order" 10
}

# close_and_quit: Esc leaves the dialog, Q the program, which must end well.
close_and_quit() {
  keys Escape
  wait_gone "PRINT REPORT" 5
  keys q
  local status; status=$(wait_exit 10)
  [ "$status" = 0 ] || fail "exit status $status"
  tmux -L "$SOCK" kill-server 2>/dev/null || true
  rm -f "$WORK/.status"
}

# --- A file target: appended to; by name, then by disk with a selection ---
printf 'OLD' > "$WORK/report.prn"
start --printer "$WORK/report.prn"
wait_for "COMMANDS" 10
expect_at 7 71 "    4"
keys p
wait_for "PRINT REPORT" 5
expect_at 4 31 "≡ PRINT REPORT ≡"
expect_at 6 25 "... Select  Report Order ..."
expect_at 8 26 " NAME "
print_report Enter
keys Right Enter
wait_for "Select Disk Number" 5
print_report 1 Enter
# After the dialog the zip list has its order and screen back.
keys Escape
wait_gone "PRINT REPORT" 5
expect_at 5 3 "ARJ241"
expect_at 4 66 "Filename"
keys p
wait_for "PRINT REPORT" 5
close_and_quit

head -c 3 "$WORK/report.prn" | grep -q '^OLD$' || fail "old contents of report.prn lost"
check_report "$WORK/report.prn" 3 2 1 "Filename" ARJ241 DOOM LIST90 PKZ204G
check_report "$WORK/report.prn" 3 2 2 "Disk Number" ARJ241 PKZ204G

# --- No target given: TAMBRIX.PRN in the working directory ---
start
wait_for "COMMANDS" 10
keys p
wait_for "PRINT REPORT" 5
keys Left Enter
wait_for "Select  Type Program" 5
print_report U T Enter
close_and_quit
check_report "$WORK/TAMBRIX.PRN" 0 1 1 "Type Program" LIST90 ARJ241 PKZ204G

# --- A command from the environment, quoted name with a blank: it gets the
# very bytes the file got for the same report ---
export TAMBRIX_PRINTER="|tee '$WORK/piped out.prn'"
start
wait_for "COMMANDS" 10
keys p
wait_for "PRINT REPORT" 5
print_report Enter
close_and_quit
check_report "$WORK/piped out.prn" 0 1 1 "Filename" ARJ241 DOOM LIST90 PKZ204G
first_end=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().index(b"\x0c\x0d") + 2)' \
  "$WORK/report.prn")
cmp -s <(head -c "$first_end" "$WORK/report.prn" | tail -c +4) "$WORK/piped out.prn" ||
  fail "the command did not get the bytes the file got"
