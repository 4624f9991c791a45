#!/usr/bin/env python3
"""Live files given back from FAT volumes with a few random bytes in their metadata, against
tsk_recover -e on the same volumes.

    scripts/bench-fat-random-damage.py [--kvtool [LABEL=]PATH]... [--work DIR] [--seeds N]
                                       [--geometries LIST] [--kinds LIST] [--modes LIST]
                                       [--jobs N] [--detail] [--keep-outputs]

Five geometries (mkfs.vfat): "fat12" a 1.44 MB floppy (512 B clusters), "fat16-512",
"fat16-4k" and "fat16-32k" (FAT16 with 512 B, 4 KiB and 32 KiB clusters) and "fat32-512"
(FAT32, 512 B clusters). Each gets the same photo tree (mmd, mcopy, one file at a time):
DCIM/100CANON and DCIM/101PHONE with short and long names (two long names share their
short-name start, as a phone's do) and a note in the root; 8 files stay live, 3 are removed
(mdel). Then, per damage kind and seed, a copy of the volume gets random bytes (each one
different from the byte it replaces; Python's random.Random seeded by geometry, kind and
seed), never in file data:
  fats     16 bytes in the used part of the FAT copies (entries of cluster 2 up to the last
           cluster in use)
  folders  12 bytes in the folders' sectors that hold entries (root region or root cluster
           chain, and every subfolder's clusters along their chains)
  all      4 bytes in the boot sector, 8 in the FATs' used part and 12 in the folders
Every damaged volume is read by tsk_recover -e (The Sleuth Kit) and, for each kvtool given,
by each mode:
  default   kvtool scan --fs IMAGE OUT
  level2    kvtool scan --fs IMAGE OUT --level 2 --option 2
  extended  kvtool recover --fs=extended IMAGE OUT
and counted against the originals' SHA-256 (scripts/count-recovered.py's matching):
  back   live files whose bytes some written file holds, saved or .partial, in any folder
         under any name
  saved  live files whose bytes a file marked saved holds (kvtool's manifest outcome
         "saved"; for recover, a name without ".partial"; for tsk_recover every file)
  wrong  written files marked saved whose bytes are no original's, live or deleted, or
         whose name (every name in the tree is unique) is an original's with other bytes
         (kvtool must have none)
The table sums each kind over geometries and seeds (8 live files per volume).

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds side by side;
                         default build/bin/kvtool, labelled by its folder)
  --work DIR       where volumes and outputs go (default a new temporary folder, removed
                   at the end; a given one is kept, its clean volumes reused)
  --seeds N        seeds per geometry and kind (default 8)
  --geometries L   comma-separated (default all five)
  --kinds L        comma-separated from fats, folders, all (default all three)
  --modes L        comma-separated from default, level2, extended (default all three)
  --jobs N         volumes read at the same time (default 2)
  --detail         also one line per geometry, kind and seed
  --keep-outputs   keep the recovered files (else each output is removed once counted)

Needs mkfs.vfat, mtools (mmd, mcopy, mdel), truncate and tsk_recover (sleuthkit); the
extended mode needs kvtool-app, KV5.OEM and lng beside kvtool (cmake --build build --target
kvtool branding_file translation_folder). Five geometries, three kinds and 8 seeds with two
kvtools and all three modes take about 20 minutes with --jobs 4.
"""
import concurrent.futures
import os
import random
import shutil
import struct
import sys

# The helpers beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import count_recovered, run  # noqa: E402

# name: (mkfs.vfat FAT size, sectors per cluster, image size)
GEOMETRIES = {
    "fat12": (12, 1, "1440K"),
    "fat16-512": (16, 1, "16M"),
    "fat16-4k": (16, 8, "20M"),
    "fat16-32k": (16, 64, "130M"),
    "fat32-512": (32, 1, "40M"),
}
KINDS = ("fats", "folders", "all")
MODES = ("default", "level2", "extended")
# (path, size, live), copied in this order.
TREE = [
    ("Card notes.txt", 3100, True),
    ("DCIM/100CANON/IMG_0001.JPG", 41000, True),
    ("DCIM/100CANON/Holiday photo 0002.jpg", 23000, True),
    ("DCIM/100CANON/IMG_0003.JPG", 30500, False),
    ("DCIM/100CANON/Beach at sunset 0004.jpg", 57000, True),
    ("DCIM/100CANON/IMG_0005.JPG", 8300, True),
    ("DCIM/101PHONE/IMG_20240101_120000.jpg", 66000, True),
    ("DCIM/101PHONE/IMG_20240101_120500.jpg", 35000, False),
    ("DCIM/101PHONE/IMG_20240101_121000.jpg", 12000, True),
    ("DCIM/101PHONE/VID_0104.MP4", 88000, True),
    ("Draft of a letter.txt", 5200, False),
]
FOLDERS = ["DCIM", "DCIM/100CANON", "DCIM/101PHONE"]


