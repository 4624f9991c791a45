#!/usr/bin/env python3
"""Files whose bytes a reader must prove before it writes them whole: healthy FAT cards made by
copies and deletions alone, each with one kind of trap (a foreign piece in a deleted file,
a file in two pieces, interleaved films, phone photos with a preview, PDFs saved with an
incremental update, photos cut short), read by every road of kvtool and by tsk_recover -e
and PhotoRec; and Debian's forensics-samples-vfat image read the same way. No file may be
written whole with bytes that are not its own.

    scripts/bench-fat-proof-cards.py [--kvtool [LABEL=]PATH]... [--cache DIR] [--work DIR]
                                     [--cases LIST] [--geometries LIST] [--modes LIST]
                                     [--forensics|--forensics-only] [--jobs N] [--detail]
                                     [--keep-outputs]

The cards are made as scripts/bench-fat-undelete-sweep.py makes its cards (its Maker, Plan
and build_card): mkfs.vfat and mcopy/mdel alone, the FATs intact, nothing damaged. mtools gives
a new file the first free clusters (FAT12, FAT16), so a file copied after deletions fills the
holes they left. To steer a copy past clusters whose bytes must stay, a file (Hnn.BIN in the
root) is copied over them with the bytes they already hold and deleted again at the end; empty
files (Ennn.TXT, no cluster) then take those root slots, so that no entry of theirs is left.
Every file the steps wrote is kept (the originals, live and deleted).

Kinds: films with the moov at the end (ffmpeg's default) and first (-movflags +faststart),
MP4 and MOV, MPEG-4 Visual and H.264 (libx264, 4:2:0): mp4, mp4-fast, mp4-h264,
mp4-h264-fast, mov, mov-fast, mov-h264, mov-h264-fast; AVI (MPEG-4 Visual and PCM); TIFF and
PNG (ImageMagick plasma); PDF (ghostscript); ZIP (zip); DOCX and ODT (pandoc); MP3 (lame
64 kbit/s); WAV (ffmpeg PCM); JPEG (ImageMagick). Cases (--cases; a card of each on each
geometry, the files in DCIM/100CAMERA and, for documents, DOCS):
  middle     each kind's X (7 to 9 clusters) and a live photo after it; then, per kind, X
             deleted, a photo Y of 2 clusters (DCIM/101CAMERA) written into X's clusters 3
             and 4 (its head and tail stay); at the end every Y deleted too
  middle-gone the same, then empty files (Znnn.TXT) take the Ys' slots: no entry tells
             that another file held X's middle
  pieces     each kind's X (6 to 7 clusters) written in two pieces around a live photo P:
             2 clusters before P, the rest after it (as mtools fills a hole); every X deleted
  interleave three rounds of four files (films and a photo of 10 to 11 clusters) copied in
             turn into 24 holes of 2 clusters, each into the holes of its turn (and what the
             one before left), so that their pieces interleave; all deleted
  mpf        8 phone photos (jpg-mpf: an ImageMagick JPEG with an APP2 "MPF" index and a
             160x120 preview JPEG after its end of image, the index naming both), each
             followed by a live photo; the first 6 deleted, intact and contiguous
  pdfinc     12 PDFs saved with an incremental update (pdf-inc: ghostscript's PDF, then a
             second cross-reference with /Prev and a second %%EOF; qpdf --check clean),
             contiguous; every second one deleted
  cut        9 cuts of one 640x480 JPEG (jpg-cut: its first 1 to 9 tenths), each followed by
             a live photo; the cuts deleted. A cut is its own original: a reader proves
             nothing by writing it whole, nor wrongly (its bytes are the file's)
Geometries (--geometries, default all): fat12-512 (2 MiB, 512 B clusters), fat12-2k (6 MiB),
fat16-2k (32 MiB) and fat16-4k (32 MiB, 4 KiB clusters).

Readers (--modes; each kvtool in each kvtool mode, then the peers):
  default scan --fs; level2 scan --fs --level 2 --option 2; undelete, normal, extended
  recover --fs=MODE; content recover --content; scan-content scan --content;
  tsk tsk_recover -e; photorec photorec /log /d OUT /cmd IMAGE
  partition_none,options,paranoid,fileopt,everything,enable,search
Counted per original (live and deleted) against its bytes:
  right     written whole with its own bytes (under its own name, where the reader names:
            kvtool's file-system modes and tsk_recover; a deleted short name has lost its
            first letter)
  partial   not written whole but in doubt (NAME.partial; the peers write none) with a prefix
            of its bytes or all of them
  not back  neither
and per written file:
  wrong     written whole (not .partial; empty files aside) with bytes that are no
            original's, a cut of one (a shorter prefix), or, under an original's name,
            not that one's (the goal: 0; the tables say how many are cuts). Each is put down
            to the original its name names, else to the one its bytes begin as (the longest
            common head); WAV ones on the content roads (recover --content, scan --content)
            are counted apart
  inside    written whole with bytes found inside an original past its start (a preview,
            a thumbnail, a member): counted apart, not wrong
The tables: per case and reader; per case, kind (role) and reader as wrong/right/partial;
all cases together; --detail lists every wrong file with where its bytes first differ from
the original it is put down to, and whose bytes lie there.

--forensics adds Debian's forensics-samples-vfat image (/usr/share/forensics-samples/
fs.vfat.xz, unpacked into the cache): a FAT32 partition at sector 2048 into which the
package copied its original files and then deleted the folders whose names end in "2" (18
files: 16 in those folders, 2 tsk_recover lists as orphans); nothing was written after. The
originals are not shipped, so a deleted file's bytes are taken as the run its entry names
(first cluster and size, clusters in a row, read by the Sleuth Kit's istat), checked with
real tools (ffmpeg decodes the sound and films, ImageMagick the pictures, qpdf and unzip
the documents); a live file's bytes are those tsk_recover -a writes. --forensics-only reads
only that image.

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds; default
                         build/bin/kvtool); recover finds KV5.OEM and lng beside it or else
                         in this checkout's build/bin
  --cache DIR    where the cards (and the unpacked forensics image) are kept between runs
                 (default WORK/cards when --work is given, else $XDG_CACHE_HOME/
                 kelvane-bench/fat-proof-cards); a card is made anew when its recipe changes
  --work DIR     where outputs go (default a new temporary folder, removed at the end)
  --jobs N       readings (and cards made) at the same time (default 4)
  --detail       a line per wrong file, per reader
  --keep-outputs keep what each reader wrote (WORK/out/CARD/READER)

To compare two builds on the same cards, keep the cards in one cache:
    scripts/bench-fat-proof-cards.py --kvtool before=OLD/bin/kvtool
        --kvtool after=build/bin/kvtool --cache DIR --forensics --detail
Making the 28 cards takes about two minutes on 4 cores; reading them and the forensics image
in every mode about half a minute. The images are sparse (the cache takes about 360 MB with
the tools' originals).

Needs mkfs.vfat, mtools, ImageMagick (convert), ffmpeg (with libx264), ghostscript, qpdf,
pandoc, zip, sox, lame, tsk_recover, photorec (testdisk); forensics-samples-vfat for
--forensics.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

# The helpers beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import count_recovered, run  # noqa: E402

sweep = benchlib._load("bench_fat_undelete_sweep", "bench-fat-undelete-sweep.py")

# Bump when what a card holds or how it is made changes: the cached cards are then made anew.
RECIPE = 2
CAMERA = sweep.CAMERA
LATER = "DCIM/101CAMERA"
DOCS = sweep.DOCS
FILMS = ["mp4", "mp4-fast", "mp4-h264", "mp4-h264-fast", "mov", "mov-fast", "mov-h264", "mov-h264-fast", "avi"]
KINDS = FILMS + ["tif", "pdf", "png", "zip", "docx", "odt", "mp3", "wav", "jpg"]
EXTENSIONS = {"avi": "AVI", "tif": "TIF", "pdf": "PDF", "png": "PNG", "zip": "ZIP", "docx": "DOCX", "odt": "ODT",
              "mp3": "MP3", "wav": "WAV", "jpg": "JPG", "jpg-mpf": "JPG", "pdf-inc": "PDF", "jpg-cut": "JPG"}
CASES = ["middle", "middle-gone", "pieces", "interleave", "mpf", "pdfinc", "cut"]
GEOMETRIES = ["fat12-512", "fat12-2k", "fat16-2k", "fat16-4k"]
KV_MODES = ("default", "level2", "undelete", "normal", "extended", "content", "scan-content")
CONTENT_MODES = ("content", "scan-content")
PEERS = ("tsk", "photorec")
PHOTOREC = "partition_none,options,paranoid,fileopt,everything,enable,search"
# What a role's files are, where they are not the case's own files.
ROLES = {"Y": "photo in X's middle", "W": "live neighbour", "P": "live, between X's pieces"}
FORENSICS_XZ = "/usr/share/forensics-samples/fs.vfat.xz"
FORENSICS_SECTOR = 2048


def extension(kind):
    return EXTENSIONS.get(kind) or kind.split("-")[0].upper()


def folder_of(kind):
    return DOCS if kind.split("-")[0] in ("pdf", "docx", "odt", "zip") else CAMERA


# ---------------------------------------------------------------------------------------
# The cases' steps.

def first_of(path, count):
    """A hold's pick: the first count free clusters, which must begin with path's first."""
    def pick(order, clusters):
        if not clusters.get(path) or order[:1] != clusters[path][:1]:
            sys.exit("the first free cluster is not %s's first" % path)
        return order[:count]
    return pick


def through_end_of(path):
    """A hold's pick: the free clusters up to path's last."""
    return lambda order, clusters: [n for n in order if n <= clusters[path][-1]]


def first_free(count):
    return lambda order, clusters: order[:count]


def holds_done(plan, holds):
    """The holds deleted, and empty files in their root slots."""
    plan.delete(holds)
    plan.empty("", ["E%03d.TXT" % (i + 1) for i in range(len(holds))])


def middle_plan(c, keep_later_entries=True):
    plan = sweep.Plan(["DCIM", CAMERA, LATER, DOCS])
    xs = []
    for i, kind in enumerate(KINDS, 1):
        x = plan.file(folder_of(kind), "A%02dX.%s" % (i, extension(kind)), kind, 7 * c + 1, 9 * c, "X")
        w = plan.file(CAMERA, "A%02dW.JPG" % i, "jpg", c + 1, 2 * c, "W")
        plan.copy(folder_of(kind), [x])
        plan.copy(CAMERA, [w])
        xs.append(x)
    holds, ys = [], []
    for i, x in enumerate(xs, 1):
        plan.delete([x])
        holds.append("H%02dA.BIN" % i)
        plan.hold(holds[-1], first_of(x, 2))
        ys.append(plan.file(LATER, "A%02dY.JPG" % i, "jpg", c + 1, 2 * c, "Y"))
        plan.copy(LATER, ys[-1:])
        holds.append("H%02dB.BIN" % i)
        plan.hold(holds[-1], through_end_of(x))
    plan.delete(ys)
    if not keep_later_entries:
        plan.empty(LATER, ["Z%03d.TXT" % (i + 1) for i in range(len(ys))])
    holds_done(plan, holds)
    return plan


def pieces_plan(c):
    plan = sweep.Plan(["DCIM", CAMERA, DOCS])
    xs = []
    for i, kind in enumerate(KINDS, 1):
        hole = "H%02d.BIN" % i
        plan.hold(hole, first_free(2))
        p = plan.file(CAMERA, "B%02dP.JPG" % i, "jpg", c + 1, 2 * c, "P")
        plan.copy(CAMERA, [p])
        plan.delete([hole])
        xs.append(plan.file(folder_of(kind), "B%02dX.%s" % (i, extension(kind)), kind, 5 * c + 1, 7 * c, "X"))
        plan.copy(folder_of(kind), xs[-1:])
    plan.delete(xs)
    plan.empty("", ["E001.TXT"])
    return plan


INTERLEAVE_ROUNDS = [["mp4", "jpg", "mov-h264", "mp4-fast"], ["mov", "jpg", "mp4-h264-fast", "avi"],
                     ["mov-fast", "jpg", "mov-h264-fast", "mp4-h264"]]


def interleave_plan(c):
    plan = sweep.Plan(["DCIM", CAMERA])
    files, holds = [], []
    for r, kinds in enumerate(INTERLEAVE_ROUNDS, 1):
        slots = ["H%d%02d.BIN" % (r, s) for s in range(4 * 6)]
        for slot in slots:
            plan.hold(slot, first_free(2))
        holds += slots
        for k, kind in enumerate(kinds):
            plan.delete(slots[k::4])
            files.append(plan.file(CAMERA, "C%d%dF.%s" % (r, k, extension(kind)), kind, 10 * c + 1, 11 * c, "F"))
            plan.copy(CAMERA, files[-1:])
    plan.delete(files)
    plan.empty("", ["E%03d.TXT" % (i + 1) for i in range(len(holds))])
    return plan


def neighbours_plan(c, prefix, kind, count, lo, hi, deleted, folder=CAMERA, neighbour=True):
    """count files of the kind (sizes lo..hi), each followed by a live photo where neighbour;
    the ones deleted(i) says deleted at the end."""
    plan = sweep.Plan(["DCIM", CAMERA, DOCS])
    gone = []
    for i in range(1, count + 1):
        f = plan.file(folder, "%s%02d.%s" % (prefix, i, extension(kind)), kind, lo(i), hi(i), prefix)
        plan.copy(folder, [f])
        if neighbour:
            plan.copy(CAMERA, [plan.file(CAMERA, "%s%02dW.JPG" % (prefix, i), "jpg", c + 1, 2 * c, "W")])
        if deleted(i):
            gone.append(f)
    plan.delete(gone)
    return plan


def mpf_plan(c):
    return neighbours_plan(c, "D", "jpg-mpf", 8, lambda i: 10 * c + 1, lambda i: 14 * c, lambda i: i <= 6)


def pdfinc_plan(c):
    return neighbours_plan(c, "E", "pdf-inc", 12, lambda i: 6 * c + 1, lambda i: 9 * c, lambda i: i % 2 == 1, DOCS,
                           neighbour=False)


def cut_plan(c):
    return neighbours_plan(c, "F", "jpg-cut", 9, lambda i: i, lambda i: i, lambda i: True)


PLANS = {"middle": middle_plan, "middle-gone": lambda c: middle_plan(c, False), "pieces": pieces_plan, "interleave": interleave_plan, "mpf": mpf_plan,
         "pdfinc": pdfinc_plan, "cut": cut_plan}


class ProofCard(sweep.Card):
    """One case on one geometry, made by the sweep's build_card."""

    corpus_docx = False

    def __init__(self, case, geometry):
        self.what, self.geometry, self.case = "proof", geometry, case
        self.params = {"case": case}
        self.name = "%s-%s" % (case, geometry)
        self.family = case
        recipe = json.dumps([sweep.RECIPE, RECIPE, case, geometry, sweep.GEOMETRIES[geometry]], sort_keys=True)
        self.key = hashlib.sha256(recipe.encode()).hexdigest()[:12]

    def plan(self):
        return PLANS[self.case](self.cluster())


