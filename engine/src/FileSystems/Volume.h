#pragma once

#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/VolumeObject.h"

#include <cstdint>

namespace FileSystems {

class VolumeImpl;

// Read access to one recovered volume; valid while the volume analyzer that owns it lives.
class Volume {
public:
    Volume() = default;
    explicit Volume(const VolumeImpl* impl) : m_impl(impl) {}

    bool isValid() const { return m_impl != nullptr; }
    // Device sectors.
    std::uint64_t getStart() const;
    std::uint64_t getEnd() const;
    const FileSystemInfo& getLayout() const;
    // An invalid handle when the volume has no root directory.
    VolumeObject getRoot() const;
    std::uint32_t getDetachedCount() const;
    // Throws std::out_of_range for an index past the detached directories.
    VolumeObject getDetached(std::uint32_t index) const;
    std::int32_t getDirectoryCount() const;
    std::int32_t getFileCount() const;

    const VolumeImpl* impl() const { return m_impl; }

private:
    const VolumeImpl* m_impl = nullptr;
};

} // namespace FileSystems
