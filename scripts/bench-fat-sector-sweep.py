#!/usr/bin/env python3
"""Every sector a FAT card's files depend on, damaged one at a time, two and three at a time,
both FATs lost, one byte of an entry or of the boot code: no file may be written whole with
bytes that are no file's of the card, no healthy live file demoted, and no image where fewer
live files come back right than tsk_recover -e gives back.

    scripts/bench-fat-sector-sweep.py [--kvtool [LABEL=]PATH]... [--work DIR] [--cards LIST]
                                      [--modes LIST] [--fills LIST] [--classes LIST] [--pairs N]
                                      [--cap N] [--no-singles] [--sectors LIST] [--jobs N]
                                      [--detail] [--keep-outputs] [--counted-only]

Cards (mkfs.vfat, then mmd, mcopy and mdel as a camera or a person would fill them; copies and
deletions only, so files lie in pieces where deletions left holes):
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
  fat16-2k-shoot    FAT16, 32 MiB, 2 KiB clusters: ten photos of 3 clusters, every second
                    deleted, a photo P0 of 5 clusters (a hole and 2 clusters of the next),
                    two more deleted, R0 of 6 clusters in the holes around it, eight more
                    photos (ImageMagick) and a note in the root
  fat32-4k-shoot    the same on FAT32, 288 MiB, 4 KiB clusters
  fat16-2k-kinds    FAT16, 32 MiB, 2 KiB clusters: in FILES, a file of every kind the
                    recognizers know (ImageMagick JPEG, PNG, TIFF, GIF, BMP and a THM; ffmpeg
                    MP4, MOV, 3GP, AVI, MTS, MPG; sox WAV and AIFF; text; the corpus's raws,
                    documents, archives, audio and video) and some whose first bytes are not
                    their name's usual ones (a .JPG holding a PNG, an MP4 beginning with a
                    free atom, MOVs beginning with wide and mdat), copied into the holes of
                    1 to 3 clusters that deleted fillers left
  fat32-4k-kinds    the same on FAT32, 288 MiB, 4 KiB clusters, in DCIM/100KINDS
  fat16-2k-root     FAT16, 32 MiB, 2 KiB clusters, files only in the root (photos, a MOV,
                    text, a THM, a .JPG holding a PNG, an MP4 beginning with free), after
                    deletions
  fat16-2k-rootcam  the camera of fat16-2k-camera with its 60 photos in the root
  fat12-2k-full     FAT12, 8 MiB, 2 KiB clusters: DCIM/100CAMERA with 60 photos of 20 to 60
                    clusters, the first ones in pieces in the holes of deleted fillers, so
                    that the FAT copies' used part runs over 8 sectors
  fat16-2k-full     the same on FAT16, 32 MiB, photos of 30 to 70 clusters (the used part
                    over 12 sectors)
The first five cards' and the two full cards' photos begin as JPEGs, videos as MP4s, notes
are text (bytes made by the script); the others' files are made by the tools or read from
the corpus beside the checkout (../shared/corpus; files missing from it are left out with a
message, under CI=true the run stops). The sectors a card's files depend on: the reserved sectors, every FAT
sector over the clusters in use in each copy, the root folder (all of its sectors, used or
not) and every sector of every live folder's clusters, the first included.

Classes of damage (--classes; each image is the clean card with these bytes changed):
  sector      each such sector zeroed ("zero") and filled with random bytes ("random"; a
              zeroed sector that was zero already gives no image)
  pair        one sector of a folder (root included) and any other of the set, both zeroed
              or both random; --pairs N of the product per fill, drawn at random (seeded)
  fats        both FAT copies whole zeroed, and both filled with random bytes, each with the
              boot sector kept and with it lost (zeroed)
  folder+fat  a folder sector and one FAT sector over the clusters in use, in the first copy
              ("one", two sectors) and in both copies ("both", three sectors), zeroed or random
  entry       one byte of one live entry (every live file's and folder's short entry): the
              attribute's volume-label bit and folder bit flipped, the name's first byte made
              0x00, 0xE5 or another letter, the first cluster's low byte (and on FAT32 its high
              word's) and the size's second and fourth bytes changed
  bootcode    one non-zero byte of the boot sector's boot code at 454, 470, 486 and 502 (where
              a partition table keeps a partition's first sector)
  lostfats    the boot sector zeroed (on FAT32 its backup too) and one sector of each of the first two FAT copies, at
              every pair of positions over the used part of the copies (the same one in both
              included), both zeroed, both random, and one of each ("zero-random",
              "random-zero"; with both fills); a live file is healthy here when each entry of
              its chains lies undamaged in one copy or the other
--cap N keeps at most N images per card and class, taken in turn from each of the class's
areas or variants (reserved, FAT copy, root, a folder's first sector, other folder sectors;
one or both copies; each entry damage) in a seeded random order, so a short run still
reaches each place.

Each image is read by tsk_recover -e (The Sleuth Kit), the baseline, and by each kvtool in
each mode:
  default   kvtool scan --fs IMAGE OUT
  level2    kvtool scan --fs IMAGE OUT --level 2 --option 2
  normal    kvtool recover --fs=normal IMAGE OUT (the wizard's file-system road)
  extended  kvtool recover --fs=extended IMAGE OUT
and counted against the originals' SHA-256:
  wrong     files written whole (not .partial) whose bytes are no file's of the card (live
            or deleted), or whose name is a card file's while the bytes are not that file's
  back      live files whose bytes a file written whole under their own name holds (for
            tsk_recover: a file it wrote under their name; a lost first letter matches)
  below tsk images where fewer live files come back than tsk_recover -e gives back
  below with doubt
            the same, counting also the live files whose bytes a .partial holds (written in
            doubt: the bytes are there, their extent is not proven)
  demoted   healthy live files written as .partial and not whole: a live file is healthy
            when no damaged byte lies in its entry (long-name parts included), in its
            folders' entries or their "." and "..", and at least one FAT copy's entries over
            its and its folders' chains are undamaged (the boot sector and its boot code are
            no file's: a volume is found again without them)
  failed    runs that ended otherwise than with exit status 0, 1 or 3 (a crash, a timeout)
The tables give, per class, card and mode (and all cards together): images, and per kvtool
runs (ended 0, 1 or 3), wrong, back, images below tsk_recover, demoted; then tsk_recover's
back and of how many.

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds; default
                         build/bin/kvtool, labelled by its build folder's parent)
  --work DIR       where cards, images and outputs go (default a new temporary folder,
                   removed at the end; a given one is kept with its clean cards and the
                   counts of every image read (counts.json per card): tsk_recover's, and each
                   kvtool's by its build's bytes, so a later run with one more kvtool reads
                   the images with that one alone and shows them side by side)
  --cards L        comma-separated (default all)
  --modes L        comma-separated from default, level2, normal, extended (default all four)
  --fills L        comma-separated from zero, random (default both)
  --classes L      comma-separated from sector, pair, fats, folder+fat, entry, bootcode,
                   lostfats (default all)
  --pairs N        pairs of sectors per card and fill (default 40; 0: none)
  --cap N          images per card and class at most (default 0: all)
  --no-singles     leave out the images of one damaged sector
  --sectors L      only these sectors of the single-sector images (comma-separated numbers)
  --jobs N         images read at the same time (default 4)
  --detail         one line per image whose counts are not clean (wrong, demoted, below
                   tsk_recover, failed)
  --keep-outputs   keep the images and outputs (else each is removed once counted)
  --counted-only   read no image: the tables of the images whose counts the work folder
                   holds for every kvtool and mode (a run stopped part way)

Needs mkfs.vfat, mtools (mmd, mcopy, mdel, mdeltree), truncate and tsk_recover; the cards of
made files need ImageMagick (convert), ffmpeg and sox; the normal and extended modes need
kvtool-app, KV5.OEM and lng beside kvtool. Every card with --cap 7 --pairs 4, four modes and
one kvtool (about 375 images, 1,875 runs) take about 20 minutes with --jobs 3; all classes
uncapped are many thousands of images (hours).
"""
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The helpers beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import count_recovered, run  # noqa: E402

