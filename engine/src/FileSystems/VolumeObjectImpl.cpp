/*
 * Builds, merges, prints and takes down the object tree of a volume. Ownership runs from parent to
 * children, while the parent and duplicateOf links own nothing; construction and destruction are
 * counted in the volume, if there is one. Walks over the tree keep their own list of pending
 * objects, so deep nesting costs heap memory instead of call stack.
 */
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeImpl.h"

#include <sstream>

namespace FileSystems {

namespace {

constexpr const char* kLogTag = "VolumeObjectImpl";

// Counts top itself as well: a directory with two files gives 3.
std::uint64_t countSubtree(const VolumeObjectImpl& top)
{
    std::uint64_t count = 0;
    std::vector<const VolumeObjectImpl*> pending{&top};
    while (!pending.empty()) {
        const VolumeObjectImpl* object = pending.back();
        pending.pop_back();
        ++count;
        for (const auto& child : object->children)
            pending.push_back(child.get());
    }
    return count;
}

} // namespace

// isDirectory can be changed later, so the type given here is kept apart, letting the destructor
// lower the same counter that was raised.
VolumeObjectImpl::VolumeObjectImpl(VolumeImpl* volume, bool isDirectory)
    : volume(volume), isDirectory(isDirectory), isFile(!isDirectory), m_countedAsDirectory(isDirectory)
{
    if (volume)
        volume->addObject(m_countedAsDirectory);
}

VolumeObjectImpl::~VolumeObjectImpl()
{
    // Each object is destroyed with an empty child list, after its children were moved here.
    std::vector<std::unique_ptr<VolumeObjectImpl>> pending;
    for (auto& child : children)
        pending.push_back(std::move(child));
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<VolumeObjectImpl> object = std::move(pending.back());
        pending.pop_back();
        for (auto& child : object->children)
            pending.push_back(std::move(child));
        object->children.clear();
    }
    if (volume)
        volume->removeObject(m_countedAsDirectory);
}

void VolumeObjectImpl::addChild(std::unique_ptr<VolumeObjectImpl> child)
{
    child->parent = this;
    children.push_back(std::move(child));
}

void VolumeObjectImpl::adoptChildren(VolumeObjectImpl& other)
{
    // Appending to the vector being iterated would invalidate the loop's iterators.
    if (&other == this)
        return;
    for (auto& child : other.children) {
        child->parent = this;
        children.push_back(std::move(child));
    }
    other.children.clear();
}

void VolumeObjectImpl::describe(std::ostream& stream) const
{
    describe(stream, 0);
}

// Each owner is printed one depth further, so at most 4 owners follow the object: two objects that
// are duplicates of each other print as A, B, A, B, A and then "...".
void VolumeObjectImpl::describe(std::ostream& stream, std::uint32_t duplicateDepth) const
{
    stream << '\'' << name << '\'';
    if (!shortName.empty())
        stream << "/'" << shortName << '\'';
    stream << " Size " << size << " Type " << (isDirectory ? "D" : "F") << " Deleted " << (deleted ? "true" : "false")
           << " Score " << score << " ContainerSector " << containerOffset / kSectorBytes << " DataSector " << dataOffset / kSectorBytes;
    if (duplicateOf) {
        stream << " [Duplicate of ";
        // Owners that are duplicates themselves could form a loop: their chain is cut.
        if (duplicateDepth < kMaxDuplicateDepth)
            duplicateOf->describe(stream, duplicateDepth + 1);
        else
            stream << "...";
        stream << ']';
    }
}

std::string VolumeObjectImpl::description() const
{
    std::ostringstream text;
    describe(text);
    return text.str();
}

void VolumeObjectImpl::dump(std::uint32_t level) const
{
    if (!Log::wouldLog(Log::kDebug))
        return;
    std::vector<std::pair<const VolumeObjectImpl*, std::uint32_t>> pending{{this, level}};
    while (!pending.empty()) {
        const auto [object, depth] = pending.back();
        pending.pop_back();
        // The children of such an object are not pushed, so this one line stands for its whole
        // subtree, itself included.
        if (depth > kMaxDumpLevel) {
            KV_LOG(kLogTag, Log::kDebug) << std::string(2 * std::size_t{kMaxDumpLevel}, ' ') << "... "
                                         << countSubtree(*object) << " objects deeper than " << kMaxDumpLevel
                                         << " levels not dumped";
            continue;
        }
        KV_LOG(kLogTag, Log::kDebug) << std::string(2 * std::size_t{depth}, ' ') << object->description();
        // Pushed in reverse so that the first child is popped first; its whole subtree is printed
        // before the second child.
        for (auto it = object->children.rbegin(); it != object->children.rend(); ++it)
            pending.emplace_back(it->get(), depth + 1);
    }
}

} // namespace FileSystems
