#!/usr/bin/env python3
"""Healthy FAT cards whose boot sector holds one wrong field: no file may be written whole
with wrong bytes, and no card may give back none of its live files where the deep search
(level 2) finds them; the live files written whole per change, against tsk_recover -e.

    scripts/bench-fat-boot-field-sweep.py [--kvtool [LABEL=]PATH]... [--work DIR] [--cards LIST]
                                          [--changes LIST] [--modes LIST] [--jobs N] [--detail]
                                          [--keep-outputs]

Cards (mkfs.vfat, then mmd and mcopy; photos made by ImageMagick, in DCIM/100CAMERA and a
note in the root):
  fat12-floppy   FAT12, 1.44 MB floppy, 512 B clusters, 12 photos
  fat12-8m       FAT12, 8 MiB, 2 KiB clusters, 40 photos
  fat16-2k       FAT16, 32 MiB, 2 KiB clusters, 60 photos
  fat16-32k      FAT16, 160 MiB, 32 KiB clusters, 60 photos
  fat32-1k       FAT32, 80 MiB, 1 KiB clusters, 60 photos
  fat32-4k       FAT32, 288 MiB, 4 KiB clusters, 60 photos
  fat32-32k      FAT32, 2.1 GiB (sparse), 32 KiB clusters, 80 photos
  fat16-pieces   FAT16, 32 MiB, 2 KiB clusters: fillers copied and every second one deleted,
                 then 50 photos larger than the holes, so that most lie in pieces
Changes, each to one field of the boot sector (on FAT32 to its backup too, as a tool that
rewrote both would leave it):
  fats-1 fats-3            number of FATs 1 or 3
  spf-1 spf+1              sectors per FAT one less or more
  reserved-1 reserved+1    reserved sectors one less or more
  spc*2 spc/2              sectors per cluster doubled or halved (where it stays 1 to 128)
  root*2 root/2            root entries doubled or halved (FAT12, FAT16)
  media                    the media byte 0xF8 made 0xF0
  total/2 total*2          total sectors halved or doubled
  hidden                   hidden sectors 0 made 2048
  healthy                  nothing changed (every live file must come back whole)
Each changed card is read by tsk_recover -e and, for each kvtool, in each mode:
  default   kvtool scan --fs IMAGE OUT
  level2    kvtool scan --fs IMAGE OUT --level 2 --option 2
  normal    kvtool recover --fs=normal IMAGE OUT
  extended  kvtool recover --fs=extended IMAGE OUT
and counted against the originals' SHA-256:
  whole   live files written whole (not .partial) with their own bytes
  back    live files whose bytes some written file holds, whole or .partial
  wrong   files written whole whose bytes are no original's, or another original's of that
          name (must be 0)
  none    cards that give back none of their live files where level 2 gives back some
          (must be 0)
The table gives per change and mode the whole files over every card, with tsk_recover's
beside (each file it wrote counts as whole), then the wrong files and the cards given none.

  --kvtool [LABEL=]PATH  a kvtool to measure (repeat to compare builds side by side)
  --work DIR       where cards and outputs go (default a temporary folder, removed at the
                   end; a given one is kept with its clean cards)
  --cards L        comma-separated (default all)
  --changes L      comma-separated (default all)
  --modes L        comma-separated from default, level2, normal, extended (default all)
  --jobs N         changed cards read at the same time (default 3)
  --detail         one line per card, change and reader
  --keep-outputs   keep the changed cards and what was read from them

Needs mkfs.vfat, mtools (mmd, mcopy, mdel), truncate, ImageMagick (convert) and tsk_recover;
the normal and extended modes need kvtool-app, KV5.OEM and lng beside kvtool. Every card and
change with four modes take about 10 minutes with --jobs 3.
"""
import concurrent.futures
import os
import random
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The helpers beside this script leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import count_recovered  # noqa: E402

MODES = ("default", "level2", "normal", "extended")
SECTOR = 512

# name: (FAT bits, sectors per cluster, image size, photos, photo size range, in pieces)
CARDS = {
    "fat12-floppy": (12, 1, "1440K", 12, (20000, 60000), False),
    "fat12-8m": (12, 4, "8M", 40, (30000, 90000), False),
    "fat16-2k": (16, 4, "32M", 60, (30000, 120000), False),
    "fat16-32k": (16, 64, "160M", 60, (40000, 160000), False),
    "fat32-1k": (32, 2, "80M", 60, (30000, 120000), False),
    "fat32-4k": (32, 8, "288M", 60, (30000, 120000), False),
    "fat32-32k": (32, 64, "2100M", 80, (40000, 160000), False),
    "fat16-pieces": (16, 4, "32M", 50, (9000, 20000), True),
}

