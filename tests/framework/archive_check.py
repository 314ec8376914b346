#!/usr/bin/env python3
"""Reads a backup archive with Python's own struct and zlib modules and prints every field, so
that the program's writer is checked against a second reader.

Output, one item per line:
  version V / count N / title HEX32 / time T / total S / compressed C
  layout ok|bad          the file is exactly 48 + 88 * (N + 1) + C bytes
  stream HEX2 end 0|1 rest R   first two bytes of the stream, whether it ended, bytes left over
  inflated L
  entry I FILEHEX36 DESCHEX44 TIME SIZE CONTENTHEX|-
  spare HEX88
"""
import struct
import sys
import zlib


def main(path):
    data = open(path, "rb").read()
    version, count, title, ctime, total, compressed = struct.unpack_from("<hh32sIii", data, 0)
    print("version", version)
    print("count", count)
    print("title", title.hex())
    print("time", ctime)
    print("total", total)
    print("compressed", compressed)
    table_end = 48 + 88 * (count + 1)
    print("layout", "ok" if len(data) == table_end + compressed else "bad")
    stream = data[table_end:table_end + compressed]
    inflater = zlib.decompressobj(15)
    contents = inflater.decompress(stream)
    print("stream", stream[:2].hex(), "end", int(inflater.eof), "rest", len(inflater.unused_data))
    print("inflated", len(contents))
    offset = 0
    for i in range(count):
        f, d, mtime, size = struct.unpack_from("<36s44sIi", data, 48 + 88 * i)
        piece = contents[offset:offset + size]
        offset += size
        print("entry", i, f.hex(), d.hex(), mtime, size, piece.hex() if size else "-")
    print("spare", data[48 + 88 * count:table_end].hex())


if __name__ == "__main__":
    main(sys.argv[1])
