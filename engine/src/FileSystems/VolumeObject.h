#pragma once

#include <cstdint>
#include <utility>

namespace FileSystems {

class VolumeObjectImpl;

// Read access to one file or directory of a volume; valid while the volume analyzer that
// owns the object lives.
class VolumeObject {
public:
    VolumeObject() = default;
    explicit VolumeObject(const VolumeObjectImpl* impl) : m_impl(impl) {}

    bool isValid() const { return m_impl != nullptr; }
    const char* getName() const;
    const char* getShortName() const;
    std::uint64_t getSize() const;
    float getScore() const;
    bool isDeleted() const;
    bool isDirectory() const;
    bool isDuplicate() const;
    // Byte offsets from the volume's first sector.
    std::uint64_t getDataOffset() const;
    std::uint64_t getContainerOffset() const;
    std::uint32_t getRunCount() const;
    // (offset, length) in bytes from the volume's first sector.
    std::pair<std::uint64_t, std::uint64_t> getRun(std::uint32_t index) const;
    // An invalid handle for the root and detached directories.
    VolumeObject getParent() const;
    std::uint32_t getChildCount() const;
    // Throws std::out_of_range for an index past the children.
    VolumeObject getChild(std::uint32_t index) const;

    const VolumeObjectImpl* impl() const { return m_impl; }

private:
    const VolumeObjectImpl* m_impl = nullptr;
};

} // namespace FileSystems
