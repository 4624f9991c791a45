#!/usr/bin/env python3
"""Deleted files on healthy FAT cards: cards filled by copies and deletions alone, as a camera
shoots and deletes, with real photos, videos, sound and documents, read by every road of
kvtool and by tsk_recover -e and PhotoRec. No file may be written whole with bytes that are
not its own; the deleted files back whole and right, or in doubt with their bytes, are
counted.

    scripts/bench-fat-undelete-sweep.py [--kvtool [LABEL=]PATH]... [--work DIR] [--cache DIR]
                                        [--cards N] [--steps N] [--groups N] [--seed N]
                                        [--modes LIST] [--jobs N] [--detail] [--keep-outputs]

Every card is made by mkfs.vfat and mtools alone (mmd, mcopy, mdel): nothing but copies and
deletions, no byte of the image written by the script, its FATs intact, nothing damaged.
mtools gives each new file the first free clusters of a FAT12 or FAT16 volume, so files
copied after deletions fill the holes they left and lie in pieces. On FAT32 it gives out the
free clusters after the one its information sector names as the last given out, going round
to the first at the volume's end, as many cameras do. A FAT32 card's root holds a file
(L.BIN, zeros) over all the space the steps do not need, so that they go round in the room
left (a random card's: a quarter more than its live files take at most at once). A layout
needs the first free clusters, so before each of its copies a file (TAIL.BIN) over what is
free after that last cluster, with the bytes those clusters hold, is copied and deleted
again: the copy then goes round to the first free cluster, and no byte of the data changed.
At the end the free clusters are held so, L.BIN is deleted and two notes (NOTE1.TXT,
NOTE2.TXT) take its clusters and the root slots the two left: no entry of theirs is left.

Cards (each FAT12 2 MiB with 512 B clusters "fat12-512", FAT12 6 MiB with 2 KiB clusters
"fat12-2k", FAT16 32 MiB with 2 KiB "fat16-2k" and 4 KiB "fat16-4k", FAT32 40 MiB with 512 B
"fat32-512", FAT32 264 MiB with 4 KiB "fat32-4k"):
  random   --cards N cards (default 36), in turn of the six geometries, each of --steps
           random steps (default 150, seeded by --seed, the geometry and the card's number):
           a photo, clip, sound or document shot or saved (65 %; into DCIM/100CAMERA, the
           documents into DOCS), or one live file deleted (35 %); then the review: a third
           of the live files deleted at once, and 1 to 8 shots more, which take the first
           free slots of the folder (so that deleted entries are left, as many as the review
           deleted less those shots) and, on FAT12 and FAT16, the first free clusters.
           Kinds: JPEG 70 %, MP4 5 %, MOV 5 %, AVI 4 %, WAV 4 %, PDF, DOCX, ODT and ZIP 3 %
           each; each file of 1 to 12 clusters (drawn; a kind whose smallest file is larger,
           such as an AVI or a DOCX on 512 B clusters, takes its smallest). Named as a camera
           numbers them (IMG_0001.JPG, MVI_0002.MP4, SND_0003.WAV, DOC_0004.PDF,
           DOC_0005.DOCX, ARC_0006.ZIP, ...).
  layout   on fat12-2k, fat16-2k and fat32-4k, with photos alone ("jpeg") and with clips
           and sound ("media"): --groups N times (default 10) in DCIM/100CAMERA, photos H,
           F0, F1 and W of 2 clusters; H and F1 deleted; Z of 4 clusters fills their holes
           around F0; S of 1 cluster after W; F0 deleted; X of 4 clusters fills F0's hole
           and goes on after S; at the end every X and Z deleted. A deleted X's clusters read
           on from its first hold Z's second piece and end where W begins. In "media" X and
           Z are MP4, MOV, AVI and WAV in turn (AVI only on 4 KiB clusters, where one fits
           in 4); the others are photos. Named G01H.JPG, G01F0.JPG, ..., G01X.MP4.
Files: photos by ImageMagick (plasma, JPEG quality 85, sized to fit), clips by ffmpeg (the
test pattern and a tone; MPEG-4 video in MP4, MOV and AVI, AAC or PCM sound), sound by
ffmpeg (PCM WAV), PDFs by ghostscript (a page of lines and text), DOCX and ODT by pandoc
(the first DOCX of a card is the corpus's OOXML.docx where ../shared/corpus has it), ZIPs by
zip (text files, deflated). No two files of a card hold the same bytes. Every file the steps
wrote is kept (the originals, live and deleted), with its clusters as the steps left them.
The steps are seeded and the same on every run; the bytes of a card made anew may differ
where a tool writes the time (a PDF's and an ODT's dates, a ZIP's file times), one reason the
made cards are kept.

Each card is read by each kvtool in each mode and by the peers (--modes):
  default    kvtool scan --fs IMAGE OUT
  level2     kvtool scan --fs IMAGE OUT --level 2 --option 2
  undelete   kvtool recover --fs=undelete IMAGE OUT (the wizard's undelete road)
  normal     kvtool recover --fs=normal IMAGE OUT (the wizard's file-system road)
  extended   kvtool recover --fs=extended IMAGE OUT
  content    kvtool recover --content IMAGE OUT (the wizard's "all file types" road)
  tsk        tsk_recover -e IMAGE OUT (The Sleuth Kit: every file, deleted ones too)
  photorec   photorec /log /d OUT/recup /cmd IMAGE fileopt,everything,disable,jpg,enable,
             mov,enable,riff,enable,pdf,enable,zip,enable,search (PhotoRec carving JPEG,
             MP4/MOV, RIFF (AVI, WAV), PDF and ZIP (DOCX, ODT) over the whole volume; its
             checks on, as by default)
and counted against the originals' SHA-256:
  wrong               files written whole (kvtool: not NAME.partial) whose bytes are no
                      original's, or, under a card file's name, not that file's (goal 0)
  deleted back whole  deleted files written whole with their own bytes
  deleted in doubt, bytes exact
                      deleted files not written whole but in doubt (NAME.partial) with
                      exactly their bytes. kvtool writes a file in doubt with the bytes of
                      the run it guessed: as many as the entry's size where the run reaches
                      that far, fewer where it was cut at a cluster something else claims.
                      Only a .partial that holds the original's bytes whole (same length,
                      same SHA-256) counts; a cut one, or one with other bytes, does not
  live back whole     live files written whole with their own bytes
  live only in doubt  live files written only in doubt with their bytes (goal 0 here)
A file counts under its own name for the readers that give names (kvtool's file-system
modes and tsk_recover): a deleted short name has lost its first letter (whatever a reader
puts in its place matches: "?", "_", or the letter recover guesses), a long name may come
back as its short alias (DOC_0005.DOC), and recover's " (2)" before the extension is taken
off. recover --content and PhotoRec give no names: their
files count by their bytes alone. The tables give, per reader (each mode of each kvtool, and
the peers), the runs that ended with exit status 0, 1 or 3 (the peers: 0), the files written
whole, the counts above and the seconds its runs took; summed over all cards, then per kind
of card; then what became of each layout's X and Z, and the cards with wrong files. The card
facts say how many deleted files' entries are left (a later file may take a deleted entry's
slot), how many deleted files lay in one piece with no cluster taken by a later file (what
a contiguous guess can give back whole; those with their entries left are what the
file-system roads can), how many a later file took clusters of, and how many files lay in
pieces.

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds; default
                         build/bin/kvtool, labelled by its build folder's parent). recover
                         finds KV5.OEM and lng beside it or else in this checkout's build/bin
  --work DIR       where outputs go (default a new temporary folder, removed at the end)
  --cache DIR      where the cards are kept between runs, each in a folder named after the
                   card and a digest of its recipe (default WORK/cards when --work is given,
                   else $XDG_CACHE_HOME/kelvane-bench/fat-undelete-sweep)
  --cards N        random cards (default 36)
  --steps N        steps per random card (default 150)
  --groups N       groups per layout card (default 10; 0: no layout cards)
  --seed N         the random cards' seed (default 1)
  --modes L        comma-separated from default, level2, undelete, normal, extended,
                   content, tsk, photorec (default all)
  --jobs N         readings at the same time, and cards made at the same time (default 4)
  --detail         the counts of each card, and a line per wrong file (what its bytes are)
                   and per deleted file whose entry is left and whose clusters no later file
                   took that is not back whole (in doubt with its bytes, or not back)
  --keep-outputs   keep what each reader wrote (WORK/out/CARD/READER)

Needs mkfs.vfat, mtools, truncate, fallocate, ImageMagick (convert), ffmpeg, ghostscript
(gs), pandoc, zip, tsk_recover and photorec (testdisk); recover needs kvtool-app beside
kvtool. The 42 cards take about 90 MB of the cache (the images are sparse); making them took
9 minutes with --jobs 6 on a machine whose other users kept the load at 17 to 21 (about 20
seconds a card on one core), and reading them all in every mode takes under a minute. Run
it under taskset -c 2-7 on the shared machine.
"""
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib
from array import array