def file_bytes(rng, path, size):
    if path.endswith((".JPG", ".jpg")):
        head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
        return head + rng.randbytes(size - len(head) - 2) + b"\xff\xd9"
    if path.endswith(".MP4"):
        head = b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom"
        return head + rng.randbytes(size - len(head))
    words = [b"card", b"photo", b"note", b"letter", b"the", b"of", b"holiday"]
    text = b" ".join(rng.choice(words) for _ in range(size))
    return text[:size]


def make_originals(folder):
    """The tree's files: folder/live/PATH and folder/deleted/PATH."""
    rng = random.Random(7520)
    for path, size, live in TREE:
        dest = os.path.join(folder, "live" if live else "deleted", path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as out:
            out.write(file_bytes(rng, path, size))


def make_volume(geometry, originals, image, env):
    fat, spc, size = GEOMETRIES[geometry]
    part = image + ".part"
    if os.path.exists(part):
        os.remove(part)
    steps = [["truncate", "-s", size, part], ["mkfs.vfat", "-F", str(fat), "-s", str(spc), "-n", "CARD", part]]
    steps += [["mmd", "-i", part, "::/" + f] for f in FOLDERS]
    for path, _, live in TREE:
        src = os.path.join(originals, "live" if live else "deleted", path)
        steps.append(["mcopy", "-i", part, src, "::/" + path])
    steps += [["mdel", "-i", part, "::/" + path] for path, _, live in TREE if not live]
    for step in steps:
        result = run(step, env=env)
        if result.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(step), result.stdout.decode(errors="replace")))
    os.rename(part, image)


class FatLayout(benchlib.FatBoot):
    """Where the clean volume keeps its FAT copies and its folders' entries."""

    def fat_used_bytes(self):
        """Byte ranges (offset, length) in the image of each copy's entries 2 up to the last
        cluster in use."""
        last = max(n for n in range(2, self.clusters + 2) if self.entry(n) != 0)
        begin = {12: 3, 16: 4, 32: 8}[self.bits]
        end = (last + 1) * self.bits // 8 + 1
        return [((self.reserved + c * self.fat_sectors) * self.bps + begin, end - begin) for c in range(self.copies)]

    def folder_sectors(self):
        """Sectors of every folder (reached from the root, deleted ones left out) that hold
        entries."""
        found = []

        def walk(sectors):
            raw = b"".join(self.data[s * self.bps:(s + 1) * self.bps] for s in sectors)
            found.extend(s for i, s in enumerate(sectors) if any(raw[i * self.bps:(i + 1) * self.bps]))
            for off in range(0, len(raw), 32):
                e = raw[off:off + 32]
                if e[0] == 0:
                    break
                if e[0] in (0xE5, 0x2E) or e[11] == 0x0F or not e[11] & 0x10:
                    continue
                first = struct.unpack_from("<H", e, 26)[0] | struct.unpack_from("<H", e, 20)[0] << 16
                walk([s for c in self.chain(first) for s in self.cluster_sectors(c)])

        if self.bits == 32:
            walk([s for c in self.chain(self.root_cluster) for s in self.cluster_sectors(c)])
        else:
            walk(list(range(self.root_start, self.data_start)))
        return found


def damage(clean, kind, rng):
    """The damaged bytes: {offset: new value}."""
    data = bytearray(clean)
    layout = FatLayout(bytes(clean))
    places = []

    def hit(ranges, count):
        total = sum(length for _, length in ranges)
        for _ in range(count):
            k = rng.randrange(total)
            for offset, length in ranges:
                if k < length:
                    places.append(offset + k)
                    break
                k -= length

    if kind == "all":
        hit([(0, layout.bps)], 4)
    if kind in ("fats", "all"):
        hit(layout.fat_used_bytes(), 16 if kind == "fats" else 8)
    if kind in ("folders", "all"):
        hit([(s * layout.bps, layout.bps) for s in layout.folder_sectors()], 12)
    for p in places:
        data[p] ^= rng.randrange(1, 256)
    return {p: data[p] for p in places}


def tsk_rows(out):
    return [(rel, path, "saved") for rel, path in count_recovered.tsk_files(out)]