MODES = ("default", "level2", "normal", "extended")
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
# Files made by real tools (ImageMagick, ffmpeg, sox) and taken from the corpus.

CORPUS = benchlib.CORPUS
# Corpus files, one or more of each kind the recognizers know that the tools below make none
# of: raws, documents, archives, audio and video containers.
CORPUS_KINDS = [
    "format-samples/ASF.wmv", "format-samples/CanonRaw.cr2", "format-samples/CanonRaw.crw",
    "format-samples/DNG.dng", "format-samples/FujiFilm.raf", "format-samples/Nikon.nef",
    "format-samples/Panasonic.rw2", "format-samples/Minolta.mrw", "format-samples/SigmaDP2.x3f",
    "format-samples/PhaseOne.iiq", "format-samples/PDF.pdf", "format-samples/Photoshop.psd",
    "format-samples/PSP.psp", "format-samples/MXF.mxf", "format-samples/FlashPix.ppt",
    "format-samples/M2TS.mts", "format-samples/Flash.flv", "format-samples/Flash.swf",
    "format-samples/PCX.pcx", "format-samples/ICO.ico", "format-samples/AIFF.aif",
    "format-samples/MP3.mp3", "format-samples/Real.rm", "format-samples/Real.ra",
    "format-samples/RTF.rtf", "format-samples/ZIP.zip", "format-samples/ZIP.rar",
    "format-samples/Olympus.dss", "format-samples/QuickTime.mov", "format-samples/RIFF.avi",
    "format-samples/RIFF.wav", "format-samples/XMP.xmp", "format-samples/Google.jpg",
    "format-samples/ExifTool.jpg", "format-samples/ExifTool.tif", "camera-jpeg/tiff/Arbitro.tiff",
]


