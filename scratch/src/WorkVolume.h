#pragma once

#include <string>
#include <vector>

// One volume as the work directories see it: plain facts that the application reads from
// its device lists, so that the work directories need nothing of the device layer.
struct WorkVolume {
    // Where the volume is mounted, as the system lists it.
    std::vector<std::string> mountPoints;
    // Whether the volume lies on a fixed disk; no other volume (removable media, optical
    // discs, floppies) holds work folders.
    bool fixedDisk = true;
    // Whether its disk may be taken away: a loop device (an image file) or a disk on USB,
    // SD/MMC, FireWire or Thunderbolt. Such a volume is what a user may want to recover
    // from next, so it is listed but disabled by default.
    bool detachable = false;
    // How the disk is attached ("USB", "loop device"), for the log.
    std::string attachment;
    // Whether its disk also holds the volume mounted at "/": its mount points are a system
    // disk's roots.
    bool systemDisk = false;
};
