#!/usr/bin/env python3
"""The cases a film's check must bear, on FAT cards (mkfs.vfat, mtools) with films made by
ffmpeg, read by kvtool: the time and peak memory of a film whose header asks for huge
pictures, of a film whose tables name one sample 2,001 times, how soon a stop signal ends a
run while a film is checked, and how long a film cut inside its movie atom is written.

    scripts/bench-film-cases.py [--kvtool [LABEL=]PATH]... [--work DIR] [--cases LIST]
                                [--runs N]

Cases (--cases, default all):
  8k        an H.264 film of 8192x8192 pictures and 16 reference pictures (ffmpeg's color
            source, libx264 ultrafast, 20 flat frames), deleted on a card: scan --content and
            scan --fs, seconds and peak memory (the process's largest resident set)
  8k-three  three such films (three colours) live on one card: the same
  mpeg4-8k  an MPEG-4 Visual film of 8176x8176 pictures (25 frames), deleted: the same
  repeat    an MP4 whose tables name its first sample (a 1080p picture of about 200 KB)
            2,001 times, deleted: the same
  stop      SIGTERM while a film is checked: a 4K H.264 film of about 150 MB (20 s, noisy
            test pattern) deleted on a card, read by scan --fs, scan --content, recover
            --fs=normal and recover --content; the signal is sent 2 s in (the check is under
            way: the card's walk and the film's measure take a fraction of that), and the
            seconds from it to the end of the process are counted with the exit status
  wizard    SIGTERM to the program itself (its kelvane beside each kvtool) 3 s into its scan of
            the stop case's card, on a virtual X server under openbox, driven with xdotool
            through its pages (Videos, all camera brands, the card opened as an image file);
            counted are the seconds from the signal until its window is gone and until the
            process has ended
  cut       nine kinds of film (H.264 MP4 and MOV, HEVC MP4, H.264 with AAC sound in MP4,
            MPEG-4 Visual MP4 and MOV, Motion JPEG MOV, a 3GP, AAC sound in M4A; 176x144 at
            10 frames a second for 2 s, movie atom last as ffmpeg writes it), each cut 1 %
            before its end and followed on the card by a photo, then deleted: recover
            --content, scan --content and scan --fs; counted are the films written longer
            than their cut bytes (whole or NAME.partial), and those written whole

Each reading runs --runs times (default 1; the median is shown) with every kvtool given
(--kvtool [LABEL=]PATH, repeated; default build/bin/kvtool). recover runs kvtool recover,
which finds KV5.OEM and lng beside the kvtool or in this checkout's build/bin.

Needs mkfs.vfat, mtools, ffmpeg with libx264 and libx265, ImageMagick (convert); Xvfb,
openbox and xdotool for the wizard.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
import benchlib  # noqa: E402

CASES = ["8k", "8k-three", "mpeg4-8k", "repeat", "stop", "cut", "wizard"]
FFMPEG = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]


def made(work, name, argv):
    """work/films/name, made by argv (OUT stands for it) when missing."""
    path = os.path.join(work, "films", name)
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        part = os.path.join(os.path.dirname(path), "part-" + name)
        result = benchlib.run([a if a != "OUT" else part for a in argv])
        if result.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(argv), result.stdout.decode(errors="replace")[-2000:]))
        os.replace(part, path)
    return path


def film_8k(work, colour="gray"):
    return made(work, "h264-8k-%s.mp4" % colour,
                FFMPEG + ["-f", "lavfi", "-i", "color=c=%s:s=8192x8192:r=25" % colour, "-frames:v", "20", "-c:v",
                          "libx264", "-preset", "ultrafast", "-refs", "16", "-pix_fmt", "yuv420p", "OUT"])


def film_mpeg4_8k(work):
    return made(work, "mpeg4-8k.mp4", FFMPEG + ["-f", "lavfi", "-i", "color=c=gray:s=8176x8176:r=25", "-frames:v",
                                                 "25", "-c:v", "mpeg4", "OUT"])


def atom_tree(data, begin, end):
    """[(type, body bytes)] of the atoms in data[begin:end]."""
    atoms = []
    at = begin
    while at + 8 <= end:
        size = int.from_bytes(data[at:at + 4], "big")
        atoms.append((data[at + 4:at + 8], data[at + 8:at + size]))
        at += size
    return atoms


def atom(kind, body):
    return (len(body) + 8).to_bytes(4, "big") + kind + body


def rebuilt(data, path, change):
    """data (a run of atoms) with the body of the atom at path changed by change(body); every
    atom holding it gets its new size (only the atoms after it move)."""
    out = b""
    for kind, body in atom_tree(data, 0, len(data)):
        if path and kind == path[0]:
            if len(path) == 1:
                body = change(body)
            else:
                skip = 8 if kind == b"stsd" else 0
                body = body[:skip] + rebuilt(body[skip:], path[1:], change)
        out += atom(kind, body)
    return out


def film_repeat(work):
    """A 1080p film's first sample named 2,001 times by its tables (moov after mdat)."""
    path = os.path.join(work, "films", "repeat-2001.mp4")
    if os.path.exists(path):
        return path
    source = made(work, "one-picture.mp4", FFMPEG + ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-vf",
                                                      "noise=alls=20:allf=t+u", "-frames:v", "2", "-c:v", "libx264",
                                                      "-crf", "12", "-pix_fmt", "yuv420p", "OUT"])
    data = open(source, "rb").read()
    mdat = data.find(b"mdat") - 4
    first = mdat + 8
    stbl_at = data.find(b"stbl") - 4
    stbl = atom_tree(data, stbl_at + 8, stbl_at + int.from_bytes(data[stbl_at:stbl_at + 4], "big"))
    sizes = dict(stbl)[b"stsz"]
    size = int.from_bytes(sizes[12:16], "big")
    times = 2001

    def tables_of(body):
        entries = [a for a in atom_tree(body, 0, len(body)) if a[0] == b"stsd"]
        out = b"".join(atom(k, b) for k, b in entries)
        out += atom(b"stts", bytes(4) + (1).to_bytes(4, "big") + times.to_bytes(4, "big") + (1).to_bytes(4, "big"))
        out += atom(b"stsc", bytes(4) + (1).to_bytes(4, "big") + b"".join(v.to_bytes(4, "big") for v in (1, 1, 1)))
        out += atom(b"stsz", bytes(8) + times.to_bytes(4, "big") + size.to_bytes(4, "big") * times)
        out += atom(b"stco", bytes(4) + times.to_bytes(4, "big") + first.to_bytes(4, "big") * times)
        return out

    head = data[:data.find(b"moov") - 4]
    moov = data[data.find(b"moov") - 4:]
    moov = rebuilt(moov, [b"moov", b"trak", b"mdia", b"minf", b"stbl"], tables_of)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(head + moov)
    return path