class Made(benchlib.Made):
    """The shared tool-made files, and the odd ones and the corpus's of the kinds cards."""

    def odd(self):
        """Files whose first bytes are not the usual ones of their names, as cameras and
        programs write them: a PNG named .JPG, MP4 and MOV files that begin with a free, a
        wide or an mdat atom (the leading ftyp atom renamed keeps every offset)."""
        mov, mp4 = self.video("mov"), self.video("mp4")

        def lead(data, kind):
            assert data[4:8] == b"ftyp"
            return data[:4] + kind + data[8:]

        return {"png-as-jpg": self.image("png", "100x75"), "mp4-free": lead(mp4, b"free"),
                "mov-wide": lead(mov, b"wide"), "mov-mdat": lead(mov, b"mdat")}

    def kinds(self):
        """(name, bytes) of every kind: tool-made photos, images, videos and sounds, a THM, text,
        the odd ones, and the corpus's (skipped with a message where the corpus is absent)."""
        odd = self.odd()
        files = [("DSC_0001.JPG", self.jpeg("kinds1", 9000, 14000)), ("DSC_0002.JPG", self.jpeg("kinds2", 3000, 6000)),
                 ("IMAGE.PNG", self.image("png")), ("IMAGE.TIF", self.image("tif")),
                 ("IMAGE.GIF", self.image("gif")), ("IMAGE.BMP", self.image("bmp", "60x45")),
                 ("CLIP.MP4", self.video("mp4")), ("CLIP.MOV", self.video("mov")), ("CLIP.3GP", self.video("3gp")),
                 ("CLIP.AVI", self.video("avi")), ("CLIP.MTS", self.video("mts")), ("CLIP.MPG", self.video("mpg")),
                 ("SOUND.WAV", self.sound("wav")), ("SOUND.AIF", self.sound("aiff")),
                 ("MVI_0001.THM", self.jpeg("thm", 1, 1 << 20, 160, 120)),
                 ("NOTES.TXT", b"".join(b"line %d of the notes on this card\n" % i for i in range(300))),
                 ("PNG_0001.JPG", odd["png-as-jpg"]), ("MVI_0002.MP4", odd["mp4-free"]),
                 ("MVI_0003.MOV", odd["mov-wide"]), ("MVI_0004.MOV", odd["mov-mdat"])]
        missing = [c for c in CORPUS_KINDS if not os.path.exists(os.path.join(CORPUS, c))]
        if missing:
            if os.environ.get("CI") == "true":
                sys.exit("corpus missing: %s" % ", ".join(missing))
            print("corpus files missing, left out: %s" % ", ".join(missing), file=sys.stderr)
        for c in CORPUS_KINDS:
            if c not in missing:
                with open(os.path.join(CORPUS, c), "rb") as f:
                    files.append((os.path.basename(c), f.read()))
        return files


# ---------------------------------------------------------------------------------------
# The cards: each a list of steps (mmd, mcopy, mdel, mdeltree) over files of known bytes.

class Plan:
    def __init__(self):
        self.folders = []      # made first, in order
        # ("copy", [paths], folder) | ("del", [paths]) | ("deltree", folder) | ("forget-next-free",)
        self.steps = []
        self.sizes = {}        # path -> size
        self.content = {}      # path -> bytes, for files made by tools or taken from the corpus
        self.deleted = set()   # paths removed again

    def copy(self, folder, files):
        """files: (name, size) or (name, bytes); copied by one mcopy into folder ("" for the
        root)."""
        paths = []
        for name, size in files:
            path = (folder + "/" + name) if folder else name
            if isinstance(size, bytes):
                self.content[path] = size
                size = len(size)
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


def full_steps(plan, cluster, bits):
    """A camera's folder whose photos fill most of a FAT12 card, or thousands of clusters of a
    FAT16 one, so that the FAT copies' used part runs over many sectors: fillers of 3
    clusters, every second one deleted, then 60 photos of 20 to 60 (FAT12) or 30 to 70
    (FAT16) clusters, the first ones in pieces in the holes, then the other fillers deleted."""
    rng = random.Random("full-%d-%d" % (cluster, bits))
    plan.folders += ["DCIM", "DCIM/100CAMERA"]
    folder = "DCIM/100CAMERA"
    fillers = plan.copy(folder, [("FILL%04d.JPG" % i, 3 * cluster - 100) for i in range(1, 21)])
    plan.delete(fillers[1::2])
    low, high = (20, 60) if bits == 12 else (30, 70)
    plan.copy(folder, [("IMG_%04d.JPG" % i, rng.randint(low, high) * cluster - rng.randint(1, 1000))
                       for i in range(1, 61)])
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


def shoot_and_delete_steps(plan, cluster, made):
    """Copies and deletions only, as a camera shoots and deletes: ten files of 3 clusters,
    every second deleted, a photo P0 of 5 clusters (a hole and 2 clusters of the next), two
    more deleted, a photo R0 of 6 clusters in the holes around it, then more photos into
    what is left."""
    plan.folders += ["DCIM", "DCIM/100PHOTO"]
    folder = "DCIM/100PHOTO"
    tens = plan.copy(folder, [("F%d.JPG" % i, made.jpeg("f%d-%d" % (i, cluster), 2 * cluster + 1, 3 * cluster))
                              for i in range(1, 11)])
    plan.delete(tens[1::2])
    plan.steps.append(("forget-next-free",))
    plan.copy(folder, [("P0.JPG", made.jpeg("p0-%d" % cluster, 4 * cluster + 1, 5 * cluster))])
    plan.delete([tens[0], tens[2]])
    plan.steps.append(("forget-next-free",))
    plan.copy(folder, [("R0.JPG", made.jpeg("r0-%d" % cluster, 5 * cluster + 1, 6 * cluster))])
    plan.steps.append(("forget-next-free",))
    plan.copy(folder, [("P%d.JPG" % i, made.jpeg("p%d-%d" % (i, cluster), (1 + i % 4) * cluster + 1,
                                                  (2 + i % 4) * cluster)) for i in range(1, 9)])
    plan.copy("", [("NOTES.TXT", 2 * cluster + 700)])


def kinds_steps(plan, cluster, made, folder):
    """Files of every kind the recognizers know (tool-made and from the corpus), and some
    whose first bytes are not their name's usual ones, copied into the holes of 1 to 3
    clusters that deleted fillers left, so most of them lie in pieces; then the other fillers
    deleted."""
    if folder:
        plan.folders += [folder]
    fillers = plan.copy(folder, [("FILL%04d.DAT" % i, (1 + i % 3) * cluster - 100) for i in range(1, 121)])
    plan.delete(fillers[1::2])
    plan.steps.append(("forget-next-free",))
    files = made.kinds()
    random.Random("kinds-%d-%s" % (cluster, folder)).shuffle(files)
    plan.copy(folder, files)
    plan.delete(fillers[0::2])


