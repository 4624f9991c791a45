#!/usr/bin/env python3
"""Every sector a FAT card's files depend on, damaged one at a time and two at a time: no
file may be written whole with bytes that are no file's of the card.

    scripts/bench-fat-sector-sweep.py [--kvtool [LABEL=]PATH]... [--work DIR] [--cards LIST]
                                      [--modes LIST] [--fills LIST] [--pairs N] [--no-singles]
                                      [--sectors LIST] [--jobs N] [--detail] [--keep-outputs]

Cards (mkfs.vfat, then mmd, mcopy and mdel as a camera or a person would fill them):
  fat12-2k-tree     FAT12, 6 MiB, 2 KiB clusters: nested folders (three levels), long names,
                    deleted files and a deleted folder, contiguous files
  fat16-2k-camera   FAT16, 32 MiB, 2 KiB clusters: DCIM/100CAMERA filled as a camera does
                    after deletions (30 fillers of 3 clusters less 100 bytes, every second
                    one deleted, then 60 photos of 5 clusters and up to 1,000 bytes, some
                    in two pieces in the holes, then the other fillers deleted)
  fat16-4k-camera   the same with 4 KiB clusters
  fat16-32k-tree    FAT16, 130 MiB, 32 KiB clusters: the tree of fat12-2k-tree
  fat32-4k-camera   FAT32, 288 MiB, 4 KiB clusters: the camera's folder with long-named
                    photos, in pieces, and the tree beside it
Photos begin as JPEGs, videos as MP4s, notes are text. The sectors a card's files depend on:
the reserved sectors, every FAT sector over the clusters in use in each copy, the root folder
(all of its sectors, used or not) and every sector of every live folder's clusters. Each is
made into an image with the sector zeroed ("zero") and one with it filled with random bytes
("random"; a zeroed sector that was zero already gives no image). Two at once: one sector of
a folder (root included) and any other of the set, both zeroed or both random; the full
product is large, so --pairs N of them per card and fill are drawn at random (seeded by the
card's name; every pair of the product is as likely). Each image is read by each kvtool in
each mode:
  default   kvtool scan --fs IMAGE OUT
  level2    kvtool scan --fs IMAGE OUT --level 2 --option 2
  extended  kvtool recover --fs=extended IMAGE OUT
and counted against the originals' SHA-256:
  wrong     files written whole (not .partial) whose bytes are no file's of the card (live
            or deleted), or whose name is a card file's while the bytes are not that file's
  back      live files whose bytes a file written whole under their own name holds
  demoted   live files not written whole, though written as .partial, on an image whose
            damage holds no slot of a live entry (short entry, long-name part, or "." and
            ".." of a live folder)
  failed    runs that ended otherwise than with exit status 0, 1 or 3 (a crash, a timeout)
The tables give, per card and mode: images, runs, wrong, live files back (and of how many),
demoted; one table for single sectors and one for pairs.

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds; default
                         build/bin/kvtool, labelled by its build folder's parent)
  --work DIR       where cards, images and outputs go (default a new temporary folder,
                   removed at the end; a given one is kept, its clean cards reused)
  --cards L        comma-separated (default all)
  --modes L        comma-separated from default, level2, extended (default all three)
  --fills L        comma-separated from zero, random (default both)
  --pairs N        pairs of sectors per card and fill (default 40; 0: none)
  --no-singles     leave out the images of one damaged sector
  --sectors L      only these sectors of the single-sector images (comma-separated numbers)
  --jobs N         images read at the same time (default 4)
  --detail         one line per image whose counts are not clean (wrong, missing, demoted)
  --keep-outputs   keep the images and outputs (else each is removed once counted)

Needs mkfs.vfat, mtools (mmd, mcopy, mdel, mdeltree) and truncate; the extended mode needs
kvtool-app, KV5.OEM and lng beside kvtool. All five cards, both fills, 40 pairs, three modes
and two kvtools (1,275 images, 22,950 runs) take about half an hour with --jobs 6.
"""
import argparse
import concurrent.futures
import importlib.util
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The helpers loaded from beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True


def _load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


count_recovered = _load("count_recovered", "count-recovered.py")

MODES = ("default", "level2", "extended")
FILLS = ("zero", "random")
SECTOR = 512

JPEG_HEAD = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
MP4_HEAD = b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom"


