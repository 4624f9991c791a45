#!/usr/bin/env python3
"""Writes FILES files of random bytes (1 to 48 KiB, a fixed seed) into FOLDERS folders under
ROOT, named as cameras and people name photos; the benchmarks copy them onto FAT volumes.

    make-photo-tree.py ROOT FILES FOLDERS [--subfolders N] [--sizes MIN MAX]

--subfolders N puts N folders into each folder and the files into those (a tree two levels
deep, FOLDERS x N folders holding files); --sizes gives the file sizes in bytes (default
1024 49152). Without options the tree is the same as ever, byte for byte.
"""
import argparse
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("files", type=int)
parser.add_argument("folders", type=int)
parser.add_argument("--subfolders", type=int, default=0)
parser.add_argument("--sizes", type=int, nargs=2, default=[1024, 48 * 1024])
args = parser.parse_args()

rng = random.Random(2031)
leaves = []
for d in range(args.folders):
    folder = os.path.join(args.root, "Folder %03d" % d)
    if args.subfolders == 0:
        leaves.append(folder)
    else:
        leaves.extend(os.path.join(folder, "Sub %02d" % s) for s in range(args.subfolders))
per = (args.files + len(leaves) - 1) // len(leaves)
for index, folder in enumerate(leaves):
    os.makedirs(folder)
    for f in range(min(per, args.files - index * per)):
        name = ("IMG_%05d.JPG" if f % 2 else "Photo %05d with a long name.jpg") % (index * per + f)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(rng.randbytes(rng.randint(args.sizes[0], args.sizes[1])))
