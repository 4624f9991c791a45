"""What the bench scripts written in Python share: running a tool, the kvtools a run measures,
its work folder and the tools' environment, files made by real tools (ImageMagick, ffmpeg,
sox), reading a FAT boot sector and chains, reading what kvtool wrote, and matching the files
read back to the originals by SHA-256.

The scripts import it from beside them (`import benchlib`, after `sys.dont_write_bytecode =
True`, so that no compiled copies land in the source tree)."""
import argparse
import contextlib
import glob
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
# The corpus of real files beside the checkout (absent on a plain clone).
CORPUS = os.path.realpath(os.path.join(HERE, "..", "..", "shared", "corpus"))


def _load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


count_recovered = _load("count_recovered", "count-recovered.py")


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


# ---------------------------------------------------------------------------------------
# The run: its arguments, the kvtools, the tools it needs, its work folder.

def parser(doc):
    """The script's argument parser: its usage the head comment's second paragraph, its help
    the whole head comment; with --kvtool [LABEL=]PATH (repeated)."""
    made = argparse.ArgumentParser(usage=doc.split("\n\n")[1].strip(), description=doc,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
    made.add_argument("--kvtool", action="append", default=[])
    return made


def listed(text, known):
    """The names of a comma-separated list; exits when one is not known."""
    value = text.split(",")
    unknown = [v for v in value if v not in known]
    if unknown:
        sys.exit("unknown: %s (known: %s)" % (", ".join(unknown), ", ".join(known)))
    return value


def kvtools(given):
    """[(label, path)] of the --kvtool [LABEL=]PATH arguments (default build/bin/kvtool,
    labelled by its build folder's parent); exits when one is missing."""
    tools = []
    for arg in given or [os.path.join(HERE, "..", "build", "bin", "kvtool")]:
        label, _, path = arg.rpartition("=")
        path = os.path.realpath(path)
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build first" % path)
        tools.append((label or os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(path)))), path))
    return tools


def need(tools):
    """Exits when one of the tools is not installed."""
    for tool in tools:
        if not shutil.which(tool):
            sys.exit("%s is missing" % tool)


@contextlib.contextmanager
def work_folder(given, prefix):
    """The folder a run works in: the given one (kept), or else a new temporary one, removed
    at the end."""
    work = os.path.realpath(given) if given is not None else tempfile.mkdtemp(prefix=prefix)
    os.makedirs(work, exist_ok=True)
    try:
        yield work
    finally:
        if given is None:
            shutil.rmtree(work, ignore_errors=True)


def step(argv, env):
    """Runs a step of making a card; exits with its output when it fails."""
    result = run(argv, env=env)
    if result.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), result.stdout.decode(errors="replace")))


def tool_env(work):
    """The environment of every tool a run starts: mtools without its checks, a fixed locale,
    and kvtool's settings in the work folder."""
    return dict(os.environ, MTOOLS_SKIP_CHECK="1", LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=work + "/home",
                XDG_CONFIG_HOME=work + "/config", XDG_CACHE_HOME=work + "/cache")



# ---------------------------------------------------------------------------------------
# Files made by real tools, once per folder.