def file_bytes(rng, path, size):
    if path.lower().endswith(".jpg"):
        return JPEG_HEAD + rng.randbytes(size - len(JPEG_HEAD) - 2) + b"\xff\xd9"
    if path.lower().endswith(".mp4"):
        return MP4_HEAD + rng.randbytes(size - len(MP4_HEAD))
    words = [b"card", b"photo", b"note", b"letter", b"the", b"of", b"holiday", b"lake"]
    return b" ".join(rng.choice(words) for _ in range(size))[:size]


# ---------------------------------------------------------------------------------------
# The cards: each a list of steps (mmd, mcopy, mdel, mdeltree) over files of known bytes.

class Plan:
    def __init__(self):
        self.folders = []      # made first, in order
        # ("copy", [paths], folder) | ("del", [paths]) | ("deltree", folder) | ("forget-next-free",)
        self.steps = []
        self.sizes = {}        # path -> size
        self.deleted = set()   # paths removed again

    def copy(self, folder, files):
        """files: (name, size); copied by one mcopy into folder ("" for the root)."""
        paths = []
        for name, size in files:
            path = (folder + "/" + name) if folder else name
            self.sizes[path] = size
            paths.append(path)
        self.steps.append(("copy", paths, folder))
        return paths

    def delete(self, paths):
        self.steps.append(("del", list(paths)))
        self.deleted.update(paths)

    def delete_tree(self, folder):
        self.steps.append(("deltree", folder))
        self.deleted.update(p for p in self.sizes if p.startswith(folder + "/"))


def camera_steps(plan, cluster, folder, long_names):
    """A camera's folder after deletions: fillers, every second one deleted, photos into the
    holes (the larger ones in two pieces), then the other fillers deleted."""
    rng = random.Random("camera-%d" % cluster)
    fill = [("FILL%04d.JPG" % i, 3 * cluster - 100) for i in range(1, 31)]
    fillers = plan.copy(folder, fill)
    plan.delete(fillers[1::2])
    # A FAT32 card's information sector points past the fillers; a camera that looks for
    # free clusters from the start finds the holes.
    plan.steps.append(("forget-next-free",))

    def photo(i):
        if long_names:
            return "Holiday at the lake %04d - a long afternoon along the shore.jpg" % i
        return "IMG_%04d.JPG" % i

    plan.copy(folder, [(photo(i), 5 * cluster + rng.randint(1, 1000)) for i in range(1, 61)])
    plan.delete(fillers[0::2])


def tree_steps(plan, cluster):
    """Nested folders, long names, deleted files and a deleted folder."""
    rng = random.Random("tree-%d" % cluster)
    plan.folders += [f for f in ("DCIM",) if f not in plan.folders] + ["DCIM/100CANON", "DCIM/101PHONE", "DCIM/101PHONE/Screenshots",
                     "DCIM/101PHONE/Screenshots/2024 summer", "Documents", "Documents/Letters", "Trash"]
    plan.copy("", [("Card notes.txt", 3100), ("README.TXT", 900)])
    canon = plan.copy("DCIM/100CANON", [("IMG_%04d.JPG" % i, cluster * (i % 4) + rng.randint(100, 3000))
                                        for i in range(1, 13)])
    plan.copy("DCIM/101PHONE", [("IMG_20240101_12%02d00.jpg" % i, cluster * 2 + rng.randint(1, 5000))
                                for i in range(8)] + [("VID_0104.MP4", 9 * cluster + 333)])
    shots = plan.copy("DCIM/101PHONE/Screenshots/2024 summer",
                      [("Screenshot from the summer trip number %02d.jpg" % i, cluster + rng.randint(1, 900))
                       for i in range(10)])
    letters = plan.copy("Documents/Letters", [("Letter to the bank %d.txt" % i, 700 + 311 * i) for i in range(6)])
    plan.copy("Trash", [("old photo %d.jpg" % i, 2 * cluster + 17 * i) for i in range(4)])
    plan.delete(canon[3::4] + shots[::3] + letters[::2])
    plan.delete_tree("Trash")


