#!/usr/bin/env python3
"""What the checks of films make of a film with one foreign piece inside: a 4 KiB cluster or a
512-byte sector of zeros (an erased or trimmed block), of random bytes, or of the same offset
of another film from the same encoder (a twin), put at every position of the film in turn.
A film so damaged must never be proven whole; the sweep counts, per film kind, piece and
fill, the positions where it is (missed), where the check stays silent and where it
contradicts the film. A kind's check proves films only where the sweep finds no zeros
missed and at most 1 % of the other pieces missed at 640x480 and above.

    scripts/bench-film-damage-sweep.py [--bench [LABEL=]PATH]... [--kvtool [LABEL=]PATH]...
                                       [--work DIR] [--kinds LIST] [--units LIST]
                                       [--fills LIST] [--jobs N] [--stride N]
                                       [--cards N] [--modes LIST]

Kinds (--kinds, default all; each made by ffmpeg from a noisy test pattern, its twin from
another pattern with the same settings):
  h264-mp4-320, h264-mp4-640, h264-mp4-1080   H.264 (libx264, 4:2:0) in MP4: 320x240 at 4 Mbit/s
  h264-mov-320, h264-mov-640, h264-mov-1080   for 2 s, 640x480 at 6 Mbit/s for 1.5 s, 1080p at
  h264-avi-320, h264-avi-640, h264-avi-1080   16 Mbit/s for 0.6 s; in MOV and AVI the same
  hevc-mp4-640     HEVC (libx265) 640x480 at 6 Mbit/s, 1.5 s
  mpeg4-mp4-640    MPEG-4 Visual 640x480 at 6 Mbit/s, 1.5 s
  mjpeg-avi-640    Motion JPEG 640x480 in AVI, 0.6 s (-q:v 3)
  h264-3gp-320     a phone's 3GP: H.264 320x240 at 2 Mbit/s with AAC sound, 2 s
  aac-m4a          AAC sound alone (192 kbit/s, 40 s)
Each film is about 1 MB: a check's time and the positions both grow with its size.

The check runs in-process (bench/FilmDamageBench, --bench; default build/bin/
FilmDamageBench): to compare builds, build that program in each and pass each with a label.
Pieces (--units, default 4096,512) at every unit-aligned position (every --stride-th one);
fills (--fills, default zeros,random,twin).

--cards N also lays each kind's film on a FAT16 card (mkfs.vfat, 4 KiB clusters, mcopy),
deletes it and puts a zeroed, random or twin cluster at N positions spread over the film
(every kind, every fill), then reads each card with each kvtool (--kvtool, default
build/bin/kvtool) in each mode (--modes, default scan --fs, recover --fs=normal, extended
and undelete, recover --content and scan --content) and counts the films written whole
(not NAME.partial) with the damaged bytes: the goal is 0 for zeros in every mode, and 0 for
any fill on the file-system road.

  --work DIR   where the films and cards are kept (default a temporary folder, removed)
  --jobs N     checks run at once (default 3)

Needs ffmpeg with libx264 and libx265; mkfs.vfat and mtools for --cards.
"""
import concurrent.futures
import hashlib
import json
import os
import random
import subprocess
import sys

sys.dont_write_bytecode = True
import benchlib  # noqa: E402
from benchlib import run  # noqa: E402

