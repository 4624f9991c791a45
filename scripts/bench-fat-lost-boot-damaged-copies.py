#!/usr/bin/env python3
"""FAT16 cards whose boot sector is lost and whose two FAT copies are each damaged in another
sector, so that every cluster's entry is whole in one copy or the other: the live files
written whole and right, in doubt and wrong, per build and mode, with tsk_recover -e beside.

    scripts/bench-fat-lost-boot-damaged-copies.py [--kvtool [LABEL=]PATH]... [--work DIR]
                                                  [--cards LIST] [--damages LIST] [--seeds N]
                                                  [--modes LIST] [--jobs N] [--detail]
                                                  [--keep-outputs]

Cards (mkfs.vfat -F 16 -s 4 on 64 MiB: 2 KiB clusters, FAT copies at sectors 4 and 132, the
root at 260, the data area at 292; then mmd and mcopy as a camera or a person fills a card):
  camera        DCIM: 70 photos of 800x600 (ImageMagick plasma, about 110 KB each;
                the clusters in use stay below 3,840)
  camera-large  the same with photos of about 170 KB: the clusters in use pass 3,840, so a
                FAT sector holds words whose high byte is 0x0F, which read as long-name
                parts of a folder
  kinds         71 files of many kinds in DCIM/100KINDS and the root: photos (ImageMagick and
                the corpus's camera JPEGs), films (ffmpeg MP4, MOV, AVI, 3GP, H.264), PDFs
                (ghostscript and the corpus's), PNGs, raws (the corpus's CR2, DNG, RAF, NEF,
                RW2, MRW, and NEFs of 180 KB made by ImageMagick as TIFFs), text
Damages (each image is the clean card with these sectors changed; the copies' sectors are
counted from each copy's first):
  boot          the boot sector zeroed
  issue         the boot sector zeroed, FAT1's sector 4 (clusters 1,024-1,279) and FAT2's
                sector 1 (clusters 256-511) filled with random bytes
  four          the boot sector filled with random bytes, FAT1's sectors 2 (zeroed) and 8
                (random), FAT2's sectors 1 and 5 (random)
  first         the boot sector zeroed, FAT1's first sector (random) and FAT2's sector 3
                (random)
Each damage is made --seeds times, the random bytes drawn anew each time (the boot damage
once).
Each image is read by tsk_recover -e and by each kvtool in each mode (default: scan --fs;
level2: scan --fs --level 2 --option 2; normal, extended: recover --fs=MODE), and counted
against the originals' SHA-256:
  whole    live files written whole (not .partial) with their own bytes, over the seeds
  doubt    live files whose bytes only a .partial holds
  none     images of which no live file came back, whole or in doubt
  wrong    files written whole whose bytes are no original's, or another original's of that
           name (must be 0)
  lost     live files the first kvtool given wrote whole that this one does not (the
           issue's "every live file the build before gave back whole, whole again")

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds; the first is the one
                         the others' "lost" is counted against)
  --work DIR       where cards and outputs go (default a temporary folder, removed at the
                   end; a given one is kept with its clean cards)
  --cards L        comma-separated (default all)
  --damages L      comma-separated (default all)
  --seeds N        images per damage, of other random bytes (default 4)
  --modes L        comma-separated from default, level2, normal, extended (default all)
  --jobs N         images read at the same time (default 3)
  --detail         one line per live file not written whole and right, per reader
  --keep-outputs   keep the images and outputs

Needs mkfs.vfat, mtools (mmd, mcopy), truncate, ImageMagick (convert), ffmpeg, ghostscript and
tsk_recover;
the kinds card reads the corpus beside the checkout (../shared/corpus; files missing from it
are left out with a message, under CI=true the run stops); the normal and extended modes
need kvtool-app, KV5.OEM and lng beside kvtool. Every card and damage in four modes with two
kvtools, 4 seeds, take about 5 minutes with --jobs 3.
"""
import concurrent.futures
import os
import random
import shutil
import sys

# The helpers beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import count_recovered  # noqa: E402

