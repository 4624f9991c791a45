/*
 * Flattens the folder trees of recovered volumes into one list of files ordered by device
 * position, and turns a file's runs into the byte ranges to copy. addVolume works through a queue
 * of objects: folders go to enterFolder, which makes the path their children share, and files to
 * consider, which filters them and enters them under their first data byte. Order and total size
 * build up across volumes. buildExtents uses none of this state.
 */
#include "engine/src/FileSystemWalk.h"

#include "core/src/CheckedArithmetic.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeImpl.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"
#include "engine/src/MediumName.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace KV {

namespace {

using Utils::saturatingAdd;

std::uint64_t sectorBytes(std::uint64_t sectors)
{
    return Utils::saturatingMultiply(sectors, FileSystems::kSectorBytes);
}

} // namespace

void FileSystemWalk::addVolume(const FileSystems::VolumeImpl& volume)
{
    struct Pending {
        const FileSystems::VolumeObjectImpl* object;
        Folder folder;  // of the folder that holds it
    };
    // Each volume gets its own empty path for the files at its top. Adding to the end of a deque
    // leaves earlier strings in place, so pointers to them stay valid.
    m_paths.emplace_back();
    const Folder top{0, &m_paths.back()};
    std::deque<Pending> work;
    if (volume.root)
        work.push_back({volume.root.get(), top});
    for (const auto& detached : volume.detached)
        if (detached)
            work.push_back({detached.get(), top});
    // The volume owns a tree: every object is met once, and the walk ends.
    while (!work.empty()) {
        // Copied, since pop_front destroys the element a reference would point to.
        const Pending pending = work.front();
        work.pop_front();
        const FileSystems::VolumeObjectImpl& object = *pending.object;
        if (object.isDirectory) {
            const Folder folder = enterFolder(pending.folder, object);
            for (const auto& child : object.children)
                if (child)
                    work.push_back({child.get(), folder});
            continue;
        }
        consider(volume, object, pending.folder.path);
    }
}

FileSystemWalk::Folder FileSystemWalk::enterFolder(const Folder& parent, const FileSystems::VolumeObjectImpl& folder)
{
    // A folder without a name (a root, a detached folder's nameless top) adds nothing.
    if (folder.name.empty())
        return parent;
    const std::uint64_t depth = parent.depth + 1;
    std::string path;
    // With 128 folders to a stretch, depths 129 and 257 each start a new path at a marker, while
    // depth 130 appends to the path of 129 again.
    if (depth > kMaxPathDepth && (depth - 1) % kMaxPathDepth == 0)
        path = stretchMarker(depth, folder.parent ? folder.parent->dataOffset : 0) + "/";
    else
        path = *parent.path;
    path += sanitizeMediumName(folder.name);
    path += '/';
    m_paths.push_back(std::move(path));
    return Folder{depth, &m_paths.back()};
}

void FileSystemWalk::consider(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file,
                              const std::string* path)
{
    if (file.runs.empty() || (m_onlyDeleted && !file.deleted))
        return;
    const std::uint64_t key = saturatingAdd(sectorBytes(volume.layout.start), file.runs.front().first);
    // Counts the recorded size, even where buildExtents would cut the file shorter.
    m_totalSize = saturatingAdd(m_totalSize, file.size);
    // Equal keys go behind the ones already there: walk order among equals.
    m_order.emplace_hint(m_order.upper_bound(key), key, Entry{&volume, &file, path});
}

std::string FileSystemWalk::stretchMarker(std::uint64_t depth, std::uint64_t parentOffset)
{
    // Sixteen hex digits and the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(parentOffset));
    return "deeper-" + std::to_string(depth) + "-" + hex;
}

std::vector<WriterExtent> FileSystemWalk::buildExtents(const FileSystems::VolumeImpl& volume,
                                                       const FileSystems::VolumeObjectImpl& file,
                                                       std::uint64_t baseOffset, std::uint64_t deviceEnd)
{
    std::vector<WriterExtent> extents;
    const std::uint64_t volumeStart = saturatingAdd(baseOffset, sectorBytes(volume.layout.start));
    const std::uint64_t volumeEnd = saturatingAdd(baseOffset, sectorBytes(volume.layout.end));
    const std::uint64_t end = std::min(volumeEnd, deviceEnd);
    std::uint64_t left = file.size;
    for (const auto& [offset, length] : file.runs) {
        if (left == 0)
            break;
        // A file of 1000 bytes with runs of 512 and 1024 takes 512 from the first and 488 from the
        // second.
        const std::uint64_t wanted = std::min(length, left);
        if (wanted == 0)
            continue;
        const std::uint64_t start = saturatingAdd(volumeStart, offset);
        if (start >= end)
            break;
        // start lies below end here, so the unsigned subtraction cannot wrap.
        const std::uint64_t kept = std::min(wanted, end - start);
        extents.push_back({start, kept});
        left -= kept;
        // Going on to the next run would put later bytes of the file where the missing ones
        // belong.
        if (kept < wanted)
            break;
    }
    return extents;
}

} // namespace KV