NOISE = "noise=alls=24:allf=t+u"
KINDS = {
    # name: (container, size, seconds, codec options, sound)
    "h264-mp4-320": ("mp4", "320x240", 2, ["-c:v", "libx264", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "4M", "-pix_fmt", "yuv420p"], False),
    "h264-mp4-640": ("mp4", "640x480", 1.5, ["-c:v", "libx264", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "6M", "-pix_fmt", "yuv420p"], False),
    "h264-mp4-1080": ("mp4", "1920x1080", 0.6, ["-c:v", "libx264", "-b:v", "16M", "-maxrate", "16M", "-bufsize", "16M", "-pix_fmt", "yuv420p"], False),
    "h264-mov-320": ("mov", "320x240", 2, ["-c:v", "libx264", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "4M", "-pix_fmt", "yuv420p"], False),
    "h264-mov-640": ("mov", "640x480", 1.5, ["-c:v", "libx264", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "6M", "-pix_fmt", "yuv420p"], False),
    "h264-mov-1080": ("mov", "1920x1080", 0.6, ["-c:v", "libx264", "-b:v", "16M", "-maxrate", "16M", "-bufsize", "16M", "-pix_fmt", "yuv420p"], False),
    "h264-avi-320": ("avi", "320x240", 2, ["-c:v", "libx264", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "4M", "-pix_fmt", "yuv420p"], False),
    "h264-avi-640": ("avi", "640x480", 1.5, ["-c:v", "libx264", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "6M", "-pix_fmt", "yuv420p"], False),
    "h264-avi-1080": ("avi", "1920x1080", 0.6, ["-c:v", "libx264", "-b:v", "16M", "-maxrate", "16M", "-bufsize", "16M", "-pix_fmt", "yuv420p"], False),
    "hevc-mp4-640": ("mp4", "640x480", 1.5, ["-c:v", "libx265", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "6M", "-pix_fmt", "yuv420p", "-tag:v", "hvc1",
                                             "-x265-params", "log-level=error"], False),
    "mpeg4-mp4-640": ("mp4", "640x480", 1.5, ["-c:v", "mpeg4", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "6M"], False),
    "mjpeg-avi-640": ("avi", "640x480", 0.6, ["-c:v", "mjpeg", "-q:v", "3"], False),
    "h264-3gp-320": ("3gp", "320x240", 2, ["-c:v", "libx264", "-b:v", "2M", "-maxrate", "2M", "-bufsize", "2M", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                           "-ac", "1", "-ar", "16000"], True),
    "aac-m4a": ("m4a", None, 40, ["-c:a", "aac", "-b:a", "192k"], True),
}
PATTERNS = {"film": "testsrc2", "twin": "mandelbrot"}
TONES = {"film": "sine=frequency=440:sample_rate=44100", "twin": "anoisesrc=color=pink:sample_rate=44100"}
FILLS = ["zeros", "random", "twin"]
UNITS = [4096, 512]
CARD_MODES = ("default", "normal", "extended", "undelete", "content", "scan-content")


def film(work, kind, role):
    """The path of the kind's film (role "film") or its twin ("twin"), made when missing."""
    container, size, seconds, codec, sound = KINDS[kind]
    path = os.path.join(work, "films", "%s-%s.%s" % (kind, role, container))
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    inputs = []
    if size:
        inputs += ["-f", "lavfi", "-i", "%s=size=%s:rate=25" % (PATTERNS[role], size)]
    if sound:
        inputs += ["-f", "lavfi", "-i", TONES[role]]
    filters = ["-vf", NOISE] if size else []
    fmt = {"m4a": ["-f", "ipod"], "3gp": ["-f", "3gp"]}.get(container, [])
    part = os.path.join(os.path.dirname(path), "part-" + os.path.basename(path))
    result = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + inputs + ["-t", str(seconds)] + filters +
                 codec + fmt + [part])
    if result.returncode != 0:
        sys.exit("ffmpeg failed for %s: %s" % (path, result.stdout.decode(errors="replace")[-2000:]))
    os.replace(part, path)
    return path


def check_kind(container):
    return "riff" if container == "avi" else "quicktime"


def sweep(bench, work, kind, unit, fill, jobs, stride):
    container = KINDS[kind][0]
    args = [bench, film(work, kind, "film"), check_kind(container), "--unit", str(unit), "--fill", fill,
            "--jobs", str(jobs), "--stride", str(stride), "--list", "8"]
    if fill == "twin":
        args += ["--twin", film(work, kind, "twin")]
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
    return json.loads(result.stdout)


def percent(part, whole):
    return "%.2f %%" % (100.0 * part / whole) if whole else "-"


