#!/usr/bin/env python3
"""Counts the files of an original tree that a recovery gave back byte for byte.

    count-recovered.py ORIGINALS [--kvtool OUT] [--tsk OUT]

ORIGINALS: the tree that was copied onto the volume (live and deleted files alike).
--kvtool OUT: the output folder of `kvtool scan --fs`; its manifest.tsv names the files.
--tsk OUT: the output folder of `tsk_recover`; every file below it counts.

An original counts as found "by bytes" when some recovered file has its bytes (SHA-256),
whatever its name; "under its name" when such a file also has its name, in whatever folder
(tsk_recover's $OrphanFiles and kvtool's lost folders included); and "under its path" when
that file is also in the original's folder. A deleted short name has lost its first letter
(kvtool writes "?", tsk_recover "_"): such a name matches when the rest does. For kvtool the
files it marked saved are counted apart, and so are saved files with wrong bytes (none
should be): bytes that are no original's, or not those of the original of that folder and
name.
"""
import argparse
import hashlib
import os
import sys


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def originals(root):
    by_sha = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            by_sha.setdefault(sha256(path), []).append(rel)
    return by_sha


def same_name(found, original):
    if found == original:
        return True
    return len(found) == len(original) and found[:1] in ("?", "_") and found[1:] == original[1:]


def same_path(found_rel, original_rel):
    a, b = os.path.split(found_rel), os.path.split(original_rel)
    return a[0] == b[0] and same_name(a[1], b[1])


def match(by_sha, files):
    """files: (relative path as recovered, absolute file). Returns the originals found by
    name, by path, and the recovered files that are no original's under their path."""
    by_bytes, by_name, by_path, wrong = set(), set(), set(), []
    for rel, path in files:
        candidates = by_sha.get(sha256(path), [])
        by_bytes.update(candidates)
        named = [o for o in candidates if same_name(os.path.basename(rel), os.path.basename(o))]
        placed = [o for o in named if same_path(rel, o)]
        by_name.update(named[:1])
        by_path.update(placed[:1])
        if not placed:
            wrong.append(rel)
    return by_bytes, by_name, by_path, wrong


def tsk_files(out):
    for folder, _, names in os.walk(out):
        for name in names:
            path = os.path.join(folder, name)
            yield os.path.relpath(path, out), path


def kvtool_files(out):
    """(relative path without the volume folder, file, outcome) of every written file."""
    with open(os.path.join(out, "manifest.tsv"), encoding="utf-8") as manifest:
        next(manifest)
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 8 or not fields[7]:
                continue
            rel = fields[1] + fields[2]
            yield rel, os.path.join(out, fields[7]), fields[5]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("originals")
    parser.add_argument("--kvtool")
    parser.add_argument("--tsk")
    args = parser.parse_args()
    by_sha = originals(args.originals)
    total = sum(len(v) for v in by_sha.values())
    print("originals\t%d" % total)
    if args.tsk:
        files = list(tsk_files(args.tsk))
        by_bytes, by_name, by_path, _ = match(by_sha, files)
        orphans = sum(1 for rel, _ in files if rel.startswith("$OrphanFiles"))
        print("tsk_recover\tfiles %d\tby-bytes %d\tby-name %d\tby-path %d\tin-$OrphanFiles %d"
              % (len(files), len(by_bytes), len(by_name), len(by_path), orphans))
    if args.kvtool:
        rows = list(kvtool_files(args.kvtool))
        by_bytes, by_name, by_path, _ = match(by_sha, [(r, p) for r, p, _ in rows])
        saved = [(r, p) for r, p, o in rows if o == "saved"]
        _, saved_name, _, _ = match(by_sha, saved)
        # A saved file whose bytes are no original's, or whose name and folder are an
        # original's with other bytes.
        digest_at = {os.path.normpath(o): sha for sha, v in by_sha.items() for o in v}
        wrong_bytes = []
        for r, p in saved:
            digest = sha256(p)
            own = digest_at.get(os.path.normpath(r))
            if digest not in by_sha or (own is not None and own != digest):
                wrong_bytes.append(r)
        print("kvtool\tfiles %d\tby-bytes %d\tby-name %d\tby-path %d\tsaved %d\tsaved-by-name %d\tsaved-wrong-bytes %d"
              % (len(rows), len(by_bytes), len(by_name), len(by_path), len(saved), len(saved_name), len(wrong_bytes)))
        for r in wrong_bytes[:10]:
            print("  saved with wrong bytes: %s" % r, file=sys.stderr)


if __name__ == "__main__":
    main()
