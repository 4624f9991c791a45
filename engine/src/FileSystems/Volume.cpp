/*
 * Answers queries about a recovered volume straight from the VolumeImpl behind the handle,
 * wrapping its objects in non-owning handles. Each accessor here dereferences that pointer, so
 * isValid must be true first.
 */
#include "engine/src/FileSystems/Volume.h"

#include "engine/src/FileSystems/VolumeImpl.h"

#include <stdexcept>

namespace FileSystems {

std::uint64_t Volume::getStart() const { return m_impl->layout.start; }
std::uint64_t Volume::getEnd() const { return m_impl->layout.end; }
const FileSystemInfo& Volume::getLayout() const { return m_impl->layout; }
VolumeObject Volume::getRoot() const { return VolumeObject(m_impl->root.get()); }
std::int32_t Volume::getDirectoryCount() const { return m_impl->directoryCount; }
std::int32_t Volume::getFileCount() const { return m_impl->fileCount; }

std::uint32_t Volume::getDetachedCount() const
{
    return static_cast<std::uint32_t>(m_impl->detached.size());
}

VolumeObject Volume::getDetached(std::uint32_t index) const
{
    // Indices run from 0 to the count minus 1; with nothing detached even 0 throws.
    if (index >= m_impl->detached.size())
        throw std::out_of_range("invalid deque <T> subscript");
    return VolumeObject(m_impl->detached[index].get());
}

} // namespace FileSystems