def print_sweeps(results, benches):
    print("\n## Missed (proven whole with the piece inside) of the positions that change the film")
    print("\n| kind | whole film | piece | fill | positions | " +
          " | ".join("%s missed / silent / contradicted" % label for label, _ in benches) + " |")
    print("|---|---|---|---|---:|" + "---|" * len(benches))
    for key in sorted({k[1:] for k in results}, key=lambda k: (list(KINDS).index(k[0]), -k[1], FILLS.index(k[2]))):
        kind, unit, fill = key
        cells = []
        whole = []
        changed = 0
        for label, _ in benches:
            r = results.get((label,) + key)
            if not r:
                cells.append("-")
                continue
            changed = r["changed"]
            whole.append(r["whole"] + (" (%s)" % r["whole_reason"] if r["whole_reason"] else ""))
            cells.append("%d (%s) / %d / %d" % (r["proven"], percent(r["proven"], r["changed"]), r["silent"],
                                                r["contradicted"]))
        print("| %s | %s | %d B | %s | %d | %s |" % (kind, " → ".join(whole), unit, fill, changed, " | ".join(cells)))


# ---------------------------------------------------------------------------------------
# Cards: the damaged film deleted on a FAT16 card, read by kvtool.

CLUSTER = 4096


def make_card(work, kind, env):
    """A FAT16 card (32 MiB, 4 KiB clusters) with the kind's film copied as DCIM/FILM.EXT and
    deleted, then a live photo after it; returns (clean card, film bytes, film offset)."""
    path = film(work, kind, "film")
    container = KINDS[kind][0]
    card = os.path.join(work, "cards", "%s.img" % kind)
    data = open(path, "rb").read()
    if not os.path.exists(card):
        os.makedirs(os.path.dirname(card), exist_ok=True)
        part = os.path.join(os.path.dirname(card), "part-" + os.path.basename(card))
        if os.path.exists(part):
            os.remove(part)
        with open(part, "wb") as f:
            f.truncate(32 << 20)
        benchlib.step(["mkfs.vfat", "-F", "16", "-s", "8", "-n", "CARD", part], env)
        benchlib.step(["mmd", "-i", part, "::DCIM"], env)
        name = "::DCIM/FILM." + container.upper()
        benchlib.step(["mcopy", "-i", part, path, name], env)
        photo = os.path.join(work, "films", "photo.jpg")
        if not os.path.exists(photo):
            benchlib.step(["convert", "-seed", "5", "-size", "320x240", "plasma:", "-quality", "90", photo], env)
        benchlib.step(["mcopy", "-i", part, photo, "::DCIM/PHOTO.JPG"], env)
        benchlib.step(["mdel", "-i", part, name], env)
        os.replace(part, card)
    image = open(card, "rb").read()
    offset = image.find(data[:4096])
    if offset < 0 or image[offset:offset + len(data)] != data:
        sys.exit("%s: the film does not lie in one run" % card)
    return card, data, offset


def card_reading(args):
    kvtool, mode, image, out, env, damaged_sha = args
    status, rows = benchlib.read_fs(kvtool, mode, image, out, env, 600)
    whole = 0
    for _, path, outcome in rows:
        # Whole only: recover names a file in doubt NAME.partial, scan --fs's manifest says
        # "unverified" of it.
        if outcome != "saved" or path.endswith(".partial"):
            continue
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() == damaged_sha:
                whole += 1
    return status, whole