# ---------------------------------------------------------------------------------------
# What is true of a card or an image: its originals, their names and bytes.

class CardTruth:
    """A card's originals as the sweep's Judge knows them (keys "live/PATH", "deleted/PATH"),
    their bytes, and the row each counts under (its kind, or its role beside the case)."""

    def __init__(self, folder):
        self.judge = sweep.Judge(folder)
        self.folder = folder
        self.holders = self.judge.holders
        self.deleted, self.live = self.judge.deleted, self.judge.live
        self._data = {}

    def named(self, name):
        return self.judge.named(name)

    def data(self, key):
        if key not in self._data:
            with open(os.path.join(self.folder, "src", key), "rb") as f:
                self._data[key] = f.read()
        return self._data[key]

    def label(self, key):
        info = self.judge.facts["files"].get(key.split("/", 1)[1], {})
        role = info.get("role")
        return info.get("kind", "?") + (" (%s)" % ROLES[role] if role in ROLES else "")

    def kind(self, key):
        return self.judge.facts["files"].get(key.split("/", 1)[1], {}).get("kind", "?")


class ForensicsTruth:
    """The forensics image's files: deleted ones as the runs their entries name, live ones as
    tsk_recover -a writes them (keys "live/PATH", "deleted/PATH")."""

    def __init__(self, image, work, env):
        self.bytes = {}
        offset = str(FORENSICS_SECTOR)
        listing = run(["fls", "-r", "-p", "-o", offset, image]).stdout.decode(errors="replace")
        for line in listing.splitlines():
            made = re.match(r"[-r]/r \* (\d+):\s+(.*)$", line)
            if not made:
                continue
            inode, path = made.groups()
            stat = run(["istat", "-o", offset, image, inode]).stdout.decode(errors="replace")
            size = int(re.search(r"^Size: (\d+)", stat, re.M).group(1))
            sectors = [int(s) for s in stat.split("Sectors:", 1)[1].split()] if "Sectors:" in stat else []
            data = bytearray()
            with open(image, "rb") as f:
                for s in sectors:
                    f.seek((FORENSICS_SECTOR + s) * 512)
                    data += f.read(512)
            name = path.replace("$OrphanFiles/", "")
            self.bytes["deleted/" + name] = bytes(data[:size])
        live = os.path.join(work, "forensics-live")
        shutil.rmtree(live, ignore_errors=True)
        run(["tsk_recover", "-a", "-o", offset, image, live], env=env)
        for folder, _, names in os.walk(live):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    self.bytes["live/" + os.path.relpath(path, live)] = f.read()
        shutil.rmtree(live, ignore_errors=True)
        self.deleted = set(k for k in self.bytes if k.startswith("deleted/"))
        self.live = set(self.bytes) - self.deleted
        self.holders = {}
        for key, data in self.bytes.items():
            self.holders.setdefault(hashlib.sha256(data).hexdigest(), []).append(key)

    def named(self, name):
        """The originals a written name stands for: case aside, any first letter (a deleted
        short name's), a long name or its short form ("_-DEBIAN.PPM")."""
        plain = benchlib.plain_name(name).lower()
        out = set()
        for key in self.bytes:
            base = os.path.basename(key).lower()
            if plain == base or len(plain) == len(base) and plain[1:] == base[1:]:
                out.add(key)
        return out

    def data(self, key):
        return self.bytes[key]

    def label(self, key):
        return os.path.splitext(key)[1].lstrip(".").lower() or "other"

    kind = label

    def checked(self, work):
        """{key: what a real tool says of a deleted file's bytes} ("ok" when it reads it
        clean)."""
        folder = os.path.join(work, "forensics-check")
        os.makedirs(folder, exist_ok=True)
        out = {}
        for key in sorted(self.deleted):
            path = os.path.join(folder, os.path.basename(key))
            with open(path, "wb") as f:
                f.write(self.bytes[key])
            ext = self.label(key)
            if ext in ("mp3", "ogg", "wav", "avi", "mp4", "mpeg"):
                argv = ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"]
            elif ext in ("jpg", "png", "ppm"):
                argv = ["convert", "-regard-warnings", path, "null:"]
            elif ext == "pdf":
                argv = ["qpdf", "--check", path]
            elif ext in ("docx", "odt"):
                argv = ["unzip", "-tq", path]
            else:
                out[key] = "not checked"
                continue
            result = run(argv)
            text = result.stdout.decode(errors="replace").strip()
            out[key] = "ok" if result.returncode == 0 and (argv[0] != "ffmpeg" or not text) else \
                "fault: " + (text.splitlines() or ["exit %d" % result.returncode])[0][:100]
        shutil.rmtree(folder, ignore_errors=True)
        return out