def film_4k(work):
    return made(work, "h264-4k-20s.mp4", FFMPEG + ["-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=25", "-t", "20",
                                                    "-vf", "noise=alls=12:allf=t+u", "-c:v", "libx264", "-preset",
                                                    "veryfast", "-b:v", "60M", "-maxrate", "60M", "-bufsize", "60M",
                                                    "-pix_fmt", "yuv420p", "OUT"])


CUT_KINDS = {
    "h264.mp4": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-an"],
    "h264.mov": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", "-f", "mov"],
    "hevc.mp4": ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-x265-params", "log-level=error", "-an"],
    "h264-aac.mp4": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "mpeg4.mp4": ["-c:v", "mpeg4", "-an"],
    "mpeg4.mov": ["-c:v", "mpeg4", "-an", "-f", "mov"],
    "mjpeg.mov": ["-c:v", "mjpeg", "-an", "-f", "mov"],
    "phone.3gp": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", "-f", "3gp"],
    "sound.m4a": ["-vn", "-c:a", "aac", "-f", "ipod"],
}


def cut_film(work, name):
    source = made(work, "cut-source-" + name, FFMPEG + ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=10", "-f",
                                                         "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t",
                                                         "2"] + CUT_KINDS[name] + ["OUT"])
    data = open(source, "rb").read()
    moov = data.find(b"moov") - 4
    if moov < data.find(b"mdat"):
        sys.exit("%s: its movie atom is not last" % source)
    keep = len(data) - len(data) // 100
    path = os.path.join(work, "films", "cut-" + name)
    with open(path, "wb") as f:
        f.write(data[:keep])
    return path, keep, keep >= moov


def card(work, name, files, delete, env):
    """A FAT16 card (64 MiB, 4 KiB clusters) with the files copied in order into DCIM, the
    named ones deleted after; kept between runs."""
    path = os.path.join(work, "cards", name + ".img")
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    part = os.path.join(os.path.dirname(path), "part-" + name + ".img")
    with open(part, "wb") as f:
        f.truncate(sum(os.path.getsize(p) for p, _ in files) + (64 << 20))
    benchlib.step(["mkfs.vfat", "-F", "32" if os.path.getsize(part) > (1 << 30) else "16", "-s", "8", "-n", "CARD",
                   part], env)
    benchlib.step(["mmd", "-i", part, "::DCIM"], env)
    for source, target in files:
        benchlib.step(["mcopy", "-i", part, source, "::DCIM/" + target], env)
    for target in delete:
        benchlib.step(["mdel", "-i", part, "::DCIM/" + target], env)
    os.replace(part, path)
    return path