# The helpers beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import count_recovered, run  # noqa: E402

# Bump when what a card holds or how it is made changes: the cached cards are then made anew.
RECIPE = 3
SECTOR = 512
TIMEOUT = 600

# name: (FAT size, sectors per cluster, image size)
GEOMETRIES = {
    "fat12-512": (12, 1, "2M"),
    "fat12-2k": (12, 4, "6M"),
    "fat16-2k": (16, 4, "32M"),
    "fat16-4k": (16, 8, "32M"),
    "fat32-512": (32, 1, "40M"),
    "fat32-4k": (32, 8, "264M"),
}
RANDOM_GEOMETRIES = ["fat16-2k", "fat12-2k", "fat32-4k", "fat16-4k", "fat12-512", "fat32-512"]
LAYOUT_GEOMETRIES = ["fat12-2k", "fat16-2k", "fat32-4k"]
LAYOUT_VARIANTS = ["jpeg", "media"]
CAMERA = "DCIM/100CAMERA"
DOCS = "DOCS"
# kind: (share of the random shots in per cent, name prefix, extension, folder)
KINDS = {
    "jpg": (70, "IMG", "JPG", CAMERA),
    "mp4": (5, "MVI", "MP4", CAMERA),
    "mov": (5, "MVI", "MOV", CAMERA),
    "avi": (4, "MVI", "AVI", CAMERA),
    "wav": (4, "SND", "WAV", CAMERA),
    "pdf": (3, "DOC", "PDF", DOCS),
    "docx": (3, "DOC", "DOCX", DOCS),
    "odt": (3, "DOC", "ODT", DOCS),
    "zip": (3, "ARC", "ZIP", DOCS),
}
DELETE_SHARE = 0.35
# The smallest AVI ffmpeg writes (its index space): about 12.5 KB.
AVI_SMALLEST = 12600
CORPUS_DOCX = os.path.join(benchlib.CORPUS, "format-samples", "OOXML.docx")

KV_MODES = ("default", "level2", "undelete", "normal", "extended", "content")
PEERS = ("tsk", "photorec")
MODE_TITLES = {"default": "scan --fs", "level2": "scan --fs --level 2", "undelete": "recover --fs=undelete",
               "normal": "recover --fs=normal", "extended": "recover --fs=extended",
               "content": "recover --content", "scan-content": "scan --content", "tsk": "tsk_recover -e", "photorec": "PhotoRec"}
PHOTOREC_TYPES = "fileopt,everything,disable,jpg,enable,mov,enable,riff,enable,pdf,enable,zip,enable,search"
WORDS = ["lake", "shore", "morning", "photo", "holiday", "bridge", "garden", "letter", "the", "of", "and",
         "mountain", "train", "station", "river", "market", "evening", "north", "winter", "summer"]


# ---------------------------------------------------------------------------------------
# The files: made by real tools, sized to a number of clusters.

