"""Peer for the whole-run benchmark: the same patch in Python, leaving the
same bytes and flushing both files and the folder to disk."""
import os
import struct
import sys


def write_synced(name, data):
    with open(name, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def main():
    with open("ru.png", "rb") as f:
        png = f.read()
    with open("ru_vek.dat", "rb") as f:
        dat = f.read()
    write_synced("ru_vek.dat.bak", dat)
    folder = os.open(".", os.O_RDONLY)
    os.fsync(folder)
    os.close(folder)
    p = dat.find(b"STG_Player01.png")
    if p < 0 or p + 25 > len(dat):
        return 1
    out = bytearray(dat)
    out += png
    struct.pack_into("<II", out, p + 17, len(dat), len(png))
    write_synced("ru_vek.dat", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
