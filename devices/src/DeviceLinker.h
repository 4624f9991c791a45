#pragma once

#include "devices/src/DeviceInfo.h"

#include <map>
#include <string>
#include <vector>

namespace Devices {

// Works out which volumes lie on which disk from the records of one enumeration.
class DeviceLinker {
public:
    using RecordMap = std::map<std::string, DeviceInfo>; // "PD:"/"LD:" identifier -> record
    using LinkMap = std::multimap<std::string, std::string>;

    // Keeps only the innermost extents: an extent that holds a later extent of the same
    // disk is removed (of two identical extents the first goes).
    static void removeNestedExtents(std::vector<DeviceUtils::BlockRange>& extents);

    // Links every disk record to its volumes, in key order. A disk links each volume
    // extent that lies in one of its innermost extents (one link per containing pair). An
    // optical or floppy drive links the first volume with exactly one path whose device
    // number equals its own (never when either is unknown); a drive with other than one
    // path of its own kind, or without such a volume, is logged and removed from disks.
    static void link(RecordMap& disks, const RecordMap& volumes, LinkMap& diskToVolume, LinkMap& volumeToDisk);

    // The values of key in insertion order.
    static std::vector<std::string> linkedTo(const LinkMap& links, const std::string& key);
};

} // namespace Devices