def argv_of(kvtool, mode, image, out):
    if mode == "scan-content":
        return [kvtool, "scan", "--content", image, out], None
    if mode == "scan-fs":
        return [kvtool, "scan", "--fs", image, out], None
    return [kvtool, "recover", benchlib.RECOVER_MODES[mode], image, out], benchlib.program_folder(kvtool)


def timed(kvtool, mode, image, out, env, stop_after=None):
    """(seconds, peak resident KB, exit status, seconds from the signal to the end) of one
    reading; the signal SIGTERM after stop_after seconds when given."""
    shutil.rmtree(out, ignore_errors=True)
    argv, cwd = argv_of(kvtool, mode, image, out)
    started = time.monotonic()
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    signalled = None
    if stop_after is not None:
        try:
            process.wait(timeout=stop_after)
        except subprocess.TimeoutExpired:
            signalled = time.monotonic()
            process.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(process.pid, 0)
    ended = time.monotonic()
    process.returncode = os.waitstatus_to_exitcode(status)
    return ended - started, usage.ru_maxrss, process.returncode, (ended - signalled) if signalled else None


def median(values):
    return statistics.median(values) if values else float("nan")


def measure_case(tools, image, modes, work, env, runs, stop_after=None):
    rows = []
    for label, kvtool in tools:
        for mode in modes:
            results = [timed(kvtool, mode, image, os.path.join(work, "out"), env, stop_after) for _ in range(runs)]
            rows.append((label, mode, median([r[0] for r in results]), max(r[1] for r in results),
                         sorted({r[2] for r in results}), median([r[3] for r in results if r[3] is not None])))
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    return rows


