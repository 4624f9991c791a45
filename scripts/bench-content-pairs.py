#!/usr/bin/env python3
"""The content scan over files that lie back to back or in pieces: a find is written whole
only to its own end, never into the next file, never with bytes that are no file's.

    scripts/bench-content-pairs.py [--kvtool [LABEL=]PATH]... [--out DIR] [--cap N] [--jobs N]
                                   [--per-image N] [--corpus DIR] [--types LIST] [--no-pairs]
                                   [--no-cards] [--detail N] [--keep-outputs]

Pairs. Every file of the corpus (../shared/corpus) is first scanned alone (the first kvtool,
`scan --content` on a raw image of the file padded with zeros to a 4 KiB border); the content
type is the extension of the find that begins at the file's first byte (files with no such
find take no part; of files with the same bytes one only). Then every ordered pair (A, B) of
two files of one type is placed twice: A at a 4 KiB border, B at the next 512-byte border
after A's end ("512"), and at the next 4 KiB border ("4096"), zeros between, and after B
zeros to the next 4 KiB border and 64 KiB more. A type with more than --cap ordered pairs
gets --cap of them, drawn at random (seeded by the type's name; the table says where a cap
applied). Up to --per-image pairs of one type and border go into one raw image, no file
twice in one image (a kvtool start costs more than the scan of a few MiB); a find counts for
the pair where it begins. Each image is read by each kvtool with
`kvtool scan --content IMAGE OUT`.

Cards. FAT cards filled as a camera fills them after deletions: photos made by ImageMagick
from the corpus's camera photos (scaled, their Exif blocks kept), videos made by ffmpeg and a
sound made by sox. Fillers (photos of three clusters) are copied first, every second one is
deleted, the photos and videos are copied into the holes (the larger ones in two or more
pieces, mtools taking the first free cluster) and the other fillers are deleted: each photo
in pieces is followed on the card by a deleted photo, whole. Each card is read with
`kvtool scan --content` too.
  fat16-2k-camera   FAT16, 32 MiB, 2 KiB clusters
  fat32-4k-camera   FAT32, 288 MiB, 4 KiB clusters (the information sector's next free
                    cluster forgotten, so that the copies look for free clusters from the start)

Each find (a file the scan wrote) is located on the image by its bytes and counted against
the files placed there (live, and deleted ones whose clusters nothing overwrote):
  back      a find with the bytes of a file, whole (pairs: of A, the first file)
  into next finds (whole or .partial) that cover the first byte of another file than the
            one they begin in (goal 0), the "no sign" ones left out
  shown     finds written whole (plain name, not .partial) whose bytes are no file's nor a
            part of one file, where the content shows the break: the find covers another
            file's first byte, or (JPEG) a second SOI stands where a marker is due, or another
            JPEG's SOI lies at a 512-byte border past its EOI (goal 0)
  no sign   the other finds written whole with bytes of no file, among them every RIFF file
            whose size field gives its length and every run of QuickTime boxes whose sizes
            end at its end: a file of such a kind in pieces shows no break by its content
            alone (counted apart)
  exit      the kvtool's exit status; a run that ended otherwise than with 0 or 3 (a crash,
            a timeout) is not counted in "runs"
A find that lies inside one file (a thumbnail, a preview) is none of these.

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds side by side; default
                         build/bin/kvtool, labelled by its build folder's parent)
  --out DIR        where images, outputs and pairs.tsv (one line per image, kvtool and
                   count) go (default a new temporary folder, removed at the end)
  --cap N          ordered pairs per content type at most (default 0: all)
  --per-image N    pairs in one image at most (default 32; 1: each pair an image of its own)
  --jobs N         images read at the same time (default 3)
  --corpus DIR     the corpus (default ../shared/corpus beside the checkout)
  --types LIST     only these content types (extensions, comma-separated)
  --no-pairs, --no-cards  leave out the pairs or the cards
  --detail N       list the N smallest failing pairs of each type (default 3)
  --keep-outputs   keep the images and outputs (else each is removed once counted)

Needs mkfs.vfat, mtools (mmd, mcopy, mdel, mshowfat), ImageMagick (convert), ffmpeg and sox
for the cards. The corpus's 124 JPEGs make 15,252 ordered pairs, 30,504 placements, in some
1,150 images: one kvtool reads every pair and both cards in about nine minutes with --jobs 3 on a
busy machine, two kvtools in about twice that; --cap 6000 brings two within ten minutes.
"""
import bisect
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The helpers beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import run  # noqa: E402
SECTOR = 512
BORDERS = (512, 4096)
TIMEOUT = 300
GAP = 64 * 1024


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def up(n, border):
    return (n + border - 1) // border * border


