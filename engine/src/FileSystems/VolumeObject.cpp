/*
 * Serves read-only queries on one file or directory from the VolumeObjectImpl behind the handle,
 * and moves through the tree by returning further handles. Each accessor here dereferences the
 * pointer, so a climb through getParent has to test isValid at every step.
 */
#include "engine/src/FileSystems/VolumeObject.h"

#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <stdexcept>

namespace FileSystems {

// The pointer leads into the object's own string, so it lasts only while that object lives and its
// name is unchanged.
const char* VolumeObject::getName() const { return m_impl->name.c_str(); }
const char* VolumeObject::getShortName() const { return m_impl->shortName.c_str(); }
std::uint64_t VolumeObject::getSize() const { return m_impl->size; }
float VolumeObject::getScore() const { return m_impl->score; }
bool VolumeObject::isDeleted() const { return m_impl->deleted; }
bool VolumeObject::isDirectory() const { return m_impl->isDirectory; }
bool VolumeObject::isDuplicate() const { return m_impl->duplicateOf != nullptr; }
std::uint64_t VolumeObject::getDataOffset() const { return m_impl->dataOffset; }
std::uint64_t VolumeObject::getContainerOffset() const { return m_impl->containerOffset; }

std::uint32_t VolumeObject::getRunCount() const
{
    return static_cast<std::uint32_t>(m_impl->runs.size());
}

std::pair<std::uint64_t, std::uint64_t> VolumeObject::getRun(std::uint32_t index) const
{
    // An index past the runs makes at throw std::out_of_range.
    return m_impl->runs.at(index);
}

VolumeObject VolumeObject::getParent() const
{
    return VolumeObject(m_impl->parent);
}

std::uint32_t VolumeObject::getChildCount() const
{
    return static_cast<std::uint32_t>(m_impl->children.size());
}

VolumeObject VolumeObject::getChild(std::uint32_t index) const
{
    if (index >= m_impl->children.size())
        throw std::out_of_range("invalid deque <T> subscript");
    return VolumeObject(m_impl->children[index].get());
}

} // namespace FileSystems