class Maker(benchlib.Made):
    """The files of a card, made by ImageMagick, ffmpeg, ghostscript, pandoc and zip; each of
    a size between lo and hi bytes where the tool can make one so small."""

    def fit(self, make, lo, hi, n, most, tries):
        """make(n)'s bytes for an n whose size lies between lo and hi (sizes grow with n),
        found by interpolation between the sizes tried (at most tries); the nearest tried
        when none fits."""
        sizes = {}
        best = None

        def distance(size):
            return lo - size if size < lo else size - hi if size > hi else 0

        for _ in range(tries):
            data = make(n)
            sizes[n] = len(data)
            if best is None or distance(len(data)) < distance(len(best)):
                best = data
            if lo <= len(data) <= hi:
                return data
            small = [m for m in sizes if sizes[m] < lo]
            big = [m for m in sizes if sizes[m] > hi]
            a = max(small) if small else None
            b = min(big) if big else None
            target = (lo + hi) / 2
            if a is not None and b is not None:
                if b - a <= 1:
                    break
                n = a + max(1, min(b - a - 1, round((target - sizes[a]) * (b - a) / max(sizes[b] - sizes[a], 1))))
            elif a is not None:
                if a >= most:
                    break
                n = min(most, max(a + 1, round(a * target / max(sizes[a], 1))))
            else:
                if b <= 1:
                    break
                n = max(1, min(b - 1, round(b * target / max(sizes[b], 1))))
        return best

    def make(self, kind, lo, hi, uid, tries):
        """A file of the kind, sized between lo and hi bytes (where the tool makes one so small
        within tries runs: a first one sized by what such files measure, then interpolated);
        uid names it and seeds what it shows (a plasma, a tone, its words), so that files of
        other uids differ."""
        seed = int(hashlib.sha256(uid.encode()).hexdigest()[:8], 16)
        target = (lo + hi) / 2
        if kind == "jpg":
            # A head of about 350 bytes, then about 1.1 bytes for each pixel to the power 0.85.
            side = max(16, int(((max(target - 350, 64) / 1.1) ** (1 / 0.85) * 4 / 3) ** 0.5))
            return self.fit(lambda w: self.jpeg(uid, 1, 1 << 40, width=w, height=max(8, w * 3 // 4), seed=seed),
                            lo, hi, side, 4000, tries)
        if kind.split("-")[0] in ("mp4", "mov", "avi"):
            # A film kind: its container, then "-h264" for H.264 video (else MPEG-4 Visual)
            # and "-fast" for the moov first.
            container, *flags = kind.split("-")
            codec = "libx264" if "h264" in flags else "mpeg4"
            kind = container
            size = "64x48" if hi <= 24000 else "128x96" if hi <= 120000 else "176x144"
            tone = 200 + seed % 3000
            # What such a clip measures: a head and so many bytes a tenth of a second (an
            # AVI's sound is PCM).
            head, tenth = {("64x48", False): (2600, 490), ("128x96", False): (3200, 690),
                           ("176x144", False): (4400, 1090), ("64x48", True): (10500, 1770),
                           ("128x96", True): (11000, 2000), ("176x144", True): (12600, 2300)}[(size, kind == "avi")]
            return self.fit(lambda t: self.video(kind, t / 10, size, tone, codec, "fast" in flags), lo, hi,
                            max(1, round((target - head) / tenth)), 600, tries)
        if kind in ("tif", "png"):
            # Uncompressed TIFF: 3 bytes a pixel; PNG of a plasma: about 2.
            side = max(8, int((target / (3 if kind == "tif" else 2) * 4 / 3) ** 0.5))
            return self.fit(lambda w: self._tool("%s-%s-%d.%s" % (kind, uid, w, kind),
                                                 ["convert", "-seed", str(seed % 100000), "-size",
                                                  "%dx%d" % (w, max(6, w * 3 // 4)), "plasma:", "OUT"]),
                            lo, hi, side, 4000, tries)
        if kind == "mp3":
            # lame at 64 kbit/s: 800 bytes a tenth of a second.
            return self.fit(lambda t: self.mp3(uid, seed, t), lo, hi, max(1, round(target / 800)), 6000, tries)
        if kind == "jpg-mpf":
            # About 3,000 bytes of preview and MPF index, the rest as a photo's.
            side = max(32, int(((max(target - 3350, 64) / 1.1) ** (1 / 0.85) * 4 / 3) ** 0.5))
            return self.fit(lambda w: self.phone_photo(uid, seed, w), lo, hi, side, 4000, tries)
        if kind == "pdf-inc":
            return self.fit(lambda n: self.pdf_updated(uid, seed, n), lo, hi, max(1, int((target - 3200) / 8)), 20000,
                            tries)
        if kind == "jpg-cut":
            # lo tenths (1 to 9) of one 640x480 photo.
            whole = self.jpeg("cut-photo", 1, 1 << 40, width=640, height=480, seed=640480)
            return whole[:len(whole) * lo // 10]
        if kind == "wav":
            tone = 200 + seed % 3000
            samples = max(8, int(target - 44) // 2)
            return self._tool("sound-%s-%d.wav" % (uid, samples),
                              ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=%d:sample_rate=8000" % tone, "-af", "atrim=end_sample=%d" % samples,
                               "-fflags", "+bitexact", "-flags:a", "+bitexact", "-c:a", "pcm_s16le", "-ac", "1",
                               "-f", "wav", "OUT"])
        if kind == "pdf":
            # About 2,400 bytes and 8 a stroke.
            return self.fit(lambda n: self.pdf(uid, seed, n), lo, hi, max(1, int((target - 2400) / 8)), 20000, tries)
        if kind in ("docx", "odt"):
            # About 9,800 bytes and 45 a paragraph.
            return self.fit(lambda n: self.document(uid, seed, n, kind), lo, hi, max(1, int((target - 9800) / 45)),
                            4000, tries)
        if kind == "zip":
            # About 500 bytes and 9 a line.
            return self.fit(lambda n: self.archive(uid, seed, n), lo, hi, max(1, int((target - 500) / 9)), 100000,
                            tries)
        raise ValueError(kind)

    def words(self, seed, count):
        rng = random.Random(seed)
        return " ".join(rng.choice(WORDS) for _ in range(count))

    def _input(self, name, text):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            part = os.path.join(self.folder, "part.%d-%d.%s" % (os.getpid(), threading.get_ident(), name))
            with open(part, "w") as f:
                f.write(text)
            os.replace(part, path)
        return path

    def pdf(self, uid, seed, strokes):
        """A page of a title, a line of words and random strokes, by ghostscript."""
        rng = random.Random(seed)
        lines = ["%!PS", "/Helvetica findfont 14 scalefont setfont",
                 "72 740 moveto (Notes %s) show" % uid, "72 720 moveto (%s) show" % self.words(seed, 8),
                 "0.4 setlinewidth"]
        for _ in range(strokes):
            lines.append("%d %d moveto %d %d lineto stroke" % tuple(rng.randrange(40, 560) for _ in range(4)))
        lines.append("showpage")
        source = self._input("pdf-%s-%d.ps" % (uid, strokes), "\n".join(lines) + "\n")
        return self._tool("pdf-%s-%d.pdf" % (uid, strokes),
                          ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", "OUT", source])

    def mp3(self, uid, seed, tenths):
        """Sound of a tone, tenths of a second long, as lame writes it (64 kbit/s, with its
        Info frame)."""
        self._tool("mp3-%s-%d.wav" % (uid, tenths), ["sox", "-n", "-r", "22050", "-b", "16", "-c", "1", "OUT",
                                                    "synth", "%g" % (tenths / 10), "sine", str(200 + seed % 3000)])
        source = os.path.join(self.folder, "mp3-%s-%d.wav" % (uid, tenths))
        return self._tool("mp3-%s-%d.mp3" % (uid, tenths), ["lame", "--quiet", "-b", "64", source, "OUT"])

    def phone_photo(self, uid, seed, width):
        """A photo as phones write it: ImageMagick's JPEG of width x 3/4 width pixels with an
        APP2 Multi-Picture index after its JFIF segment, then a 160x120 preview JPEG after its
        end of image, which the index names (offset from the index's TIFF header)."""
        primary = self.jpeg("mpf-%s" % uid, 1, 1 << 40, width=width, height=max(8, width * 3 // 4), seed=seed)
        preview = self.jpeg("mpf-preview-%s" % uid, 1, 1 << 40, width=160, height=120, seed=seed + 1)
        return phone_photo(primary, preview)

    def pdf_updated(self, uid, seed, strokes):
        """ghostscript's page (see pdf) saved again as editors save notes: an incremental
        update appended, a new Info dictionary and a catalog naming a new compressed metadata
        stream, with its own cross-reference section naming the first by /Prev, and a second
        %%EOF."""
        return pdf_update(self.pdf(uid, seed, strokes), "Notes %s" % uid)

    def document(self, uid, seed, paragraphs, kind):
        """A text of a title and paragraphs of words, by pandoc (DOCX, ODT)."""
        rng = random.Random(seed)
        text = "# Notes %s\n\n" % uid + "".join("%s.\n\n" % self.words(rng.random(), rng.randint(20, 60))
                                                for _ in range(paragraphs))
        source = self._input("doc-%s-%d.md" % (uid, paragraphs), text)
        return self._tool("doc-%s-%d.%s" % (uid, paragraphs, kind), ["pandoc", source, "-o", "OUT"])

    def archive(self, uid, seed, lines):
        """A ZIP (zip, deflated) of two text files of words."""
        rng = random.Random(seed)
        first = self._input("zip-%s-%d-list.txt" % (uid, lines),
                            "".join("%d %s\n" % (i, self.words(rng.random(), 6)) for i in range(lines)))
        second = self._input("zip-%s-%d-notes.txt" % (uid, lines), self.words(seed, 40) + "\n")
        return self._tool("zip-%s-%d.zip" % (uid, lines), ["zip", "-q", "-X", "-j", "OUT", first, second])


def phone_photo(primary, preview):
    """The primary JPEG with an APP2 "MPF" segment after its first segment (JFIF), then the
    preview: the index's TIFF-style IFD (little-endian) holds the version (0xB000, "0100"),
    the number of images (0xB001, 2) and their entries (0xB002: attribute, size, offset from
    the TIFF header, the first's 0; two dependent image numbers)."""
    entries = 3
    ifd = 2 + 12 * entries + 4
    body_size = 8 + ifd + 32
    segment_size = 2 + 2 + 4 + body_size
    head = 4 + struct.unpack_from(">H", primary, 4)[0]  # SOI and the JFIF segment
    tiff_at = head + 4 + 4  # marker, length, "MPF\0"
    total = len(primary) + segment_size
    body = b"II*\x00" + struct.pack("<I", 8)
    body += struct.pack("<H", entries)
    body += struct.pack("<HHI4s", 0xB000, 7, 4, b"0100")
    body += struct.pack("<HHII", 0xB001, 4, 1, 2)
    body += struct.pack("<HHII", 0xB002, 7, 32, 8 + ifd)
    body += struct.pack("<I", 0)
    body += struct.pack("<IIIHH", 0x20030000, total, 0, 0, 0)
    body += struct.pack("<IIIHH", 0x00010001, len(preview), total - tiff_at, 0, 0)
    segment = b"\xff\xe2" + struct.pack(">H", 2 + 4 + len(body)) + b"MPF\x00" + body
    assert len(segment) == segment_size
    return primary[:head] + segment + primary[head:] + preview


def pdf_update(original, title):
    """The PDF with an incremental update appended (see Maker.pdf_updated); qpdf --check
    passes it."""
    text = original.decode("latin-1")
    prev = int(re.findall(r"startxref\s+(\d+)", text)[-1])
    trailer = text[text.rindex("trailer"):]
    size = int(re.search(r"/Size (\d+)", trailer).group(1))
    root = int(re.search(r"/Root (\d+) 0 R", trailer).group(1))
    catalog = re.search(r"(?s)\n%d 0 obj\s*<<(.*?)>>\s*endobj" % root, text).group(1)
    catalog = re.sub(r"/Metadata\s+\d+\s+\d+\s+R", "", catalog)
    ident = re.search(r"/ID\s*\[[^\]]*\]", trailer)
    packet = ("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
              "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
              "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>%s</dc:title></rdf:Description>"
              "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>" % title).encode()
    packed = zlib.compress(packet, 9)
    info, meta = size, size + 1
    out = bytearray(original if original.endswith(b"\n") else original + b"\n")
    offsets = {}
    offsets[root] = len(out)
    out += ("%d 0 obj\n<<%s/Metadata %d 0 R>>\nendobj\n" % (root, catalog, meta)).encode("latin-1")
    offsets[info] = len(out)
    out += ("%d 0 obj\n<</Title (%s) /Producer (notes) /ModDate (D:20240102030405Z)>>\nendobj\n"
            % (info, title)).encode("latin-1")
    offsets[meta] = len(out)
    out += ("%d 0 obj\n<</Type /Metadata /Subtype /XML /Filter /FlateDecode /Length %d>>\nstream\n"
            % (meta, len(packed))).encode() + packed + b"\nendstream\nendobj\n"
    xref = len(out)
    lines = ["xref"]
    for number in sorted(offsets):
        lines.append("%d 1" % number)
        lines.append("%010d 00000 n " % offsets[number])
    lines.append("trailer")
    lines.append("<< /Size %d /Root %d 0 R /Info %d 0 R /Prev %d %s>>" % (
        meta + 1, root, info, prev, ident.group(0) + " " if ident else ""))
    lines += ["startxref", str(xref), "%%EOF", ""]
    out += "\n".join(lines).encode()
    return bytes(out)


# ---------------------------------------------------------------------------------------
# The cards: their steps, their files, and the images made from them.

class Plan:
    """What a card's steps do: the folders made first, then ("copy", folder, [paths]) and
    ("del", [paths]), over files of a kind and a size between lo and hi bytes."""

    def __init__(self, folders):
        self.folders = folders
        self.steps = []
        self.files = {}      # path -> (kind, lo, hi), in the order they are first copied
        self.roles = {}      # path -> role in a layout group (H, F0, F1, W, Z, S, X)
        self.deleted = set()

    def file(self, folder, name, kind, lo, hi, role=None):
        path = folder + "/" + name
        self.files[path] = (kind, lo, hi)
        if role:
            self.roles[path] = role
        return path

    def copy(self, folder, paths):
        self.steps.append(("copy", folder, list(paths)))

    def hold(self, name, pick):
        """A file NAME in the root over the free clusters pick(free clusters in the order the
        next copy takes them, {path: its clusters}) returns (the first ones), with the bytes
        they hold: what a copy after it takes lies past them, and no byte changes."""
        self.steps.append(("hold", name, pick))

    def empty(self, folder, names):
        """Empty files: they take the folder's first free slots (a deleted entry's) and no
        cluster."""
        self.steps.append(("empty", folder, list(names)))

    def delete(self, paths):
        self.steps.append(("del", list(paths)))
        self.deleted.update(paths)


class Card:
    """One card: a random one (geometry, seed, number, steps) or a layout (geometry, variant,
    groups)."""

    # The first DOCX of the card is the corpus's, where there is one.
    corpus_docx = True

    def __init__(self, what, geometry, **params):
        self.what, self.geometry, self.params = what, geometry, params
        if what == "random":
            self.name = "random-%s-%02d" % (geometry, params["number"])
            self.family = "random %s" % geometry
        else:
            self.name = "layout-%s-%s" % (geometry, params["variant"])
            self.family = "layout %s %s" % (geometry, params["variant"])
        recipe = json.dumps([RECIPE, what, geometry, GEOMETRIES[geometry], params], sort_keys=True)
        self.key = hashlib.sha256(recipe.encode()).hexdigest()[:12]

    def cluster(self):
        return GEOMETRIES[self.geometry][1] * SECTOR

    def plan(self):
        return random_plan(self) if self.what == "random" else layout_plan(self)


def random_plan(card):
    """Random steps, each a shot (a kind drawn by its share, of 1 to 12 clusters) or a live
    file deleted; then the review: a third of the live files deleted at once, and 1 to 8
    shots more."""
    c = card.cluster()
    p = card.params
    rng = random.Random("random-%s-%d-%d" % (card.geometry, p["seed"], p["number"]))
    plan = Plan(["DCIM", CAMERA, DOCS])
    kinds = list(KINDS)
    shares = [KINDS[k][0] for k in kinds]
    live = []

    def shoot():
        kind = rng.choices(kinds, shares)[0]
        clusters = rng.randint(1, 12)
        _, prefix, ext, folder = KINDS[kind]
        path = plan.file(folder, "%s_%04d.%s" % (prefix, len(plan.files) + 1, ext), kind, (clusters - 1) * c + 1,
                         clusters * c)
        plan.copy(folder, [path])
        live.append(path)

    for _ in range(p["steps"]):
        if live and rng.random() < DELETE_SHARE:
            plan.delete([live.pop(rng.randrange(len(live)))])
        else:
            shoot()
    if live:
        plan.delete(sorted(live.pop(rng.randrange(len(live))) for _ in range(len(live) // 3)))
    for _ in range(rng.randint(1, 8)):
        shoot()
    return plan


def layout_plan(card):
    """The groups of H, F0, F1, W, Z, S and X (see the head comment)."""
    c = card.cluster()
    p = card.params
    plan = Plan(["DCIM", CAMERA])
    media = ["mp4", "mov", "avi", "wav"] if 4 * c >= AVI_SMALLEST else ["mp4", "mov", "wav"]
    xs, zs = [], []
    for g in range(1, p["groups"] + 1):
        def add(role, kind, clusters):
            return plan.file(CAMERA, "G%02d%s.%s" % (g, role, KINDS[kind][2]), kind,
                             1 if clusters == 1 else (clusters - 1) * c + 1, clusters * c, role)

        if p["variant"] == "jpeg":
            z_kind = x_kind = "jpg"
        else:
            z_kind, x_kind = media[(2 * g) % len(media)], media[(2 * g + 1) % len(media)]
        h, f0, f1, w = (add(role, "jpg", 2) for role in ("H", "F0", "F1", "W"))
        plan.copy(CAMERA, [h, f0, f1, w])
        plan.delete([h, f1])
        zs.append(add("Z", z_kind, 4))
        plan.copy(CAMERA, zs[-1:])
        plan.copy(CAMERA, [add("S", "jpg", 1)])
        plan.delete([f0])
        xs.append(add("X", x_kind, 4))
        plan.copy(CAMERA, xs[-1:])
    plan.delete(xs + zs)
    return plan


def short_alias(name):
    """The short name mtools gives a long name when told to add a numeric tail only on a clash
    (MTOOLS_NAME_NUMERIC_TAIL=0): its base's first 8 and its extension's first 3 letters."""
    base, _, ext = name.rpartition(".")
    return (base[:8] + "." + ext[:3]).upper()


class Volume:
    """The image being made: its boot sector's figures and its first FAT copy, read again
    after every step."""

    def __init__(self, image):
        self.image = image
        with open(image, "rb") as f:
            boot = f.read(SECTOR)
            self.bps, = struct.unpack_from("<H", boot, 11)
            reserved, = struct.unpack_from("<H", boot, 14)
            fat_sectors, = struct.unpack_from("<H", boot, 22)
            if fat_sectors == 0:
                fat_sectors, = struct.unpack_from("<I", boot, 36)
            f.seek(0)
            self.head = f.read((reserved + fat_sectors) * self.bps)
        self.boot = benchlib.FatBoot(self.head)
        self.info = struct.unpack_from("<H", boot, 48)[0] if self.boot.bits == 32 else 0

    def entries(self):
        """Every cluster's FAT entry (index: cluster number)."""
        b = self.boot
        if b.bits == 32:
            words = array("I", b.fat[:4 * (b.clusters + 2)])
            return [w & 0x0FFFFFFF for w in words]
        if b.bits == 16:
            return list(array("H", b.fat[:2 * (b.clusters + 2)]))
        return [b.entry(n) for n in range(b.clusters + 2)]

    def free_first(self):
        """The free clusters in the order mtools gives them out: the first ones on FAT12 and
        FAT16, see free_in_order on FAT32."""
        if self.boot.bits == 32:
            return self.free_in_order()
        entries = self.entries()
        return [n for n in range(2, len(entries)) if entries[n] == 0]

    def free_in_order(self, after_hint_only=False):
        """The free clusters in the order mtools gives them out on FAT32: from the one after
        the last given out (the information sector's figure) to the end, then from the first;
        after_hint_only: up to the end alone."""
        entries = self.entries()
        hint = struct.unpack_from("<I", self.head, self.info * self.bps + 492)[0]
        start = hint + 1 if 2 <= hint < len(entries) else 2
        order = [n for n in range(start, len(entries)) if entries[n] == 0]
        if not after_hint_only:
            order += [n for n in range(2, start) if entries[n] == 0]
        return order

    def cluster_bytes(self, clusters):
        """What the clusters hold now, one after another."""
        size = self.boot.spc * self.bps
        out = []
        with open(self.image, "rb") as f:
            for n in clusters:
                f.seek((self.boot.data_start + (n - 2) * self.boot.spc) * self.bps)
                out.append(f.read(size))
        return b"".join(out)

    def deleted_entries(self):
        """(folder path of short names, first cluster, size, short name) of every deleted short
        entry in the root and the live folders below it."""
        b = self.boot
        out = []

        def walk(raw, path):
            for at in range(0, len(raw) - 31, 32):
                e = raw[at:at + 32]
                if e[0] == 0:
                    break
                if e[11] == 0x0F or e[11] & 0x08 or e[0] == 0x2E:
                    continue
                first = struct.unpack_from("<H", e, 26)[0] | (struct.unpack_from("<H", e, 20)[0] << 16
                                                             if b.bits == 32 else 0)
                name = e[:8].decode("ascii", "replace").rstrip() + "." + e[8:11].decode("ascii", "replace").rstrip()
                if e[0] == 0xE5:
                    out.append((path, first, struct.unpack_from("<I", e, 28)[0], name.rstrip(".")))
                elif e[11] & 0x10:
                    walk(self.cluster_bytes(b.chain(first)), (path + "/" if path else "") + name.rstrip("."))

        if b.bits == 32:
            walk(self.cluster_bytes(b.chain(b.root_cluster)), "")
        else:
            with open(self.image, "rb") as f:
                f.seek(b.root_start * self.bps)
                walk(f.read((b.data_start - b.root_start) * self.bps), "")
        return out


def new_chains(before, after, sizes, cluster):
    """The chains of the files one copy added, in the order copied (sizes: their byte sizes):
    the clusters free before and in use after, followed from each that no other of them
    points to. A folder's new cluster is passed over by its length."""
    new = set(n for n in range(2, len(after)) if before[n] == 0 and after[n] != 0)
    pointed = set(after[n] for n in new)
    heads = sorted(n for n in new if n not in pointed)
    chains = []
    for head in heads:
        chain, n = [], head
        while n in new and n not in chain:
            chain.append(n)
            n = after[n]
        chains.append(chain)
    out = []
    for size in sizes:
        want = max(1, -(-size // cluster))
        match = next((ch for ch in chains if len(ch) == want), None)
        if match is not None:
            chains.remove(match)
        out.append(match or [])
    return out


def peak_clusters(plan, contents, cluster):
    """The most clusters the plan's live files take at once."""
    live, peak = 0, 0
    for what in plan.steps:
        change = sum(max(1, -(-len(contents[p]) // cluster)) for p in what[-1])
        live += change if what[0] == "copy" else -change
        peak = max(peak, live)
    return peak


def build_card(card, cache, env):
    """cache/NAME-KEY/card.img, the originals in src/live and src/deleted, and card.json (the
    clusters each file took, aliases, roles); made when missing."""
    done = os.path.join(cache, "%s-%s" % (card.name, card.key))
    # The same card made by another recipe is no longer read; nor is what a run that has
    # ended left half made.
    for other in os.listdir(cache):
        made = re.fullmatch(re.escape(card.name) + r"-([0-9a-f]{12})(\.part-(\d+))?", other)
        if made and (made.group(1) != card.key and not made.group(2) or
                     made.group(2) and not os.path.exists("/proc/" + made.group(3))):
            shutil.rmtree(os.path.join(cache, other), ignore_errors=True)
    if os.path.exists(os.path.join(done, "card.img")):
        return done
    # Made in a folder of this run's own, which takes the card's name once whole: runs that
    # share the cache may make the same card at once.
    folder = "%s.part-%d" % (done, os.getpid())
    image = os.path.join(folder, "card.img")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    env = dict(env, MTOOLS_NAME_NUMERIC_TAIL="0")
    plan = card.plan()
    # The tools' files of this card, and their tries, are kept only while it is made.
    maker = Maker(folder, env)
    fat, spc, size = GEOMETRIES[card.geometry]
    c = card.cluster()
    # A layout's files must take their clusters exactly; a random card's sizes need only
    # spread, as the first try gives them.
    tries = 14 if card.what != "random" else 1

    # The files' bytes, no two alike.
    contents, seen = {}, set()
    first_docx = True
    for path, (kind, lo, hi) in plan.files.items():
        data = None
        if kind == "docx" and first_docx and card.corpus_docx and os.path.exists(CORPUS_DOCX):
            with open(CORPUS_DOCX, "rb") as f:
                data = f.read()
        first_docx = first_docx and kind != "docx"
        attempt = 0
        while data is None or hashlib.sha256(data).digest() in seen:
            uid = "%s-%s-%d" % (card.key, path.replace("/", "_").replace(".", "_"), attempt)
            data = maker.make(kind, lo, hi, uid, tries)
            attempt += 1
        seen.add(hashlib.sha256(data).digest())
        contents[path] = data
    notes = {}
    if fat == 32:
        for i in (1, 2):
            notes["NOTE%d.TXT" % i] = ("Card note %d of %s: %s\n" % (i, card.name, maker.words(i, 30))).encode()
    for path, data in list(contents.items()) + list(notes.items()):
        dest = os.path.join(folder, "src", "deleted" if path in plan.deleted else "live", path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as f:
            f.write(data)

    staged = os.path.join(folder, "staged")

    def step(argv):
        result = run(argv, env=env)
        if result.returncode != 0:
            sys.exit("%s: %s failed: %s" % (card.name, " ".join(argv), result.stdout.decode(errors="replace")))

    def stage(name, data=None, length=None):
        os.makedirs(staged, exist_ok=True)
        path = os.path.join(staged, name)
        with open(path, "wb") as f:
            if data is not None:
                f.write(data)
            else:
                f.truncate(length)
        return path

    step(["truncate", "-s", size, image])
    step(["mkfs.vfat", "-F", str(fat), "-s", str(spc), "-n", "CARD", image])
    for made in plan.folders:
        step(["mmd", "-i", image, "::/" + made])
    if fat == 32:
        # The room the steps have; the rest is L.BIN's. A layout's files, given the first
        # free clusters, get room for every file at once, and for the folder to grow. A random
        # card's are given out as mtools does on FAT32, each after the last one, going round
        # to the first free cluster when the room's end is reached: it gets a quarter more
        # than its files take at most at once, so that it goes round once or twice.
        if card.what != "random":
            ring = sum(max(1, -(-len(d) // c)) for d in contents.values()) + 64
        else:
            ring = int(peak_clusters(plan, contents, c) * 1.25) + 32
        free = Volume(image).free_in_order()
        step(["mcopy", "-i", image, stage("TAIL.BIN", length=ring * c), "::/TAIL.BIN"])
        step(["mcopy", "-i", image, stage("L.BIN", length=(len(free) - ring) * c), "::/L.BIN"])
        os.remove(os.path.join(staged, "L.BIN"))
        step(["mdel", "-i", image, "::/TAIL.BIN"])

    def hold(clusters):
        """Copies TAIL.BIN over the clusters (the next copy's first free ones, in its order)
        with the bytes they hold, so that the image's data stay as they are; false when there
        are none."""
        if not clusters:
            return False
        step(["mcopy", "-i", image, stage("TAIL.BIN", Volume(image).cluster_bytes(clusters)), "::/TAIL.BIN"])
        return True

    clusters = {}   # path -> clusters in chain order
    taken_after = {}  # deleted path -> clusters of it later files took
    freed = {}      # deleted path -> its clusters
    for what in plan.steps:
        if what[0] == "hold":
            # A file in the root over the clusters pick chooses of the free ones in the order
            # the next copy takes them (the first ones), with the bytes they hold.
            _, name, pick = what
            order = Volume(image).free_first()
            chosen = pick(order, clusters)
            if chosen != order[:len(chosen)]:
                sys.exit("%s: %s would not take clusters %s" % (card.name, name, chosen[:8]))
            # With none to hold, an empty file (no cluster) stands for it.
            step(["mcopy", "-i", image, stage(name, Volume(image).cluster_bytes(chosen)), "::/" + name])
            os.remove(os.path.join(staged, name))
        elif what[0] == "empty":
            # Empty files take a folder's first free slots and no cluster.
            names = [stage(n, b"") for n in what[2]]
            step(["mcopy", "-i", image] + names + ["::/" + what[1] + ("/" if what[1] else "")])
            for n in names:
                os.remove(n)
        elif what[0] == "copy":
            # On FAT32, what is free after the last cluster given out is held while mtools
            # looks past it, so that the copy goes round to the first free cluster.
            if fat == 32 and card.what != "random" and hold(Volume(image).free_in_order(after_hint_only=True)):
                step(["mdel", "-i", image, "::/TAIL.BIN"])
            before = Volume(image).entries()
            names = [stage(os.path.basename(p), contents[p]) for p in what[2]]
            step(["mcopy", "-i", image] + names + ["::/" + what[1] + "/"])
            after = Volume(image).entries()
            for p, chain in zip(what[2], new_chains(before, after, [len(contents[p]) for p in what[2]], c)):
                clusters[p] = chain
                for gone, held in freed.items():
                    hit = set(held) & set(chain)
                    if hit:
                        taken_after.setdefault(gone, set()).update(hit)
            for n in names:
                os.remove(n)
        else:
            step(["mdel", "-i", image] + ["::/" + p for p in what[1]])
            for p in what[1]:
                freed[p] = clusters.get(p, [])
    if fat == 32:
        # With every free cluster held, L.BIN's slot and clusters go to NOTE1.TXT; then
        # TAIL.BIN's slot to NOTE2.TXT, whose clusters follow NOTE1's. So no entry of either
        # is left, and no deleted file's cluster is written.
        held = hold(Volume(image).free_in_order())
        step(["mdel", "-i", image, "::/L.BIN"])
        step(["mcopy", "-i", image, stage("NOTE1.TXT", notes["NOTE1.TXT"]), "::/"])
        if held:
            step(["mdel", "-i", image, "::/TAIL.BIN"])
        step(["mcopy", "-i", image, stage("NOTE2.TXT", notes["NOTE2.TXT"]), "::/"])
    shutil.rmtree(staged, ignore_errors=True)
    # The zeros L.BIN wrote take no room (the bytes stay as they are).
    step(["fallocate", "--dig-holes", image])
    facts = {"files": {p: {"kind": plan.files[p][0], "size": len(contents[p]), "clusters": clusters.get(p, []),
                           "deleted": p in plan.deleted, "role": plan.roles.get(p),
                           "taken": sorted(taken_after.get(p, ())),
                           "alias": short_alias(os.path.basename(p))
                           if short_alias(os.path.basename(p)) != os.path.basename(p) else None}
                       for p in contents},
             "notes": sorted(notes)}
    with open(os.path.join(folder, "card.json"), "w") as f:
        json.dump(facts, f, indent=1)
    shutil.rmtree(maker.folder, ignore_errors=True)
    try:
        os.rename(folder, done)
    except OSError:
        # Another run made it first.
        shutil.rmtree(folder, ignore_errors=True)
    return done


# ---------------------------------------------------------------------------------------
# Counting what a reader wrote.

class Judge:
    """A card's originals (live/PATH and deleted/PATH, by SHA-256), their names and short
    aliases; counts what a reader wrote against them."""

    def __init__(self, folder):
        with open(os.path.join(folder, "card.json")) as f:
            self.facts = json.load(f)
        # Whether each file's entry is left (a later file may have taken a deleted one's slot):
        # a deleted entry of its first cluster, size and short name but the first letter.
        left = set((first, size, name[1:]) for _, first, size, name in
                   Volume(os.path.join(folder, "card.img")).deleted_entries())
        for path, info in self.facts["files"].items():
            short = info["alias"] or os.path.basename(path)
            info["entry"] = not info["deleted"] or ((info["clusters"] or [0])[0], info["size"], short[1:]) in left
        self.sha = {}      # "live/PATH" or "deleted/PATH" -> SHA-256
        for part in ("live", "deleted"):
            for digest, rels in count_recovered.originals(os.path.join(folder, "src", part)).items():
                for rel in rels:
                    self.sha["%s/%s" % (part, rel)] = digest
        self.holders = {}
        for key, digest in self.sha.items():
            self.holders.setdefault(digest, []).append(key)
        self.names = {}
        for key in self.sha:
            rel = key.split("/", 1)[1]
            alias = self.facts["files"].get(rel, {}).get("alias")
            self.names[key] = [os.path.basename(rel)] + ([alias] if alias else [])
        self.deleted = set(k for k in self.sha if k.startswith("deleted/"))
        self.live = set(self.sha) - self.deleted

    def named(self, name):
        """The originals a written name stands for: a deleted file's short name lost its first
        letter, and a reader may put any in its place (kvtool recover guesses one)."""
        forms = {name, benchlib.plain_name(name)}

        def same(found, original, deleted):
            if deleted:
                return len(found) == len(original) and found[1:] == original[1:]
            return count_recovered.same_name(found, original)

        return set(k for k, names in self.names.items()
                   if any(same(f, n, k in self.deleted) for f in forms for n in names))

    def count(self, rows, by_name):
        """written (files written whole), wrong [(file, what its bytes are)], back (originals
        written whole right), doubt (originals written in doubt with their bytes)."""
        written, wrong, back, doubt = 0, [], set(), set()
        for rel, path, outcome in rows:
            digest = count_recovered.sha256(path)
            name = plain_written_name(rel)
            holders = set(self.holders.get(digest, []))
            if by_name:
                own = self.named(name)
                right = holders & own
            else:
                own, right = set(), holders
            if outcome != "saved":
                doubt |= right
                continue
            written += 1
            if not holders or (own and not right):
                wrong.append((rel, ", ".join(sorted(holders)) if holders else "no file's bytes"))
            back |= right
        return written, wrong, back, doubt - back


# ---------------------------------------------------------------------------------------
# The readers.

def run_reader(reader, image, out, env):
    """Runs one reader (("kv", label, kvtool, mode), ("tsk"[, sector]) or ("photorec"[, its
    /cmd options])) on one image into out; returns its exit status, whether it ended as it should,
    its seconds and the rows (relative path, file, outcome) of what it wrote."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    started = time.monotonic()
    kind = reader[0]
    if kind == "kv":
        _, label, kvtool, mode = reader
        status, rows = benchlib.read_fs(kvtool, mode, image, out, env, TIMEOUT)
    else:
        os.makedirs(out)
        if kind == "tsk":
            # ("tsk", SECTOR): the file system at that sector of a partitioned image.
            offset = ["-o", str(reader[1])] if len(reader) > 1 else []
            argv, cwd = ["tsk_recover", "-e"] + offset + [image, os.path.join(out, "files")], None
        else:
            options = reader[1] if len(reader) > 1 else PHOTOREC_TYPES
            argv, cwd = ["photorec", "/log", "/d", os.path.join(out, "recup"), "/cmd", image, options], out
        try:
            status = run(argv, env=env, timeout=TIMEOUT, cwd=cwd).returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
        rows = []
        for sub, _, names in os.walk(out):
            for name in names:
                path = os.path.join(sub, name)
                if kind == "photorec" and (name == "report.xml" or name == "photorec.log" or sub == out):
                    continue
                rows.append((os.path.relpath(path, out), path, "saved"))
    ok = status in ((0, 1, 3) if kind == "kv" else (0,))
    return status, ok, time.monotonic() - started, rows


def read_card(job):
    """Runs one reader on one card; returns its counts."""
    card, folder, judge, reader, out, env, keep = job
    status, ok, seconds, rows = run_reader(reader, os.path.join(folder, "card.img"), out, env)
    written, wrong, back, doubt = judge.count(rows, gives_names(reader))
    if not keep:
        shutil.rmtree(out, ignore_errors=True)
    return {"status": status, "ok": ok, "seconds": seconds, "written": written, "wrong": wrong,
            "back": sorted(back), "doubt": sorted(doubt)}


def readers_of(tools, modes):
    out = []
    for label, path in tools:
        for mode in modes:
            if mode in KV_MODES:
                out.append(("kv", label, path, mode))
    for mode in modes:
        if mode in PEERS:
            out.append((mode,))
    return out


def reader_title(reader, several):
    if reader[0] == "kv":
        return ("%s %s" % (reader[1], MODE_TITLES[reader[3]])) if several else MODE_TITLES[reader[3]]
    return MODE_TITLES[reader[0]]


def gives_names(reader):
    """Whether the reader names the files it writes after the card's entries."""
    return reader[0] == "tsk" or reader[0] == "kv" and reader[3] not in ("content", "scan-content")


def reader_tag(reader):
    return "%s-%s" % (reader[1], reader[3]) if reader[0] == "kv" else reader[0]


# ---------------------------------------------------------------------------------------
# The tables.

def sums(results, judges, cards, reader):
    """Counts of one reader over cards."""
    s = {"runs": 0, "written": 0, "wrong": 0, "del_whole": 0, "del_doubt": 0, "live_whole": 0, "live_doubt": 0,
         "seconds": 0.0}
    for card in cards:
        r = results[(card.name, reader_tag(reader))]
        j = judges[card.name]
        back, doubt = set(r["back"]), set(r["doubt"])
        s["runs"] += r["ok"]
        s["written"] += r["written"]
        s["wrong"] += len(r["wrong"])
        s["del_whole"] += len(back & j.deleted)
        s["del_doubt"] += len(doubt & j.deleted)
        s["live_whole"] += len(back & j.live)
        s["live_doubt"] += len(doubt & j.live)
        s["seconds"] += r["seconds"]
    return s


def card_facts(judges, cards):
    """files, live, deleted; the deleted files whose entries are left; the deleted files that
    lay in one piece no later file took a cluster of (what a contiguous guess can give back),
    and of those the ones whose entries are left (what the file-system roads can give back
    whole); the deleted files a later file took clusters of (of those: the first); the files
    that lay in pieces."""
    f = dict.fromkeys(("files", "deleted", "live", "entries", "intact", "intact_entries", "taken", "first_taken",
                       "pieces"), 0)
    for card in cards:
        j = judges[card.name]
        f["deleted"] += len(j.deleted)
        f["live"] += len(j.live)
        f["files"] += len(j.sha)
        for info in j.facts["files"].values():
            chain = info["clusters"]
            pieces = 1 + sum(1 for a, b in zip(chain, chain[1:]) if b != a + 1) if chain else 0
            f["pieces"] += pieces > 1
            if info["deleted"]:
                f["entries"] += info["entry"]
                if info["taken"]:
                    f["taken"] += 1
                    f["first_taken"] += bool(chain) and chain[0] in info["taken"]
                elif pieces == 1:
                    f["intact"] += 1
                    f["intact_entries"] += info["entry"]
    return f


def table(results, judges, cards, readers, several, title):
    facts = card_facts(judges, cards)
    print()
    print("%s: %d cards, %d files: %d live, %d deleted (%d of them with their entries left); %d deleted files "
          "lay in one piece no later file took a cluster of (%d with their entries left), %d lost clusters to "
          "later files (%d their first); %d files lay in pieces"
          % (title, len(cards), facts["files"], facts["live"], facts["deleted"], facts["entries"], facts["intact"],
             facts["intact_entries"], facts["taken"], facts["first_taken"], facts["pieces"]))
    print()
    print("| reader | runs | written whole | wrong | deleted back whole | deleted in doubt, bytes exact | "
          "live back whole | live only in doubt | seconds |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for reader in readers:
        s = sums(results, judges, cards, reader)
        print("| %s | %d of %d | %d | %s | %d of %d | %d | %d of %d | %d | %.0f |"
              % (reader_title(reader, several), s["runs"], len(cards), s["written"],
                 "**%d**" % s["wrong"] if s["wrong"] else "0", s["del_whole"], facts["deleted"], s["del_doubt"],
                 s["live_whole"], facts["live"], s["live_doubt"], s["seconds"]))


def layout_table(results, judges, cards, readers, several):
    """What each reader made of the layouts' X and Z."""
    layouts = [c for c in cards if c.what == "layout"]
    if not layouts:
        return
    roles = {}
    for card in layouts:
        for path, info in judges[card.name].facts["files"].items():
            if info["role"] in ("X", "Z"):
                roles.setdefault(info["role"], []).append((card, "deleted/" + path))
    print()
    print("The layouts' X and Z, all deleted (%d cards, %d of each): written whole and wrong, written whole "
          "and right, in doubt with their bytes" % (len(layouts), len(roles.get("X", []))))
    print()
    print("| reader | X wrong | X right | X in doubt, exact | Z wrong | Z right | Z in doubt, exact |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for reader in readers:
        cells = []
        for role in ("X", "Z"):
            wrong = right = doubt = 0
            for card, key in roles.get(role, []):
                r = results[(card.name, reader_tag(reader))]
                j = judges[card.name]
                wrong += any(j.named(plain_written_name(rel)) == {key} for rel, _ in r["wrong"])
                right += key in r["back"]
                doubt += key in r["doubt"]
            cells += ["%d" % wrong if gives_names(reader) else "-", "%d" % right, "%d" % doubt]
        print("| %s | %s |" % (reader_title(reader, several), " | ".join(cells)))


def plain_written_name(rel):
    """A written file's name without its folder and a ".partial" ending."""
    name = os.path.basename(rel)
    return name[:-len(".partial")] if name.endswith(".partial") else name


def wrong_list(results, cards, readers, several):
    lines = []
    for reader in readers:
        hits = [(card.name, results[(card.name, reader_tag(reader))]["wrong"]) for card in cards]
        hits = [(n, w) for n, w in hits if w]
        if hits:
            lines.append("  %s: %d on %d cards: %s" % (
                reader_title(reader, several), sum(len(w) for _, w in hits), len(hits),
                "; ".join("%s %s" % (n, ", ".join(os.path.basename(rel) for rel, _ in w[:6]) +
                                     (" ..." if len(w) > 6 else "")) for n, w in hits)))
    if lines:
        print()
        print("Files written whole and wrong, per card:")
        print("\n".join(lines))


def detail(results, judges, cards, readers, several):
    print()
    print("Per card: wrong / deleted back whole / deleted in doubt (bytes exact) / live back whole")
    print()
    print("| card | deleted | live | " + " | ".join(reader_title(r, several) for r in readers) + " |")
    print("|---|---:|---:|" + "---:|" * len(readers))
    for card in cards:
        j = judges[card.name]
        cells = []
        for reader in readers:
            r = results[(card.name, reader_tag(reader))]
            back, doubt = set(r["back"]), set(r["doubt"])
            cells.append("%d / %d / %d / %d" % (len(r["wrong"]), len(back & j.deleted), len(doubt & j.deleted),
                                                len(back & j.live)))
        print("| %s | %d | %d | %s |" % (card.name, len(j.deleted), len(j.live), " | ".join(cells)))
    print()
    for card in cards:
        j = judges[card.name]
        for reader in readers:
            r = results[(card.name, reader_tag(reader))]
            title = reader_title(reader, several)
            if not r["ok"]:
                print("  %s %s: exit status %s" % (card.name, title, r["status"]))
            for rel, holds in r["wrong"]:
                print("  %s %s: wrong %s (holds %s)" % (card.name, title, rel, holds))
            back, doubt = set(r["back"]), set(r["doubt"])
            for key in sorted(j.deleted - back):
                info = j.facts["files"].get(key.split("/", 1)[1], {})
                # Those whose entries are left and whose clusters no later file took: their
                # bytes and where they begin are all on the card.
                if info.get("taken") or not info.get("entry"):
                    continue
                chain = info.get("clusters", [])
                state = "in doubt, bytes exact" if key in doubt else "not back"
                print("  %s %s: deleted %s %s (%d bytes, clusters %s%s)" % (
                    card.name, title, key.split("/", 1)[1], state, info.get("size", 0),
                    ",".join(map(str, chain[:16])) + ("..." if len(chain) > 16 else ""),
                    "; " + info["role"] if info.get("role") else ""))


def card_cache(args, work, name):
    """Where the cards are kept: --cache, else WORK/cards with --work, else
    $XDG_CACHE_HOME/kelvane-bench/NAME (made when missing)."""
    if args.cache:
        cache = os.path.realpath(args.cache)
    elif args.work:
        cache = os.path.join(work, "cards")
    else:
        cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "kelvane-bench",
                             name)
    os.makedirs(cache, exist_ok=True)
    return cache


def build_cards(cards, args, work, env, name):
    """{card name: its folder} of the cards, made (args.jobs at once) where the cache (see
    card_cache) lacks them."""
    cache = card_cache(args, work, name)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        folders = dict(zip((c.name for c in cards), pool.map(lambda c: build_card(c, cache, env), cards)))
    print("cards ready in %s (%.0f s)" % (cache, time.monotonic() - started), file=sys.stderr)
    return folders


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--cache")
    parser.add_argument("--cards", type=int, default=36)
    parser.add_argument("--steps", type=int, default=150)
    parser.add_argument("--groups", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--modes", default=",".join(KV_MODES + PEERS))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()

    modes = benchlib.listed(args.modes, KV_MODES + PEERS)
    tools = benchlib.kvtools(args.kvtool) if any(m in KV_MODES for m in modes) else []
    needed = ["mkfs.vfat", "mmd", "mcopy", "mdel", "truncate", "fallocate", "convert", "ffmpeg", "gs", "pandoc",
              "zip"] + [{"tsk": "tsk_recover", "photorec": "photorec"}[m] for m in modes if m in PEERS]
    benchlib.need(needed)
    if any(m in benchlib.RECOVER_MODES for m in modes):
        for _, path in tools:
            folder = benchlib.program_folder(path)
            if not os.path.exists(os.path.join(folder, "KV5.OEM")) or not os.path.isdir(os.path.join(folder, "lng")):
                sys.exit("kvtool recover finds no KV5.OEM and lng beside %s nor in %s: cmake --build build --target "
                         "branding_file translation_folder" % (path, folder))

    cards = [Card("random", RANDOM_GEOMETRIES[i % len(RANDOM_GEOMETRIES)], seed=args.seed, number=i + 1,
                      steps=args.steps) for i in range(args.cards)]
    if args.groups:
        cards += [Card("layout", g, variant=v, groups=args.groups)
                  for g in LAYOUT_GEOMETRIES for v in LAYOUT_VARIANTS]
    readers = readers_of(tools, modes)
    several = len(tools) > 1

    with benchlib.work_folder(args.work, "kv-bench-fat-undelete-sweep.") as work:
        env = benchlib.tool_env(work)
        folders = build_cards(cards, args, work, env, "fat-undelete-sweep")
        judges = {c.name: Judge(folders[c.name]) for c in cards}

        jobs = [(card, folders[card.name], judges[card.name], reader,
                 os.path.join(work, "out", card.name, reader_tag(reader)), env, args.keep_outputs)
                for card in cards for reader in readers]
        results = {}
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for done, (job, result) in enumerate(zip(jobs, pool.map(read_card, jobs)), 1):
                results[(job[0].name, reader_tag(job[3]))] = result
                if done % 50 == 0:
                    print("%d of %d readings" % (done, len(jobs)), file=sys.stderr)
        print("read in %.0f s" % (time.monotonic() - started), file=sys.stderr)

        table(results, judges, cards, readers, several, "All cards")
        for family in dict.fromkeys(c.family for c in cards):
            table(results, judges, [c for c in cards if c.family == family], readers, several, family)
        layout_table(results, judges, cards, readers, several)
        wrong_list(results, cards, readers, several)
        if args.detail:
            detail(results, judges, cards, readers, several)


if __name__ == "__main__":
    main()