def count(rows, originals):
    """back, saved, wrong (see the head comment) of the rows (relative path, file, outcome)."""
    live = originals.live
    back, saved, wrong = set(), set(), []
    for rel, path, outcome in rows:
        digest = count_recovered.sha256(path)
        back.update(live.get(digest, []))
        if outcome != "saved":
            continue
        saved.update(live.get(digest, []))
        if originals.wrong(digest, [os.path.basename(rel)]):
            wrong.append(rel)
    return len(back), len(saved), wrong


def read_case(case):
    """Runs every tool on one damaged volume; returns its counts."""
    image, work, tools, modes, originals, keep, env = case
    results = {}
    out = image + ".tsk"
    shutil.rmtree(out, ignore_errors=True)
    run(["tsk_recover", "-e", image, out], env=env, timeout=600)
    results["tsk_recover -e"] = count(tsk_rows(out) if os.path.isdir(out) else [], originals)
    if not keep:
        shutil.rmtree(out, ignore_errors=True)
    for label, kvtool, mode, out in benchlib.readings(image, tools, modes, keep, remove_image=False):
        status, rows = benchlib.read_fs(kvtool, mode, image, out, env, 900)
        back, saved, wrong = count(rows, originals)
        if status not in (0, 1):
            wrong.append("exit status %s" % status)
        results["%s %s" % (label, mode)] = (back, saved, wrong)
    return results


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--seeds", type=int, default=8)
    parser.add_argument("--geometries", default=",".join(GEOMETRIES))
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()

    geometries = benchlib.listed(args.geometries, GEOMETRIES)
    kinds = benchlib.listed(args.kinds, KINDS)
    modes = benchlib.listed(args.modes, MODES)
    tools = benchlib.kvtools(args.kvtool)
    benchlib.need(("mkfs.vfat", "mmd", "mcopy", "mdel", "truncate", "tsk_recover"))

    with benchlib.work_folder(args.work, "kv-bench-fat-random-damage.") as work:
        env = benchlib.tool_env(work)
        originals = os.path.join(work, "originals")
        if not os.path.isdir(originals):
            make_originals(originals)
        counted = benchlib.Originals(originals)
        live_count = sum(len(v) for v in counted.live.values())

        cases = []
        for geometry in geometries:
            clean_image = os.path.join(work, geometry + ".img")
            if not os.path.exists(clean_image):
                make_volume(geometry, originals, clean_image, env)
            with open(clean_image, "rb") as f:
                clean = f.read()
            for kind in kinds:
                for seed in range(1, args.seeds + 1):
                    image = os.path.join(work, "%s-%s-%d.img" % (geometry, kind, seed))
                    # A sparse copy of the clean volume, then the damage.
                    bad = damage(clean, kind, random.Random("%s-%s-%d" % (geometry, kind, seed)))
                    benchlib.damaged_copy(clean_image, image, [(o, bytes([v])) for o, v in sorted(bad.items())])
                    cases.append(((geometry, kind, seed),
                                  (image, work, tools, modes, counted, args.keep_outputs, env)))

        results = {}
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(read_case, c): key for key, c in cases}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()

        columns = ["tsk_recover -e"] + ["%s %s" % (label, mode) for label, _ in tools for mode in modes]
        if args.detail:
            print("geometry\tkind\tseed\t" + "\t".join(columns))
            for key in sorted(results):
                cells = []
                for c in columns:
                    back, saved, wrong = results[key][c]
                    cells.append("%d/%d/%d" % (back, saved, len(wrong)))
                print("%s\t%s\t%d\t%s" % (key + ("\t".join(cells),)))
            print()
        print("Live files back (any form) / saved right / saved with wrong bytes, over %d geometries x %d seeds"
              " (%d live files per kind)" % (len(geometries), args.seeds, live_count * len(geometries) * args.seeds))
        print()
        print("| reader | " + " | ".join(kinds) + " |")
        print("|---|" + "---|" * len(kinds))
        wrong_lines = []
        for c in columns:
            cells = []
            for kind in kinds:
                keys = [k for k in results if k[1] == kind]
                back = sum(results[k][c][0] for k in keys)
                saved = sum(results[k][c][1] for k in keys)
                wrong = [(k, w) for k in keys for w in results[k][c][2]]
                cells.append("%d / %d / %d" % (back, saved, len(wrong)))
                if c != "tsk_recover -e":
                    wrong_lines += ["  %s %s-%s-%d: %s" % (c, k[0], k[1], k[2], w) for k, w in wrong]
            print("| %s | %s |" % (c, " | ".join(cells)))
        if wrong_lines:
            print()
            print("kvtool saved with wrong bytes:")
            print("\n".join(wrong_lines[:40]))


if __name__ == "__main__":
    main()
