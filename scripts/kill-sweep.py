#!/usr/bin/env python3
"""Kill sweep of kvtool recover: no kill at any moment may lose a photo found whole, and a
stop signal must end the run within seconds at every step. Run by hand; compares builds.

A FAT32 card of many distinct photos (a JPEG made by ImageMagick, each copy made distinct
and 60 to 140 KB long by a comment; mkfs.vfat, mcopy) is recovered with `recover --content`
and `recover --fs=normal`, its scratch folder in /dev/shm and OUTDIR on the disk (so the
save copies), and the run is killed (SIGKILL) at points spread over the whole of it:

  write N     strace -f -e inject=write:signal=KILL:when=N, N spread over the writes of
              the busiest thread of a whole run (the scan's scratch files and records, then
              the save's copies)
  rename N    the same on renameat2: the save's names and the keep of the unsaved files
  keep N      the same with a --select that names no find, where every find is kept
              (renamed out of the scratch folder) at the run's end
  halt        SIGTERM once a third of the photos have scratch files, SIGKILL 0.1 s later,
              while the scan writes what it has found
  clean-up N  a run killed halfway through its writes, then the next run killed at its Nth
              renameat2 or unlinkat (its clean-up keeping and removing what the first left)
  CALL N      with --also CALL: the same at points spread over the busiest thread's calls
              of CALL (pwrite64: the lines of the finds' records, written in place)

Each kill is followed by a run of another card (blank) with the same scratch folder and
OUTDIR (after the clean-up kills, a third run). Counted per point: the photos whose bytes lay
whole in any file below OUTDIR or the scratch folder before that run and are in none after
it (lost; the goal is 0 everywhere).

Then the stops: SIGTERM, and SIGINT twice (Ctrl+C twice), sent in each phase (scan, copy,
and the clean-up of three planted records of 64 MiB each, 1.3 million lines naming files
that are not there): the seconds from the first signal to the end of the run (goal: at most
5), and its exit code.

  scripts/kill-sweep.py --build DIR [--build DIR]... [--work DIR] [--photos N] [--points N]
                        [--modes content,fs] [--also CALL]... [--only-also] [--keep-only]
                        [--no-stops] [--no-kills]

Needs strace, convert (ImageMagick), mkfs.vfat and mcopy. Prints one table of kills and one
of stops per build, in Markdown.
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_card(work, count):
    card = os.path.join(work, f"card-{count}.img")
    hashes = os.path.join(work, f"card-{count}.sha256")
    if os.path.exists(card) and os.path.exists(hashes):
        return card, set(open(hashes).read().split())
    src = os.path.join(work, "photos")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "DCIM"))
    base = os.path.join(work, "base.jpg")
    run(["convert", "-size", "64x48", "gradient:red-blue", "-quality", "80", base])
    jpeg = open(base, "rb").read()
    rng = random.Random(86)
    letters = bytes(97 + i % 26 for i in range(256))
    digests = set()
    total = 0
    for i in range(count):
        size = rng.randint(60 << 10, 140 << 10)
        body = b""
        while len(body) + len(jpeg) < size:
            piece = min(65533, size - len(body) - len(jpeg))
            text = (b"Kelvane kill sweep photo %06d " % i) + rng.randbytes(max(0, piece - 32)).translate(letters)
            text = text[:max(piece, 32)]
            body += b"\xff\xfe" + (len(text) + 2).to_bytes(2, "big") + text
        photo = jpeg[:2] + body + jpeg[2:]
        digests.add(hashlib.sha256(photo).hexdigest())
        total += len(photo)
        with open(os.path.join(src, "DCIM", "P%05d.JPG" % i), "wb") as out:
            out.write(photo)
    kib = (total * 5 // 4 >> 10) + (40 << 10)
    part = card + ".part"
    if os.path.exists(part):
        os.remove(part)
    run(["mkfs.vfat", "-F", "32", "-C", part, str(kib)])
    run(["mcopy", "-s", "-i", part, os.path.join(src, "DCIM"), "::/"], env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    os.rename(part, card)
    open(hashes, "w").write("\n".join(sorted(digests)) + "\n")
    shutil.rmtree(src)
    return card, digests


def photos_below(folders, photos):
    """The photos (by SHA-256) whose bytes are a regular file below the folders."""
    found = set()
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                try:
                    if os.path.islink(path) or os.path.getsize(path) > (1 << 20):
                        continue
                    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
                except OSError:
                    continue
                if digest in photos:
                    found.add(digest)
    return found


class Sweep:
    def __init__(self, build, work, card, blank, photos):
        self.kvtool = os.path.join(build, "bin", "kvtool")
        self.files = ["--branding", os.path.join(build, "bin", "KV5.OEM"), "--lng", os.path.join(build, "bin", "lng")]
        self.work = work
        self.card = card
        self.blank = blank
        self.photos = photos
        self.strace = shutil.which("strace")

    def fresh(self):
        out = tempfile.mkdtemp(prefix="out-", dir=self.work)
        scratch = tempfile.mkdtemp(prefix="kv-sweep-", dir="/dev/shm")
        return out, scratch

    def argv(self, mode, image, out, scratch):
        return [self.kvtool, "recover", mode, image, out, "--scratch", scratch] + self.files

    def traced(self, call, when, argv):
        # Every system call stops under strace (its seccomp filter loses the count of when=).
        return [self.strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                "-e", "inject=%s:signal=KILL:when=%d" % (call, when)] + argv

    def most_calls(self, mode, call, extra=()):
        """The calls of each thread in one whole run, most first."""
        out, scratch = self.fresh()
        trace = os.path.join(self.work, os.path.basename(out) + ".trace")
        subprocess.run([self.strace, "-f", "-qq", "--seccomp-bpf", "-o", trace, "-e", "trace=" + call]
                       + self.argv(mode, self.card, out, scratch) + list(extra), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        counts = {}
        for line in open(trace):
            pid = line.split(" ", 1)[0]
            if (" " + call + "(") in line or line.split(" ", 1)[-1].startswith(call + "("):
                counts[pid] = counts.get(pid, 0) + 1
        self.clean(out, scratch)
        os.remove(trace)
        return sorted(counts.values(), reverse=True) + [0, 0]

    def clean(self, *folders):
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)

    def next_run(self, out, scratch):
        return subprocess.run(self.argv("--content", self.blank, out, scratch), stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)

    def lost_after(self, out, scratch):
        before = photos_below([out, scratch], self.photos)
        self.next_run(out, scratch)
        after = photos_below([out, scratch], self.photos)
        return len(before), len(before - after)

    def kill_at(self, mode, call, when, extra=()):
        out, scratch = self.fresh()
        done = subprocess.run(self.traced(call, when, self.argv(mode, self.card, out, scratch) + list(extra)),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        whole, lost = self.lost_after(out, scratch)
        self.clean(out, scratch)
        return done.returncode, whole, lost

    def kill_in_halt(self, mode):
        out, scratch = self.fresh()
        run = subprocess.Popen(self.argv(mode, self.card, out, scratch), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        folder = os.path.join(scratch, ".kvc.scratch")
        while run.poll() is None:
            try:
                if sum(1 for name in os.listdir(folder) if name.startswith("KV")) >= len(self.photos) // 3:
                    break
            except OSError:
                pass
            time.sleep(0.002)
        run.send_signal(signal.SIGTERM)
        time.sleep(0.1)
        run.send_signal(signal.SIGKILL)
        code = run.wait()
        whole, lost = self.lost_after(out, scratch)
        self.clean(out, scratch)
        return code, whole, lost

    def kill_in_cleanup(self, mode, call, when, half):
        out, scratch = self.fresh()
        subprocess.run(self.traced("write", half, self.argv(mode, self.card, out, scratch)), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        before = photos_below([out, scratch], self.photos)
        second = subprocess.run(self.traced(call, when, self.argv("--content", self.blank, out, scratch)),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.next_run(out, scratch)
        after = photos_below([out, scratch], self.photos)
        self.clean(out, scratch)
        return second.returncode, len(before), len(before - after)

    def plant_records(self, scratch):
        folder = os.path.join(scratch, ".kvc.scratch")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        line = 0
        for record in range(3):
            with open(os.path.join(folder, ".kvfinds-%016X" % (0xABC0 + record)), "w") as out:
                out.write("kvfinds 1 1714979280000000\n")
                written = 0
                chunk = []
                while written < (64 << 20) - 64:
                    text = "KV%016X 4000 whole jpg \n" % (0x100000 + line)
                    line += 1
                    written += len(text)
                    chunk.append(text)
                    if len(chunk) == 65536:
                        out.write("".join(chunk))
                        chunk = []
                out.write("".join(chunk))

    def stop_in(self, mode, phase, signals):
        """Seconds from the first signal to the end of the run, and its exit code."""
        out, scratch = self.fresh()
        if phase == "clean-up":
            self.plant_records(scratch)
        run = subprocess.Popen(self.argv(mode, self.card, out, scratch), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        folder = os.path.join(scratch, ".kvc.scratch")
        started = time.monotonic()

        def reached():
            if phase == "clean-up":
                return time.monotonic() - started > 0.5
            try:
                names = os.listdir(folder)
            except OSError:
                return False
            if phase == "scan":
                return sum(1 for name in names if name.startswith("KV")) >= len(self.photos) // 4
            saves = [d for d in os.listdir(out) if not d.startswith(".") and "unsaved" not in d]
            if not saves:
                return False
            try:
                return len(os.listdir(os.path.join(out, saves[0]))) >= len(self.photos) // 4
            except OSError:
                return False

        while run.poll() is None and not reached():
            time.sleep(0.002)
        if run.poll() is not None:
            self.clean(out, scratch)
            return None, run.returncode
        sent = time.monotonic()
        for number, sig in enumerate(signals):
            if number > 0:
                time.sleep(0.05)
            if run.poll() is None:
                run.send_signal(sig)
        try:
            code = run.wait(timeout=300)
        except subprocess.TimeoutExpired:
            run.kill()
            code = run.wait()
        seconds = time.monotonic() - sent
        self.clean(out, scratch)
        return seconds, code


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, help="a build folder (its bin/kvtool)")
    parser.add_argument("--work", help="where the card and outputs go (default a new temporary folder)")
    parser.add_argument("--photos", type=int, default=1200)
    parser.add_argument("--points", type=int, default=8, help="write kill points per mode")
    parser.add_argument("--modes", default="content,fs")
    parser.add_argument("--no-stops", action="store_true")
    parser.add_argument("--no-kills", action="store_true")
    parser.add_argument("--keep-only", action="store_true", help="only the kills in the keep")
    parser.add_argument("--also", action="append", default=[], metavar="CALL",
                        help="also kill at points spread over the busiest thread's calls of CALL")
    parser.add_argument("--only-also", action="store_true", help="only the kills of --also")
    args = parser.parse_args()
    for tool in ("strace", "convert", "mkfs.vfat", "mcopy"):
        if not shutil.which(tool):
            sys.exit("missing " + tool)
    work = os.path.realpath(args.work or tempfile.mkdtemp(prefix="kv-kill-sweep-"))
    os.makedirs(work, exist_ok=True)
    os.environ.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                      XDG_CACHE_HOME=os.path.join(work, "cache"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    card, photos = make_card(work, args.photos)
    blank = os.path.join(work, "blank.img")
    with open(blank, "wb") as out:
        out.truncate(1 << 20)
    modes = {"content": "--content", "fs": "--fs=normal"}
    for build in args.build:
        build = os.path.realpath(build)
        sweep = Sweep(build, work, card, blank, photos)
        print("\n### " + build + "\n")
        if not args.no_kills:
            print("| mode | kill point | killed run's exit | photos whole before the next run | lost |")
            print("|---|---|---:|---:|---:|")
            for name in args.modes.split(","):
                mode = modes[name]
                # A thread's Nth write kills: the scan's writer gets there first for N up to its
                # count, the save's copy (which comes after) for N beyond it.
                if args.only_also:
                    args.keep_only = True
                counts = [0, 0] if args.keep_only else sweep.most_calls(mode, "write")
                scan_writes, writes = sorted(counts[:2])
                renames = sweep.most_calls(mode, "renameat2")[0]
                rows = []
                points = 0 if args.keep_only else args.points
                half = (points + 1) // 2
                whens = [max(1, scan_writes * k // (half + 1)) for k in range(1, half + 1)]
                whens += [scan_writes + (writes - scan_writes) * k // (points - half + 1)
                          for k in range(1, points - half + 1)]
                for when in whens:
                    phase = "scan" if when <= scan_writes else "copy"
                    rows.append(("write %d (%s; of %d, %d)" % (when, phase, scan_writes, writes),
                                 sweep.kill_at(mode, "write", when)))
                for when in sorted({1, max(1, renames // 2), max(1, renames - 1)}) if points else []:
                    rows.append(("renameat2 %d of %d" % (when, renames), sweep.kill_at(mode, "renameat2", when)))
                # The keep: a --select that names no find saves nothing and keeps every find
                # found whole, one rename each.
                keep = ["--select", "no-such-find"]
                keeps = 0 if args.only_also else sweep.most_calls(mode, "renameat2", keep)[0]
                for when in sorted({1, max(1, keeps // 2)}) if keeps else []:
                    rows.append(("keep (--select of no find), renameat2 %d of %d" % (when, keeps),
                                 sweep.kill_at(mode, "renameat2", when, keep)))
                if points:
                    rows.append(("halt (SIGTERM, then SIGKILL 0.1 s later)", sweep.kill_in_halt(mode)))
                for call in ("renameat2", "unlinkat") if points else []:
                    rows.append(("next run's clean-up, its %s 1" % call,
                                 sweep.kill_in_cleanup(mode, call, 1, max(1, writes // 2))))
                # Kills at another call of the busiest thread (pwrite64: the finds' record lines
                # are written in place).
                for call in args.also:
                    most = sweep.most_calls(mode, call)[0]
                    for k in range(1, args.points + 1):
                        when = max(1, most * k // (args.points + 1))
                        if most:
                            rows.append(("%s %d of %d" % (call, when, most), sweep.kill_at(mode, call, when)))
                for point, (code, whole, lost) in rows:
                    print("| %s | %s | %s | %d | %d |" % (name, point, code, whole, lost), flush=True)
        if not args.no_stops:
            print("\n| mode | phase | signals | seconds to the end | exit |")
            print("|---|---|---|---:|---:|")
            for name in args.modes.split(","):
                mode = modes[name]
                for phase in ("scan", "copy", "clean-up"):
                    for label, signals in (("SIGTERM", [signal.SIGTERM]), ("Ctrl+C twice", [signal.SIGINT, signal.SIGINT])):
                        seconds, code = sweep.stop_in(mode, phase, signals)
                        shown = "ended first" if seconds is None else "%.2f" % seconds
                        print("| %s | %s | %s | %s | %s |" % (name, phase, label, shown, code), flush=True)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