# name: (FAT size, sectors per cluster, image size, what goes on it)
CARDS = {
    "fat12-2k-tree": (12, 4, "6M", "tree"),
    "fat16-2k-camera": (16, 4, "32M", "camera"),
    "fat16-4k-camera": (16, 8, "32M", "camera"),
    "fat16-32k-tree": (16, 64, "130M", "tree"),
    "fat32-4k-camera": (32, 8, "288M", "camera-tree"),
}


def plan_for(card):
    fat, spc, _, what = CARDS[card]
    cluster = spc * SECTOR
    plan = Plan()
    if what == "tree":
        tree_steps(plan, cluster)
    elif what == "camera":
        plan.folders += ["DCIM", "DCIM/100CAMERA"]
        camera_steps(plan, cluster, "DCIM/100CAMERA", False)
    else:
        plan.folders += ["DCIM", "DCIM/100CAMERA"]
        camera_steps(plan, cluster, "DCIM/100CAMERA", True)
        tree_steps(plan, cluster)
    return plan


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def make_card(card, folder, env):
    """folder/card.img and the originals folder/src/live/PATH, folder/src/deleted/PATH."""
    image = os.path.join(folder, "card.img")
    if os.path.exists(image):
        return image
    fat, spc, size, _ = CARDS[card]
    plan = plan_for(card)
    shutil.rmtree(os.path.join(folder, "src"), ignore_errors=True)
    rng = random.Random("bytes-" + card)
    for path, size_of in plan.sizes.items():
        dest = os.path.join(folder, "src", "deleted" if path in plan.deleted else "live", path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as out:
            out.write(file_bytes(rng, path, size_of))
    part = image + ".part"
    if os.path.exists(part):
        os.remove(part)

    def step(argv):
        result = run(argv, env=env)
        if result.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(argv), result.stdout.decode(errors="replace")))

    step(["truncate", "-s", size, part])
    step(["mkfs.vfat", "-F", str(fat), "-s", str(spc), "-n", "CARD", part])
    for made in plan.folders:
        step(["mmd", "-i", part, "::/" + made])
    staged = os.path.join(folder, "staged")
    for what in plan.steps:
        if what[0] == "copy":
            # One mcopy for the lot, as a camera writes them one after another.
            shutil.rmtree(staged, ignore_errors=True)
            os.makedirs(staged)
            names = []
            for path in what[1]:
                src = os.path.join(folder, "src", "deleted" if path in plan.deleted else "live", path)
                names.append(os.path.join(staged, os.path.basename(path)))
                shutil.copyfile(src, names[-1])
            step(["mcopy", "-i", part] + names + ["::/" + what[2] + "/" if what[2] else "::/"])
        elif what[0] == "del":
            step(["mdel", "-i", part] + ["::/" + p for p in what[1]])
        elif what[0] == "forget-next-free":
            if fat == 32:
                with open(part, "r+b") as f:
                    f.seek(SECTOR + 492)
                    f.write(b"\xff\xff\xff\xff")
        else:
            step(["mdeltree", "-i", part, "::/" + what[1]])
    shutil.rmtree(staged, ignore_errors=True)
    os.rename(part, image)
    return image


# ---------------------------------------------------------------------------------------
# What the clean card's files depend on.