class Made:
    """Files made once per work folder (kept in folder/made) by ImageMagick, ffmpeg and sox:
    each under a name that says how it was made, so that a later run reads it back."""

    def __init__(self, folder, env):
        self.folder = os.path.join(folder, "made")
        self.env = env
        os.makedirs(self.folder, exist_ok=True)

    def _tool(self, name, argv):
        """The bytes of folder/made/name, made first (when missing) by the command argv, whose
        argument "OUT" stands for the file it writes."""
        out = os.path.join(self.folder, name)
        if not os.path.exists(out):
            # A part file of this process and thread: threads making the same file at once
            # each make their own, and the last to finish puts its in place.
            part = os.path.join(self.folder, "part.%d-%d.%s" % (os.getpid(), threading.get_ident(), name))
            result = run([a if a != "OUT" else part for a in argv], env=self.env)
            if result.returncode != 0 or not os.path.exists(part):
                sys.exit("%s failed: %s" % (" ".join(argv), result.stdout.decode(errors="replace")[-2000:]))
            os.replace(part, out)
        with open(out, "rb") as f:
            return f.read()

    def jpeg(self, key, lo, hi, width=None, height=None, seed=None):
        """A photo (ImageMagick, plasma) of between lo and hi bytes: its size is tried until
        it fits; of width x height pixels where given. The plasma's seed is taken from the key
        unless given."""
        if seed is None:
            seed = sum(key.encode()) * 7 + len(key)
            tag = key
        else:
            tag = "%s-%d" % (key, seed)
        side = width or 64
        for attempt in range(24):
            h = height or side * 3 // 4
            data = self._tool("jpeg-%s-%dx%d.jpg" % (tag, side, h),
                              ["convert", "-seed", str(seed), "-size", "%dx%d" % (side, h), "plasma:",
                               "-quality", "85", "OUT"])
            if width or lo <= len(data) <= hi:
                return data
            side = max(16, int(side * ((lo + hi) / 2 / max(len(data), 1)) ** 0.5))
        return data

    def video(self, kind, seconds=2, size="176x144", tone=440, codec=None, faststart=False):
        """A video clip made by ffmpeg (mp4, mov, 3gp, avi, mts, mpg): the test pattern at 10
        frames a second and a sine tone, seconds long; codec: another video codec than the
        kind's usual one (avi: mjpeg; libx264 writes 4:2:0 as cameras do); faststart: an MP4's
        or MOV's moov before its mdat (-movflags +faststart) rather than after it."""
        lavfi = ["-f", "lavfi", "-i", "testsrc=size=%s:rate=10" % size, "-f", "lavfi", "-i",
                 "sine=frequency=%d:sample_rate=8000" % tone]
        codecs = {"mp4": ["-c:v", "mpeg4", "-c:a", "aac"], "mov": ["-c:v", "mpeg4", "-c:a", "aac"],
                  "3gp": ["-c:v", "h263", "-c:a", "aac", "-ac", "1"], "avi": ["-c:v", "mjpeg", "-c:a", "pcm_s16le"],
                  "mts": ["-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"],
                  "mpg": ["-c:v", "mpeg1video", "-r", "25", "-c:a", "mp2", "-f", "mpeg"]}[kind]
        if codec:
            codecs = codecs[:1] + [codec] + (["-pix_fmt", "yuv420p"] if codec == "libx264" else []) + codecs[2:]
        if faststart:
            codecs = codecs + ["-movflags", "+faststart"]
        fmt = {"mp4": ["-f", "mp4"], "mov": ["-f", "mov"], "3gp": ["-f", "3gp"], "avi": ["-f", "avi"]}.get(kind, [])
        name = "clip." + kind
        if (seconds, size, tone, codec, faststart) != (2, "176x144", 440, None, False):
            name = "clip-%s-%gs-%dHz-%s%s.%s" % (size, seconds, tone, codec or "usual", "-fast" if faststart else "",
                                                kind)
        return self._tool(name, ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + lavfi +
                          ["-t", "%g" % seconds, "-q:v", "8", "-fflags", "+bitexact", "-flags:v", "+bitexact",
                           "-flags:a", "+bitexact"] + codecs + fmt + ["OUT"])

    def image(self, ext, size="120x90"):
        return self._tool("image-%s.%s" % (size, ext), ["convert", "-seed", "11", "-size", size, "plasma:", "OUT"])

    def sound(self, ext):
        return self._tool("sound." + ext, ["sox", "-n", "-r", "8000", "-b", "16", "-c", "1", "OUT",
                                           "synth", "1.5", "sine", "300-900"])


def camera_jpegs(corpus):
    """The bytes of every JPEG below corpus/camera-jpeg that begins as one, in path order."""
    paths = sorted(glob.glob(os.path.join(corpus, "camera-jpeg", "**", "*.jpg"), recursive=True))
    photos = []
    for path in paths:
        with open(path, "rb") as f:
            photos.append(f.read())
    return [p for p in photos if p[:2] == b"\xff\xd8"]


def write_dense_image(path, size, photos):
    """size bytes of the photos back to back, each starting on a 4 KiB border, as long as the
    next fits; zeros after the last."""
    with open(path, "wb") as out:
        written = i = 0
        while True:
            photo = photos[i % len(photos)]
            padded = photo + b"\0" * (-len(photo) % 4096)
            if written + len(padded) > size:
                break
            out.write(padded)
            written += len(padded)
            i += 1
        out.write(b"\0" * (size - written))