# ---------------------------------------------------------------------------------------
# Counting what a reader wrote.

def common_head(a, b):
    n = min(len(a), len(b))
    lo, hi = 0, n
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if a[:mid] == b[:mid]:
            lo = mid
        else:
            hi = mid - 1
    return lo


def tally(truth, rows, by_name):
    """right and partial (sets of originals), wrong [(written file, original it is put down
    to or None, what its bytes are)] and inside [(written file, original)]."""
    right, partial, wrong, inside = set(), set(), [], []
    for rel, path, outcome in rows:
        if os.path.getsize(path) == 0:
            continue
        digest = count_recovered.sha256(path)
        holders = set(truth.holders.get(digest, []))
        own = truth.named(sweep.plain_written_name(rel)) if by_name else set()
        if outcome != "saved":
            with open(path, "rb") as f:
                data = f.read()
            partial |= set(k for k in (own or all_keys(truth)) if truth.data(k).startswith(data))
            continue
        if holders and (not own or holders & own):
            right |= holders & own if own else holders
            continue
        with open(path, "rb") as f:
            data = f.read()
        if holders:
            wrong.append((rel, sorted(own)[0], "the bytes of %s" % ", ".join(sorted(holders))))
            continue
        if not own:
            within = next((k for k in all_keys(truth) if data in truth.data(k)[1:]), None)
            if within:
                inside.append((rel, within))
                continue
        heads = sorted(((common_head(data, truth.data(k)), k) for k in (own or all_keys(truth))), reverse=True)
        head, key = heads[0] if heads else (0, None)
        if head < 16 and not own:
            key = None
        original = truth.data(key) if key else b""
        if key is None:
            what = "%d bytes, no original's" % len(data)
        elif head == len(data) < len(original):
            what = "%d bytes, a cut of its %d" % (len(data), len(original))
        elif head == len(original) < len(data):
            what = "%d bytes, its %d and %d more" % (len(data), len(original), len(data) - len(original))
        else:
            what = "%d bytes (its %d), first differs at byte %d" % (len(data), len(original), head)
            there = data[head - head % 512:head - head % 512 + 512]
            other = next((k for k in all_keys(truth) if k != key and len(there) == 512 and there in truth.data(k)),
                         None)
            if other:
                what += ", where %s's bytes lie" % other
        wrong.append((rel, key, what))
    return right, partial, wrong, inside


