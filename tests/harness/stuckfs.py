"""A filesystem whose one file stops answering, as a file on a network mount whose server has
gone away: a FUSE filesystem (fusepy) holding the regular file "report.txt". Once told
"stick" on standard input, each look at the file (its lstat, its open) waits until it is told
"release"; the folder itself keeps answering. Run it as root, in the test's mount namespace:

    /usr/bin/python3 stuckfs.py MOUNTPOINT

It prints "ready" once mounted, "stuck" each time a look at the file starts waiting, and ends
when the filesystem is unmounted (umount -l MOUNTPOINT)."""

import errno
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

NAME = "report.txt"
CONTENT = b"Quarterly figures\n"


class StuckFS(Operations):
    def __init__(self):
        self.answering = threading.Event()
        self.answering.set()

    def init(self, path):
        print("ready", flush=True)

    def wait(self):
        if not self.answering.is_set():
            print("stuck", flush=True)
            self.answering.wait()

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now,
                    "st_mtime": now, "st_ctime": now}
        if path != "/" + NAME:
            raise FuseOSError(errno.ENOENT)
        self.wait()
        return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": len(CONTENT),
                "st_atime": now, "st_mtime": now, "st_ctime": now}

    def readdir(self, path, fh):
        return [".", "..", NAME]

    def open(self, path, flags):
        if path != "/" + NAME:
            raise FuseOSError(errno.ENOENT)
        self.wait()
        return 0

    def read(self, path, size, offset, fh):
        return CONTENT[offset:offset + size]


def commands(fs):
    for line in sys.stdin:
        if line.strip() == "stick":
            fs.answering.clear()
        elif line.strip() == "release":
            fs.answering.set()
    fs.answering.set()  # the test has gone: nothing stays stuck


def main(mountpoint):
    fs = StuckFS()
    threading.Thread(target=commands, args=(fs,), daemon=True).start()
    # No caching of names or attributes: every lstat reaches the filesystem.
    FUSE(fs, mountpoint, foreground=True, ro=True, attr_timeout=0, entry_timeout=0,
         negative_timeout=0)


if __name__ == "__main__":
    main(sys.argv[1])