# ---------------------------------------------------------------------------------------
# A FAT volume's boot sector and its first FAT copy.

class FatBoot:
    """Where a FAT volume keeps its FAT copies, root and data, as its boot sector says, and
    the chains of its first FAT copy (data: the volume's bytes from its first, or only its
    boot sector)."""

    def __init__(self, data):
        self.data = data
        self.bps, = struct.unpack_from("<H", data, 11)
        self.spc = data[13]
        self.reserved, = struct.unpack_from("<H", data, 14)
        self.copies = data[16]
        root_entries, = struct.unpack_from("<H", data, 17)
        total, = struct.unpack_from("<H", data, 19)
        if total == 0:
            total, = struct.unpack_from("<I", data, 32)
        fat_sectors, = struct.unpack_from("<H", data, 22)
        if fat_sectors == 0:
            fat_sectors, = struct.unpack_from("<I", data, 36)
        self.fat_sectors = fat_sectors
        self.root_start = self.reserved + self.copies * fat_sectors
        self.data_start = self.root_start + (root_entries * 32 + self.bps - 1) // self.bps
        self.clusters = (total - self.data_start) // self.spc
        self.bits = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
        self.root_cluster = struct.unpack_from("<I", data, 44)[0] if self.bits == 32 else 0
        fat = self.reserved * self.bps
        self.fat = data[fat:fat + fat_sectors * self.bps]

    def entry(self, n):
        if self.bits == 12:
            v, = struct.unpack_from("<H", self.fat, n + n // 2)
            return v >> 4 if n & 1 else v & 0xFFF
        if self.bits == 16:
            return struct.unpack_from("<H", self.fat, 2 * n)[0]
        return struct.unpack_from("<I", self.fat, 4 * n)[0] & 0x0FFFFFFF

    def end_mark(self):
        return {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]

    def chain(self, first):
        out = []
        n = first
        while 2 <= n < self.clusters + 2 and n not in out:
            out.append(n)
            n = self.entry(n)
            if n >= self.end_mark():
                break
        return out

    def cluster_sectors(self, n):
        first = self.data_start + (n - 2) * self.spc
        return list(range(first, first + self.spc))


# ---------------------------------------------------------------------------------------
# Reading a volume, and what was read back.

def damaged_copy(clean, image, writes):
    """A sparse copy of the clean volume with the writes (offset, bytes) made."""
    result = run(["cp", "--sparse=always", clean, image])
    if result.returncode != 0:
        sys.exit("cp failed: %s" % result.stdout.decode(errors="replace"))
    with open(image, "r+b") as f:
        for offset, data in writes:
            f.seek(offset)
            f.write(data)


def readings(image, tools, modes, keep, remove_image):
    """(label, kvtool, mode, out) of each kvtool in each mode (modes [None]: one reading a
    kvtool) reading one image into its own output folder, which is removed once the reading
    is counted, as the image is once every reading is done (remove_image), unless kept."""
    for label, kvtool in tools:
        for mode in modes:
            out = "%s.%s" % (image, label) if mode is None else "%s.%s.%s" % (image, label, mode)
            yield label, kvtool, mode, out
            if not keep:
                shutil.rmtree(out, ignore_errors=True)
    if remove_image and not keep:
        os.remove(image)


def recover_rows(out):
    """(relative path, file, outcome) of every file kvtool recover wrote below out, its scratch
    folder left out: "partial" for a .partial name, else "saved"."""
    rows = []
    for folder, _, names in os.walk(out):
        if ".kvc.scratch" in folder.split(os.sep):
            continue
        for name in names:
            path = os.path.join(folder, name)
            rows.append((os.path.relpath(path, out), path, "partial" if name.endswith(".partial") else "saved"))
    return rows


# kvtool recover's modes (the program's roads) and their options.
RECOVER_MODES = {"normal": "--fs=normal", "extended": "--fs=extended", "undelete": "--fs=undelete",
                 "content": "--content"}


def program_folder(kvtool):
    """Where kvtool recover finds the branding file (KV5.OEM) and the translations (lng): the
    program looks beside itself and in the folder it is started in, so a kvtool without them
    beside it (a copy of an older build's two programs) is started in this checkout's
    build/bin, which has them once built (cmake --build build --target branding_file
    translation_folder)."""
    beside = os.path.dirname(kvtool)
    if os.path.exists(os.path.join(beside, "KV5.OEM")) and os.path.isdir(os.path.join(beside, "lng")):
        return beside
    return os.path.realpath(os.path.join(HERE, "..", "build", "bin"))


def read_fs(kvtool, mode, image, out, env, timeout):
    """Reads the volume with kvtool in one mode (default: scan --fs; level2: scan --fs --level 2
    --option 2; normal, extended, undelete: recover --fs=MODE; content: recover --content;
    scan-content: scan --content, every file it writes below out)
    into out; returns its exit status ("timeout" when it ran out of time) and the rows
    (relative path, file, outcome) of what it wrote."""
    shutil.rmtree(out, ignore_errors=True)
    cwd = None
    if mode in RECOVER_MODES:
        args = [kvtool, "recover", RECOVER_MODES[mode], image, out]
        cwd = program_folder(kvtool)
    elif mode == "scan-content":
        args = [kvtool, "scan", "--content", image, out]
    else:
        args = [kvtool, "scan", "--fs", image, out] + (["--level", "2", "--option", "2"] if mode == "level2" else [])
    try:
        status = run(args, env=env, timeout=timeout, cwd=cwd).returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    if mode in RECOVER_MODES or mode == "scan-content":
        rows = recover_rows(out) if os.path.isdir(out) else []
    else:
        manifest = os.path.join(out, "manifest.tsv")
        rows = list(count_recovered.kvtool_files(out)) if os.path.exists(manifest) else []
    return status, rows


def read_counted(image, tools, modes, keep, env, count, timeout=900):
    """Reads one image with tsk_recover -e and with each kvtool in each mode; returns
    {"tsk": (0,) + count(rows), (label, mode): (status,) + count(rows)}, count taking the rows
    (relative path, file, outcome) a reader wrote (tsk_recover's all "saved"). Its output
    folders are removed once counted, and then the image, unless kept."""
    results = {}
    out = image + ".tsk"
    shutil.rmtree(out, ignore_errors=True)
    try:
        run(["tsk_recover", "-e", image, out], env=env, timeout=600)
    except subprocess.TimeoutExpired:
        pass
    rows = [(rel, path, "saved") for rel, path in count_recovered.tsk_files(out)] if os.path.isdir(out) else []
    results["tsk"] = (0,) + count(rows)
    shutil.rmtree(out, ignore_errors=True)
    for label, kvtool, mode, out in readings(image, tools, modes, keep, remove_image=True):
        status, rows = read_fs(kvtool, mode, image, out, env, timeout)
        results[(label, mode)] = (status,) + count(rows)
    return results


def plain_name(name):
    """A name as kvtool recover may have changed it: " (n)" before the extension taken off."""
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    if stem.endswith(")") and " (" in stem:
        head, _, number = stem[:-1].rpartition(" (")
        if number.isdigit():
            stem = head
    return stem + (dot + ext if dot else "")


class Originals:
    """The files put on a volume, by the SHA-256 of their bytes, from folder/live/PATH and
    folder/deleted/PATH: live ({sha: [paths]} of the live ones), every ({sha: [paths]} of all)
    and by_name ({name: {sha}})."""

    def __init__(self, folder):
        self.live = count_recovered.originals(os.path.join(folder, "live"))
        self.every = {}
        for part in ("live", "deleted"):
            for sha, rels in count_recovered.originals(os.path.join(folder, part)).items():
                self.every.setdefault(sha, []).extend(rels)
        self.by_name = {}
        for sha, rels in self.every.items():
            for rel in rels:
                self.by_name.setdefault(os.path.basename(rel), set()).add(sha)

    def wrong(self, digest, names):
        """Whether bytes written whole under one of the names are wrong: no original's, or not
        those of the originals of that name (a lost first letter matches)."""
        own = set()
        for name in names:
            for original, shas in self.by_name.items():
                if count_recovered.same_name(name, original):
                    own |= shas
        return digest not in self.every or bool(own and digest not in own)
