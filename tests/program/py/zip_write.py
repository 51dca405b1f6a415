#!/usr/bin/python3
"""Writes a small archive with Python's zipfile. MODE: stored, deflated,
zip64 (ZIP64 extra fields forced) to PATH; stream or stream64 to standard
output, which the caller pipes so that it cannot seek (the sizes then follow
the data)."""
import sys
import zipfile


def main(mode, path=None):
    method = zipfile.ZIP_STORED if mode == "stored" else zipfile.ZIP_DEFLATED
    out = sys.stdout.buffer if mode.startswith("stream") else open(path, "wb")
    force64 = mode.endswith("64")
    with zipfile.ZipFile(out, "w", compression=method) as archive:
        def add(name, date_time, data):
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = method
            with archive.open(info, "w", force_zip64=force64) as entry:
                entry.write(data)
        add("dir/a.txt", (2005, 1, 2, 3, 4, 6), b"hello " * 100)
        add("big.bin", (1993, 6, 15, 14, 30, 22), bytes(range(256)) * 12)
        add("Z\u00fcrich\u20ac.txt", (2024, 12, 31, 23, 59, 58), b"u")
        add("empty/", (1980, 1, 1, 0, 0, 0), b"")
        add("LONGFILENAME.TXT", (2099, 2, 28, 12, 0, 0), b"")
    if out is not sys.stdout.buffer:
        out.close()


if __name__ == "__main__":
    main(*sys.argv[1:])
