/*
 * Stores, searches and lists the tree of a parsed TIFF. Children are owned by the node they are
 * appended to; searches and enumerations hand out borrowed pointers that die with the tree. A
 * nested structure's root has no parent but remembers the tag it hangs under, which lets positions
 * be summed across structures while parent walks stay within one.
 */
#include "recognition/src/TiffNode.h"

#include "recognition/src/TiffFile.h"
#include "recognition/src/TiffIFD.h"
#include "recognition/src/TiffTag.h"

namespace FileInf {

namespace {

// Tags whose children the plain enumeration enters: the standard sub-directory pointers.
bool isStandardPointer(const TiffTag& tag)
{
    switch (tag.getId()) {
    case TiffTagId::kSubIFDs:
    case TiffTagId::kExifIFD:
    case TiffTagId::kGpsIFD:
    case TiffTagId::kInteroperabilityIFD:
        return true;
    default:
        // Any entry of type 13 counts as a directory pointer, whatever its id.
        return tag.getType() == TiffType::kIfd;
    }
}

} // namespace

TiffNode::TiffNode(TiffNodeKind kind, TiffByteOrder byteOrder, TiffNode* parent)
    : m_kind(kind), m_byteOrder(byteOrder), m_parent(parent)
{
}

TiffNode::~TiffNode()
{
    // Tags first, then nested structures, then IFDs, each list front to back.
    for (auto& tag : m_tags)
        tag.reset();
    for (auto& file : m_files)
        file.reset();
    for (auto& ifd : m_ifds)
        ifd.reset();
}

std::uint64_t TiffNode::getBaseOffset() const
{
    // A structure attached at 100 that holds another attached at 20 gives nodes of the inner one
    // 120.
    std::uint64_t sum = 0;
    for (const TiffNode* node = this; node != nullptr;
         node = node->m_parent != nullptr ? node->m_parent : node->m_attachedTo)
        sum += node->m_baseOffset;
    return sum;
}

void TiffNode::appendIFD(std::unique_ptr<TiffIFD> ifd)
{
    m_ifds.push_back(std::move(ifd));
}

void TiffNode::appendTag(std::unique_ptr<TiffTag> tag)
{
    m_tags.push_back(std::move(tag));
}

void TiffNode::attachFile(std::unique_ptr<TiffFile> file, std::uint64_t start)
{
    file->m_baseOffset += start;
    file->m_attachedTo = this;
    m_files.push_back(std::move(file));
}

TiffTag* TiffNode::findTag(std::uint16_t id, bool recursive) const
{
    for (const auto& tag : m_tags) {
        if (tag->getId() == id)
            return tag.get();
        if (recursive)
            if (TiffTag* hit = tag->findTag(id, recursive))
                return hit;
    }
    if (m_kind == tnkIFD && !recursive)
        return nullptr;
    for (const auto& ifd : m_ifds)
        if (TiffTag* hit = ifd->findTag(id, recursive))
            return hit;
    for (const auto& file : m_files)
        if (TiffTag* hit = file->findTag(id, recursive))
            return hit;
    return nullptr;
}

void TiffNode::gatherChildren(std::vector<TiffNode*>& out, bool includeAll) const
{
    for (const auto& ifd : m_ifds)
        out.push_back(ifd.get());
    for (const auto& file : m_files)
        out.push_back(file.get());
    for (const auto& tag : m_tags) {
        // A maker note with nothing parsed under it is still listed, as a leaf.
        const bool hasChildren = tag->getIFDCount() != 0 || tag->getFileCount() != 0;
        if (!includeAll && hasChildren && !isStandardPointer(*tag))
            continue;
        out.push_back(tag.get());
    }
}

void TiffNode::enumerate(std::vector<TiffNode*>& out, bool includeAll, bool depthFirst) const
{
    std::vector<TiffNode*> children;
    gatherChildren(children, includeAll);
    if (depthFirst) {
        for (TiffNode* child : children) {
            out.push_back(child);
            child->enumerate(out, includeAll, true);
        }
        return;
    }
    // Siblings come first, then each child's whole enumeration in turn. With A holding a, a
    // holding x, and B holding b, the result is A B a x b; depth first it is A a x B b.
    out.insert(out.end(), children.begin(), children.end());
    for (TiffNode* child : children)
        child->enumerate(out, includeAll, false);
}

void TiffNode::collectIFDs(std::vector<TiffIFD*>& out) const
{
    std::vector<TiffNode*> nodes;
    enumerate(nodes, false, false);
    for (TiffNode* node : nodes)
        if (node->getKind() == tnkIFD)
            out.push_back(static_cast<TiffIFD*>(node));
}

} // namespace FileInf