# ---------------------------------------------------------------------------------------
# Reading an image and counting its finds.

def scan(kvtool, image, out, env):
    """Runs the content scan; returns (exit status, [(name, bytes)])."""
    shutil.rmtree(out, ignore_errors=True)
    try:
        status = run([kvtool, "scan", "--content", image, out], env=env, timeout=TIMEOUT).returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    finds = []
    if os.path.isdir(out):
        for name in sorted(os.listdir(out)):
            path = os.path.join(out, name)
            if os.path.isfile(path) and re.match(r"^\d+\.", name):
                with open(path, "rb") as f:
                    finds.append((name, f.read()))
    return status, finds


def kind_of(name):
    """The extension of a find's name, without .partial."""
    if name.endswith(".partial"):
        name = name[:-len(".partial")]
    return name.split(".", 1)[1].lower() if "." in name else ""


def locate(data, image, starts):
    """(offset, exact): where the image holds the find's bytes (exact), or else where it holds
    their first sector; a file's first byte is tried first. (None, False) if nowhere."""
    if not data:
        return None, False
    for pos in starts:
        if image.startswith(data, pos):
            return pos, True
    pos = image.find(data)
    if pos >= 0:
        return pos, True
    pos = image.find(data[:SECTOR])
    return (pos, False) if pos >= 0 else (None, False)


def jpeg_break(data):
    """True when the bytes begin a JPEG whose structure shows that another file follows
    inside them: an SOI where a marker is due before the EOI, or an SOI with a marker after
    it at a 512-byte border past the EOI."""
    if data[:2] != b"\xff\xd8":
        return False
    p, end = 2, len(data)
    while p + 4 <= end:
        if data[p] != 0xFF:
            return False           # the structure is broken: no sign of another file here
        marker = data[p + 1]
        if marker == 0xFF:
            p += 1
            continue
        if marker == 0xD8:
            return True
        if marker == 0xD9:
            p += 2
            break
        if 0xD0 <= marker <= 0xD7 or marker == 0x01:
            p += 2
            continue
        length, = struct.unpack_from(">H", data, p + 2)
        p += 2 + length
        if marker == 0xDA:
            # Entropy-coded data: a marker is an FF followed by neither 00 nor a restart.
            while True:
                q = data.find(b"\xff", p)
                if q < 0 or q + 1 >= end:
                    p = end
                    break
                after = data[q + 1]
                if after in (0x00, 0xFF) or 0xD0 <= after <= 0xD7:
                    p = q + 1
                    continue
                p = q
                break
    else:
        return False
    for q in range(up(p, SECTOR), end - 3, SECTOR):
        if data[q:q + 3] == b"\xff\xd8\xff":
            return True
    return False


def sizes_hold(data):
    """True when the bytes are a RIFF file whose size field gives their length, or a run of
    QuickTime boxes whose sizes end at their end: a file of such a kind in pieces shows no
    break by its content."""
    if data[:4] in (b"RIFF", b"RIFX"):
        size, = struct.unpack_from("<I" if data[:4] == b"RIFF" else ">I", data, 4)
        return size + 8 in (len(data), len(data) - 1)
    p, boxes = 0, 0
    while p + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, p)
        if size == 1 and p + 16 <= len(data):
            size, = struct.unpack_from(">Q", data, p + 8)
        elif size == 0:
            size = len(data) - p
        if size < 8 or not all(0x20 <= c < 0x7F for c in kind):
            return False
        p += size
        boxes += 1
    return boxes > 1 and p == len(data) and data[4:8] in (b"ftyp", b"moov", b"mdat", b"wide", b"free", b"skip")


