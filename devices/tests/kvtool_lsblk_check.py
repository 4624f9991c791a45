#!/usr/bin/env python3
"""kvtool devices agrees with lsblk -J -b and findmnt -J on this machine: every block
device that lsblk lists (apart from those the device layer leaves out) is listed by kvtool
under its node with the same size, and volumes have the mount points lsblk and findmnt give.

Devices that appear or vanish while the test runs (loop devices of other tests) are
compared only when lsblk shows them the same before and after kvtool ran.

Usage: kvtool_lsblk_check.py /path/to/kvtool   (exit 77: skipped)
"""

import json
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
# Under CI=true the set-up has installed every tool and the build made kvtool: a missing one
# is a failure, not a skip.
MISSING = 1 if os.environ.get("CI") in ("true", "1", "yes") else SKIP


def run(args):
    return subprocess.run(args, capture_output=True, text=True, check=True, timeout=120).stdout


def lsblk_snapshot():
    """path -> (type, size, maj:min, frozenset of mount points), children flattened."""
    data = json.loads(run(["lsblk", "-J", "-b", "-p", "-o", "NAME,MAJ:MIN,SIZE,TYPE,MOUNTPOINTS"]))
    devices = {}

    def walk(nodes):
        for node in nodes:
            mounts = frozenset(m for m in (node.get("mountpoints") or []) if m)
            devices[node["name"]] = (node["type"], int(node["size"] or 0), node["maj:min"], mounts)
            walk(node.get("children", []))

    walk(data.get("blockdevices", []))
    return devices


def left_out(path, kind, size):
    """Devices the device layer does not list."""
    name = path.rsplit("/", 1)[-1]
    if re.fullmatch(r"(zram|ram)\d+", name) or re.fullmatch(r"mmcblk\d+(boot\d+|rpmb)", name):
        return True
    if re.fullmatch(r"fd\d+", name):  # floppy drives only on request
        return True
    if kind == "loop" and size == 0:
        return True
    if kind == "part" and size <= 4096:  # an extended partition's container
        return True
    return False


def findmnt_targets():
    """maj:min -> set of mount points of block-device file systems."""
    data = json.loads(run(["findmnt", "-J", "-o", "TARGET,SOURCE,MAJ:MIN"]))
    targets = {}

    def walk(nodes):
        for node in nodes:
            source = node.get("source") or ""
            if source.startswith("/dev/"):
                targets.setdefault(node["maj:min"], set()).add(node["target"])
            walk(node.get("children", []))

    walk(data.get("filesystems", []))
    return targets


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.access(sys.argv[1], os.X_OK):
        print(f"SKIP: {sys.argv[1]} has not been built")
        return MISSING
    for tool in ("lsblk", "findmnt"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            return MISSING

    before = lsblk_snapshot()
    listing = json.loads(run([sys.argv[1], "devices", "--json"]))
    after = lsblk_snapshot()
    mounts = findmnt_targets()

    by_path = {}
    for device in listing["devices"]:
        props = device["properties"]
        if device["class"] == "dcVirtual":
            continue
        by_path.setdefault(props["UniquePath"], []).append(device)

    failures = []
    compared = 0
    for path, entry in before.items():
        if after.get(path) != entry:
            continue  # changed while the test ran
        kind, size, majmin, lsblk_mounts = entry
        if left_out(path, kind, size):
            if path in by_path and kind != "part":
                failures.append(f"{path}: listed by kvtool but should be left out")
            continue
        compared += 1
        devices = by_path.get(path, [])
        wanted = "dcLogical" if kind == "part" else "dcPhysical"
        match = [d for d in devices if d["class"] == wanted]
        if not match:
            failures.append(f"{path}: lsblk lists a {kind}, kvtool has no {wanted} for it")
            continue
        props = match[0]["properties"]
        kv_size = int(props["BlockCount"]) * int(props["BlockSize"])
        if kv_size != size and not (size > 0 and props["Ready"] == "false"):
            failures.append(f"{path}: size {kv_size} in kvtool, {size} in lsblk")

        # Mount points belong to the volume on this node: the partition itself, or the
        # whole-disk volume that shares the disk's node.
        volumes = [d for d in devices if d["class"] == "dcLogical"]
        if volumes:
            vprops = volumes[0]["properties"]
            kv_mounts = {vprops[f"MountPoint{i}"] for i in range(int(vprops["MountCount"]))}
            if kv_mounts != set(lsblk_mounts):
                failures.append(f"{path}: mount points {sorted(kv_mounts)} in kvtool, {sorted(lsblk_mounts)} in lsblk")
            if kv_mounts != mounts.get(majmin, set()):
                failures.append(f"{path}: mount points {sorted(kv_mounts)} in kvtool, "
                                f"{sorted(mounts.get(majmin, set()))} in findmnt")
        elif lsblk_mounts:
            failures.append(f"{path}: mounted on {sorted(lsblk_mounts)} but kvtool has no volume for it")

    for path in by_path:
        if path not in before and path not in after:
            failures.append(f"{path}: listed by kvtool, unknown to lsblk")

    for failure in failures:
        print("FAIL:", failure)
    print(f"compared {compared} block devices, {len(failures)} differences")
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
