#!/usr/bin/python3
"""The catalogue's view of an archive as Python's zipfile reads it from the
central directory: one line per entry, "NAMEHEX|FCSZ|FRSZ|FDAT|FTIM", then
"DNOF|DCSZ|DRSZ". NAMEHEX is the CP437 bytes of the name after its last "/",
cut or padded to 12."""
import os
import sys
import zipfile


def size_text(n):
    if n <= 1023:
        return "%4db" % n
    k = (n + 512) // 1024
    return "****k" if k > 9999 else "%4dk" % k


def main(path):
    total = 0
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        for info in infos:
            # zipfile decoded the name as UTF-8 (flag bit 11) or CP437.
            name = info.filename.rsplit("/", 1)[-1].encode("cp437", errors="replace")
            name = name[:12].ljust(12, b" ")
            year, month, day, hour, minute, second = info.date_time
            total += info.file_size
            print("|".join([name.hex(), size_text(info.compress_size), size_text(info.file_size),
                            "%02d-%02d-%02d" % (month, day, year % 100),
                            "%02d:%02d:%02d" % (hour, minute, second)]))
    count = len(infos)
    print("|".join(["***" if count > 999 else "%3d" % count, size_text(os.path.getsize(path)),
                    size_text(total)]))


if __name__ == "__main__":
    main(sys.argv[1])