class Layout:
    """The files placed on an image: name, bytes' SHA-256 and the image spans [begin, end) of
    their pieces in order; and the units (key, begin, end) whose finds are counted together:
    a find counts in the unit where it begins."""

    def __init__(self, image):
        self.image = image
        self.files = []   # (name, sha, [(begin, end)])
        self.units = []   # (key, begin, end)

    def add(self, name, data, pieces):
        self.files.append((name, sha256(data), pieces))

    def judge(self, finds):
        """Per unit key: [files back whole (names), into next, shown, no sign, notes]."""
        by_start = {pieces[0][0]: (name, sha) for name, sha, pieces in self.files}
        by_sha = {sha: name for name, sha, _ in self.files}
        starts = sorted(by_start)
        spans = [(b, e) for _, _, pieces in self.files for b, e in pieces]
        counts = {key: [set(), 0, 0, 0, []] for key, _, _ in self.units}
        for name, data in finds:
            whole = not name.endswith(".partial")
            digest = sha256(data)
            pos, exact = locate(data, self.image, starts)
            unit = next((key for key, b, e in self.units if pos is not None and b <= pos < e), None)
            c = counts.setdefault(unit, [set(), 0, 0, 0, []])
            if digest in by_sha and (not exact or by_start.get(pos, (None, None))[1] == digest):
                if whole:
                    c[0].add(by_sha[digest])
                continue
            crosses = False
            if pos is not None:
                end = pos + len(data)
                if exact and any(b <= pos and end <= e for b, e in spans):
                    continue           # inside one file: a thumbnail or a preview
                later = bisect.bisect_right(starts, pos)
                crosses = later < len(starts) and starts[later] < end
            if sizes_hold(data):
                crosses = False        # no sign the content could show: counted apart
            where = "%s at %s" % (name, pos)
            if crosses:
                c[1] += 1
            if whole:
                if crosses or jpeg_break(data):
                    c[2] += 1
                    c[4].append(where + " shown")
                else:
                    c[3] += 1
                    c[4].append(where + " no-sign")
            elif crosses:
                c[4].append(where + " into next")
        return counts


# ---------------------------------------------------------------------------------------
# Pairs.

def corpus_files(corpus):
    out = []
    for folder, _, names in os.walk(corpus):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and os.path.getsize(path) > 0 and not name.startswith("README") \
                    and name != "LICENSE-NOTE.txt":
                out.append(path)
    return sorted(out)


def identify(job):
    """The content type of one corpus file scanned alone, and whether it came back whole."""
    path, kvtool, work, env = job
    with open(path, "rb") as f:
        data = f.read()
    image = os.path.join(work, "alone-%s.img" % sha256(path.encode())[:16])
    with open(image, "wb") as f:
        f.write(data + bytes(up(len(data), 4096) - len(data)))
    status, finds = scan(kvtool, image, image + ".out", env)
    shutil.rmtree(image + ".out", ignore_errors=True)
    with open(image, "rb") as f:
        whole_image = f.read()
    os.remove(image)
    kind, back = None, False
    for name, found in finds:
        if locate(found, whole_image, [0])[0] == 0:
            if kind is None or found == data:
                kind = kind_of(name)
            back = back or (found == data and not name.endswith(".partial"))
    return path, kind, back, status


def pair_image(pairs, border, image):
    """One image of several pairs, each A at a 4 KiB border, B at the border after A, zeros to
    the 4 KiB border after B and a gap of zeros before the next pair."""
    content = bytearray()
    layout = Layout(None)
    for a, b in pairs:
        with open(a, "rb") as f:
            da = f.read()
        with open(b, "rb") as f:
            db = f.read()
        first = len(content)
        second = first + up(len(da), border)
        content += da + bytes(second - first - len(da)) + db
        content += bytes(up(len(content), 4096) - len(content) + GAP)
        layout.add((a, b, "A"), da, [(first, first + len(da))])
        layout.add((a, b, "B"), db, [(second, second + len(db))])
        layout.units.append(((a, b), first, len(content)))
    layout.image = bytes(content)
    with open(image, "wb") as f:
        f.write(layout.image)
    return layout