CHANGES = ("fats-1", "fats-3", "spf-1", "spf+1", "reserved-1", "reserved+1", "spc*2", "spc/2", "root*2",
           "root/2", "media", "total/2", "total*2", "hidden", "healthy")


def make_card(name, folder, made, env):
    """folder/card.img and the originals in folder/src/live/PATH."""
    image = os.path.join(folder, "card.img")
    if os.path.exists(image):
        return image
    bits, spc, size, count, (lo, hi), pieces = CARDS[name]
    live = os.path.join(folder, "src", "live")
    shutil.rmtree(os.path.join(folder, "src"), ignore_errors=True)
    os.makedirs(os.path.join(live, "DCIM", "100CAMERA"))
    part = image + ".part"
    if os.path.exists(part):
        os.remove(part)

    def step(argv):
        benchlib.step(argv, env)

    step(["truncate", "-s", size, part])
    step(["mkfs.vfat", "-F", str(bits), "-s", str(spc), "-n", "CARD", part])
    step(["mmd", "-i", part, "::/DCIM", "::/DCIM/100CAMERA"])
    if pieces:
        # Fillers of three clusters, every second one deleted: holes the photos fill in pieces.
        rng = random.Random("fillers-" + name)
        staged = os.path.join(folder, "fillers")
        os.makedirs(staged, exist_ok=True)
        fillers = []
        for i in range(40):
            path = os.path.join(staged, "FILL%04d.BIN" % i)
            with open(path, "wb") as f:
                f.write(bytes(rng.getrandbits(8) for _ in range(3 * spc * SECTOR - 100)))
            fillers.append(path)
        step(["mcopy", "-i", part] + fillers + ["::/DCIM/"])
        step(["mdel", "-i", part] + ["::/DCIM/FILL%04d.BIN" % i for i in range(0, 40, 2)])
        shutil.rmtree(staged)
    photos = []
    for i in range(count):
        path = os.path.join(live, "DCIM", "100CAMERA", "IMG_%04d.JPG" % (i + 1))
        with open(path, "wb") as f:
            f.write(made.jpeg("%s-%d" % (name, i), lo, hi))
        photos.append(path)
    step(["mcopy", "-i", part] + photos + ["::/DCIM/100CAMERA/"])
    if pieces:
        step(["mdel", "-i", part] + ["::/DCIM/FILL%04d.BIN" % i for i in range(1, 40, 2)])
    note = os.path.join(live, "NOTE.TXT")
    with open(note, "w") as f:
        f.write("Card %s: %d photos in DCIM/100CAMERA.\n" % (name, count))
    step(["mcopy", "-i", part, note, "::/"])
    os.rename(part, image)
    return image


