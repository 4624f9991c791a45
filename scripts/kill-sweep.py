#!/usr/bin/env python3
"""Kill sweep of kvtool recover: no kill at any moment, and no failing call before it, may
lose a photo found whole, and a stop signal must end the run within seconds at every step.
Run by hand; compares builds.

A FAT32 card of many distinct photos (a JPEG made by ImageMagick, each copy made distinct
and 60 to 140 KB long by a comment; mkfs.vfat, mcopy) is recovered with `recover --content`
and `recover --fs=normal`, and the run is killed (SIGKILL) at points spread over the whole
of it. Where its scratch folder lies (--layouts):

  shm         in /dev/shm, OUTDIR on the disk: the save copies
  same        beside OUTDIR on its file system: the save moves (renames) the scratch files
  wizard      in the folder the program's work directories use on that volume
              ($XDG_CACHE_HOME/kelvane), and the next start is the wizard's: kvtool devices
              --listed, the controller chain and the device page's refresh, whose clean-up
              of the work directories meets what the killed run left
  walk        the wizard itself, as the page tests drive it: build/bin/pages_tests
              --gtest_filter=WizardWalk.ByMouse on a virtual X server under openbox (the
              program's frame, pages, controller and work directories scan the walk card
              and save its photos), killed at points spread over its scan writer's writes
              and its save's copies, at the scan writer's sync_file_range (the write-back of
              a whole find, first, middle and last), the batch's syncfs and the dated
              folder's fsync, and after failing record lines (pwrite64); the next start is
              the wizard's on the walk's home and XDG folders, which the kill leaves; the
              photos counted are those a whole kvtool recover of the walk card saves. The
              same points are also reached by SIGTERM and by SIGHUP instead of SIGKILL (the
              end of a session: logout, shutdown, a closed terminal), which the walk's
              wizard answers as the program does (KV_WALK_SESSION_END=1: the frame closes,
              the controller ends, and the process with it)

The points, each a run of its own (strace -f; its when= counts each thread's calls):

  write N     a kill at the Nth write, N spread over the scan writer's writes (its scratch
              files), then over the save's copies (or, where the save moves, its renameat2)
  renameat2 N the same on renameat2: the save's names and the keep of the unsaved files
  syncfs N, fsync N
              the batch's syncfs and the dated folder's fsync, at their first, middle and
              last in the save thread
  keep N      renameat2 with a --select that names no find, where every find is kept
              (renamed out of the scratch folder) at the run's end
  halt        SIGTERM once a third of the photos have scratch files, SIGKILL 0.1 s later,
              while the scan writes what it has found
  SIGTERM     in the save, once a quarter of the photos are saved (as at logout): the run
              finishes the batch in hand and ends
  clean-up N  a run killed halfway through its writes, then the next start killed at its
              first renameat2 or unlinkat (its clean-up keeping and removing what the first
              left)
  failing     a call made to fail with EIO, and again with ENOSPC: the finds' record lines
              (pwrite64, every one after the first), the scratch files' writes (the scan
              writer's second half; the save's writes of the same numbers fail too),
              fsync (each thread's from its third: the first two write the settings) and
              renameat2 (from the second); then a kill at points spread over the save's
              copies or moves (at its syncfs where renameat2 fails), and once no kill
  CALL N      with --also CALL: kills spread over the busiest thread's calls of CALL
              (with --films, --also pread64 kills inside the films' checks, which read
              the films' copies)

--films N adds N small H.264 films (ffmpeg) to the card, counted as photos by their bytes:
their verdicts come after their bytes are written, so kills and stops land while they wait.

Two more layouts run apart from those (--layouts fs-scan,kept):

  fs-scan     kvtool scan --fs of the card, killed at points spread over its writer's
              writes and its names (renameat2), then a later run into the same folder
              (kvtool scan --content of the blank card): the part files left below the
              folder after that run (goal 0) and the files the killed run had written
              whole that the later run touched (changed or removed; goal 0)
  kept        the save of kept finds from the program's first page: the photos planted as
              the finds a stopped run kept (in a cache folder on /dev/shm, a tmpfs, as on
              many desktops), the program (build/bin/kelvane) started on a virtual X server
              under openbox, its first page's Save clicked (xdotool), and SIGKILL, SIGTERM or
              SIGHUP sent at the click and once an eighth, half and seven eighths of the
              photos are saved, also with a disk that syncs slowly (strace delays each
              syncfs 0.7 s and each fsync 0.1 s); then the next start (the program again,
              up to its first page, ended by SIGTERM): photos lost (whole before the signal,
              in no file after the next start; goal 0), part files left, and the seconds
              from a stop signal to the end of the program (goal: at most 5)

A point whose kill a thread other than the one aimed at would reach first (in a traced
whole run) is left out; a killed run's exit is -9, any other exit says the run ended
before the kill point.

Each point is followed by the next start on the same scratch folder and OUTDIR (a run of
another card, blank; in the wizard's layout the wizard's start). Counted per point: the
photos whose bytes lay whole in any file below OUTDIR or the scratch folder before that
start and are in none after it (lost; the goal is 0 everywhere).

Then the stops (shm and same): SIGTERM, and SIGINT twice (Ctrl+C twice), sent in each phase
(scan, copy or move, and the clean-up of three planted records of 64 MiB each, 1.3 million
lines naming files that are not there): the seconds from the first signal to the end of
the run (goal: at most 5), its exit code, and the longest. On the wizard's road (walk), SIGTERM
and SIGHUP are sent once the scan has written its first find and once the save has saved
its first photo: the seconds to the end of the wizard's process, and the photos whole on disk
as the signal was sent that the next start does not hold (lost; the goal is 0).

  scripts/kill-sweep.py --build DIR [--build DIR]... [--work DIR] [--photos N] [--points N]
                        [--modes content,fs] [--layouts shm,same,wizard,walk] [--jobs N]
                        [--failing-kills N] [--quick] [--no-failing] [--failing-only]
                        [--also CALL]... [--only-also] [--keep-only] [--no-stops] [--no-kills]
                        [--films N]

--quick (300 photos, 4 kill points, one kill after each failing call, the stops in shm
only) takes about 15 minutes with --jobs 3. Needs strace, convert (ImageMagick), mkfs.vfat
and mcopy; the walk also xvfb-run, openbox and what the walk card needs (exiftool, ffmpeg,
sox), and is left out without pages_tests. A walk that has not ended after three times a
whole traced walk (a failing call can leave it waiting for an answer) is killed then, its
exit "time limit". Prints one table of kills and one of stops per build, in Markdown.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_films(folder, count):
    """count distinct H.264 films (High profile, 640x360, 6 s; ffmpeg) in folder: their checks
    decode every frame after the films are written, long enough for points inside them."""
    for i in range(count):
        run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=640x360:rate=30,hue=H=%d*t" % (i + 1), "-t", "6", "-c:v", "libx264", "-profile:v", "high",
             "-pix_fmt", "yuv420p", "-b:v", "2M", "-y", os.path.join(folder, "V%05d.MP4" % i)])


def make_card(work, count, films=0):
    suffix = f"-{films}films" if films else ""
    card = os.path.join(work, f"card-{count}{suffix}.img")
    hashes = os.path.join(work, f"card-{count}{suffix}.sha256")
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
    # Films beside the photos: their checks run after their bytes are written, while the scan
    # goes on; they count as photos (lost or not) by their bytes.
    if films:
        film_folder = os.path.join(src, "DCIM", "FILMS")
        os.makedirs(film_folder)
        make_films(film_folder, films)
        for name in sorted(os.listdir(film_folder)):
            data = open(os.path.join(film_folder, name), "rb").read()
            digests.add(hashlib.sha256(data).hexdigest())
            total += len(data)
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
                    if os.path.islink(path) or os.path.getsize(path) > (16 << 20):
                        continue
                    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
                except OSError:
                    continue
                if digest in photos:
                    found.add(digest)
    return found


# Where a run's scratch folder lies, and what the next start after a kill is.
LAYOUTS = {
    # OUTDIR on the disk, the scratch folder in /dev/shm: the save copies.
    "shm": "scratch in /dev/shm (the save copies)",
    # The scratch folder beside OUTDIR on its file system: the save moves (renames) the
    # scratch files into the dated folder, and syncs each one it has not synced before.
    "same": "scratch beside OUTDIR (the save moves)",
    # The scratch folder where the program's work directories keep theirs on that volume
    # ($XDG_CACHE_HOME/kelvane), the next start the wizard's: kvtool devices --listed runs the
    # controller chain and the device page's refresh, whose clean-up of the work directories
    # meets what the killed run left.
    "wizard": "scratch in the work directories' folder, next start the wizard's",
    # The wizard itself, as the page tests drive it (class Walk).
    "walk": "the wizard's mouse walk (pages_tests), next start the wizard's",
}

# The calls a profile run traces (with -y: the path of each call's first descriptor).
PROFILED = "write,pwrite64,fsync,syncfs,renameat2,unlinkat,sync_file_range"


class Run:
    """One run's folders (OUTDIR, the scratch folder, HOME and the XDG folders) and its
    environment, so that runs on several cores share nothing."""

    def __init__(self, work, layout):
        self.root = tempfile.mkdtemp(prefix="run-", dir=work)
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out)
        self.env = dict(os.environ, HOME=os.path.join(self.root, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"))
        self.outside = None
        if layout == "shm":
            self.scratch = self.outside = tempfile.mkdtemp(prefix="kv-sweep-", dir="/dev/shm")
        elif layout == "same":
            self.scratch = os.path.join(self.root, "scratch")
        else:
            self.scratch = os.path.join(self.root, "cache", "kelvane")
        os.makedirs(self.scratch, exist_ok=True)

    def folders(self):
        return [self.out, self.scratch]

    def scratch_files(self):
        try:
            return sum(1 for name in os.listdir(os.path.join(self.scratch, ".kvc.scratch")) if name.startswith("KV"))
        except OSError:
            return 0

    def clean(self):
        shutil.rmtree(self.root, ignore_errors=True)
        if self.outside:
            shutil.rmtree(self.outside, ignore_errors=True)


class Profile:
    """One whole run traced: each thread's calls in order, with the path of the first
    descriptor (or the folder of AT_FDCWD) each one names."""

    def __init__(self, trace, out, scratch):
        self.out = out
        self.scratch = scratch
        self.events = []  # (thread, call, its index in that thread's calls of it, path)
        counts = {}
        for line in open(trace, errors="replace"):
            match = re.match(r"^(\d+) +(\w+)\((?:[^<,)]*<([^>]*)>)?", line)
            if not match:
                continue
            tid, call, path = match.group(1), match.group(2), match.group(3) or ""
            counts[(tid, call)] = counts.get((tid, call), 0) + 1
            self.events.append((tid, call, counts[(tid, call)], path))
        self.counts = counts

    def busiest(self, call, where=None):
        """The thread with the most calls of `call` (whose path passes `where`), and their count."""
        tally = {}
        for tid, name, _, path in self.events:
            if name == call and (where is None or where(path)):
                tally[tid] = tally.get(tid, 0) + 1
        if not tally:
            return None, 0
        tid = max(tally, key=tally.get)
        return tid, self.counts.get((tid, call), 0)

    def indices(self, tid, call, where=None):
        return [index for t, name, index, path in self.events
                if t == tid and name == call and (where is None or where(path))]

    def first_to(self, call, when):
        """The thread whose call number `when` of `call` comes first: the one strace's
        counter (kept per thread) stops there."""
        for tid, name, index, _ in self.events:
            if name == call and index == when:
                return tid
        return None

    def is_saved_folder(self, path):
        return os.path.dirname(path) == self.out

    def is_scratch_file(self, path):
        return "/.kvc.scratch/KV" in path


class Sweep:
    def __init__(self, build, work, card, blank, photos, layout):
        self.kvtool = os.path.join(build, "bin", "kvtool")
        self.files = ["--branding", os.path.join(build, "bin", "KV5.OEM"), "--lng", os.path.join(build, "bin", "lng")]
        self.work = work
        self.card = card
        self.blank = blank
        self.photos = photos
        self.layout = layout
        self.strace = shutil.which("strace")

    def fresh(self):
        return Run(self.work, self.layout)

    def argv(self, mode, image, run, extra=()):
        return [self.kvtool, "recover", mode, image, run.out, "--scratch", run.scratch] + self.files + list(extra)

    def traced(self, injects, argv):
        """argv under strace, each (call, action, when) injected: action "signal=KILL" or
        "error=EIO"; when "N", "N+" or "N..M", counted per thread."""
        # Every system call stops under strace (its seccomp filter loses the count of when=).
        calls = sorted({call for call, _, _ in injects})
        command = [self.strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + ",".join(calls)]
        for call, action, when in injects:
            command += ["-e", "inject=%s:%s:when=%s" % (call, action, when)]
        return command + argv

    def profile(self, mode, extra=()):
        run = self.fresh()
        trace = os.path.join(run.root, "trace")
        subprocess.run([self.strace, "-f", "-qq", "-y", "--seccomp-bpf", "-o", trace, "-e", "trace=" + PROFILED]
                       + self.argv(mode, self.card, run, extra), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=run.env)
        profile = Profile(trace, run.out, run.scratch)
        run.clean()
        return profile

    def most_calls(self, mode, call, extra=()):
        """The calls of each thread in one whole run, most first."""
        profile = self.profile(mode, extra)
        return sorted((n for (tid, name), n in profile.counts.items() if name == call), reverse=True) + [0, 0]

    def next_run(self, run):
        """The next start on the same folders: a run of the blank card, or in the wizard's
        layout the wizard's start up to the device page."""
        if self.layout == "wizard":
            argv = [self.kvtool, "devices", "--listed"] + self.files
        else:
            argv = self.argv("--content", self.blank, run)
        return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=run.env)

    def lost_after(self, run):
        before = photos_below(run.folders(), self.photos)
        self.next_run(run)
        after = photos_below(run.folders(), self.photos)
        return len(before), len(before - after)

    def inject_at(self, mode, injects, extra=()):
        """A run with the calls injected (failing, then killed), then the next start."""
        run = self.fresh()
        done = subprocess.run(self.traced(injects, self.argv(mode, self.card, run, extra)),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=run.env)
        whole, lost = self.lost_after(run)
        run.clean()
        return done.returncode, whole, lost

    def kill_at(self, mode, call, when, extra=()):
        return self.inject_at(mode, [(call, "signal=KILL", str(when))], extra)

    def kill_in_halt(self, mode):
        run = self.fresh()
        child = subprocess.Popen(self.argv(mode, self.card, run), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=run.env)
        while child.poll() is None and run.scratch_files() < len(self.photos) // 3:
            time.sleep(0.002)
        child.send_signal(signal.SIGTERM)
        time.sleep(0.1)
        child.send_signal(signal.SIGKILL)
        code = child.wait()
        whole, lost = self.lost_after(run)
        run.clean()
        return code, whole, lost

    def term_in_save(self, mode):
        """SIGTERM (as at logout) once a quarter of the photos are saved; the run ends as it
        will (it finishes the batch in hand), then the next start."""
        run = self.fresh()
        child = subprocess.Popen(self.argv(mode, self.card, run), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=run.env)
        while child.poll() is None and saved_count(run.out) < len(self.photos) // 4:
            time.sleep(0.002)
        child.send_signal(signal.SIGTERM)
        code = child.wait()
        whole, lost = self.lost_after(run)
        run.clean()
        return code, whole, lost

    def kill_in_cleanup(self, mode, call, when, half):
        run = self.fresh()
        subprocess.run(self.traced([("write", "signal=KILL", str(half))], self.argv(mode, self.card, run)),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=run.env)
        before = photos_below(run.folders(), self.photos)
        if self.layout == "wizard":
            argv = [self.kvtool, "devices", "--listed"] + self.files
        else:
            argv = self.argv("--content", self.blank, run)
        second = subprocess.run(self.traced([(call, "signal=KILL", str(when))], argv),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=run.env)
        self.next_run(run)
        after = photos_below(run.folders(), self.photos)
        run.clean()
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
        run = self.fresh()
        if phase == "clean-up":
            self.plant_records(run.scratch)
        child = subprocess.Popen(self.argv(mode, self.card, run), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=run.env)
        started = time.monotonic()

        def reached():
            if phase == "clean-up":
                return time.monotonic() - started > 0.5
            if phase == "scan":
                return run.scratch_files() >= len(self.photos) // 4
            return saved_count(run.out) >= len(self.photos) // 4

        while child.poll() is None and not reached():
            time.sleep(0.002)
        if child.poll() is not None:
            run.clean()
            return None, child.returncode
        sent = time.monotonic()
        for number, sig in enumerate(signals):
            if number > 0:
                time.sleep(0.05)
            if child.poll() is None:
                child.send_signal(sig)
        try:
            code = child.wait(timeout=300)
        except subprocess.TimeoutExpired:
            child.kill()
            code = child.wait()
        seconds = time.monotonic() - sent
        run.clean()
        return seconds, code