def read_pairs(job):
    """Per pair of one image: per kvtool (exit status, A back, into next, shown, no sign, notes)."""
    kind, pairs, border, tools, work, keep, env = job
    image = os.path.join(work, "pairs-%s.img" % sha256(("%s|%r|%d" % (kind, pairs, border)).encode())[:20])
    layout = pair_image(pairs, border, image)
    results = {(kind, a, b, border): {} for a, b in pairs}
    for label, kvtool, _, out in benchlib.readings(image, tools, [None], keep, remove_image=True):
        status, finds = scan(kvtool, image, out, env)
        counts = layout.judge(finds)
        stray = counts.get(None)
        for a, b in pairs:
            back, into, shown, nosign, notes = counts[(a, b)]
            results[(kind, a, b, border)][label] = (status, (a, b, "A") in back, into, shown, nosign, notes)
        if stray and (stray[1] or stray[2] or stray[3]):
            print("%s: finds not on the image: %s" % (label, ", ".join(stray[4])), file=sys.stderr)
    return results


def batches(pairs, per_image):
    """The pairs packed into images of at most per_image pairs, no file twice in one image
    (a find is told by its bytes)."""
    open_batches, done = [], []
    for a, b in pairs:
        for batch in open_batches:
            if a not in batch[1] and b not in batch[1]:
                break
        else:
            batch = ([], set())
            open_batches.append(batch)
        batch[0].append((a, b))
        batch[1].update((a, b))
        if len(batch[0]) == per_image:
            open_batches.remove(batch)
            done.append(batch[0])
    return done + [batch[0] for batch in open_batches]


# ---------------------------------------------------------------------------------------
# Camera cards.

# name: (FAT size, sectors per cluster, image size, fillers, photos, forget next free)
CARDS = {
    "fat16-2k-camera": (16, 4, "32M", 40, 30, False),
    "fat32-4k-camera": (32, 8, "288M", 40, 30, True),
}
PHOTOS = 100


def make_media(folder, corpus, env):
    """Photos (ImageMagick, from the corpus's camera photos scaled, Exif kept) of 2 to 48 KiB,
    two videos (ffmpeg, MOV and AVI) and a sound (sox, WAV)."""
    made = os.path.join(folder, "media")
    if os.path.isdir(made):
        return made
    part = made + ".part"
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(part)
    sources = [p for p in corpus_files(os.path.join(corpus, "camera-jpeg", "jpg"))
               if p.lower().endswith(".jpg") and os.sep + "invalid" + os.sep not in p
               and os.sep + "tests" + os.sep not in p and "corrupt" not in os.path.basename(p)]
    rng = random.Random("camera-media")
    rng.shuffle(sources)
    made_photos, tried = 0, set()
    for src in sources * 3:
        if made_photos == PHOTOS:
            break
        width = rng.choice((64, 96, 128, 160, 200, 240, 320, 400))
        if (src, width) in tried:
            continue
        tried.add((src, width))
        dest = os.path.join(part, "P%03d.jpg" % made_photos)
        result = run(["convert", src, "-resize", "%dx" % width, "-quality", "88", dest], env=env)
        if result.returncode == 0 and 2048 < os.path.getsize(dest) <= 48 * 1024:
            made_photos += 1
        elif os.path.exists(dest):
            os.remove(dest)
    steps = [
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=128x96:rate=8", "-t", "1",
         "-c:v", "mjpeg", "-q:v", "8", os.path.join(part, "V000.mov")],
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=128x96:rate=8", "-t", "1",
         "-c:v", "mjpeg", "-q:v", "8", os.path.join(part, "V001.avi")],
        ["sox", "-n", "-r", "8000", "-b", "16", "-c", "1", os.path.join(part, "S000.wav"),
         "synth", "0.6", "sine", "440"],
    ]
    for argv in steps:
        result = run(argv, env=env)
        if result.returncode != 0:
            sys.exit("%s failed: %s" % (argv[0], result.stdout.decode(errors="replace")))
    os.rename(part, made)
    return made


def cluster_runs(image, path, env):
    """The clusters of a live file, from mshowfat: [(first, last)]."""
    result = run(["mshowfat", "-i", image, "::/" + path], env=env)
    if result.returncode != 0:
        sys.exit("mshowfat failed: %s" % result.stdout.decode(errors="replace"))
    return [(int(a), int(b or a)) for a, b in re.findall(r"<(\d+)(?:-(\d+))?>", result.stdout.decode())]


def geometry(image):
    with open(image, "rb") as f:
        boot = benchlib.FatBoot(f.read(SECTOR))
    return boot.data_start * SECTOR, boot.spc * SECTOR


