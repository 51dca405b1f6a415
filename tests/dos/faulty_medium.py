#!/usr/bin/python3
"""A decaying diskette for the tests: serves one disk image through FUSE,
read-only, and fails every read that touches one of the chosen sectors with
EIO, as a diskette drive does when a sector's data no longer reads.

    faulty_medium.py MOUNTPOINT IMAGE SECTOR_SIZE [SECTOR|FIRST-LAST]...

The image appears as MOUNTPOINT/<its file name>. Reads reach the server as
the caller made them (direct I/O: no page cache, no read-ahead), so a read
that stays clear of the bad sectors succeeds. SIGTERM (or SIGINT) unmounts
and ends it.
"""
import errno
import os
import stat
import sys

try:
    import fusepy as fuse  # Debian's python3-fusepy
except ImportError:  # the same module as PyPI ships it
    import fuse


class FaultyMedium(fuse.Operations):
    def __init__(self, image, sector, bad):
        self.image = image
        self.name = "/" + os.path.basename(image)
        self.sector = sector
        self.bad = bad  # (first, last) sector pairs
        self.size = os.path.getsize(image)
        self.fd = os.open(image, os.O_RDONLY)

    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path == self.name:
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size)
        raise fuse.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", self.name[1:]]

    def open(self, path, flags):
        if path != self.name:
            raise fuse.FuseOSError(errno.ENOENT)
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise fuse.FuseOSError(errno.EROFS)
        return 0

    def read(self, path, size, offset, fh):
        if size > 0:
            first = offset // self.sector
            last = (offset + size - 1) // self.sector
            for lo, hi in self.bad:
                if lo <= last and first <= hi:
                    raise fuse.FuseOSError(errno.EIO)
        return os.pread(self.fd, size, offset)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    mountpoint, image, sector = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bad = []
    for run in sys.argv[4:]:
        lo, _, hi = run.partition("-")
        bad.append((int(lo), int(hi or lo)))
    fuse.FUSE(FaultyMedium(image, sector, bad), mountpoint, foreground=True, ro=True,
              direct_io=True, nothreads=True)


if __name__ == "__main__":
    main()
