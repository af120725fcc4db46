#!/usr/bin/env python3
"""Writes a collection dump, <dir>/<name>.json.gz, with Python's gzip.

Usage: make_dump.py DIR NAME < dump.json
       make_dump.py DIR NAME --items N [--collection ID] [--version V]
       make_dump.py DIR --many < {"NAME": "dump text", ...}

The first form compresses the JSON read from standard input as it stands.
The second makes a dump of N items "item-0000001"... whose "updatedAt"
versions grow one per item, with data {"n": n}, for large imports. The third
writes one dump per member, each text compressed as it stands.
"""
import datetime
import gzip
import json
import sys

BASE = datetime.datetime(2020, 1, 1)


def item_version(n):
    stamp = BASE + datetime.timedelta(seconds=n // 1000000)
    return "%s_%06d" % (stamp.strftime("%Y%m%d%H%M%S"), n % 1000000)


def generated(count, collection_id, version):
    """The dump's text in pieces (what json.dumps writes for the whole
    record), so that a dump of millions of items is never held whole."""
    last = item_version(count) if count else "19700101000000_000000"
    head = {"dumpVersion": "1", "collectionID": collection_id, "collectionVersion": version or last,
            "previousVersion": "19700101000000_000000"}
    yield json.dumps(head)[:-1] + ', "changes": ['
    for n in range(1, count + 1):
        v = item_version(n)
        item = {"itemID": "item-%07d" % n, "createdAt": v, "updatedAt": v,
                "isDeleted": False, "data": json.dumps({"n": n})}
        yield (", " if n > 1 else "") + json.dumps(item)
    yield "]}"


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    directory, name = argv[1], argv[2]
    if name == "--many":
        texts = json.load(sys.stdin)
        if any(not plain(n) for n in texts):
            sys.stderr.write("not a plain name\n")
            return 2
        for n, text in texts.items():
            write(directory, n, [text])
        return 0
    if not plain(name):
        sys.stderr.write("not a plain name\n")
        return 2
    if len(argv) > 3 and argv[3] == "--items":
        count = int(argv[4])
        opts = dict(zip(argv[5::2], argv[6::2]))
        write(directory, name, generated(count, opts.get("--collection", name), opts.get("--version")))
    else:
        write(directory, name, [sys.stdin.read()])
    return 0


def plain(name):
    return name != "" and "/" not in name and ".." not in name and "\0" not in name


def write(directory, name, pieces):
    with gzip.open("%s/%s.json.gz" % (directory, name), "wb", compresslevel=6) as f:
        for piece in pieces:
            f.write(piece.encode("utf-8"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