def all_keys(truth):
    return sorted(truth.deleted | truth.live)


# ---------------------------------------------------------------------------------------
# The readers and the tables.

def readers_of(tools, modes):
    out = [("kv", label, path, mode) for label, path in tools for mode in modes if mode in KV_MODES]
    out += [("photorec", PHOTOREC) if mode == "photorec" else (mode,) for mode in modes if mode in PEERS]
    return out


def read(job):
    """One reader on one image: its exit status, seconds and tally."""
    name, image, truth, reader, out, env, keep = job
    if name == "forensics" and reader == ("tsk",):
        reader = ("tsk", FORENSICS_SECTOR)
    status, ok, seconds, rows = sweep.run_reader(reader, image, out, env)
    right, partial, wrong, inside = tally(truth, rows, sweep.gives_names(reader))
    if not keep:
        shutil.rmtree(out, ignore_errors=True)
    return {"status": status, "ok": ok, "seconds": seconds, "right": right, "partial": partial - right,
            "wrong": wrong, "inside": inside}


def content_road(reader):
    return reader[0] == "kv" and reader[3] in CONTENT_MODES


def counted_wrong(truth, reader, wrong):
    """The wrong files that count, and the WAV ones the content roads write apart."""
    apart = [w for w in wrong if content_road(reader) and w[1] and truth.kind(w[1]) == "wav"]
    return [w for w in wrong if w not in apart], apart