class Card:
    def __init__(self, image):
        with open(image, "rb") as f:
            self.data = f.read()
        d = self.data
        self.spc = d[13]
        self.reserved, = struct.unpack_from("<H", d, 14)
        self.copies = d[16]
        root_entries, = struct.unpack_from("<H", d, 17)
        total, = struct.unpack_from("<H", d, 19)
        if total == 0:
            total, = struct.unpack_from("<I", d, 32)
        fat_sectors, = struct.unpack_from("<H", d, 22)
        if fat_sectors == 0:
            fat_sectors, = struct.unpack_from("<I", d, 36)
        self.fat_sectors = fat_sectors
        self.root_start = self.reserved + self.copies * fat_sectors
        self.data_start = self.root_start + (root_entries * 32 + SECTOR - 1) // SECTOR
        self.clusters = (total - self.data_start) // self.spc
        self.bits = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
        self.root_cluster = struct.unpack_from("<I", d, 44)[0] if self.bits == 32 else 0
        self.fat = d[self.reserved * SECTOR:(self.reserved + fat_sectors) * SECTOR]
        self.folder_sectors = []   # every sector of the root and of every live folder
        self.live_entry_sectors = set()
        self.fragmented = 0        # live files in more than one piece
        self._walk()

    def entry(self, n):
        if self.bits == 12:
            v, = struct.unpack_from("<H", self.fat, n + n // 2)
            return v >> 4 if n & 1 else v & 0xFFF
        if self.bits == 16:
            return struct.unpack_from("<H", self.fat, 2 * n)[0]
        return struct.unpack_from("<I", self.fat, 4 * n)[0] & 0x0FFFFFFF

    def chain(self, first):
        end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]
        out = []
        n = first
        while 2 <= n < self.clusters + 2 and n not in out:
            out.append(n)
            n = self.entry(n)
            if n >= end:
                break
        return out

    def cluster_sectors(self, n):
        first = self.data_start + (n - 2) * self.spc
        return list(range(first, first + self.spc))

    def _walk(self):
        def folder(sectors):
            self.folder_sectors.extend(sectors)
            pending = []
            for i, s in enumerate(sectors):
                raw = self.data[s * SECTOR:(s + 1) * SECTOR]
                for off in range(0, SECTOR, 32):
                    e = raw[off:off + 32]
                    if e[0] == 0 or e[0] == 0xE5:
                        pending = []
                        continue
                    if e[11] == 0x0F:
                        pending.append(s)
                        continue
                    self.live_entry_sectors.update(pending + [s])
                    pending = []
                    if e[11] & 0x08:
                        continue
                    first = struct.unpack_from("<H", e, 26)[0] | (struct.unpack_from("<H", e, 20)[0] << 16
                                                                 if self.bits == 32 else 0)
                    if e[0] == 0x2E:
                        continue
                    clusters = self.chain(first)
                    if e[11] & 0x10:
                        folder([x for c in clusters for x in self.cluster_sectors(c)])
                    elif any(b != a + 1 for a, b in zip(clusters, clusters[1:])):
                        self.fragmented += 1

        if self.bits == 32:
            folder([s for c in self.chain(self.root_cluster) for s in self.cluster_sectors(c)])
        else:
            folder(list(range(self.root_start, self.data_start)))

    def dependency_sectors(self):
        """(sector, area) of every sector the card's files depend on, in order."""
        out = [(s, "reserved") for s in range(self.reserved)]
        last = max(n for n in range(2, self.clusters + 2) if self.entry(n) != 0)
        used_bytes = (last + 1) * self.bits // 8 + 1
        per_copy = (used_bytes + SECTOR - 1) // SECTOR
        for c in range(self.copies):
            first = self.reserved + c * self.fat_sectors
            out += [(first + i, "fat%d" % (c + 1)) for i in range(per_copy)]
        seen = set(s for s, _ in out)
        for s in self.folder_sectors:
            if s not in seen:
                seen.add(s)
                out.append((s, "root" if s < self.data_start or self.bits == 32 and s in self.root_sectors()
                            else "folder"))
        return out

    def root_sectors(self):
        if self.bits != 32:
            return set(range(self.root_start, self.data_start))
        return set(x for c in self.chain(self.root_cluster) for x in self.cluster_sectors(c))

    def sector(self, s):
        return self.data[s * SECTOR:(s + 1) * SECTOR]


# ---------------------------------------------------------------------------------------
# Reading the images.

def recover_rows(out):
    rows = []
    for folder, _, names in os.walk(out):
        if ".kvc.scratch" in folder.split(os.sep):
            continue
        for name in names:
            path = os.path.join(folder, name)
            rows.append((os.path.relpath(path, out), path, "partial" if name.endswith(".partial") else "saved"))
    return rows


def plain_name(name):
    """A name as kvtool recover may have changed it: " (n)" before the extension taken off."""
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    if stem.endswith(")") and " (" in stem:
        head, _, number = stem[:-1].rpartition(" (")
        if number.isdigit():
            stem = head
    return stem + (dot + ext if dot else "")


def judge(rows, card):
    """wrong (list), back (set of live paths), partial (set of live paths written as .partial)."""
    live, every, by_name = card["live"], card["every"], card["by_name"]
    wrong, back, partial = [], set(), set()
    for rel, path, outcome in rows:
        digest = count_recovered.sha256(path)
        name = os.path.basename(rel)
        if outcome != "saved":
            partial.update(live.get(digest, []))
            continue
        candidates = set()
        for n in {name, plain_name(name)}:
            for original, shas in by_name.items():
                if count_recovered.same_name(n, original):
                    candidates |= shas
        if digest not in every or (candidates and digest not in candidates):
            wrong.append(rel)
            continue
        for original in live.get(digest, []):
            if count_recovered.same_name(plain_name(name), os.path.basename(original)) or \
                    count_recovered.same_name(name, os.path.basename(original)):
                back.add(original)
    return wrong, back, partial - back


