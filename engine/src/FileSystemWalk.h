#pragma once

#include "engine/src/WriterJob.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace FileSystems {
class VolumeImpl;
class VolumeObjectImpl;
} // namespace FileSystems

namespace KV {

// The files of recovered volumes in the order the file-system scan reports them: by the
// absolute device byte of their first data run, files at the same byte in the order the
// walk met them. The walk goes through each volume breadth first, root directory first,
// then the directories no entry leads to; directories (deleted or not) are walked and
// never listed. A file is listed when it has at least one data run and, when only deleted
// files are wanted, is deleted. Holds pointers into the volumes: they must outlive it.
//
// Each folder's path is made once, from its parent's, and shared by the files in it. A
// path holds at most kMaxPathDepth folders: below that depth the folders are cut into
// stretches of kMaxPathDepth, and a file's path is its stretch's marker folder (named
// after the depth and the stretch's parent folder) followed by the folders of its own
// stretch. Every folder of the volume thus maps to one path, files in one folder share it,
// and the cost stays linear in the number of folders however deep they nest.
class FileSystemWalk {
public:
    struct Entry {
        const FileSystems::VolumeImpl* volume = nullptr;
        const FileSystems::VolumeObjectImpl* file = nullptr;
        // The file's folders from the volume root down, each name sanitised and followed by
        // "/" (folders without a name, such as the root, add nothing); below kMaxPathDepth
        // folders it starts at the stretch's marker. Owned by the walk.
        const std::string* path = nullptr;
    };
    using Order = std::multimap<std::uint64_t, Entry>;

    // Folders in one path at most.
    static constexpr std::uint32_t kMaxPathDepth = 128;

    explicit FileSystemWalk(bool onlyDeleted) : m_onlyDeleted(onlyDeleted) {}

    void addVolume(const FileSystems::VolumeImpl& volume);

    const Order& getOrder() const { return m_order; }
    // The sum of the listed files' recorded sizes (saturating).
    std::uint64_t getTotalSize() const { return m_totalSize; }

    // The name of the marker folder that stands for the folders above a stretch that
    // starts at this depth (counted from 1) below the folder at parentOffset.
    static std::string stretchMarker(std::uint64_t depth, std::uint64_t parentOffset);

    // The device bytes to copy for the file, in file order: base offset + volume start ×
    // 512 + run offset, cut at the file's size, at the volume's end and at deviceEnd (the
    // first device byte past what can be read, counted with the base offset). Copying
    // stops at the first run that has to be cut short or lies outside, so the bytes kept
    // are always the file's first ones. Runs of length 0 are left out.
    static std::vector<WriterExtent> buildExtents(const FileSystems::VolumeImpl& volume,
                                                  const FileSystems::VolumeObjectImpl& file, std::uint64_t baseOffset,
                                                  std::uint64_t deviceEnd);

private:
    // What the walk keeps of a folder: its named depth and the path of the files in it.
    struct Folder {
        std::uint64_t depth = 0;
        const std::string* path = nullptr;
    };

    void consider(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file,
                  const std::string* path);
    Folder enterFolder(const Folder& parent, const FileSystems::VolumeObjectImpl& folder);

    bool m_onlyDeleted;
    // The paths of the folders met, each held once; a deque keeps their addresses.
    std::deque<std::string> m_paths;
    Order m_order;
    std::uint64_t m_totalSize = 0;
};

} // namespace KV