def card_sweep(work, kinds, fills, count, tools, modes, jobs):
    env = benchlib.tool_env(work)
    os.makedirs(env["HOME"], exist_ok=True)
    totals = {}
    tasks = []
    for kind in kinds:
        card, data, offset = make_card(work, kind, env)
        twin = open(film(work, kind, "twin"), "rb").read()
        clusters = (len(data) + CLUSTER - 1) // CLUSTER
        positions = sorted({int(i * clusters / count) for i in range(count)})
        for fill in fills:
            for index in positions:
                at = index * CLUSTER
                length = min(CLUSTER, len(data) - at)
                if fill == "zeros":
                    piece = bytes(length)
                elif fill == "random":
                    piece = random.Random(at).randbytes(length)
                else:
                    piece = twin[at:at + length].ljust(length, b"\0")
                damaged = data[:at] + piece + data[at + length:]
                if damaged == data:
                    continue
                image = os.path.join(work, "cards", "%s-%s-%d.img" % (kind, fill, index))
                benchlib.damaged_copy(card, image, [(offset + at, piece)])
                sha = hashlib.sha256(damaged).hexdigest()
                for label, kvtool in tools:
                    for mode in modes:
                        out = "%s.%s.%s" % (image, label, mode)
                        tasks.append(((label, kind, fill, mode), image,
                                      (kvtool, mode, image, out, env, sha)))
    images = {}
    for key, image, _ in tasks:
        images[image] = images.get(image, 0) + 1
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(card_reading, task): (key, image, task[3]) for key, image, task in tasks}
        for future in concurrent.futures.as_completed(futures):
            key, image, out = futures[future]
            status, whole = future.result()
            cell = totals.setdefault(key, [0, 0, set()])
            cell[0] += 1
            cell[1] += whole
            cell[2].add(str(status))
            benchlib.shutil.rmtree(out, ignore_errors=True)
            images[image] -= 1
            if images[image] == 0:
                os.remove(image)
    print("\n## Cards: damaged films written whole (of the cards read), per kvtool, kind, fill and mode")
    for label, _ in tools:
        print("\n%s\n\n| kind | fill | %s |" % (label, " | ".join(modes)))
        print("|---|---|" + "---:|" * len(modes))
        for kind in kinds:
            for fill in fills:
                cells = []
                for mode in modes:
                    cell = totals.get((label, kind, fill, mode))
                    cells.append("%d of %d" % (cell[1], cell[0]) if cell else "-")
                print("| %s | %s | %s |" % (kind, fill, " | ".join(cells)))


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--bench", action="append", default=[])
    parser.add_argument("--work")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--units", default=",".join(map(str, UNITS)))
    parser.add_argument("--fills", default=",".join(FILLS))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--stride", type=int, default=1)
    parser.add_argument("--cards", type=int, default=0)
    parser.add_argument("--modes", default=",".join(CARD_MODES))
    parser.add_argument("--no-sweep", action="store_true")
    args = parser.parse_args()
    kinds = benchlib.listed(args.kinds, list(KINDS))
    fills = benchlib.listed(args.fills, FILLS)
    units = [int(u) for u in args.units.split(",")]
    benchlib.need(["ffmpeg"])
    benches = []
    for given in args.bench or [os.path.join(benchlib.HERE, "..", "build", "bin", "FilmDamageBench")]:
        label, _, path = given.rpartition("=")
        path = os.path.realpath(path)
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build it first (target FilmDamageBench)" % path)
        benches.append((label or "this", path))
    with benchlib.work_folder(args.work, "film-damage-") as work:
        if not args.no_sweep:
            results = {}
            for kind in kinds:
                for unit in units:
                    for fill in fills:
                        for label, bench in benches:
                            r = sweep(bench, work, kind, unit, fill, args.jobs, args.stride)
                            results[(label, kind, unit, fill)] = r
                            print("%s %s %d %s: %d of %d missed, %d silent, %d contradicted (%.0f s)" % (
                                label, kind, unit, fill, r["proven"], r["changed"], r["silent"], r["contradicted"],
                                r["seconds"]), file=sys.stderr, flush=True)
            print_sweeps(results, benches)
        if args.cards:
            benchlib.need(["mkfs.vfat", "mcopy", "mdel", "convert"])
            tools = benchlib.kvtools(args.kvtool)
            modes = benchlib.listed(args.modes, list(CARD_MODES))
            card_sweep(work, kinds, fills, args.cards, tools, modes, args.jobs)


if __name__ == "__main__":
    main()