def read_image(job):
    """Runs every kvtool in every mode on one damaged image; returns their counts."""
    image, tools, modes, card, keep, env = job
    results = {}
    for label, kvtool in tools:
        for mode in modes:
            out = "%s.%s.%s" % (image, label, mode)
            shutil.rmtree(out, ignore_errors=True)
            if mode == "extended":
                args = [kvtool, "recover", "--fs=extended", image, out]
            else:
                args = [kvtool, "scan", "--fs", image, out] + (["--level", "2", "--option", "2"]
                                                               if mode == "level2" else [])
            try:
                status = run(args, env=env, timeout=900).returncode
            except subprocess.TimeoutExpired:
                status = "timeout"
            if mode == "extended":
                rows = recover_rows(out) if os.path.isdir(out) else []
            else:
                manifest = os.path.join(out, "manifest.tsv")
                rows = list(count_recovered.kvtool_files(out)) if os.path.exists(manifest) else []
            wrong, back, partial = judge(rows, card)
            results[(label, mode)] = (status, wrong, back, partial)
            if not keep:
                shutil.rmtree(out, ignore_errors=True)
    if not keep:
        os.remove(image)
    return results


def damaged_image(clean_path, card_name, sectors, fill, image):
    """A sparse copy of the clean card with the sectors zeroed or filled with random bytes."""
    result = run(["cp", "--sparse=always", clean_path, image])
    if result.returncode != 0:
        sys.exit("cp failed: %s" % result.stdout.decode(errors="replace"))
    with open(image, "r+b") as f:
        for s in sectors:
            rng = random.Random("%s-%d-%s" % (card_name, s, fill))
            f.seek(s * SECTOR)
            f.write(bytes(SECTOR) if fill == "zero" else rng.randbytes(SECTOR))


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip(), description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kvtool", action="append", default=[])
    parser.add_argument("--work")
    parser.add_argument("--cards", default=",".join(CARDS))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--fills", default=",".join(FILLS))
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("--no-singles", action="store_true")
    parser.add_argument("--sectors", default="")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()

    cards = args.cards.split(",")
    modes = args.modes.split(",")
    fills = args.fills.split(",")
    for value, known in ((cards, CARDS), (modes, MODES), (fills, FILLS)):
        unknown = [v for v in value if v not in known]
        if unknown:
            sys.exit("unknown: %s (known: %s)" % (", ".join(unknown), ", ".join(known)))
    only = set(int(s) for s in args.sectors.split(",") if s)
    tools = []
    for given in args.kvtool or [os.path.join(HERE, "..", "build", "bin", "kvtool")]:
        label, _, path = given.rpartition("=")
        path = os.path.realpath(path)
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build first" % path)
        tools.append((label or os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(path)))), path))
    for tool in ("mkfs.vfat", "mmd", "mcopy", "mdel", "mdeltree", "truncate", "cp"):
        if not shutil.which(tool):
            sys.exit("%s is missing" % tool)

    keep_work = args.work is not None
    work = os.path.realpath(args.work) if keep_work else tempfile.mkdtemp(prefix="kv-bench-fat-sector-sweep.")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=work + "/home",
               XDG_CONFIG_HOME=work + "/config", XDG_CACHE_HOME=work + "/cache")
    try:
        jobs = []
        facts = {}
        for name in cards:
            folder = os.path.join(work, name)
            os.makedirs(folder, exist_ok=True)
            clean_path = make_card(name, folder, env)
            card = Card(clean_path)
            live = count_recovered.originals(os.path.join(folder, "src", "live"))
            every = {}
            for part in ("live", "deleted"):
                for sha, rels in count_recovered.originals(os.path.join(folder, "src", part)).items():
                    every.setdefault(sha, []).extend(rels)
            by_name = {}
            for sha, rels in every.items():
                for rel in rels:
                    by_name.setdefault(os.path.basename(rel), set()).add(sha)
            judged = {"live": live, "every": every, "by_name": by_name}
            sectors = card.dependency_sectors()
            live_count = sum(len(v) for v in live.values())
            facts[name] = (len(sectors), live_count, card.fragmented)
            images = []
            if not args.no_singles:
                for s, area in sectors:
                    if only and s not in only:
                        continue
                    for fill in fills:
                        if fill == "zero" and not any(card.sector(s)):
                            continue
                        images.append(("single", fill, (s,), area))
            if args.pairs:
                folder_set = [s for s, area in sectors if area in ("root", "folder")]
                every_set = [s for s, _ in sectors]
                rng = random.Random("pairs-" + name)
                for fill in fills:
                    drawn = set()
                    while len(drawn) < min(args.pairs, len(folder_set) * (len(every_set) - 1)):
                        a, b = rng.choice(folder_set), rng.choice(every_set)
                        if a != b:
                            drawn.add((a, b))
                    for a, b in sorted(drawn):
                        if fill == "zero" and not any(card.sector(a)) and not any(card.sector(b)):
                            continue
                        images.append(("pair", fill, (a, b), "pair"))
            for kind, fill, damaged, area in images:
                touches = any(s in card.live_entry_sectors for s in damaged)
                image = os.path.join(folder, "%s-%s-%s.img" % (kind, fill, "-".join(map(str, damaged))))
                jobs.append(((name, kind, fill, damaged, area, touches),
                             (clean_path, name, damaged, fill, image),
                             (image, tools, modes, judged, args.keep_outputs, env)))
        print("cards: " + "; ".join("%s %d sectors, %d live files (%d in pieces)" % (n, *facts[n]) for n in cards),
              file=sys.stderr)
        print("images: %d" % len(jobs), file=sys.stderr)

        def one(job):
            key, make, read = job
            damaged_image(*make)
            return key, read_image(read)

        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for done, (key, result) in enumerate(pool.map(one, jobs), 1):
                results[key] = result
                if done % 50 == 0:
                    print("%d of %d images read" % (done, len(jobs)), file=sys.stderr)

        report(results, tools, modes, cards, facts, args.detail)
    finally:
        if not keep_work:
            shutil.rmtree(work, ignore_errors=True)