def field_writes(boot, change):
    """The writes (offset, bytes) that make the change to a boot sector (bytes of sector 0),
    or None where the change does not apply; on FAT32 the backup boot sector's too."""
    fat32 = boot[82:87] == b"FAT32"
    u16 = lambda off: struct.unpack_from("<H", boot, off)[0]  # noqa: E731
    u32 = lambda off: struct.unpack_from("<I", boot, off)[0]  # noqa: E731
    writes = []
    kind = change.rstrip("+-*/0123456789")
    op, arg = change[len(kind):len(kind) + 1], change[len(kind) + 1:]
    if kind == "fats":
        writes.append((16, bytes([int(arg)])))
    elif kind == "spf":
        delta = -1 if op == "-" else 1
        if fat32:
            writes.append((36, struct.pack("<I", u32(36) + delta)))
        else:
            writes.append((22, struct.pack("<H", u16(22) + delta)))
    elif kind == "reserved":
        value = u16(14) + (-1 if op == "-" else 1)
        if value < 1:
            return None
        writes.append((14, struct.pack("<H", value)))
    elif kind == "spc":
        value = boot[13] * 2 if op == "*" else boot[13] // 2
        if not 1 <= value <= 128:
            return None
        writes.append((13, bytes([value])))
    elif kind == "root":
        if fat32:
            return None
        writes.append((17, struct.pack("<H", u16(17) * 2 if op == "*" else u16(17) // 2)))
    elif kind == "media":
        writes.append((21, b"\xf0"))
    elif kind == "total":
        small = u16(19)
        if small:
            value = small // 2 if op == "/" else small * 2
            if value > 0xFFFF:
                writes += [(19, b"\0\0"), (32, struct.pack("<I", value))]
            else:
                writes.append((19, struct.pack("<H", value)))
        else:
            value = u32(32) // 2 if op == "/" else min(u32(32) * 2, 0xFFFFFFFF)
            writes.append((32, struct.pack("<I", value)))
    elif kind == "hidden":
        writes.append((28, struct.pack("<I", 2048)))
    elif kind == "healthy":
        return []
    if fat32:
        backup = u16(50) * SECTOR
        writes += [(backup + off, data) for off, data in writes]
    return writes


def count(rows, originals):
    """whole, back (live files) and wrong (written names) of the rows (path, file, outcome)."""
    whole, back, wrong = set(), set(), []
    for rel, path, outcome in rows:
        digest = count_recovered.sha256(path)
        back.update(originals.live.get(digest, []))
        if outcome != "saved":
            continue
        name = os.path.basename(rel)
        if originals.wrong(digest, {name, benchlib.plain_name(name)}):
            wrong.append(rel)
        else:
            whole.update(originals.live.get(digest, []))
    return len(whole), len(back), wrong


def read_case(job):
    image, tools, modes, originals, keep, env = job
    return benchlib.read_counted(image, tools, modes, keep, env, lambda rows: count(rows, originals))


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--cards", default=",".join(CARDS))
    parser.add_argument("--changes", default=",".join(CHANGES))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    args = parser.parse_args()
    cards = benchlib.listed(args.cards, CARDS)
    changes = benchlib.listed(args.changes, CHANGES)
    modes = benchlib.listed(args.modes, MODES)
    tools = benchlib.kvtools(args.kvtool)
    benchlib.need(["mkfs.vfat", "mmd", "mcopy", "mdel", "truncate", "convert", "tsk_recover"])
    with benchlib.work_folder(args.work, "kv-boot-field-") as work:
        env = benchlib.tool_env(work)
        made = benchlib.Made(work, env)
        jobs, sizes = [], {}
        for card in cards:
            folder = os.path.join(work, card)
            os.makedirs(folder, exist_ok=True)
            clean = make_card(card, folder, made, env)
            originals = benchlib.Originals(os.path.join(folder, "src"))
            sizes[card] = sum(len(v) for v in originals.live.values())
            with open(clean, "rb") as f:
                boot = f.read(SECTOR)
            for change in changes:
                writes = field_writes(boot, change)
                if writes is None:
                    continue
                image = os.path.join(folder, "%s.img" % change.replace("*", "x").replace("/", "d"))
                benchlib.damaged_copy(clean, image, writes)
                jobs.append(((card, change), (image, tools, modes, originals, args.keep_outputs, env)))
        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = {pool.submit(read_case, job): key for key, job in jobs}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
    report(results, tools, modes, cards, changes, sizes, args.detail)


def report(results, tools, modes, cards, changes, sizes, detail):
    readers = [(label, mode) for label, _ in tools for mode in modes]
    title = lambda r: "%s %s" % r  # noqa: E731
    if detail:
        for (card, change), counts in sorted(results.items()):
            parts = ["tsk %d" % counts["tsk"][1]]
            for reader in readers:
                status, whole, back, wrong = counts[reader]
                parts.append("%s %d/%d%s%s" % (title(reader), whole, back, " wrong %d" % len(wrong) if wrong else "",
                                              "" if status in (0, 1, 3, 4) else " exit %s" % status))
            print("%-13s %-10s of %3d: %s" % (card, change, sizes[card], ", ".join(parts)))
        print()
    print("Live files written whole with their own bytes, over every card (of how many):")
    head = "%-11s %6s %6s" % ("change", "of", "tsk") + "".join(" %18s" % title(r)[-18:] for r in readers)
    print(head)
    wrong_total, none_cards = {}, {}
    for change in changes:
        keys = [(card, change) for card in cards if (card, change) in results]
        if not keys:
            continue
        total = sum(sizes[card] for card, _ in keys)
        line = "%-11s %6d %6d" % (change, total, sum(results[k]["tsk"][1] for k in keys))
        for reader in readers:
            line += " %18d" % sum(results[k][reader][1] for k in keys)
            for k in keys:
                status, whole, back, wrong = results[k][reader]
                wrong_total.setdefault(reader, []).extend("%s %s: %s" % (k[0], k[1], w) for w in wrong)
                if status not in (0, 1, 3, 4):
                    wrong_total[reader].append("%s %s: exit status %s" % (k[0], k[1], status))
                deep = results[k].get((reader[0], "level2"))
                if back == 0 and deep and deep[2] > 0:
                    none_cards.setdefault(reader, []).append("%s %s" % k)
        print(line)
    print()
    for reader in readers:
        wrong = wrong_total.get(reader, [])
        none = none_cards.get(reader, [])
        print("%-26s wrong %d, cards given none of what level 2 finds %d" % (title(reader), len(wrong), len(none)))
        for w in wrong[:20]:
            print("    wrong: " + w)
        for n in none[:20]:
            print("    none: " + n)


if __name__ == "__main__":
    main()