SECTOR = 512
MODES = ("default", "level2", "normal", "extended")
CARDS = ("camera", "camera-large", "kinds")
# The geometry mkfs.vfat gives a 64 MiB FAT16 card of 2 KiB clusters.
FAT1, FAT2 = 4, 132
# name: [(sector, fill)], fill "zero" or "random"; the boot sector is sector 0.
DAMAGES = {
    "boot": [(0, "zero")],
    "issue": [(0, "zero"), (FAT1 + 4, "random"), (FAT2 + 1, "random")],
    "four": [(0, "random"), (FAT1 + 2, "zero"), (FAT1 + 8, "random"), (FAT2 + 1, "random"), (FAT2 + 5, "random")],
    "first": [(0, "zero"), (FAT1, "random"), (FAT2 + 3, "random")],
}
CORPUS_RAWS = ["format-samples/CanonRaw.cr2", "format-samples/DNG.dng", "format-samples/FujiFilm.raf",
               "format-samples/Nikon.nef", "format-samples/Panasonic.rw2", "format-samples/Minolta.mrw"]
CORPUS_OTHERS = ["format-samples/PDF.pdf", "format-samples/Google.jpg", "format-samples/ExifTool.jpg"]
CORPUS_PHOTOS = ["camera-jpeg/jpg/Canon_40D.jpg", "camera-jpeg/jpg/Nikon_D70.jpg", "camera-jpeg/jpg/Kodak_CX7530.jpg",
                 "camera-jpeg/jpg/Fujifilm_FinePix_E500.jpg", "camera-jpeg/jpg/Canon_PowerShot_S40.jpg"]


