#include "engine/src/FileSystemWalk.h"

#include "engine/src/FileSystems/VolumeImpl.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"
#include "engine/src/MediumName.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace KV {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kSector = 512;

std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b)
{
    return a > kMax - b ? kMax : a + b;
}

std::uint64_t sectorBytes(std::uint64_t sectors)
{
    return sectors > kMax / kSector ? kMax : sectors * kSector;
}

} // namespace

void FileSystemWalk::addVolume(const FileSystems::VolumeImpl& volume)
{
    std::deque<const FileSystems::VolumeObjectImpl*> work;
    if (volume.root)
        work.push_back(volume.root.get());
    for (const auto& detached : volume.detached)
        if (detached)
            work.push_back(detached.get());
    // The volume owns a tree: every object is met once, and the walk ends.
    while (!work.empty()) {
        const FileSystems::VolumeObjectImpl* object = work.front();
        work.pop_front();
        if (object->isDirectory) {
            for (const auto& child : object->children)
                if (child)
                    work.push_back(child.get());
            continue;
        }
        consider(volume, *object);
    }
}

void FileSystemWalk::consider(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file)
{
    if (file.runs.empty() || (m_onlyDeleted && !file.deleted))
        return;
    const std::uint64_t key = addSaturated(sectorBytes(volume.layout.start), file.runs.front().first);
    m_totalSize = addSaturated(m_totalSize, file.size);
    // Equal keys go behind the ones already there: walk order among equals.
    m_order.emplace_hint(m_order.upper_bound(key), key, Entry{&volume, &file});
}

std::string FileSystemWalk::buildPath(const FileSystems::VolumeObjectImpl& file)
{
    std::vector<const FileSystems::VolumeObjectImpl*> folders;
    for (const FileSystems::VolumeObjectImpl* parent = file.parent; parent && folders.size() < kMaxPathDepth;
         parent = parent->parent)
        if (!parent->name.empty())
            folders.push_back(parent);
    std::string path;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        path += sanitizeMediumName((*it)->name);
        path += '/';
    }
    return path;
}

std::vector<WriterExtent> FileSystemWalk::buildExtents(const FileSystems::VolumeImpl& volume,
                                                       const FileSystems::VolumeObjectImpl& file,
                                                       std::uint64_t baseOffset, std::uint64_t deviceEnd)
{
    std::vector<WriterExtent> extents;
    const std::uint64_t volumeStart = addSaturated(baseOffset, sectorBytes(volume.layout.start));
    const std::uint64_t volumeEnd = addSaturated(baseOffset, sectorBytes(volume.layout.end));
    const std::uint64_t end = std::min(volumeEnd, deviceEnd);
    std::uint64_t left = file.size;
    for (const auto& [offset, length] : file.runs) {
        if (left == 0)
            break;
        const std::uint64_t wanted = std::min(length, left);
        if (wanted == 0)
            continue;
        const std::uint64_t start = addSaturated(volumeStart, offset);
        if (start >= end)
            break;
        const std::uint64_t kept = std::min(wanted, end - start);
        extents.push_back({start, kept});
        left -= kept;
        if (kept < wanted)
            break;
    }
    return extents;
}

} // namespace KV