def root_steps(plan, cluster, made):
    """A card with its files only in the root: photos, a MOV, text, a .JPG holding a PNG and
    an MP4 that begins with a free atom, after deletions."""
    rng = random.Random("root-%d" % cluster)
    fillers = plan.copy("", [("FILL%04d.DAT" % i, 3 * cluster - 100) for i in range(1, 13)])
    plan.delete(fillers[1::2])
    odd = made.odd()
    files = [("IMG_%04d.JPG" % i, made.jpeg("root%d-%d" % (i, cluster), (1 + i % 5) * cluster,
                                            (2 + i % 5) * cluster)) for i in range(1, 13)]
    files += [("MVI_0013.MOV", made.video("mov")), ("IMG_0014.JPG", odd["png-as-jpg"]),
              ("MVI_0015.MP4", odd["mp4-free"]), ("NOTE0016.TXT", b"note " * (cluster // 3) + b"end\n"),
              ("MVI_0017.THM", made.jpeg("thm-root", 1, 4 * cluster, 160, 120)),
              ("README.TXT", b"".join(b"line %d of the card's notes\n" % i for i in range(rng.randint(80, 200))))]
    plan.copy("", files)
    plan.delete(fillers[0::2])


# name: (FAT size, sectors per cluster, image size, what goes on it)
CARDS = {
    "fat12-2k-tree": (12, 4, "6M", "tree"),
    "fat16-2k-camera": (16, 4, "32M", "camera"),
    "fat16-4k-camera": (16, 8, "32M", "camera"),
    "fat16-32k-tree": (16, 64, "130M", "tree"),
    "fat32-4k-camera": (32, 8, "288M", "camera-tree"),
    "fat16-2k-shoot": (16, 4, "32M", "shoot"),
    "fat32-4k-shoot": (32, 8, "288M", "shoot"),
    "fat16-2k-kinds": (16, 4, "32M", "kinds"),
    "fat32-4k-kinds": (32, 8, "288M", "kinds"),
    "fat16-2k-root": (16, 4, "32M", "root"),
    "fat16-2k-rootcam": (16, 4, "32M", "root-camera"),
    "fat12-2k-full": (12, 4, "8M", "full"),
    "fat16-2k-full": (16, 4, "32M", "full"),
}
# The cards of tool-made and corpus files; the others are of generated bytes alone.
MADE = ("shoot", "kinds", "root")


def plan_for(card, made=None):
    fat, spc, _, what = CARDS[card]
    cluster = spc * SECTOR
    plan = Plan()
    if what == "shoot":
        shoot_and_delete_steps(plan, cluster, made)
    elif what == "kinds":
        kinds_steps(plan, cluster, made, "DCIM/100KINDS" if fat == 32 else "FILES")
        if fat == 32:
            plan.folders.insert(0, "DCIM")
    elif what == "root":
        root_steps(plan, cluster, made)
    elif what == "root-camera":
        camera_steps(plan, cluster, "", False)
    elif what == "tree":
        tree_steps(plan, cluster)
    elif what == "full":
        full_steps(plan, cluster, fat)
    elif what == "camera":
        plan.folders += ["DCIM", "DCIM/100CAMERA"]
        camera_steps(plan, cluster, "DCIM/100CAMERA", False)
    else:
        plan.folders += ["DCIM", "DCIM/100CAMERA"]
        camera_steps(plan, cluster, "DCIM/100CAMERA", True)
        tree_steps(plan, cluster)
    return plan


def make_card(card, folder, env):
    """folder/card.img and the originals folder/src/live/PATH, folder/src/deleted/PATH."""
    image = os.path.join(folder, "card.img")
    if os.path.exists(image):
        return image
    fat, spc, size, what = CARDS[card]
    plan = plan_for(card, Made(os.path.dirname(folder), env) if what.split("-")[0] in MADE else None)
    shutil.rmtree(os.path.join(folder, "src"), ignore_errors=True)
    rng = random.Random("bytes-" + card)
    for path, size_of in plan.sizes.items():
        dest = os.path.join(folder, "src", "deleted" if path in plan.deleted else "live", path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as out:
            out.write(plan.content[path] if path in plan.content else file_bytes(rng, path, size_of))
    part = image + ".part"
    if os.path.exists(part):
        os.remove(part)

    def step(argv):
        benchlib.step(argv, env)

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

class Card(benchlib.FatBoot):
    def __init__(self, image):
        with open(image, "rb") as f:
            super().__init__(f.read())
        self.folder_sectors = []   # every sector of the root and of every live folder
        self.live_entry_sectors = set()
        self.fragmented = 0        # live files in more than one piece
        # Per live file: (SHA-256 of its bytes, byte ranges of the image its entry depends on
        # (its own slots, long-name parts included, and its folders' entries, "." and ".."),
        # the offsets and lengths within a FAT copy of the entries of its and its folders'
        # chains).
        self.live_files = []
        self.live_entries = []     # (image offset of a live short entry, is a folder)
        self.folder_first = set()  # the first sector of the root and of every live folder
        self._walk()

    def fat_entry_bytes(self, n):
        if self.bits == 12:
            return (n + n // 2, 2)
        return (n * self.bits // 8, self.bits // 8)

    def _walk(self):
        def folder(sectors, above, above_fat):
            self.folder_sectors.extend(sectors)
            self.folder_first.update(sectors[:1])
            pending, pending_slots = [], []
            for i, s in enumerate(sectors):
                raw = self.data[s * SECTOR:(s + 1) * SECTOR]
                for off in range(0, SECTOR, 32):
                    e = raw[off:off + 32]
                    at = s * SECTOR + off
                    if e[0] == 0 or e[0] == 0xE5:
                        pending, pending_slots = [], []
                        continue
                    if e[11] == 0x0F:
                        pending.append(s)
                        pending_slots.append((at, at + 32))
                        continue
                    self.live_entry_sectors.update(pending + [s])
                    slots = pending_slots + [(at, at + 32)]
                    pending, pending_slots = [], []
                    if e[11] & 0x08:
                        continue
                    first = struct.unpack_from("<H", e, 26)[0] | (struct.unpack_from("<H", e, 20)[0] << 16
                                                                 if self.bits == 32 else 0)
                    if e[0] == 0x2E:
                        continue
                    self.live_entries.append((at, bool(e[11] & 0x10)))
                    clusters = self.chain(first)
                    fat = above_fat + [self.fat_entry_bytes(c) for c in clusters]
                    if e[11] & 0x10:
                        inner = [x for c in clusters for x in self.cluster_sectors(c)]
                        dots = [(inner[0] * SECTOR, inner[0] * SECTOR + 64)] if inner else []
                        folder(inner, above + slots + dots, fat)
                    else:
                        if any(b != a + 1 for a, b in zip(clusters, clusters[1:])):
                            self.fragmented += 1
                        size, = struct.unpack_from("<I", e, 28)
                        body = b"".join(self.data[x * SECTOR:(x + 1) * SECTOR]
                                        for c in clusters for x in self.cluster_sectors(c))[:size]
                        self.live_files.append((hashlib.sha256(body).hexdigest(), above + slots, fat))

        if self.bits == 32:
            root = self.chain(self.root_cluster)
            folder([s for c in root for s in self.cluster_sectors(c)], [],
                   [self.fat_entry_bytes(c) for c in root])
        else:
            folder(list(range(self.root_start, self.data_start)), [], [])

    def healthy(self, damaged, entry_by_entry=False):
        """SHA-256 of the live files no damaged byte range touches: neither their entries nor
        their folders' (nor those folders' "." and ".."), and at least one FAT copy whose
        entries over their chains (and their folders') are all undamaged; entry_by_entry: each
        of those entries undamaged in some copy (a chain the copies show between them). The
        boot sector is no file's: a volume is found again without it."""
        def hit(a, b):
            return any(a < end and start < b for start, end in damaged)

        bases = [(self.reserved + c * self.fat_sectors) * SECTOR for c in range(self.copies)]
        out = set()
        for sha, slots, fat in self.live_files:
            if any(hit(a, b) for a, b in slots):
                continue
            if entry_by_entry:
                if all(any(not hit(base + o, base + o + n) for base in bases) for o, n in fat):
                    out.add(sha)
                continue
            for c in range(self.copies):
                base = (self.reserved + c * self.fat_sectors) * SECTOR
                if not any(hit(base + o, base + o + n) for o, n in fat):
                    out.add(sha)
                    break
        return out

    def used_fat_sectors(self):
        """Sector numbers within a FAT copy that hold entries of clusters in use."""
        last = max(n for n in range(2, self.clusters + 2) if self.entry(n) != 0)
        used_bytes = (last + 1) * self.bits // 8 + 1
        return list(range((used_bytes + SECTOR - 1) // SECTOR))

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

def judge(rows, card):
    """wrong (list), back (set of live paths), partial (set of live paths written as .partial)."""
    live = card.live
    wrong, back, partial = [], set(), set()
    for rel, path, outcome in rows:
        digest = count_recovered.sha256(path)
        name = os.path.basename(rel)
        if outcome != "saved":
            partial.update(live.get(digest, []))
            continue
        if card.wrong(digest, {name, benchlib.plain_name(name)}):
            wrong.append(rel)
            continue
        for original in live.get(digest, []):
            if count_recovered.same_name(benchlib.plain_name(name), os.path.basename(original)) or \
                    count_recovered.same_name(name, os.path.basename(original)):
                back.add(original)
    return wrong, back, partial - back


def tsk_back(out, card):
    """Live files whose bytes tsk_recover wrote under their own name."""
    back = set()
    for rel, path in count_recovered.tsk_files(out):
        for original in card.live.get(count_recovered.sha256(path), []):
            if count_recovered.same_name(os.path.basename(rel), os.path.basename(original)):
                back.add(original)
    return back


def read_image(job):
    """Runs tsk_recover -e (unless its count is known) and every kvtool in every mode on one
    damaged image; returns their counts."""
    image, tools, modes, card, keep, env, need_tsk = job
    results = {}
    if need_tsk:
        out = image + ".tsk"
        shutil.rmtree(out, ignore_errors=True)
        try:
            run(["tsk_recover", "-e", image, out], env=env, timeout=600)
        except subprocess.TimeoutExpired:
            pass
        results["tsk"] = sorted(tsk_back(out, card)) if os.path.isdir(out) else []
        shutil.rmtree(out, ignore_errors=True)
    for label, kvtool, mode, out in benchlib.readings(image, tools, modes, keep, remove_image=True):
        status, rows = benchlib.read_fs(kvtool, mode, image, out, env, 600)
        wrong, back, partial = judge(rows, card)
        results[(label, mode)] = (status, wrong, sorted(back), sorted(partial))
    return results


def sector_write(card_name, s, fill):
    """One sector zeroed or filled with random bytes (seeded by card, sector and fill)."""
    rng = random.Random("%s-%d-%s" % (card_name, s, fill))
    return (s * SECTOR, bytes(SECTOR) if fill == "zero" else rng.randbytes(SECTOR))


class Damage:
    """One damaged image: its class, variant, label (which sectors or bytes), the area it lies
    in (for sampling across areas) and the writes that make it."""

    def __init__(self, cls, variant, label, area, writes):
        self.cls, self.variant, self.label, self.area, self.writes = cls, variant, label, area, writes

    def name(self):
        return "%s-%s-%s.img" % (self.cls, self.variant, self.label)

    def ranges(self):
        return [(o, o + len(d)) for o, d in self.writes]


def sector_damages(name, card, sectors, fills, only):
    out = []
    for s, area in sectors:
        if only and s not in only:
            continue
        if area == "folder" and s in card.folder_first or area == "root" and s in card.folder_first:
            area += "-first"
        for fill in fills:
            if fill == "zero" and not any(card.sector(s)):
                continue
            out.append(Damage("sector", fill, str(s), area, [sector_write(name, s, fill)]))
    return out


def pair_damages(name, card, sectors, fills, pairs):
    """Today's pairs: one sector of a folder and any other, drawn at random (seeded)."""
    out = []
    folder_set = [s for s, area in sectors if area in ("root", "folder")]
    every_set = [s for s, _ in sectors]
    rng = random.Random("pairs-" + name)
    for fill in fills:
        drawn = set()
        while len(drawn) < min(pairs, len(folder_set) * (len(every_set) - 1)):
            a, b = rng.choice(folder_set), rng.choice(every_set)
            if a != b:
                drawn.add((a, b))
        for a, b in sorted(drawn):
            if fill == "zero" and not any(card.sector(a)) and not any(card.sector(b)):
                continue
            out.append(Damage("pair", fill, "%d-%d" % (a, b), "pair",
                              [sector_write(name, a, fill), sector_write(name, b, fill)]))
    return out


def fat_damages(name, card, fills):
    """Both FAT copies whole zeroed or filled with random bytes, the boot sector kept or lost
    (zeroed)."""
    out = []
    for fill in fills:
        writes = []
        for c in range(card.copies):
            first = card.reserved + c * card.fat_sectors
            rng = random.Random("%s-fat%d-%s" % (name, c, fill))
            size = card.fat_sectors * SECTOR
            writes.append((first * SECTOR, bytes(size) if fill == "zero" else rng.randbytes(size)))
        out.append(Damage("fats", fill, "boot-kept", "boot-kept", writes))
        out.append(Damage("fats", fill, "boot-lost", "boot-lost", writes + [(0, bytes(SECTOR))]))
    return out


def folder_fat_damages(name, card, fills):
    """A folder sector (root included) and one FAT sector over the clusters in use, in the
    first copy alone ("one") and in every copy ("both")."""
    out = []
    folders = [s for s, area in card.dependency_sectors() if area in ("root", "folder")]
    for fill in fills:
        for f in folders:
            for i in card.used_fat_sectors():
                for copies, variant in ((1, "one"), (card.copies, "both")):
                    fats = [card.reserved + c * card.fat_sectors + i for c in range(copies)]
                    if fill == "zero" and not any(card.sector(f)) and not any(any(card.sector(x)) for x in fats):
                        continue
                    out.append(Damage("folder+fat", "%s-%s" % (fill, variant), "%d-fat%d" % (f, i), variant,
                                      [sector_write(name, x, fill) for x in [f] + fats]))
    return out


def lost_boot_fat_damages(name, card, fills):
    """The boot sector lost (zeroed; on FAT32 its backup too) and one sector of each of the first two FAT copies, at
    every pair of positions over the used part of the copies: both zeroed, both random, and
    (both fills asked) one of each."""
    used = card.used_fat_sectors()
    variants = [(f, f) for f in fills] + ([("zero", "random"), ("random", "zero")] if len(fills) == 2 else [])
    # A FAT32 boot sector's backup is lost with it: otherwise the volume is read from there.
    lost = [(0, bytes(SECTOR))]
    if card.bits == 32:
        backup, = struct.unpack_from("<H", card.data, 50)
        if backup:
            lost.append((backup * SECTOR, bytes(SECTOR)))
    out = []
    for first, second in variants:
        for i in used:
            for j in used:
                a = card.reserved + i
                b = card.reserved + card.fat_sectors + j
                if first == second == "zero" and not any(card.sector(a)) and not any(card.sector(b)):
                    continue
                variant = first if first == second else "%s-%s" % (first, second)
                out.append(Damage("lostfats", variant, "%d-%d" % (i, j), variant,
                                  lost + [sector_write(name, a, first), sector_write(name, b, second)]))
    return out


def entry_damages(name, card):
    """One byte changed in one live entry: the volume-label and folder bits of its attribute,
    its name's first byte (end mark, deleted mark, another letter), its first cluster's low
    byte (and on FAT32 the high word's), its size's second and fourth bytes."""
    rng = random.Random("entries-" + name)
    variants = [("attr-label", 11, lambda b: b ^ 0x08), ("attr-folder", 11, lambda b: b ^ 0x10),
                ("name-end", 0, lambda b: 0x00), ("name-deleted", 0, lambda b: 0xE5),
                ("name-letter", 0, lambda b: ord("Q") if b != ord("Q") else ord("Z")),
                ("cluster-low", 26, lambda b: b ^ rng.randrange(1, 256)),
                ("size-second", 29, lambda b: b ^ rng.randrange(1, 256)),
                ("size-high", 31, lambda b: b ^ rng.randrange(1, 256))]
    if card.bits == 32:
        variants.append(("cluster-high", 20, lambda b: b ^ rng.randrange(1, 256)))
    out = []
    for at, _ in card.live_entries:
        for variant, off, change in variants:
            old = card.data[at + off]
            new = change(old)
            if new != old:
                out.append(Damage("entry", variant, "%d" % at, variant, [(at + off, bytes([new]))]))
    return out


def bootcode_damages(name, card):
    """One non-zero byte of boot code where a partition table would keep a partition's first
    sector (454, 470, 486, 502)."""
    rng = random.Random("bootcode-" + name)
    out = []
    for off in (454, 470, 486, 502):
        old = card.data[off]
        new = rng.choice([b for b in range(1, 256) if b != old])
        out.append(Damage("bootcode", "byte", str(off), "bootcode", [(off, bytes([new]))]))
    return out


def sample(damages, cap, seed):
    """At most cap of the damages, taken in turn from each area (a class's kinds of place or
    variants), each area's in a seeded random order; all where cap is 0."""
    if not cap or len(damages) <= cap:
        return damages
    groups = {}
    for d in damages:
        groups.setdefault(d.area, []).append(d)
    rng = random.Random(seed)
    for g in groups.values():
        rng.shuffle(g)
    order = sorted(groups)
    out = []
    while len(out) < cap:
        for a in order:
            if groups[a] and len(out) < cap:
                out.append(groups[a].pop())
    return out


class Cache:
    """Counts of earlier runs, kept in the work folder per card: tsk_recover's per image, and
    each kvtool's (by its build's bytes) per image and mode."""

    def __init__(self, folder, tools):
        self.path = os.path.join(folder, "counts.json")
        self.data = {}
        if os.path.exists(self.path):
            with open(self.path) as f:
                self.data = json.load(f)
        self.stamps = {label: Cache.stamp(path) for label, path in tools}

    @staticmethod
    def stamp(kvtool):
        """The SHA-256 of kvtool and of the kvtool-app beside it: the same build under another
        path is the same."""
        digest = hashlib.sha256()
        for name in (kvtool, os.path.join(os.path.dirname(kvtool), "kvtool-app")):
            if os.path.exists(name):
                digest.update(count_recovered.sha256(name).encode())
        return digest.hexdigest()

    def tsk(self, image):
        return self.data.get("tsk", {}).get(image)

    def kvtool(self, label, mode, image):
        got = self.data.get("kv", {}).get(self.stamps[label], {}).get(mode, {}).get(image)
        return tuple(got) if got is not None else None

    def put(self, image, results):
        for key, value in results.items():
            if key == "tsk":
                self.data.setdefault("tsk", {})[image] = value
            else:
                label, mode = key
                self.data.setdefault("kv", {}).setdefault(self.stamps[label], {}).setdefault(mode, {})[image] = value

    def save(self):
        with open(self.path + ".part", "w") as f:
            json.dump(self.data, f)
        os.replace(self.path + ".part", self.path)


CLASSES = ("sector", "pair", "fats", "folder+fat", "entry", "bootcode", "lostfats")


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--cards", default=",".join(CARDS))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--fills", default=",".join(FILLS))
    parser.add_argument("--classes", default=",".join(CLASSES))
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("--cap", type=int, default=0)
    parser.add_argument("--no-singles", action="store_true")
    parser.add_argument("--sectors", default="")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    parser.add_argument("--counted-only", action="store_true")
    args = parser.parse_args()

    cards = benchlib.listed(args.cards, CARDS)
    modes = benchlib.listed(args.modes, MODES)
    fills = benchlib.listed(args.fills, FILLS)
    classes = benchlib.listed(args.classes, CLASSES)
    if args.no_singles and "sector" in classes:
        classes.remove("sector")
    if not args.pairs and "pair" in classes:
        classes.remove("pair")
    only = set(int(s) for s in args.sectors.split(",") if s)
    tools = benchlib.kvtools(args.kvtool)
    needed = ["mkfs.vfat", "mmd", "mcopy", "mdel", "mdeltree", "truncate", "cp", "tsk_recover"]
    if any(CARDS[c][3].split("-")[0] in MADE for c in cards):
        needed += ["convert", "ffmpeg", "sox"]
    benchlib.need(needed)

    with benchlib.work_folder(args.work, "kv-bench-fat-sector-sweep.") as work:
        env = benchlib.tool_env(work)
        jobs = []
        facts = {}
        caches = {}
        results = {}
        for name in cards:
            folder = os.path.join(work, name)
            os.makedirs(folder, exist_ok=True)
            clean_path = make_card(name, folder, env)
            card = Card(clean_path)
            caches[name] = cache = Cache(folder, tools)
            judged = benchlib.Originals(os.path.join(folder, "src"))
            live = judged.live
            sectors = card.dependency_sectors()
            live_count = sum(len(v) for v in live.values())
            facts[name] = (len(sectors), live_count, card.fragmented)
            made = {"sector": lambda: sector_damages(name, card, sectors, fills, only),
                    "pair": lambda: pair_damages(name, card, sectors, fills, args.pairs),
                    "fats": lambda: fat_damages(name, card, fills),
                    "folder+fat": lambda: folder_fat_damages(name, card, fills),
                    "entry": lambda: entry_damages(name, card),
                    "bootcode": lambda: bootcode_damages(name, card),
                    "lostfats": lambda: lost_boot_fat_damages(name, card, fills)}
            for cls in classes:
                for d in sample(made[cls](), args.cap, "%s-%s" % (name, cls)):
                    healthy = set(p for sha in card.healthy(d.ranges(), d.cls == "lostfats") for p in live.get(sha, []))
                    key = (name, d.cls, d.variant, d.label, d.area, frozenset(healthy))
                    image = os.path.join(folder, d.name())
                    known = {}
                    tsk = cache.tsk(d.name())
                    if tsk is not None:
                        known["tsk"] = tsk
                    for label, _ in tools:
                        for mode in modes:
                            got = cache.kvtool(label, mode, d.name())
                            if got is not None:
                                known[(label, mode)] = got
                    if len(known) == 1 + len(tools) * len(modes):
                        results[key] = known
                        continue
                    if args.counted_only:
                        continue
                    todo = [(l, p) for l, p in tools if any((l, m) not in known for m in modes)]
                    jobs.append((key, known, (clean_path, image, d.writes),
                                 (image, todo, modes, judged, args.keep_outputs, env, "tsk" not in known)))
        print("cards: " + "; ".join("%s %d sectors, %d live files (%d in pieces)" % (n, *facts[n]) for n in cards),
              file=sys.stderr)
        print("images: %d (%d counted before)" % (len(jobs) + len(results), len(results)), file=sys.stderr)

        def one(job):
            key, known, make, read = job
            benchlib.damaged_copy(*make)
            return key, known, read_image(read)

        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for done, (key, known, result) in enumerate(pool.map(one, jobs), 1):
                caches[key[0]].put("%s-%s-%s.img" % key[1:4], result)
                results[key] = {**known, **result}
                if done % 10 == 0:
                    for c in caches.values():
                        c.save()
                if done % 50 == 0:
                    print("%d of %d images read" % (done, len(jobs)), file=sys.stderr)
        for c in caches.values():
            c.save()

        report(results, tools, modes, cards, facts, classes, args.detail)


TITLES = {"sector": "One damaged sector (zeroed, random)",
          "pair": "Two damaged sectors (one in a folder)",
          "fats": "Both FAT copies lost (zeroed, random; boot sector kept, lost)",
          "folder+fat": "A folder sector and one FAT sector (in one copy, in both)",
          "entry": "One byte of one live entry (attribute bits, name's first byte, cluster, size)",
          "bootcode": "One byte of boot code (454, 470, 486, 502)",
          "lostfats": "The boot sector lost and one sector of each FAT copy (every pair over their used part)"}


def report(results, tools, modes, cards, facts, classes, detail):
    for kind in classes:
        keys = [k for k in results if k[1] == kind]
        if not keys:
            continue
        print()
        print("%s: images; per kvtool runs, wrong, live files back right, images below tsk_recover, "
              "images below it counting the files in doubt, healthy live files demoted; "
              "tsk_recover -e's live files back right (of)" % TITLES[kind])
        print()
        print("| card | mode | images | " + " | ".join("%s runs | %s wrong | %s back | %s below tsk | "
                                                      "%s below with doubt | %s demoted"
                                                      % ((l,) * 6) for l, _ in tools) + " | tsk back | of |")
        print("|---|---|---:|" + "---:|---:|---:|---:|---:|---:|" * len(tools) + "---:|---:|")
        for name in cards + ["all cards"]:
            ks = [k for k in keys if k[0] == name or name == "all cards"]
            if not ks:
                continue
            tsk = sum(len(results[k]["tsk"]) for k in ks)
            for mode in modes:
                cells = []
                for label, _ in tools:
                    r = [results[k][(label, mode)] for k in ks]
                    runs = sum(1 for x in r if x[0] in (0, 1, 3))
                    wrong = sum(len(x[1]) for x in r)
                    back = sum(len(x[2]) for x in r)
                    below = sum(1 for k in ks if len(results[k][(label, mode)][2]) < len(results[k]["tsk"]))
                    below_doubt = sum(1 for k in ks if len(results[k][(label, mode)][2]) +
                                      len(results[k][(label, mode)][3]) < len(results[k]["tsk"]))
                    demoted = sum(len(set(results[k][(label, mode)][3]) & k[5]) for k in ks)
                    cells.append("%d | %d | %d | %d | %d | %d" % (runs, wrong, back, below, below_doubt, demoted))
                print("| %s | %s | %d | %s | %d | %d |" % (name, mode, len(ks), " | ".join(cells), tsk,
                                                          sum(facts[k[0]][1] for k in ks)))
        if detail:
            print()
            for k in sorted(keys, key=lambda k: k[:5]):
                for label, _ in tools:
                    for mode in modes:
                        status, wrong, back, partial = results[k][(label, mode)]
                        demoted = set(partial) & k[5]
                        tsk = len(results[k]["tsk"])
                        if wrong or status not in (0, 1, 3) or demoted or len(back) < tsk:
                            print("  %s %s %s %s (%s) %s %s: exit %s, wrong %s, back %d (tsk %d), in doubt %d, "
                                  "demoted %d" % (k[0], k[1], k[2], k[3], k[4], label, mode, status,
                                                  wrong[:4], len(back), tsk, len(partial), len(demoted)))


if __name__ == "__main__":
    main()