class Made(benchlib.Made):
    def photo(self, key, blur):
        """An 800x600 photo (ImageMagick plasma), blurred or not (about 110 KB or 170 KB)."""
        seed = sum(key.encode()) * 7 + len(key)
        return self._tool("photo-%s-%s.jpg" % (key, blur),
                          ["convert", "-seed", str(seed), "-size", "800x600", "plasma:"] +
                          (["-blur", "0x1"] if blur else []) + ["-quality", "90", "OUT"])

    def pdf(self, key, strokes):
        """A page of a title and random strokes, by ghostscript."""
        rng = random.Random(key)
        lines = ["%!PS", "/Helvetica findfont 14 scalefont setfont", "72 740 moveto (Notes %s) show" % key,
                 "0.4 setlinewidth"]
        lines += ["%d %d moveto %d %d lineto stroke" % tuple(rng.randrange(40, 560) for _ in range(4))
                  for _ in range(strokes)]
        source = os.path.join(self.folder, "doc-%s-%d.ps" % (key, strokes))
        with open(source, "w") as f:
            f.write("\n".join(lines + ["showpage"]) + "\n")
        return self._tool("doc-%s-%d.pdf" % (key, strokes),
                          ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", "OUT", source])

    def png(self, key):
        seed = sum(key.encode()) * 3 + len(key)
        return self._tool("image-%s.png" % key, ["convert", "-seed", str(seed), "-size", "320x240", "plasma:", "OUT"])

    def nef(self, key):
        """A raw of 180 KB as cameras write them: an uncompressed TIFF (ImageMagick)."""
        seed = sum(key.encode()) * 11 + len(key)
        return self._tool("raw-%s.tif" % key, ["convert", "-seed", str(seed), "-size", "300x200", "plasma:",
                                               "-depth", "8", "-compress", "none", "OUT"])


def corpus(paths):
    """(name, bytes) of the corpus files there are; a message for those missing."""
    missing = [p for p in paths if not os.path.exists(os.path.join(benchlib.CORPUS, p))]
    if missing:
        if os.environ.get("CI") == "true":
            sys.exit("corpus missing: %s" % ", ".join(missing))
        print("corpus files missing, left out: %s" % ", ".join(missing), file=sys.stderr)
    out = []
    for p in paths:
        if p not in missing:
            with open(os.path.join(benchlib.CORPUS, p), "rb") as f:
                out.append((os.path.basename(p), f.read()))
    return out


def card_files(card, made):
    """[(folder, [(name, bytes)])] copied in this order."""
    if card in ("camera", "camera-large"):
        blur = card == "camera"
        return [("DCIM", [("IMG_%04d.JPG" % i, made.photo("cam%d" % i, blur)) for i in range(1, 71)])]
    kinds = []
    for i in range(1, 27):
        kinds.append(("IMG_%04d.JPG" % i, made.photo("kind%d" % i, i % 2 == 0)))
    kinds += [("CAM_%s" % name.upper(), data) for name, data in corpus(CORPUS_PHOTOS)]
    films = [("MVI_0001.MP4", made.video("mp4", seconds=6, size="320x240")),
             ("MVI_0002.MOV", made.video("mov", seconds=4, size="320x240", tone=660)),
             ("MVI_0003.AVI", made.video("avi", seconds=3)),
             ("MVI_0004.3GP", made.video("3gp", seconds=3)),
             ("MVI_0005.MP4", made.video("mp4", seconds=4, size="320x240", codec="libx264")),
             ("MVI_0006.MOV", made.video("mov", seconds=3, codec="libx264", faststart=True))]
    kinds += films
    kinds += [("DOC_%04d.PDF" % i, made.pdf("doc%d" % i, 400 * i)) for i in range(1, 7)]
    kinds += [("PNG_%04d.PNG" % i, made.png("png%d" % i)) for i in range(1, 9)]
    kinds += [("DSC_%04d.NEF" % i, made.nef("nef%d" % i)) for i in range(1, 11)]
    kinds += [("RAW_%s" % name.upper(), data) for name, data in corpus(CORPUS_RAWS)]
    kinds += [("X_%s" % name.upper(), data) for name, data in corpus(CORPUS_OTHERS)]
    root = [("NOTES.TXT", b"".join(b"line %d of the notes on this card\n" % i for i in range(400)))]
    # 71 files: the folder's and the root's.
    kinds = kinds[:70]
    return [("DCIM/100KINDS", kinds), ("", root)]


def make_card(card, folder, made, env):
    """folder/card.img and the originals in folder/src/live/PATH."""
    image = os.path.join(folder, "card.img")
    if os.path.exists(image):
        return image
    live = os.path.join(folder, "src", "live")
    shutil.rmtree(os.path.join(folder, "src"), ignore_errors=True)
    part = image + ".part"
    if os.path.exists(part):
        os.remove(part)

    def step(argv):
        benchlib.step(argv, env)

    step(["truncate", "-s", "64M", part])
    step(["mkfs.vfat", "-F", "16", "-s", "4", "-n", "CARD", part])
    made_folders = set()
    for where, files in card_files(card, made):
        parts = where.split("/") if where else []
        for i in range(len(parts)):
            sub = "/".join(parts[:i + 1])
            if sub not in made_folders:
                step(["mmd", "-i", part, "::/" + sub])
                made_folders.add(sub)
        paths = []
        for name, data in files:
            path = os.path.join(live, where, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        step(["mcopy", "-i", part] + paths + ["::/" + where + "/" if where else "::/"])
    with open(part, "rb") as f:
        head = f.read(SECTOR * (FAT2 + 1))
    fat1, fat2 = head[FAT1 * SECTOR:FAT1 * SECTOR + 4], head[FAT2 * SECTOR:FAT2 * SECTOR + 4]
    if fat1[:3] != b"\xf8\xff\xff" or fat2 != fat1:
        sys.exit("mkfs.vfat placed the FAT copies elsewhere than sectors %d and %d" % (FAT1, FAT2))
    os.rename(part, image)
    return image


def damage_writes(card, damage, seed):
    writes = []
    for sector, fill in DAMAGES[damage]:
        rng = random.Random("%s-%s-%d-%d" % (card, damage, sector, seed))
        writes.append((sector * SECTOR, bytes(SECTOR) if fill == "zero" else rng.randbytes(SECTOR)))
    return writes


def count(rows, originals):
    """whole (live paths written whole and right), doubt (live paths only a .partial holds) and
    wrong (written names) of the rows (path, file, outcome)."""
    whole, partial, wrong = set(), set(), []
    for rel, path, outcome in rows:
        digest = count_recovered.sha256(path)
        if outcome != "saved":
            partial.update(originals.live.get(digest, []))
            continue
        name = os.path.basename(rel)
        if originals.wrong(digest, {name, benchlib.plain_name(name)}):
            wrong.append(rel)
            continue
        for original in originals.live.get(digest, []):
            if count_recovered.same_name(benchlib.plain_name(name), os.path.basename(original)):
                whole.add(original)
    return sorted(whole), sorted(partial - whole), wrong


def read_image(job):
    image, tools, modes, originals, keep, env = job
    return benchlib.read_counted(image, tools, modes, keep, env, lambda rows: count(rows, originals))


def report(results, tools, modes, keys, sizes, detail):
    labels = [label for label, _ in tools]
    print("Live files written whole and right, over the seeds (in doubt, wrong; none: images that gave back no live "
          "file; lost: whole for %s, not for this build)" % labels[0])
    print()
    print("| card | damage | images | live | tsk_recover -e | mode | " + " | ".join(labels) + " |")
    print("|---|---|---:|---:|---:|---|" + "---|" * len(labels))
    groups = {}
    for key in keys:
        groups.setdefault(key[:2], []).append(key)
    for group, members in groups.items():
        for mode in modes:
            cells = []
            for label in labels:
                whole = doubt = wrong = lost = none = 0
                failed = []
                for key in members:
                    status, w, d, x = results[key][(label, mode)]
                    whole, doubt, wrong = whole + len(w), doubt + len(d), wrong + len(x)
                    lost += len(set(results[key][(labels[0], mode)][1]) - set(w))
                    none += 1 if not w and not d else 0
                    if status not in (0, 1, 3, 4):
                        failed.append(str(status))
                cell = "%d (%d, %d) none %d" % (whole, doubt, wrong, none)
                if label != labels[0]:
                    cell += " lost %d" % lost
                if failed:
                    cell += " exit %s" % ",".join(failed)
                cells.append(cell)
            tsk = sum(len(results[key]["tsk"][1]) for key in members)
            print("| %s | %s | %d | %d | %d | %s | %s |" % (group[0], group[1], len(members),
                                                           sizes[group[0]] * len(members), tsk, mode, " | ".join(cells)))
    if detail:
        print()
        for key in keys:
            r = results[key]
            for mode in modes:
                for label in labels:
                    status, whole, doubt, wrong = r[(label, mode)]
                    for w in wrong:
                        print("  %s %s seed %d %s %s: wrong %s" % (key[0], key[1], key[2], mode, label, w))
                    if label != labels[0]:
                        for p in sorted(set(r[(labels[0], mode)][1]) - set(whole)):
                            print("  %s %s seed %d %s %s: lost %s" % (key[0], key[1], key[2], mode, label, p))


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--cards", default=",".join(CARDS))
    parser.add_argument("--damages", default=",".join(DAMAGES))
    parser.add_argument("--seeds", type=int, default=4)
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()
    cards = benchlib.listed(args.cards, CARDS)
    damages = benchlib.listed(args.damages, DAMAGES)
    modes = benchlib.listed(args.modes, MODES)
    tools = benchlib.kvtools(args.kvtool)
    benchlib.need(["mkfs.vfat", "mmd", "mcopy", "truncate", "convert", "ffmpeg", "gs", "tsk_recover"])
    with benchlib.work_folder(args.work, "kv-lost-boot-copies-") as work:
        env = benchlib.tool_env(work)
        made = Made(work, env)
        jobs, sizes = [], {}
        for card in cards:
            folder = os.path.join(work, card)
            os.makedirs(folder, exist_ok=True)
            clean = make_card(card, folder, made, env)
            originals = benchlib.Originals(os.path.join(folder, "src"))
            sizes[card] = sum(len(v) for v in originals.live.values())
            for damage in damages:
                for seed in range(1 if damage == "boot" else max(1, args.seeds)):
                    image = os.path.join(folder, "%s-%d.img" % (damage, seed))
                    benchlib.damaged_copy(clean, image, damage_writes(card, damage, seed))
                    jobs.append(((card, damage, seed), (image, tools, modes, originals, args.keep_outputs, env)))
        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = {pool.submit(read_image, job): key for key, job in jobs}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
    report(results, tools, modes, [key for key, _ in jobs], sizes, args.detail)


if __name__ == "__main__":
    main()
