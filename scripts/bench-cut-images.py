#!/usr/bin/env python3
"""Images that end before their volume, as a copy of a card that stopped early: every road of
kvtool must say so (the line "ends before its volume") and end with status 4, give back every
photo that lies whole in the image with its own bytes, and write none whole with bytes that
are not its own. Images that are whole must say nothing of the kind and end with 0.

    scripts/bench-cut-images.py [--kvtool [LABEL=]PATH]... [--work DIR] [--cases LIST]
                                [--modes LIST] [--whole] [--whole-only] [--corpus DIR] [--jobs N]
                                [--detail] [--keep-outputs]

Cut images (mkfs.vfat, sfdisk and mtools; the photos are the 40 camera JPEGs of the corpus's
gps, orientation and exif-org folders, and photos ImageMagick makes):
  fat32-dcim   FAT32, 64 MiB, 512 B clusters: 40 photos copied into DCIM by one mcopy (the
               folder's first cluster lies before the photos, its second and third after
               them), 3 of them deleted, cut 50 KiB into the 25th photo
  fat16-61     FAT16, 32 MiB, 2 KiB clusters: 50 photos in DCIM/100CAMERA, 10 data files in
               DATA and a note, cut at 461,704 bytes
  mbr-photos   a 64 MiB disk with an MBR (sfdisk) and one FAT32 partition from sector 2048
               with 30 photos in DCIM (2 deleted), cut in the middle of the 20th photo
  mbr-head     the same disk cut 8 KiB into the partition (its boot sector there, not its FATs)
  mbr-gap      the same disk cut before the partition begins (only the partition table says
               how long the disk was)
Modes, each kvtool reading each image:
  fs        kvtool scan --fs IMAGE OUT
  normal    kvtool recover --fs=normal IMAGE OUT
  extended  kvtool recover --fs=extended IMAGE OUT
  content   kvtool recover --content IMAGE OUT
  scan-content  kvtool scan --content IMAGE OUT
Counted per image and mode: the exit status, whether the run said the image ends before its
volume (told), the blocks it said it could not read, the photos (live or deleted) that lie whole in the image, those of them written
whole with their own bytes (right), the files written whole with bytes that are no file's of
the card (wrong: must be 0) and the files kept as .partial.

With --whole (or --whole-only) the same modes read images that are whole, each of which must
end with 0 and tell nothing: the corpus card (as scripts/same-output.sh --corpus-card makes it:
96 MiB of FAT32 holding the whole corpus, every second file deleted), the dense image of scripts/bench-road.sh (64 MiB of the corpus's JPEGs back to
back, no file system), the mbr-photos disk uncut, the healthy cards of
scripts/bench-fat-boot-field-sweep.py, scripts/bench-fat-sector-sweep.py and
scripts/bench-fat-random-damage.py, and 14 cards of scripts/bench-fat-undelete-sweep.py (8 random,
6 laid out).

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds side by side)
  --work DIR       where images and outputs go (default a temporary folder, removed at the
                   end; a given one is kept with its images)
  --cases L        comma-separated cut images (default all)
  --modes L        comma-separated (default all)
  --corpus DIR     the corpus (default ../shared/corpus beside the checkout)
  --jobs N         readings at the same time (default 3)
  --detail         the status and the told line of every reading
  --keep-outputs   keep what was read

Needs mkfs.vfat, mtools (mmd, mcopy, mdel), sfdisk, truncate, ImageMagick (convert) and the
corpus in ../shared/corpus; the recover modes need kvtool-app, KV5.OEM and lng beside kvtool.
"""
import concurrent.futures
import glob
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

CASES = ("fat32-dcim", "fat16-61", "mbr-photos", "mbr-head", "mbr-gap")
MODES = ("fs", "normal", "extended", "content", "scan-content")
TOLD = "ends before its volume"
SECTOR = 512


def sha(data):
    return hashlib.sha256(data).hexdigest()


def corpus_photos():
    """The 40 camera JPEGs of the corpus's gps, orientation and exif-org folders, by name."""
    base = os.path.join(benchlib.CORPUS, "camera-jpeg", "jpg")
    paths = []
    for sub in ("gps", "orientation", "exif-org"):
        paths += sorted(glob.glob(os.path.join(base, sub, "*.jpg")))
    if len(paths) != 40:
        sys.exit("the corpus's camera JPEGs are missing (%d found): %s" % (len(paths), base))
    return paths