def print_rows(title, rows, stop=False):
    print("\n## %s\n" % title)
    if stop:
        print("| kvtool | reading | seconds in all | from SIGTERM to exit | exit status | peak memory |")
        print("|---|---|---:|---:|---|---:|")
        for label, mode, seconds, rss, codes, after in rows:
            print("| %s | %s | %.2f | %.2f s | %s | %d MB |" % (label, mode, seconds, after,
                                                             ",".join(map(str, codes)), rss // 1024))
        return
    print("| kvtool | reading | seconds | peak memory | exit status |")
    print("|---|---|---:|---:|---|")
    for label, mode, seconds, rss, codes, _ in rows:
        print("| %s | %s | %.2f | %d MB | %s |" % (label, mode, seconds, rss // 1024, ",".join(map(str, codes))))


def cut_case(tools, work, env):
    photo = os.path.join(work, "films", "photo.jpg")
    if not os.path.exists(photo):
        benchlib.step(["convert", "-seed", "7", "-size", "640x480", "plasma:", "-quality", "90", photo], env)
    files = []
    cuts = {}
    for i, name in enumerate(CUT_KINDS):
        path, keep, in_movie = cut_film(work, name)
        target = "F%d%s" % (i, os.path.splitext(name)[1].upper())
        files += [(path, target), (photo, "P%d.JPG" % i)]
        cuts[name] = (open(path, "rb").read(), in_movie)
    image = card(work, "cut-films", files, [t for _, t in files if t.startswith("F")], env)
    print("\n## Films cut 1 %% before their end, a photo behind each, deleted (%d kinds; the cut lies in the movie "
          "atom for %d)\n" % (len(cuts), sum(1 for _, m in cuts.values() if m)))
    print("| kvtool | reading | written longer than their bytes (whole) | (partial) | written whole |")
    print("|---|---|---:|---:|---:|")
    for label, kvtool in tools:
        for mode in ("content", "scan-content", "scan-fs"):
            out = os.path.join(work, "out")
            timed(kvtool, mode, image, out, env)
            longer_whole = longer_partial = whole = 0
            for folder, _, names in os.walk(out):
                if ".kvc.scratch" in folder:
                    continue
                for name in names:
                    data = open(os.path.join(folder, name), "rb").read()
                    for cut, _ in cuts.values():
                        if data[:4096] != cut[:4096]:
                            continue
                        partial = name.endswith(".partial")
                        if len(data) > len(cut):
                            if partial:
                                longer_partial += 1
                            else:
                                longer_whole += 1
                        if not partial:
                            whole += 1
            print("| %s | %s | %d | %d | %d |" % (label, mode, longer_whole, longer_partial, whole))
            shutil.rmtree(out, ignore_errors=True)


# Where the wizard's controls stand on a 1280x1024 screen under openbox, which places the
# 800x600 frame at the same place each time: the page's Next, the Videos type, the first
# camera brand (all file types), the device page's Open image file.
WIZARD_CLICKS = {"next": (852, 656), "videos": (422, 303), "brand": (373, 446), "open": (666, 538)}


def wizard_stop(kelvane, image, work, display):
    """(seconds from SIGTERM until the frame is gone, until the process has ended)."""
    root = os.path.join(work, "wizard")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    env = dict(os.environ, DISPLAY=display, HOME=root, XDG_CONFIG_HOME=root + "/config", XDG_CACHE_HOME=root + "/cache")
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    time.sleep(1.0)

    def xdotool(*args):
        return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, env=env).stdout

    def click(name, wait=1.5):
        x, y = WIZARD_CLICKS[name]
        xdotool("mousemove", str(x), str(y), "click", "1")
        time.sleep(wait)

    try:
        child = subprocess.Popen([kelvane], cwd=root, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(600):
            if xdotool("search", "--name", "Kelvane 5").split():
                break
            time.sleep(0.05)
        time.sleep(2.0)
        click("next")
        click("videos", 0.5)
        click("brand", 0.5)
        click("next")
        click("open", 2.0)
        xdotool("key", "ctrl+l")
        time.sleep(0.5)
        xdotool("type", "--delay", "10", image)
        xdotool("key", "Return")
        time.sleep(2.0)
        click("next")
        click("next", 3.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGTERM)
        gone = None
        while child.poll() is None and time.monotonic() - sent < 120:
            if gone is None and not xdotool("search", "--name", "Kelvane 5").split():
                gone = time.monotonic() - sent
            time.sleep(0.01)
        ended = time.monotonic() - sent
        return gone if gone is not None else ended, ended
    finally:
        manager.terminate()
        server.terminate()
        manager.wait()
        server.wait()


def main():
    parser = benchlib.parser(__doc__)
    parser.add_argument("--work")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    cases = benchlib.listed(args.cases, CASES)
    benchlib.need(["ffmpeg", "mkfs.vfat", "mcopy", "mdel", "mmd", "convert"])
    tools = benchlib.kvtools(args.kvtool)
    with benchlib.work_folder(args.work, "film-cases-") as work:
        env = benchlib.tool_env(work)
        os.makedirs(env["HOME"], exist_ok=True)
        both = ("scan-content", "scan-fs")
        if "8k" in cases:
            image = card(work, "8k", [(film_8k(work), "A.MP4")], ["A.MP4"], env)
            print_rows("8K H.264 film, 16 reference pictures (%d KB), deleted" % (os.path.getsize(film_8k(work)) // 1000),
                       measure_case(tools, image, both, work, env, args.runs))
        if "8k-three" in cases:
            films = [(film_8k(work, c), "%s.MP4" % c.upper()[:8]) for c in ("gray", "red", "blue")]
            image = card(work, "8k-three", films, [], env)
            print_rows("Three 8K H.264 films, live", measure_case(tools, image, both, work, env, args.runs))
        if "mpeg4-8k" in cases:
            image = card(work, "mpeg4-8k", [(film_mpeg4_8k(work), "B.MP4")], ["B.MP4"], env)
            print_rows("8176x8176 MPEG-4 Visual film (%d KB), deleted" % (os.path.getsize(film_mpeg4_8k(work)) // 1000),
                       measure_case(tools, image, both, work, env, args.runs))
        if "repeat" in cases:
            image = card(work, "repeat", [(film_repeat(work), "C.MP4")], ["C.MP4"], env)
            print_rows("A film whose tables name its first sample 2,001 times (%d KB), deleted" %
                       (os.path.getsize(film_repeat(work)) // 1000),
                       measure_case(tools, image, both, work, env, args.runs))
        if "stop" in cases:
            image = card(work, "stop", [(film_4k(work), "D.MP4")], ["D.MP4"], env)
            print_rows("SIGTERM 2 s into a reading of a card with a deleted 4K film of %d MB" %
                       (os.path.getsize(film_4k(work)) // 1000000),
                       measure_case(tools, image, ("scan-fs", "scan-content", "normal", "content"), work, env,
                                    args.runs, stop_after=2.0), stop=True)
        if "cut" in cases:
            cut_case(tools, work, env)
        if "wizard" in cases:
            image = card(work, "stop", [(film_4k(work), "D.MP4")], ["D.MP4"], env)
            print("\n## The wizard: SIGTERM 3 s into its scan of the card of the deleted 4K film\n")
            print("| program | window gone after | process ended after |")
            print("|---|---:|---:|")
            for label, kvtool in tools:
                kelvane = os.path.join(os.path.dirname(kvtool), "kelvane")
                for _ in range(args.runs):
                    gone, ended = wizard_stop(kelvane, image, work, ":%d" % (70 + os.getpid() % 20))
                    print("| %s | %.2f s | %.2f s |" % (label, gone, ended), flush=True)


if __name__ == "__main__":
    main()