def make_card(card, folder, corpus, env):
    """folder/card.img and its layout: where each live file and each deleted file that
    nothing overwrote lies."""
    fat, spc, size, fillers, photos, forget = CARDS[card]
    media = make_media(os.path.dirname(folder), corpus, env)
    image = os.path.join(folder, "card.img")
    cluster = spc * SECTOR

    def step(argv):
        result = run(argv, env=env)
        if result.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(argv), result.stdout.decode(errors="replace")))

    names = sorted(os.listdir(media))
    stills = [n for n in names if n.startswith("P")]
    moving = [n for n in names if not n.startswith("P")]
    # Fillers: the largest photos of three clusters at most (or the smallest photos, when too
    # few are that small); then photos of every size.
    small = sorted(stills, key=lambda n: os.path.getsize(os.path.join(media, n)))
    fitting = [n for n in small if os.path.getsize(os.path.join(media, n)) <= 3 * cluster]
    filler_names = sorted(fitting[-fillers:] if len(fitting) >= fillers else small[:fillers])
    rest = [n for n in stills if n not in filler_names][:photos]
    staged = os.path.join(folder, "staged")
    shutil.rmtree(staged, ignore_errors=True)
    os.makedirs(staged)
    if os.path.exists(image):
        os.remove(image)
    step(["truncate", "-s", size, image])
    step(["mkfs.vfat", "-F", str(fat), "-s", str(spc), "-n", "CAMERA", image])
    step(["mmd", "-i", image, "::/DCIM", "::/DCIM/100CAMERA"])
    data = {}
    fill_paths = []
    for i, n in enumerate(filler_names, 1):
        dest = os.path.join(staged, "IMG_%04d.JPG" % i)
        shutil.copyfile(os.path.join(media, n), dest)
        fill_paths.append(dest)
    step(["mcopy", "-i", image] + fill_paths + ["::/DCIM/100CAMERA/"])
    filler_pieces = {}
    for dest in fill_paths:
        rel = "DCIM/100CAMERA/" + os.path.basename(dest)
        filler_pieces[rel] = cluster_runs(image, rel, env)
        with open(dest, "rb") as f:
            data[rel] = f.read()
    step(["mdel", "-i", image] + ["::/DCIM/100CAMERA/" + os.path.basename(p) for p in fill_paths[0::2]])
    if forget and fat == 32:
        with open(image, "r+b") as f:
            f.seek(SECTOR + 492)
            f.write(b"\xff\xff\xff\xff")
    shutil.rmtree(staged)
    os.makedirs(staged)
    live = []
    order = rest[:2] + moving + rest[2:]
    for i, n in enumerate(order, len(filler_names) + 1):
        ext = os.path.splitext(n)[1].upper()
        dest = os.path.join(staged, ("IMG_%04d" if n.startswith("P") else "MVI_%04d") % i + ext)
        shutil.copyfile(os.path.join(media, n), dest)
        live.append(dest)
    step(["mcopy", "-i", image] + live + ["::/DCIM/100CAMERA/"])
    layout_files = []
    for dest in live:
        rel = "DCIM/100CAMERA/" + os.path.basename(dest)
        with open(dest, "rb") as f:
            data[rel] = f.read()
        layout_files.append((rel, cluster_runs(image, rel, env), True))
    step(["mdel", "-i", image] + ["::/DCIM/100CAMERA/" + os.path.basename(p) for p in fill_paths[1::2]])
    for dest in fill_paths[1::2]:
        rel = "DCIM/100CAMERA/" + os.path.basename(dest)
        layout_files.append((rel, filler_pieces[rel], False))
    shutil.rmtree(staged)
    base, unit = geometry(image)
    with open(image, "rb") as f:
        content = f.read()
    layout = Layout(content)
    layout.units.append((card, 0, len(content)))
    facts = {"live": 0, "pieces": 0, "deleted": 0}
    for rel, runs, is_live in layout_files:
        spans = []
        left = len(data[rel])
        for a, b in runs:
            begin = base + (a - 2) * unit
            length = min(left, (b - a + 1) * unit)
            spans.append((begin, begin + length))
            left -= length
        layout.add(rel, data[rel], spans)
        facts["live" if is_live else "deleted"] += 1
        if is_live and len(spans) > 1:
            facts["pieces"] += 1
    return image, layout, facts