def report(results, tools, modes, cards, facts, detail):
    for kind, title in (("single", "One damaged sector"), ("pair", "Two damaged sectors (one in a folder)")):
        keys = [k for k in results if k[1] == kind]
        if not keys:
            continue
        print()
        print("%s: images, runs, wrong, live files back (of), demoted" % title)
        print()
        print("| card | mode | images | " + " | ".join("%s runs | %s wrong | %s back | %s demoted" % ((l,) * 4)
                                                      for l, _ in tools) + " |")
        print("|---|---|---:|" + "---:|---:|---:|---:|" * len(tools))
        for name in cards:
            ks = [k for k in keys if k[0] == name]
            if not ks:
                continue
            live_count = facts[name][1]
            for mode in modes:
                cells = []
                for label, _ in tools:
                    runs = sum(1 for k in ks if results[k][(label, mode)][0] in (0, 1, 3))
                    wrong = sum(len(results[k][(label, mode)][1]) for k in ks)
                    back = sum(len(results[k][(label, mode)][2]) for k in ks)
                    demoted = sum(len(results[k][(label, mode)][3]) for k in ks if not k[5])
                    cells.append("%d | %d | %d of %d | %d" % (runs, wrong, back, live_count * len(ks), demoted))
                print("| %s | %s | %d | %s |" % (name, mode, len(ks), " | ".join(cells)))
        if detail:
            print()
            for k in sorted(keys):
                for label, _ in tools:
                    for mode in modes:
                        status, wrong, back, partial = results[k][(label, mode)]
                        if wrong or status not in (0, 1, 3) or (partial and not k[5]):
                            print("  %s %s %s sectors %s (%s%s) %s %s: exit %s, wrong %s, back %d, demoted %d"
                                  % (k[0], k[1], k[2], ",".join(map(str, k[3])), k[4],
                                     ", live entry" if k[5] else "", label, mode, status,
                                     wrong[:4], len(back), 0 if k[5] else len(partial)))


if __name__ == "__main__":
    main()