def write_src(folder, rel, data):
    path = os.path.join(folder, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def make_fat32_dcim(folder, env):
    """The issue's card: 40 photos into DCIM one at a time, 3 deleted; the clean image."""
    image = os.path.join(folder, "clean.img")
    if os.path.exists(image):
        return image
    part = image + ".part"
    benchlib.step(["truncate", "-s", "64M", part], env)
    benchlib.step(["mkfs.vfat", "-F", "32", "-S", "512", "-s", "1", "-n", "CARD", part], env)
    benchlib.step(["mmd", "-i", part, "::/DCIM"], env)
    deleted = {5, 9, 12}
    staged = []
    for i, path in enumerate(corpus_photos(), 1):
        name = "IMG_%04d.JPG" % i
        with open(path, "rb") as f:
            data = f.read()
        staged.append(write_src(os.path.join(folder, "src", "deleted" if i in deleted else "live"), "DCIM/" + name,
                                data))
    # One copy of the lot: mtools writes the photos' data first and grows the folder after
    # the last of them, so that its first cluster lies before the photos and the others
    # after them.
    benchlib.step(["mcopy", "-i", part] + staged + ["::/DCIM/"], env)
    benchlib.step(["mdel", "-i", part] + ["::/DCIM/IMG_%04d.JPG" % i for i in sorted(deleted)], env)
    os.rename(part, image)
    return image


def make_fat16_61(folder, env):
    image = os.path.join(folder, "clean.img")
    if os.path.exists(image):
        return image
    made = benchlib.Made(folder, env)
    part = image + ".part"
    benchlib.step(["truncate", "-s", "32M", part], env)
    benchlib.step(["mkfs.vfat", "-F", "16", "-s", "4", "-n", "CARD", part], env)
    benchlib.step(["mmd", "-i", part, "::/DCIM", "::/DCIM/100CAMERA", "::/DATA"], env)
    live = os.path.join(folder, "src", "live")
    photos = [write_src(live, "DCIM/100CAMERA/IMG_%04d.JPG" % i, made.jpeg("cut16-%d" % i, 6000, 14000))
              for i in range(1, 51)]
    benchlib.step(["mcopy", "-i", part] + photos + ["::/DCIM/100CAMERA/"], env)
    rng = random.Random(61)
    data = [write_src(live, "DATA/FILE%04d.BIN" % i, rng.randbytes(rng.randint(4000, 16000))) for i in range(1, 11)]
    benchlib.step(["mcopy", "-i", part] + data + ["::/DATA/"], env)
    note = write_src(live, "NOTE.TXT", b"A card of 50 photos, 10 data files and this note.\n")
    benchlib.step(["mcopy", "-i", part, note, "::/"], env)
    os.rename(part, image)
    return image


def make_mbr_disk(folder, env):
    """A 64 MiB disk: an MBR with one FAT32 partition (type 0x0c) from sector 2048 to the end,
    30 corpus photos in DCIM, 2 of them deleted."""
    image = os.path.join(folder, "clean.img")
    if os.path.exists(image):
        return image
    part = image + ".part"
    volume = os.path.join(folder, "volume.img")
    benchlib.step(["truncate", "-s", "64M", part], env)
    result = subprocess.run(["sfdisk", "--quiet", part], input=b"label: dos\nstart=2048, type=c\n",
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    if result.returncode != 0:
        sys.exit("sfdisk failed: %s" % result.stdout.decode(errors="replace"))
    sectors = 64 * 2048 - 2048
    if os.path.exists(volume):
        os.remove(volume)
    benchlib.step(["truncate", "-s", str(sectors * SECTOR), volume], env)
    benchlib.step(["mkfs.vfat", "-F", "32", "-S", "512", "-s", "1", "-h", "2048", "-n", "DISK", volume], env)
    benchlib.step(["mmd", "-i", volume, "::/DCIM"], env)
    deleted = {7, 16}
    for i, path in enumerate(corpus_photos()[:30], 1):
        name = "DSC%05d.JPG" % i
        with open(path, "rb") as f:
            data = f.read()
        src = write_src(os.path.join(folder, "src", "deleted" if i in deleted else "live"), "DCIM/" + name, data)
        benchlib.step(["mcopy", "-i", volume, src, "::/DCIM/" + name], env)
    benchlib.step(["mdel", "-i", volume] + ["::/DCIM/DSC%05d.JPG" % i for i in sorted(deleted)], env)
    with open(part, "r+b") as out, open(volume, "rb") as f:
        out.seek(2048 * SECTOR)
        shutil.copyfileobj(f, out)
    os.remove(volume)
    os.rename(part, image)
    return image


def photo_offset(image_bytes, folder, rel):
    # The whole photo: photos of one camera begin alike.
    with open(os.path.join(folder, "src", "live", rel), "rb") as f:
        own = f.read()
    at = image_bytes.find(own)
    if at < 0:
        sys.exit("%s is not in the image" % rel)
    return at


def make_case(case, work, env):
    """(cut image, originals folder)."""
    base = {"fat32-dcim": "fat32-dcim", "fat16-61": "fat16-61"}.get(case, "mbr")
    folder = os.path.join(work, "cards", base)
    os.makedirs(folder, exist_ok=True)
    clean = {"fat32-dcim": make_fat32_dcim, "fat16-61": make_fat16_61}.get(case, make_mbr_disk)(folder, env)
    with open(clean, "rb") as f:
        data = f.read()
    if case == "fat32-dcim":
        cut = photo_offset(data, folder, "DCIM/IMG_0025.JPG") + 50 * 1024
    elif case == "fat16-61":
        cut = 461704
    elif case == "mbr-photos":
        start = photo_offset(data, folder, "DCIM/DSC00020.JPG")
        with open(os.path.join(folder, "src", "live", "DCIM/DSC00020.JPG"), "rb") as f:
            cut = start + len(f.read()) // 2
    elif case == "mbr-head":
        cut = 2048 * SECTOR + 8 * 1024
    else:
        cut = 1024 * 1024 - 64 * 1024
    image = os.path.join(work, case + ".img")
    with open(image, "wb") as f:
        f.write(data[:cut])
    return image, folder


def whole_in(image, originals):
    """{sha: name} of the photos (JPEGs) whose bytes lie whole, in one piece, in the image."""
    with open(image, "rb") as f:
        data = f.read()
    found = {}
    for part in ("live", "deleted"):
        for path in glob.glob(os.path.join(originals, "src", part, "**", "*"), recursive=True):
            if os.path.isfile(path) and path.upper().endswith(".JPG"):
                with open(path, "rb") as f:
                    own = f.read()
                if own and data.find(own) >= 0:
                    found[sha(own)] = os.path.relpath(path, os.path.join(originals, "src", part))
    return found


def read(job):
    """Reads the image in one mode: (status, told line or "", [(sha, outcome)])."""
    kvtool, mode, image, out, env, keep = job
    shutil.rmtree(out, ignore_errors=True)
    cwd = None
    if mode == "fs":
        args = [kvtool, "scan", "--fs", image, out]
    elif mode == "scan-content":
        args = [kvtool, "scan", "--content", image, out]
    else:
        args = [kvtool, "recover", benchlib.RECOVER_MODES[mode], image, out]
        cwd = benchlib.program_folder(kvtool)
    try:
        result = benchlib.run(args, env=env, cwd=cwd, timeout=1800)
        status, text = result.returncode, result.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        status, text = "timeout", ""
    told = next((line for line in text.splitlines() if TOLD in line), "")
    unreadable = re.search(r"(\d+) blocks? could not be read", text)
    files = []
    if os.path.isdir(out):
        for folder, _, names in os.walk(out):
            if ".kvc.scratch" in folder.split(os.sep):
                continue
            for name in names:
                if name == "manifest.tsv" or name.startswith(".kv"):
                    continue
                with open(os.path.join(folder, name), "rb") as f:
                    files.append((sha(f.read()), "partial" if name.endswith(".partial") else "whole"))
    if not keep:
        shutil.rmtree(out, ignore_errors=True)
    return status, told, int(unreadable.group(1)) if unreadable else 0, files


def originals_of(folder):
    every = set()
    for path in glob.glob(os.path.join(folder, "src", "*", "**", "*"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                every.add(sha(f.read()))
    return every


def whole_images(work, env):
    """[(name, image)] of the whole images read with --whole."""
    images = []
    folder = os.path.join(work, "whole")
    os.makedirs(folder, exist_ok=True)
    corpus = os.path.join(folder, "corpus-card.img")
    if not os.path.exists(corpus):
        # As scripts/same-output.sh --corpus-card makes it: the whole corpus on 96 MiB of FAT32,
        # every second file deleted.
        part = corpus + ".part"
        benchlib.step(["truncate", "-s", "96M", part], env)
        benchlib.step(["mkfs.vfat", "-F", "32", "-n", "CORPUS", part], env)
        top = sorted(os.path.join(benchlib.CORPUS, name) for name in os.listdir(benchlib.CORPUS))
        benchlib.step(["mcopy", "-s", "-i", part] + top + ["::/"], env)
        files = sorted(os.path.relpath(os.path.join(d, n), benchlib.CORPUS)
                       for d, _, names in os.walk(benchlib.CORPUS) for n in names)
        benchlib.step(["mdel", "-i", part] + ["::/" + f for f in files[1::2]], env)
        os.rename(part, corpus)
    images.append(("corpus card", corpus))
    dense = os.path.join(folder, "dense.img")
    if not os.path.exists(dense):
        benchlib.write_dense_image(dense + ".part", 64 << 20, benchlib.camera_jpegs(benchlib.CORPUS))
        os.rename(dense + ".part", dense)
    images.append(("dense image", dense))
    mbr = os.path.join(work, "cards", "mbr")
    os.makedirs(mbr, exist_ok=True)
    images.append(("mbr-photos uncut", make_mbr_disk(mbr, env)))

    field = benchlib._load("boot_field_sweep", "bench-fat-boot-field-sweep.py")
    made = benchlib.Made(folder, env)
    for name in field.CARDS:
        card = os.path.join(folder, "boot-field", name)
        os.makedirs(card, exist_ok=True)
        images.append(("boot-field " + name, field.make_card(name, card, made, env)))
    sectors = benchlib._load("sector_sweep", "bench-fat-sector-sweep.py")
    for name in sectors.CARDS:
        card = os.path.join(folder, "sector", name)
        os.makedirs(card, exist_ok=True)
        images.append(("sector " + name, sectors.make_card(name, card, env)))
    damage = benchlib._load("random_damage", "bench-fat-random-damage.py")
    originals = os.path.join(folder, "random-damage", "originals")
    if not os.path.isdir(originals):
        damage.make_originals(originals)
    for geometry in damage.GEOMETRIES:
        image = os.path.join(folder, "random-damage", geometry + ".img")
        if not os.path.exists(image):
            damage.make_volume(geometry, originals, image, env)
        images.append(("random-damage " + geometry, image))
    undelete = benchlib._load("undelete_sweep", "bench-fat-undelete-sweep.py")
    cards = [undelete.Card("random", undelete.RANDOM_GEOMETRIES[i % len(undelete.RANDOM_GEOMETRIES)], seed=1,
                           number=i + 1, steps=150) for i in range(8)]
    cards += [undelete.Card("layout", g, variant=v, groups=10)
              for g in undelete.LAYOUT_GEOMETRIES for v in undelete.LAYOUT_VARIANTS]
    settings = type("Settings", (), {"cache": None, "work": work, "jobs": 3})()
    built = undelete.build_cards(cards, settings, folder, env, "fat-undelete-sweep")
    for card in cards:
        images.append(("undelete " + card.name, os.path.join(built[card.name], "card.img")))
    return images


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--corpus", default=benchlib.CORPUS)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--whole", action="store_true")
    parser.add_argument("--whole-only", action="store_true")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()
    benchlib.CORPUS = os.path.realpath(args.corpus)
    cases = [] if args.whole_only else benchlib.listed(args.cases, CASES)
    modes = benchlib.listed(args.modes, MODES)
    tools = benchlib.kvtools(args.kvtool)
    benchlib.need(["mkfs.vfat", "mmd", "mcopy", "mdel", "sfdisk", "truncate", "convert"])

    with benchlib.work_folder(args.work, "kv-bench-cut-images.") as work:
        env = benchlib.tool_env(work)
        print("| image | kvtool | mode | status | told | unreadable blocks | whole in image | right | wrong | .partial |")
        print("|---|---|---|---:|---|---:|---:|---:|---:|---:|")
        for case in cases:
            image, originals = make_case(case, work, env)
            lying = whole_in(image, originals)
            every = originals_of(originals)
            jobs = [(kvtool, mode, image, "%s.%s.%s" % (image, label, mode), env, args.keep_outputs)
                    for label, kvtool in tools for mode in modes]
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
                results = list(pool.map(read, jobs))
            for (kvtool, mode, *_), (status, told, unreadable, files), (label, _) in zip(
                    jobs, results, [(label, t) for label, t in tools for _ in modes]):
                whole = {digest for digest, outcome in files if outcome == "whole"}
                right = len(whole & set(lying))
                wrong = sum(1 for digest, outcome in files if outcome == "whole" and digest not in every)
                partial = sum(1 for _, outcome in files if outcome == "partial")
                print("| %s | %s | %s | %s | %s | %d | %d | %d | %d | %d |" % (
                    case, label, mode, status, "yes" if told else "no", unreadable, len(lying), right, wrong,
                    partial))
                if args.detail and told:
                    print("|  | | told: %s | | | | | | | |" % told.strip())
        if args.whole or args.whole_only:
            images = whole_images(work, env)
            print()
            print("| whole image | kvtool | mode | status | told |")
            print("|---|---|---|---:|---|")
            jobs = [(kvtool, mode, image, "%s.%s.%s.out" % (image, label, mode), env, False)
                    for _, image in images for label, kvtool in tools for mode in modes]
            labels = [(name, label, mode) for name, _ in images for label, _ in tools for mode in modes]
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
                results = list(pool.map(read, jobs))
            bad = 0
            for (name, label, mode), (status, told, _, _) in zip(labels, results):
                if status != 0 or told or args.detail:
                    print("| %s | %s | %s | %s | %s |" % (name, label, mode, status, told.strip() or "no"))
                bad += status != 0 or bool(told)
            print("%d readings of %d whole images: %d ended other than with 0 or told" % (len(results), len(images),
                                                                                        bad))


if __name__ == "__main__":
    main()