def case_table(title, names, truths, results, readers, several):
    deleted = sum(len(truths[n].deleted) for n in names)
    live = sum(len(truths[n].live) for n in names)
    print()
    print("%s: %d deleted and %d live files" % (title, deleted, live))
    print()
    print("| reader | runs | wrong (of them cuts) | WAV wrong (content) | inside | deleted right | deleted .partial | "
          "deleted not back | live right | live .partial | seconds |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for reader in readers:
        s = dict.fromkeys(("runs", "wrong", "cuts", "apart", "inside", "dr", "dp", "dn", "lr", "lp"), 0)
        seconds = 0.0
        for n in names:
            r, t = results[(n, sweep.reader_tag(reader))], truths[n]
            counted, apart = counted_wrong(t, reader, r["wrong"])
            s["runs"] += r["ok"]
            s["wrong"] += len(counted)
            s["cuts"] += sum(1 for w in counted if "a cut of" in w[2])
            s["apart"] += len(apart)
            s["inside"] += len(r["inside"])
            s["dr"] += len(r["right"] & t.deleted)
            s["dp"] += len(r["partial"] & t.deleted)
            s["dn"] += len(t.deleted - r["right"] - r["partial"])
            s["lr"] += len(r["right"] & t.live)
            s["lp"] += len(r["partial"] & t.live)
            seconds += r["seconds"]
        print("| %s | %d of %d | %s | %s | %d | %d | %d | %d | %d | %d | %.0f |" % (
            sweep.reader_title(reader, several), s["runs"], len(names),
            "**%d** (%d)" % (s["wrong"], s["cuts"]) if s["wrong"] else "0",
            s["apart"] if content_road(reader) else "-", s["inside"], s["dr"], s["dp"], s["dn"], s["lr"], s["lp"],
            seconds))


def kind_table(title, names, truths, results, readers, several):
    """Per row (kind or role) and reader: wrong / right / .partial of the row's files."""
    rows = {}
    for n in names:
        t = truths[n]
        for key in all_keys(t):
            rows.setdefault(t.label(key), []).append((n, key))
    print()
    print("%s per kind: wrong / right / .partial (D: deleted, L: live files of the row)" % title)
    print()
    print("| kind | files | " + " | ".join(sweep.reader_title(r, several) for r in readers) + " |")
    print("|---|---|" + "---:|" * len(readers))
    for label in sorted(rows):
        keys = rows[label]
        cells = []
        for reader in readers:
            wrong = right = partial = 0
            for n, key in keys:
                r = results[(n, sweep.reader_tag(reader))]
                right += key in r["right"]
                partial += key in r["partial"]
                wrong += sum(1 for w in r["wrong"] if w[1] == key)
            cells.append("%s / %d / %d" % ("**%d**" % wrong if wrong else "0", right, partial))
        d = sum(1 for n, k in keys if k in truths[n].deleted)
        print("| %s | %dD %dL | %s |" % (label, d, len(keys) - d, " | ".join(cells)))
    unplaced = [(n, r) for n in names for r in readers
                if any(w[1] is None for w in results[(n, sweep.reader_tag(r))]["wrong"])]
    if unplaced:
        print()
        print("Wrong files put down to no original: " + "; ".join(
            "%s %s %d" % (n, sweep.reader_title(r, several),
                          sum(1 for w in results[(n, sweep.reader_tag(r))]["wrong"] if w[1] is None))
            for n, r in unplaced))


def detail(names, results, readers, several):
    print()
    print("Every wrong file (reader, image, written file: the original it is put down to, what its bytes are)")
    print()
    for n in names:
        for reader in readers:
            r = results[(n, sweep.reader_tag(reader))]
            title = sweep.reader_title(reader, several)
            if not r["ok"]:
                print("  %s %s: exit status %s" % (title, n, r["status"]))
            for rel, key, what in r["wrong"]:
                print("  %s %s %s: %s, %s" % (title, n, rel, key or "-", what))


def forensics_image(cache):
    """The forensics image unpacked into the cache (once)."""
    folder = os.path.join(cache, "forensics-samples-vfat")
    image = os.path.join(folder, "fs.vfat")
    if not os.path.exists(image):
        if not os.path.exists(FORENSICS_XZ):
            sys.exit("%s is missing: apt-get install forensics-samples-vfat" % FORENSICS_XZ)
        os.makedirs(folder, exist_ok=True)
        with open(image + ".part", "wb") as f:
            if subprocess.run(["xz", "-dc", FORENSICS_XZ], stdout=f).returncode != 0:
                sys.exit("xz failed on %s" % FORENSICS_XZ)
        os.replace(image + ".part", image)
    return image


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--cache")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--geometries", default=",".join(GEOMETRIES))
    parser.add_argument("--modes", default=",".join(KV_MODES + PEERS))
    parser.add_argument("--forensics", action="store_true")
    parser.add_argument("--forensics-only", action="store_true")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()

    cases = [] if args.forensics_only else benchlib.listed(args.cases, CASES)
    geometries = benchlib.listed(args.geometries, GEOMETRIES)
    modes = benchlib.listed(args.modes, KV_MODES + PEERS)
    tools = benchlib.kvtools(args.kvtool) if any(m in KV_MODES for m in modes) else []
    benchlib.need(["mkfs.vfat", "mmd", "mcopy", "mdel", "truncate", "fallocate", "convert", "ffmpeg", "gs", "qpdf",
                   "pandoc", "zip", "sox", "lame", "fls", "istat", "unzip"] +
                  [{"tsk": "tsk_recover", "photorec": "photorec"}[m] for m in modes if m in PEERS])
    if any(m in benchlib.RECOVER_MODES for m in modes):
        for _, path in tools:
            folder = benchlib.program_folder(path)
            if not os.path.exists(os.path.join(folder, "KV5.OEM")) or not os.path.isdir(os.path.join(folder, "lng")):
                sys.exit("kvtool recover finds no KV5.OEM and lng beside %s nor in %s" % (path, folder))
    readers = readers_of(tools, modes)
    several = len(tools) > 1
    cards = [ProofCard(case, g) for case in cases for g in geometries]

    with benchlib.work_folder(args.work, "kv-bench-fat-proof-cards.") as work:
        env = benchlib.tool_env(work)
        folders = sweep.build_cards(cards, args, work, env, "fat-proof-cards")
        cache = sweep.card_cache(args, work, "fat-proof-cards")
        images = {c.name: os.path.join(folders[c.name], "card.img") for c in cards}
        truths = {c.name: CardTruth(folders[c.name]) for c in cards}
        checks = None
        if args.forensics or args.forensics_only:
            images["forensics"] = forensics_image(cache)
            truths["forensics"] = ForensicsTruth(images["forensics"], work, env)
            checks = truths["forensics"].checked(work)

        jobs = [(n, images[n], truths[n], reader, os.path.join(work, "out", n, sweep.reader_tag(reader)), env,
                 args.keep_outputs) for n in images for reader in readers]
        results = {}
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for job, result in zip(jobs, pool.map(read, jobs)):
                results[(job[0], sweep.reader_tag(job[3]))] = result
        print("read in %.0f s" % (time.monotonic() - started), file=sys.stderr)

        names = [c.name for c in cards]
        if names:
            case_table("All cases", names, truths, results, readers, several)
        for case in cases:
            own = [c.name for c in cards if c.case == case]
            title = "%s (%s)" % (case, ", ".join(geometries))
            case_table(title, own, truths, results, readers, several)
            kind_table(title, own, truths, results, readers, several)
        if checks is not None:
            case_table("forensics-samples-vfat", ["forensics"], truths, results, readers, several)
            kind_table("forensics-samples-vfat", ["forensics"], truths, results, readers, several)
            t = truths["forensics"]
            print()
            print("Its deleted files (bytes: the run each entry names; checked by real tools), per reader: "
                  "R right, P .partial, - not back")
            print()
            print("| file | size | check | " + " | ".join(sweep.reader_title(r, several) for r in readers) + " |")
            print("|---|---:|---|" + "---|" * len(readers))
            for key in sorted(t.deleted):
                cells = []
                for reader in readers:
                    r = results[("forensics", sweep.reader_tag(reader))]
                    cells.append("R" if key in r["right"] else "P" if key in r["partial"] else "-")
                print("| %s | %d | %s | %s |" % (key.split("/", 1)[1], len(t.data(key)), checks[key], " | ".join(cells)))
            names.append("forensics")
        if args.detail:
            detail(names, results, readers, several)


if __name__ == "__main__":
    main()
