/*
 * Connects disks to volumes by filling two multimaps that mirror each other, one for each
 * direction. Plain disks are matched by comparing block ranges, whereas optical and floppy drives
 * are matched by device number. The link maps are only added to, not cleared, so entries already
 * in them stay. Lookups afterwards go through linkedTo, which works on either map.
 */
#include "devices/src/DeviceLinker.h"

#include "core/src/LogEntry.h"

namespace Devices {

namespace {

constexpr const char* kTag = "src/DeviceManagerImpl";

// Both maps are written together so that the two directions agree. Being multimaps, they keep a
// repeated pair as a second entry.
void addLink(const std::string& disk, const std::string& volume, DeviceLinker::LinkMap& diskToVolume,
             DeviceLinker::LinkMap& volumeToDisk)
{
    diskToVolume.emplace(disk, volume);
    volumeToDisk.emplace(volume, disk);
}

// Matches an optical or floppy drive to the volume of its medium; false when none.
bool linkDriveVolume(const std::string& key, const DeviceInfo& drive, const DeviceLinker::RecordMap& volumes,
                     DeviceLinker::LinkMap& diskToVolume, DeviceLinker::LinkMap& volumeToDisk)
{
    // On Linux a drive and the volume of its medium are the same block device, so its
    // device number names both. An unknown number names nothing: two empty names must not
    // link an optical drive to an unrelated volume.
    if (drive.deviceNumber.empty())
        return false;
    for (const auto& [volumeKey, volume] : volumes) {
        if (volume.volumePaths.size() != 1)
            continue;
        // The search ends at the first match, so a drive gets at most one volume. With drive
        // number "11:0", a volume numbered "11:0" is linked and later ones are not looked at.
        if (volume.deviceNumber == drive.deviceNumber) {
            addLink(key, volumeKey, diskToVolume, volumeToDisk);
            return true;
        }
    }
    return false;
}

} // namespace

void DeviceLinker::removeNestedExtents(std::vector<DeviceUtils::BlockRange>& extents)
{
    // With ranges of one disk written as offset+length, 0+1000, 100+200 and 500+300 lose the
    // first, because it holds 100+200. The other two hold nothing later and stay.
    std::size_t i = 0;
    while (i < extents.size()) {
        bool removed = false;
        for (std::size_t j = i + 1; j < extents.size(); ++j) {
            if (extents[i].contains(extents[j])) {
                // The erase moves the next extent into position i, so i must not advance and the
                // inner scan has to start again for the new occupant.
                extents.erase(extents.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
                break;
            }
        }
        if (!removed)
            ++i;
    }
}

void DeviceLinker::link(RecordMap& disks, const RecordMap& volumes, LinkMap& diskToVolume, LinkMap& volumeToDisk)
{
    for (auto it = disks.begin(); it != disks.end();) {
        const std::string& key = it->first;
        const DeviceInfo& disk = it->second;
        if (disk.interfaceClass == icDisk) {
            // Works on a copy, because the record in disks has to keep its full extent list.
            auto extents = disk.extents;
            removeNestedExtents(extents);
            for (const auto& [volumeKey, volume] : volumes)
                for (const auto& outer : extents)
                    for (const auto& inner : volume.extents)
                        if (outer.contains(inner))
                            addLink(key, volumeKey, diskToVolume, volumeToDisk);
            // A plain disk stays in the map even when no volume matched, unlike the drives below.
            ++it;
            continue;
        }

        // Optical drives use these defaults; the write-once and floppy kinds replace both the set
        // and its label for the log.
        const std::set<std::string>* paths = &disk.cdromPaths;
        const char* what = "CDROMDIPaths";
        if (disk.interfaceClass == icWriteOnceDisk) {
            paths = &disk.writeOnceDiskPaths;
            what = "WriteOnceDiskDIPaths";
        } else if (disk.interfaceClass == icFloppy) {
            paths = &disk.floppyPaths;
            what = "FloppyDIPaths";
        }
        if (paths->size() != 1) {
            KV_LOG(kTag, Log::kError) << "Unhandled number of " << what << ": " << paths->size();
            disk.dump();
            // key and disk refer into this map entry, so the logging has to come before the erase.
            // The returned iterator is the next record, which is why the loop header has no
            // increment.
            it = disks.erase(it);
            continue;
        }
        if (!linkDriveVolume(key, disk, volumes, diskToVolume, volumeToDisk)) {
            KV_LOG(kTag, Log::kError) << "Could not find volume for: " << key;
            disk.dump();
            it = disks.erase(it);
            continue;
        }
        ++it;
    }
}

std::vector<std::string> DeviceLinker::linkedTo(const LinkMap& links, const std::string& key)
{
    std::vector<std::string> values;
    // For an unknown key the range is empty, and so is the result.
    const auto [first, last] = links.equal_range(key);
    for (auto it = first; it != last; ++it)
        values.push_back(it->second);
    return values;
}

} // namespace Devices
