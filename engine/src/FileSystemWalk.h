#pragma once

#include "engine/src/WriterJob.h"

#include <cstdint>
#include <map>
#include <string>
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
class FileSystemWalk {
public:
    struct Entry {
        const FileSystems::VolumeImpl* volume = nullptr;
        const FileSystems::VolumeObjectImpl* file = nullptr;
    };
    using Order = std::multimap<std::uint64_t, Entry>;

    // Path components kept at most: a deeper file keeps its nearest folders.
    static constexpr std::uint32_t kMaxPathDepth = 128;

    explicit FileSystemWalk(bool onlyDeleted) : m_onlyDeleted(onlyDeleted) {}

    void addVolume(const FileSystems::VolumeImpl& volume);

    const Order& getOrder() const { return m_order; }
    // The sum of the listed files' recorded sizes (saturating).
    std::uint64_t getTotalSize() const { return m_totalSize; }

    // The file's folders from the volume root down, each name sanitised and followed by
    // "/"; folders without a name (the root) add nothing.
    static std::string buildPath(const FileSystems::VolumeObjectImpl& file);

    // The device bytes to copy for the file, in file order: base offset + volume start ×
    // 512 + run offset, cut at the file's size, at the volume's end and at deviceEnd (the
    // first device byte past what can be read, counted with the base offset). Copying
    // stops at the first run that has to be cut short or lies outside, so the bytes kept
    // are always the file's first ones. Runs of length 0 are left out.
    static std::vector<WriterExtent> buildExtents(const FileSystems::VolumeImpl& volume,
                                                  const FileSystems::VolumeObjectImpl& file, std::uint64_t baseOffset,
                                                  std::uint64_t deviceEnd);

private:
    void consider(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file);

    bool m_onlyDeleted;
    Order m_order;
    std::uint64_t m_totalSize = 0;
};

} // namespace KV