class Walk:
    """The wizard itself: the page tests' mouse walk (pages_tests WizardWalk.ByMouse: the
    program's frame, pages, controller and work directories, the walk card scanned and its
    photos saved) on a virtual X server under openbox, killed at a point; then the wizard's
    next start (kvtool devices --listed) on the walk's home and XDG folders, which the kill
    left behind. The photos are those a whole kvtool recover of the walk card saves."""

    def __init__(self, build, work, repo):
        self.build = build
        self.kvtool = os.path.join(build, "bin", "kvtool")
        self.tests = os.path.join(build, "bin", "pages_tests")
        self.files = ["--branding", os.path.join(build, "bin", "KV5.OEM"), "--lng", os.path.join(build, "bin", "lng")]
        self.work = work
        self.fixtures = os.path.join(work, "fixtures")
        self.manager = os.path.join(repo, "scripts", "with-window-manager.sh")
        self.strace = shutil.which("strace")
        self.photos = set()
        self.limit = 600

    def available(self):
        return os.path.exists(self.tests) and shutil.which("xvfb-run") is not None

    def fresh(self):
        root = tempfile.mkdtemp(prefix="walk-", dir=self.work)
        for folder in ("tmp", "home", "config", "data", "cache"):
            os.makedirs(os.path.join(root, folder))
        env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_THEME="Adwaita", LANG="en_US.UTF-8",
                   LC_ALL="", TMPDIR=os.path.join(root, "tmp"), KV_TEST_FIXTURES=self.fixtures,
                   HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"))
        env.pop("CI", None)
        return root, env

    def walk(self, env, prefix=()):
        """The walk's exit code; "time limit" when it had to be killed (a failing call can
        leave it waiting for an answer no one gives): its X server, manager and test go."""
        child = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 2400x1800x24 -nolisten tcp", self.manager]
                                 + list(prefix) + [self.tests, "--gtest_filter=WizardWalk.ByMouse"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        try:
            return child.wait(timeout=self.limit)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            return "time limit"

    def machine(self, root):
        """The walk's temporary machine (home, XDG folders, destination) the kill left."""
        tmp = os.path.join(root, "tmp")
        found = [os.path.join(tmp, name) for name in os.listdir(tmp) if name.endswith("-kv-app")]
        return found[0] if found else None

    def prepare(self):
        """A whole walk makes the walk card (once, in the fixtures) and is traced; the photos
        are what a whole kvtool recover of that card saves."""
        root, env = self.fresh()
        trace = os.path.join(root, "trace")
        started = time.monotonic()
        self.walk(env, [self.strace, "-f", "-qq", "-y", "--seccomp-bpf", "-o", trace, "-e", "trace=" + PROFILED])
        # Every call stops under the injecting strace: three times a whole traced walk, and
        # at least two minutes.
        self.limit = max(120, 3 * (time.monotonic() - started))
        cards = [os.path.join(folder, name) for folder, _, names in os.walk(self.fixtures) for name in names
                 if name == "Card of Ann & Bob.img"]
        out = os.path.join(root, "recovered")
        for mode in ("--content", "--fs=normal") if cards else ():
            subprocess.run([self.kvtool, "recover", mode, cards[0], out] + self.files, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=env)
        self.photos = set()
        for folder, _, names in os.walk(out):
            for name in names:
                self.photos.add(hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest())
        profile = Profile(trace, "", "")
        shutil.rmtree(root, ignore_errors=True)
        return profile

    def kill_at(self, injects):
        root, env = self.fresh()
        # A stop signal ends the walk as it ends the program: the frame closes, the run ends.
        if any(action in ("signal=TERM", "signal=HUP") for _, action, _ in injects):
            env["KV_WALK_SESSION_END"] = "1"
        calls = sorted({call for call, _, _ in injects})
        prefix = [self.strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + ",".join(calls)]
        for call, action, when in injects:
            prefix += ["-e", "inject=%s:%s:when=%s" % (call, action, when)]
        code = self.walk(env, prefix)
        machine = self.machine(root)
        if not machine:
            shutil.rmtree(root, ignore_errors=True)
            return code, 0, 0
        before = photos_below([machine], self.photos)
        start = dict(env, HOME=os.path.join(machine, "home"), XDG_CONFIG_HOME=os.path.join(machine, "config"),
                     XDG_DATA_HOME=os.path.join(machine, "data"), XDG_CACHE_HOME=os.path.join(machine, "cache"))
        subprocess.run([self.kvtool, "devices", "--listed"] + self.files, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=start)
        after = photos_below([machine], self.photos)
        shutil.rmtree(root, ignore_errors=True)
        return code, len(before), len(before - after)


    def next_start(self, machine):
        """The wizard's next start on the walk's machine."""
        start = dict(os.environ, HOME=os.path.join(machine, "home"), XDG_CONFIG_HOME=os.path.join(machine, "config"),
                     XDG_DATA_HOME=os.path.join(machine, "data"), XDG_CACHE_HOME=os.path.join(machine, "cache"))
        subprocess.run([self.kvtool, "devices", "--listed"] + self.files, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=start)

    @staticmethod
    def descendant(pid, name):
        """The pid of a process named `name` below `pid`; None when there is none."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                stat = open("/proc/%s/stat" % entry).read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), comm)
        for candidate, (_, comm) in parents.items():
            if comm != name[:15]:
                continue
            up = candidate
            while up in parents and up != pid:
                up = parents[up][0]
            if up == pid:
                return candidate
        return None

    def stop_in(self, phase, sig):
        """SIGTERM or SIGHUP sent to the wizard once the scan has written a find whole
        ("scan") or the save has saved a photo ("save"): the seconds to the end of its
        process, its exit, the photos whole below its machine as the signal was sent, and of
        those the ones the next start does not hold."""
        root, env = self.fresh()
        env["KV_WALK_SESSION_END"] = "1"
        child = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 2400x1800x24 -nolisten tcp", self.manager,
                                  self.tests, "--gtest_filter=WizardWalk.ByMouse"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        machine = None
        started = time.monotonic()
        before = set()
        while child.poll() is None and time.monotonic() - started < self.limit:
            machine = machine or self.machine(root)
            if machine:
                if phase == "scan":
                    before = photos_below([os.path.join(machine, "cache")], self.photos)
                else:
                    before = photos_below([os.path.join(machine, "Recovered photos")], self.photos)
                if before:
                    break
            time.sleep(0.01)
        tests = self.descendant(child.pid, os.path.basename(self.tests)) if child.poll() is None else None
        if not tests or not machine:
            child.wait()
            shutil.rmtree(root, ignore_errors=True)
            return None, child.returncode, 0, 0
        before = photos_below([machine], self.photos)
        sent = time.monotonic()
        os.kill(tests, sig)
        while os.path.exists("/proc/%d" % tests) and time.monotonic() - sent < 120:
            try:
                if open("/proc/%d/stat" % tests).read().split(") ")[1].startswith("Z"):
                    break
            except OSError:
                break
            time.sleep(0.005)
        seconds = time.monotonic() - sent
        try:
            code = child.wait(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            code = child.wait()
        self.next_start(machine)
        after = photos_below([machine], self.photos)
        shutil.rmtree(root, ignore_errors=True)
        return seconds, code, len(before), len(before - after)


def walk_points(walk, args):
    """The wizard walk's points: kills spread over the scan writer's writes and the save's
    copies (or its moves, where the scratch folder shares the destination's file system),
    at the batch's syncfs and the dated folder's fsync, and failing record lines (pwrite64)
    or names (renameat2), then a kill in the save."""
    profile = walk.prepare()
    in_destination = lambda path: "/Recovered photos/" in path
    scan_tid, scan_writes = profile.busiest("write", profile.is_scratch_file)
    save_tid, _ = profile.busiest("fsync")
    save_writes = len(profile.indices(save_tid, "write", in_destination))
    call = "write" if save_writes else "renameat2"
    saves = profile.counts.get((save_tid, call), 0)
    first = scan_writes if call == "write" else 1
    points = []
    half = (args.points + 1) // 2
    for when in reaching(profile, scan_tid, "write", spread(1, scan_writes, half)):
        points.append(("write %d (scan; of %d)" % (when, scan_writes), [("write", "signal=KILL", str(when))]))
    # The scan writer starts each whole find's write-back (sync_file_range) as it hands it
    # over: killed there, at the first, middle and last find.
    handed = profile.indices(scan_tid, "sync_file_range")
    marks = sorted({handed[0], handed[len(handed) // 2], handed[-1]}) if handed else []
    for when in reaching(profile, scan_tid, "sync_file_range", marks):
        points.append(("sync_file_range %d (scan; of %d)" % (when, len(handed)),
                       [("sync_file_range", "signal=KILL", str(when))]))
    in_save = reaching(profile, save_tid, call, spread(first, saves, args.points - half))
    for when in in_save:
        points.append(("%s %d (save; of %d)" % (call, when, saves), [(call, "signal=KILL", str(when))]))
    for sync, where, what in (("syncfs", None, "the batch's syncfs"),
                              ("fsync", lambda path: os.path.dirname(path).endswith("/Recovered photos"),
                               "the dated folder's fsync")):
        found = profile.indices(save_tid, sync, where)
        for when in reaching(profile, save_tid, sync, sorted({found[0], found[-1]}) if found else []):
            points.append(("%s, %s %d" % (what, sync, when), [(sync, "signal=KILL", str(when))]))
    middle = in_save[len(in_save) // 2:][:1]
    syncs = profile.indices(save_tid, "syncfs")
    for error in ("EIO", "ENOSPC") if middle else ():
        if call != "pwrite64":
            points.append(("pwrite64 %s the record's lines from the 2nd, killed at %s %d" % (error, call, middle[0]),
                           [("pwrite64", "error=" + error, "2+"), (call, "signal=KILL", str(middle[0]))]))
        if call != "renameat2" or syncs:
            kill = ("write", middle[0]) if call != "renameat2" else ("syncfs", syncs[len(syncs) // 2])
            points.append(("renameat2 %s from the 2nd, killed at %s %d" % (error, kill[0], kill[1]),
                           [("renameat2", "error=" + error, "2+"), (kill[0], "signal=KILL", str(kill[1]))]))
    # The same points reached by the session's end instead of a kill: SIGTERM and SIGHUP,
    # which the wizard answers through its normal exit.
    ends = []
    for label, injects in points:
        if not any(action == "signal=KILL" for _, action, _ in injects):
            continue
        for name in ("TERM", "HUP"):
            ended = [(call, "signal=" + name if action == "signal=KILL" else action, when)
                     for call, action, when in injects]
            ends.append(("SIG%s at %s" % (name, label), ended))
    return [(label, (walk.kill_at, injects)) for label, injects in points + ends]


def saved_count(out):
    """The files in the first dated save folder below OUTDIR."""
    try:
        saves = sorted(d for d in os.listdir(out) if not d.startswith(".") and "unsaved" not in d)
        return len(os.listdir(os.path.join(out, saves[0]))) if saves else 0
    except OSError:
        return 0


def spread(first, last, count):
    """count points spread evenly inside [first, last], none twice."""
    if last < first or count <= 0:
        return []
    return sorted({first + (last - first) * k // (count + 1) for k in range(1, count + 1)} - {0})


def reaching(profile, tid, call, whens):
    """The points among `whens` where the thread `tid` is the first to make that many calls
    of `call` (strace counts per thread); the others would kill elsewhere."""
    return [when for when in whens if profile.first_to(call, when) == tid]


# The failing calls: which call, and from which of each thread's calls on (per thread).
FAILING = (
    # The finds' record lines, written in place: every one after the first.
    ("pwrite64", "2+", "the record's lines from the 2nd"),
    # The scratch files' bytes: the scan writer's second half (the save's copies of the same
    # numbers fail too: strace counts per thread).
    ("write", None, "writes from the scan writer's middle to its last"),
    # Each thread's third sync on (the first two are the settings written at the start).
    ("fsync", "3+", "fsync from the 3rd"),
    # The save's names and the keep's, from the 2nd.
    ("renameat2", "2+", "renameat2 from the 2nd"),
)


def kill_points(sweep, mode, args):
    """The points of one layout and mode: (label, function giving (exit, whole, lost))."""
    points = []
    layout = sweep.layout
    profile = None if args.only_also else sweep.profile(mode)
    scan_tid, scan_writes = (None, 0) if profile is None else profile.busiest("write", profile.is_scratch_file)
    save_tid, _ = (None, 0) if profile is None else profile.busiest("fsync")
    if profile and not args.keep_only and not args.failing_only:
        writes = profile.counts.get((save_tid, "write"), 0) if save_tid != scan_tid else 0
        renames = profile.counts.get((save_tid, "renameat2"), 0)
        half = (args.points + 1) // 2
        # The scan's writes first; then the save's: its copies (write), or its moves
        # (renameat2) where the scratch folder shares OUTDIR's file system.
        for when in reaching(profile, scan_tid, "write", spread(1, scan_writes, half)):
            points.append(("write %d (scan; of %d)" % (when, scan_writes), (sweep.kill_at, mode, "write", when)))
        if writes > scan_writes:
            for when in reaching(profile, save_tid, "write", spread(scan_writes, writes, args.points - half)):
                points.append(("write %d (copy; of %d)" % (when, writes), (sweep.kill_at, mode, "write", when)))
        else:
            for when in reaching(profile, save_tid, "renameat2", spread(1, renames, args.points - half)):
                points.append(("renameat2 %d (move; of %d)" % (when, renames),
                               (sweep.kill_at, mode, "renameat2", when)))
        for when in sorted({1, max(1, renames // 2), max(1, renames - 1)}) if renames else []:
            points.append(("renameat2 %d of %d" % (when, renames), (sweep.kill_at, mode, "renameat2", when)))
        # The batch's syncfs and the dated folder's fsync, each at its first, middle and last.
        for call, where, what in (("syncfs", None, "the batch's syncfs"),
                                  ("fsync", profile.is_saved_folder, "the dated folder's fsync")):
            found = profile.indices(save_tid, call, where)
            chosen = sorted({found[0], found[len(found) // 2], found[-1]}) if found else []
            for when in reaching(profile, save_tid, call, chosen):
                points.append(("%s, %s %d (of %d)" % (what, call, when, len(profile.indices(save_tid, call))),
                               (sweep.kill_at, mode, call, when)))
        points.append(("halt (SIGTERM, then SIGKILL 0.1 s later)", (sweep.kill_in_halt, mode)))
        points.append(("SIGTERM in the save (a quarter saved), the run ending as it will",
                       (sweep.term_in_save, mode)))
        most = max(scan_writes, profile.counts.get((save_tid, "write"), 0))
        for call in ("renameat2", "unlinkat"):
            points.append(("next %s's clean-up, its %s 1" % ("start" if layout == "wizard" else "run", call),
                           (sweep.kill_in_cleanup, mode, call, 1, max(1, most // 2))))
    # The keep: a --select that names no find saves nothing and keeps every find found
    # whole, one rename each.
    if not args.only_also and not args.failing_only:
        keep = ["--select", "no-such-find"]
        keeps = sweep.most_calls(mode, "renameat2", keep)[0]
        for when in sorted({1, max(1, keeps // 2)}) if keeps else []:
            points.append(("keep (--select of no find), renameat2 %d of %d" % (when, keeps),
                           (sweep.kill_at, mode, "renameat2", when, keep)))
    # Failing calls, then a kill: at points spread over the save's busiest call (its copies'
    # writes or its moves), or at its syncs where that call is the failing one; and once
    # with no kill, the run ending as it can.
    if profile and not args.keep_only and not args.no_failing:
        save_write = profile.counts.get((save_tid, "write"), 0) if save_tid != scan_tid else 0
        for call, when, what in FAILING:
            if when is None:
                when = "%d..%d" % (max(1, scan_writes // 2), max(1, scan_writes))
            for error in ("EIO", "ENOSPC"):
                fail = (call, "error=" + error, when)
                kills = []
                if save_write > scan_writes and call != "write":
                    for at in reaching(profile, save_tid, "write", spread(scan_writes, save_write, args.failing_kills)):
                        kills.append(("write", at, "the copy's write %d" % at))
                else:
                    kill_call = "renameat2" if call != "renameat2" else "syncfs"
                    found = profile.indices(save_tid, kill_call)
                    for at in reaching(profile, save_tid, kill_call, spread(1, len(found), args.failing_kills)):
                        kills.append((kill_call, at, "%s %d" % (kill_call, at)))
                for kill_call, at, label in kills:
                    points.append(("%s %s, killed at %s" % (call + " " + error, what, label),
                                   (sweep.inject_at, mode, [fail, (kill_call, "signal=KILL", str(at))])))
                points.append(("%s %s, not killed" % (call + " " + error, what), (sweep.inject_at, mode, [fail])))
    # Kills at another call of the busiest thread (pwrite64: the finds' record lines are
    # written in place).
    for call in args.also:
        most = sweep.most_calls(mode, call)[0]
        for k in range(1, args.points + 1):
            when = max(1, most * k // (args.points + 1))
            if most:
                points.append(("%s %d of %d" % (call, when, most), (sweep.kill_at, mode, call, when)))
    return points


def fs_scan_points(build, work, card, blank, args):
    """kvtool scan --fs killed at points spread over its writer's writes and names, then a
    later run into the folder: rows of (point, exit, parts before, parts left, touched)."""
    kvtool = os.path.join(build, "bin", "kvtool")
    strace = shutil.which("strace")

    def part_files(folder):
        return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names
                if re.match(r"^\.kvsave-\d+-\d+\.part$", n)]

    def user_files(folder):
        files = {}
        for d, _, names in os.walk(folder):
            for n in names:
                if n.startswith(".kvsave-") or n.startswith(".kvparts-"):
                    continue
                path = os.path.join(d, n)
                try:
                    files[path] = hashlib.sha256(open(path, "rb").read()).hexdigest()
                except OSError:
                    pass
        return files

    profile_root = tempfile.mkdtemp(prefix="fs-scan-", dir=work)
    trace = os.path.join(profile_root, "trace")
    subprocess.run([strace, "-f", "-qq", "-y", "--seccomp-bpf", "-o", trace, "-e", "trace=" + PROFILED,
                    kvtool, "scan", "--fs", card, os.path.join(profile_root, "out")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    profile = Profile(trace, "", "")
    shutil.rmtree(profile_root, ignore_errors=True)
    points = []
    for call in ("write", "renameat2"):
        tid, count = profile.busiest(call)
        for when in reaching(profile, tid, call, spread(1, count, args.points)):
            points.append((call, when, count))
    rows = []

    def one(point):
        call, when, count = point
        root = tempfile.mkdtemp(prefix="fs-scan-", dir=work)
        out = os.path.join(root, "out")
        done = subprocess.run([strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                               "inject=%s:signal=KILL:when=%d" % (call, when), kvtool, "scan", "--fs", card, out],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before = len(part_files(out))
        whole = user_files(out)
        subprocess.run([kvtool, "scan", "--content", blank, out], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        after = user_files(out)
        touched = sum(1 for path, digest in whole.items() if after.get(path) != digest)
        left = len(part_files(out))
        shutil.rmtree(root, ignore_errors=True)
        return ("%s %d of %d" % (call, when, count), done.returncode, before, left, touched)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        rows = list(pool.map(one, points))
    return rows


class KeptSave:
    """The save of kept finds from the first page of the program itself (build/bin/kelvane)
    on a virtual X server under openbox, driven with xdotool."""

    # The first page's Save of its first row, from the frame's client corner, on the
    # default branding at scale 1.
    SAVE_BUTTON = (380, 501)

    def __init__(self, build, work, count):
        self.kelvane = os.path.join(build, "bin", "kelvane")
        self.work = work
        self.count = count
        self.display = 150 + os.getpid() % 50

    def available(self):
        return all(shutil.which(tool) for tool in ("Xvfb", "openbox", "xdotool", "strace"))

    def plant(self, root):
        """The photos as the finds a stopped run kept, in a cache folder on a tmpfs."""
        cache = tempfile.mkdtemp(prefix="kv-kept-", dir="/dev/shm")
        kept = os.path.join(cache, "kelvane", "2026-01-02 03.04 unsaved")
        os.makedirs(kept)
        rng = random.Random(111)
        photos = set()
        for i in range(self.count):
            data = b"\xff\xd8\xff\xfe\x00\x10" + (b"kept %09d" % i)[:14] + rng.randbytes(rng.randint(120 << 10, 230 << 10))
            open(os.path.join(kept, "File%04d.JPG" % (i + 1)), "wb").write(data + b"\xff\xd9")
            photos.add(hashlib.sha256(data + b"\xff\xd9").hexdigest())
        env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=cache, LANG="en_US.UTF-8",
                   LC_ALL="", GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_THEME="Adwaita")
        os.makedirs(env["HOME"])
        return cache, env, photos

    def whole(self, folders, photos):
        found = set()
        parts = 0
        for folder in folders:
            for d, _, names in os.walk(folder):
                for n in names:
                    if re.match(r"^\.kvsave-\d+-\d+\.part$", n):
                        parts += 1
                        continue
                    try:
                        digest = hashlib.sha256(open(os.path.join(d, n), "rb").read()).hexdigest()
                    except OSError:
                        continue
                    if digest in photos:
                        found.add(digest)
        return found, parts

    def saved(self, env):
        folder = os.path.join(env["HOME"], "Documents", "Recovered files")
        try:
            return sum(len(os.listdir(os.path.join(folder, d))) for d in os.listdir(folder))
        except OSError:
            return 0

    def start(self, env, slow):
        argv = [self.kelvane]
        if slow:
            argv = [shutil.which("strace"), "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e",
                    "trace=syncfs,fsync", "-e", "inject=syncfs:delay_exit=700000", "-e",
                    "inject=fsync:delay_exit=100000"] + argv
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        window = None
        for _ in range(300):
            found = subprocess.run(["xdotool", "search", "--name", "Kelvane 5"], capture_output=True, text=True,
                                   env=env).stdout.split()
            if found:
                window = found[0]
                break
            time.sleep(0.05)
        time.sleep(1.0)
        pid = child.pid
        if slow:
            try:
                pid = int(open("/proc/%d/task/%d/children" % (child.pid, child.pid)).read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
        return child, pid, window, env

    @staticmethod
    def ended(pid):
        try:
            return open("/proc/%d/stat" % pid).read().split(") ")[1].startswith("Z")
        except OSError:
            return True

    def point(self, sig, share, slow):
        """One run: Save clicked, sig sent once `share` of the photos are saved; then the
        next start. (seconds to the end or None, photos whole at the signal, lost, parts
        left after the next start)."""
        root = tempfile.mkdtemp(prefix="kept-", dir=self.work)
        cache, env, photos = self.plant(root)
        env = dict(env, DISPLAY=":%d" % self.display)
        server = subprocess.Popen(["Xvfb", env["DISPLAY"], "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        time.sleep(0.5)
        try:
            child, pid, window, env = self.start(env, slow)
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window or "0"], capture_output=True,
                                      text=True, env=env).stdout
            place = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            x = int(place.get("X", 0)) + self.SAVE_BUTTON[0]
            y = int(place.get("Y", 0)) + self.SAVE_BUTTON[1]
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env)
            started = time.monotonic()
            while child.poll() is None and self.saved(env) < share * self.count and time.monotonic() - started < 120:
                time.sleep(0.005)
            before, _ = self.whole([cache, env["HOME"]], photos)
            sent = time.monotonic()
            os.kill(pid, sig)
            while not self.ended(pid) and time.monotonic() - sent < 120:
                time.sleep(0.005)
            seconds = time.monotonic() - sent
            child.wait()
            following, pid, _, _ = self.start(env, False)
            os.kill(pid, signal.SIGTERM)
            following.wait()
            after, parts = self.whole([cache, env["HOME"]], photos)
            return (None if sig == signal.SIGKILL else seconds), len(before), len(before - after), parts
        finally:
            manager.terminate()
            server.terminate()
            manager.wait()
            server.wait()
            shutil.rmtree(root, ignore_errors=True)
            shutil.rmtree(cache, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, help="a build folder (its bin/kvtool)")
    parser.add_argument("--work", help="where the card and outputs go (default a new temporary folder)")
    parser.add_argument("--photos", type=int, default=1200)
    parser.add_argument("--films", type=int, default=0,
                        help="films besides the photos, whose checks run after they are written (ffmpeg)")
    parser.add_argument("--points", type=int, default=8, help="write kill points per mode")
    parser.add_argument("--modes", default="content,fs")
    parser.add_argument("--layouts", default="shm,same,wizard,walk", help="of " + ", ".join(LAYOUTS))
    parser.add_argument("--jobs", type=int, default=3, help="runs at once (the stops run alone)")
    parser.add_argument("--failing-kills", type=int, default=2, help="kill points after each failing call")
    parser.add_argument("--quick", action="store_true",
                        help="300 photos, 4 kill points, 1 kill after each failing call, the stops in shm only")
    parser.add_argument("--no-stops", action="store_true")
    parser.add_argument("--no-kills", action="store_true")
    parser.add_argument("--no-failing", action="store_true", help="no failing calls")
    parser.add_argument("--failing-only", action="store_true", help="only the failing calls")
    parser.add_argument("--keep-only", action="store_true", help="only the kills in the keep")
    parser.add_argument("--also", action="append", default=[], metavar="CALL",
                        help="also kill at points spread over the busiest thread's calls of CALL")
    parser.add_argument("--only-also", action="store_true", help="only the kills of --also")
    args = parser.parse_args()
    if args.quick:
        args.photos, args.points, args.failing_kills = 300, 4, 1
    if args.only_also:
        args.keep_only = True
    layouts = args.layouts.split(",")
    for layout in layouts:
        if layout not in LAYOUTS and layout not in ("fs-scan", "kept"):
            sys.exit("unknown layout " + layout)
    apart = [layout for layout in layouts if layout in ("fs-scan", "kept")]
    layouts = [layout for layout in layouts if layout not in apart]
    for tool in ("strace", "convert", "mkfs.vfat", "mcopy") + (("ffmpeg",) if args.films else ()):
        if not shutil.which(tool):
            sys.exit("missing " + tool)
    work = os.path.realpath(args.work or tempfile.mkdtemp(prefix="kv-kill-sweep-"))
    os.makedirs(work, exist_ok=True)
    os.environ.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                      XDG_CACHE_HOME=os.path.join(work, "cache"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    card, photos = make_card(work, args.photos, args.films)
    blank = os.path.join(work, "blank.img")
    with open(blank, "wb") as out:
        out.truncate(1 << 20)
    modes = {"content": "--content", "fs": "--fs=normal"}
    for build in args.build:
        build = os.path.realpath(build)
        print("\n### " + build + "\n", flush=True)
        started = time.monotonic()
        tally = {"points": 0, "lossy": 0, "lost": 0, "most": 0}
        if "fs-scan" in apart:
            print("| layout | kill point | killed run's exit | part files before the next run | part files left | files touched |")
            print("|---|---|---:|---:|---:|---:|", flush=True)
            rows = fs_scan_points(build, work, card, blank, args)
            for label, code, before, left, touched in rows:
                print("| fs-scan | %s | %s | %d | %d | %d |" % (label, code, before, left, touched), flush=True)
            print("\nfs-scan points %d, part files left %d, files touched %d"
                  % (len(rows), sum(r[3] for r in rows), sum(r[4] for r in rows)), flush=True)
        if "kept" in apart:
            kept = KeptSave(build, work, args.photos)
            if not kept.available():
                print("| kept | not run: Xvfb, openbox, xdotool or strace missing |")
            else:
                print("\n| layout | disk | signal | sent when saved | seconds to the end | photos whole at the signal | lost | part files left |")
                print("|---|---|---|---:|---:|---:|---:|---:|", flush=True)
                longest = 0.0
                lost_all = 0
                for slow in (False, True):
                    for share in (0.0, 0.125, 0.5, 0.875):
                        for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGHUP):
                            seconds, whole, lost, parts = kept.point(sig, share, slow)
                            longest = max(longest, seconds or 0.0)
                            lost_all += lost
                            print("| kept | %s | %s | %d%% | %s | %d | %d | %d |"
                                  % ("slow" if slow else "plain", signal.Signals(sig).name, share * 100,
                                     "-" if seconds is None else "%.2f" % seconds, whole, lost, parts), flush=True)
                print("\nkept: photos lost %d, longest stop %.2f s" % (lost_all, longest), flush=True)
        if not args.no_kills and layouts:
            print("| layout | mode | kill point | killed run's exit | photos whole before the next start | lost |")
            print("|---|---|---|---:|---:|---:|", flush=True)
            with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
                for layout in layouts:
                    batches = []
                    if layout == "walk":
                        walk = Walk(build, work, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
                        if walk.available():
                            batches.append(("wizard", walk_points(walk, args)))
                        else:
                            print("| walk | | not run: no %s or no xvfb-run | | | |" % walk.tests, flush=True)
                    else:
                        for name in args.modes.split(","):
                            sweep = Sweep(build, work, card, blank, photos, layout)
                            batches.append((name, kill_points(sweep, modes[name], args)))
                    for name, points in batches:
                        futures = [(label, pool.submit(task[0], *task[1:])) for label, task in points]
                        for label, future in futures:
                            code, whole, lost = future.result()
                            tally["points"] += 1
                            tally["lossy"] += 1 if lost else 0
                            tally["lost"] += lost
                            tally["most"] = max(tally["most"], lost)
                            print("| %s | %s | %s | %s | %d | %d |" % (layout, name, label, code, whole, lost), flush=True)
            print("\nkill points %d, with a loss %d, photos lost %d (at most %d at one point)"
                  % (tally["points"], tally["lossy"], tally["lost"], tally["most"]), flush=True)
        if not args.no_stops and layouts:
            longest = 0.0
            stopped = [l for l in layouts if l in ("shm", "same")][:1 if args.quick else None]
            if stopped:
                print("\n| layout | mode | phase | signals | seconds to the end | exit |")
                print("|---|---|---|---|---:|---:|")
            for layout in stopped:
                sweep = Sweep(build, work, card, blank, photos, layout)
                for name in args.modes.split(","):
                    for phase in ("scan", "copy", "clean-up"):
                        for label, signals in (("SIGTERM", [signal.SIGTERM]),
                                               ("Ctrl+C twice", [signal.SIGINT, signal.SIGINT])):
                            seconds, code = sweep.stop_in(modes[name], phase, signals)
                            shown = "ended first" if seconds is None else "%.2f" % seconds
                            longest = max(longest, seconds or 0.0)
                            print("| %s | %s | %s | %s | %s | %s |" % (layout, name, phase, label, shown, code),
                                  flush=True)
            walk = Walk(build, work, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
            if "walk" in layouts and walk.available():
                if not walk.photos:
                    walk.prepare()
                print("\n| layout | phase | signal | seconds to the end | exit | photos whole at the signal | lost |")
                print("|---|---|---|---:|---:|---:|---:|")
                for phase in ("scan", "save"):
                    for label, sig in (("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
                        seconds, code, whole, lost = walk.stop_in(phase, sig)
                        shown = "ended first" if seconds is None else "%.2f" % seconds
                        longest = max(longest, seconds or 0.0)
                        print("| walk | %s | %s | %s | %s | %d | %d |" % (phase, label, shown, code, whole, lost),
                              flush=True)
            print("\nlongest stop %.2f s" % longest)
        print("\nsweep of this build: %.0f s" % (time.monotonic() - started), flush=True)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