def read_card(job):
    card, image, layout, tools, keep, env = job
    results = {}
    for label, kvtool, _, out in benchlib.readings(image, tools, [None], keep, remove_image=False):
        status, finds = scan(kvtool, image, out, env)
        back, into, shown, nosign, notes = layout.judge(finds).get(card)
        results[label] = (status, back, into, shown, nosign, notes)
    return card, results


# ---------------------------------------------------------------------------------------

def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--out")
    parser.add_argument("--cap", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus"))
    parser.add_argument("--types", default="")
    parser.add_argument("--no-pairs", action="store_true")
    parser.add_argument("--no-cards", action="store_true")
    parser.add_argument("--per-image", type=int, default=32)
    parser.add_argument("--detail", type=int, default=3)
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()

    tools = benchlib.kvtools(args.kvtool)
    if len(set(l for l, _ in tools)) != len(tools):
        sys.exit("two kvtools with one label: give LABEL=PATH")
    corpus = os.path.realpath(args.corpus)
    if not os.path.isdir(corpus):
        sys.exit("no corpus at %s (--corpus DIR)" % corpus)
    benchlib.need(["truncate"] + ([] if args.no_cards else ["mkfs.vfat", "mmd", "mcopy", "mdel", "mshowfat",
                                                             "convert", "ffmpeg", "sox"]))

    with benchlib.work_folder(args.out, "kv-bench-content-pairs.") as work:
        env = benchlib.tool_env(work)
        labels = [l for l, _ in tools]
        # Counting a pair image's finds takes as long as its scan: processes for the pairs;
        # threads for the cards, whose images are large and few.
        if not args.no_pairs:
            with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
                sweep_pairs(pool, args, tools, corpus, work, env, labels)
        if not args.no_cards:
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
                sweep_cards(pool, args, tools, corpus, work, env, labels)


def sweep_pairs(pool, args, tools, corpus, work, env, labels):
    files, seen, copies = [], set(), 0
    for path in corpus_files(corpus):
        with open(path, "rb") as f:
            digest = sha256(f.read())
        copies += digest in seen
        if digest not in seen:
            seen.add(digest)
            files.append(path)
    print("identifying %d corpus files with %s" % (len(files), tools[0][0]), file=sys.stderr)
    kinds, alone_back, unknown = {}, {}, []
    for path, kind, back, status in pool.map(identify, [(p, tools[0][1], work, env) for p in files]):
        if kind is None:
            unknown.append(path)
            continue
        kinds.setdefault(kind, []).append(path)
        alone_back[kind] = alone_back.get(kind, 0) + back
    wanted = set(t.lower() for t in args.types.split(",") if t)
    jobs, capped = [], {}
    for kind in sorted(kinds):
        members = kinds[kind]
        if len(members) < 2 or (wanted and kind not in wanted):
            continue
        pairs = [(a, b) for a in members for b in members if a != b]
        if args.cap and len(pairs) > args.cap:
            capped[kind] = len(pairs)
            pairs = random.Random("pairs-" + kind).sample(pairs, args.cap)
        for border in BORDERS:
            for batch in batches(pairs, args.per_image):
                jobs.append((kind, batch, border, tools, work, args.keep_outputs, env))
    print("types: %s; not found alone: %d; images: %d" % (
        ", ".join("%s %d" % (k, len(v)) for k, v in sorted(kinds.items())), len(unknown), len(jobs)),
        file=sys.stderr)
    results = {}
    for done, result in enumerate(pool.map(read_pairs, jobs), 1):
        results.update(result)
        if done % 50 == 0:
            print("%d of %d images read" % (done, len(jobs)), file=sys.stderr)

    with open(os.path.join(work, "pairs.tsv"), "w") as tsv:
        tsv.write("type\tborder\tfirst\tsecond\tkvtool\tstatus\tfirst back\tinto next\tshown\tno sign\tfinds\n")
        for (kind, a, b, border), result in sorted(results.items()):
            for label in labels:
                status, back, into, shown, nosign, notes = result[label]
                tsv.write("%s\t%d\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%d\t%s\n" % (
                    kind, border, os.path.relpath(a, corpus), os.path.relpath(b, corpus), label, status,
                    back, into, shown, nosign, ", ".join(notes)))

    print()
    print("Pairs: a file A of the corpus and one B of its content type at the next border; per kvtool: "
          "runs, A back whole, finds into the next file, whole with bytes of no file (break shown; no sign)")
    print()
    print("| type | files (whole alone) | border | pairs | " +
          " | ".join("%s runs | %s A back | %s into next | %s shown | %s no sign" % ((l,) * 5) for l in labels) + " |")
    print("|---|---:|---:|---:|" + "---:|---:|---:|---:|---:|" * len(labels))
    for kind in sorted(set(k[0] for k in results)):
        for border in BORDERS:
            ks = [k for k in results if k[0] == kind and k[3] == border]
            cells = []
            for label in labels:
                rs = [results[k][label] for k in ks]
                cells.append("%d | %d | %d | %d | %d" % (
                    sum(1 for r in rs if r[0] in (0, 3)), sum(r[1] for r in rs), sum(r[2] for r in rs),
                    sum(r[3] for r in rs), sum(r[4] for r in rs)))
            pairs_text = "%d" % len(ks) + (" (cap; of %d)" % capped[kind] if kind in capped else "")
            print("| %s | %d (%d) | %d | %s | %s |" % (kind, len(kinds[kind]), alone_back[kind], border,
                                                       pairs_text, " | ".join(cells)))
    if capped:
        print()
        print("Capped at %d ordered pairs per type: %s" % (
            args.cap, ", ".join("%s (%d pairs)" % (k, n) for k, n in sorted(capped.items()))))
    if unknown:
        print()
        print("Not found alone by %s (left out): %d files" % (labels[0], len(unknown)))
    if copies:
        print()
        print("Copies of another corpus file (left out): %d" % copies)
    if args.detail:
        print()
        print("Smallest failing pairs (into next, shown or no sign) per type and kvtool:")
        for label in labels:
            for kind in sorted(set(k[0] for k in results)):
                failing = [k for k in results if k[0] == kind and (results[k][label][2] or results[k][label][3]
                                                                   or results[k][label][4]
                                                                   or results[k][label][0] not in (0, 3))]
                failing.sort(key=lambda k: (os.path.getsize(k[1]) + os.path.getsize(k[2]), k))
                if failing:
                    print("  %s %s: %d failing images" % (label, kind, len(failing)))
                for k in failing[:args.detail]:
                    r = results[k][label]
                    print("    %s + %s at %d (%d + %d bytes): exit %s, %s" % (
                        os.path.relpath(k[1], corpus), os.path.relpath(k[2], corpus), k[3],
                        os.path.getsize(k[1]), os.path.getsize(k[2]), r[0], ", ".join(r[5]) or "-"))


def sweep_cards(pool, args, tools, corpus, work, env, labels):
    jobs = []
    facts = {}
    for card in CARDS:
        folder = os.path.join(work, card)
        os.makedirs(folder, exist_ok=True)
        image, layout, facts[card] = make_card(card, folder, corpus, env)
        jobs.append((card, image, layout, tools, args.keep_outputs, env))
    results = dict(pool.map(read_card, jobs))
    print()
    print("Cards: live files (in pieces), deleted files whole on the card; per kvtool: files back whole "
          "(live + deleted), finds into the next file, whole with bytes of no file (break shown; no sign)")
    print()
    print("| card | live (in pieces) | deleted | " +
          " | ".join("%s exit | %s back | %s into next | %s shown | %s no sign" % ((l,) * 5) for l in labels) + " |")
    print("|---|---:|---:|" + "---|---:|---:|---:|---:|" * len(labels))
    for card in CARDS:
        f = facts[card]
        cells = []
        for label in labels:
            status, back, into, shown, nosign, notes = results[card][label]
            cells.append("%s | %d | %d | %d | %d" % (status, len(back), into, shown, nosign))
        print("| %s | %d (%d) | %d | %s |" % (card, f["live"], f["pieces"], f["deleted"], " | ".join(cells)))
    if args.detail:
        print()
        for card in CARDS:
            for label in labels:
                notes = results[card][label][5]
                if notes:
                    print("  %s %s: %s" % (card, label, ", ".join(notes)))


if __name__ == "__main__":
    main()
