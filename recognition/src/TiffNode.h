#pragma once

#include "recognition/src/TiffDefinitions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace FileInf {

class TiffFile;
class TiffIFD;
class TiffTag;

// One node of a parsed TIFF tree. A root (TiffFile) holds the top-level IFD chains, an IFD
// holds its entries, an entry holds the sub-IFD chains and nested structures it points
// to. A node owns its children; trees are never copied.
//
// Positions: a node's own offsets are relative to the structure it was read from. The
// root of a nested structure (maker note, embedded Exif) carries the distance of its
// first byte from the start of the structure it hangs in, and getBaseOffset adds up
// those distances up to the outermost root, so that offset + getBaseOffset is a position
// in the view of the parser that read the outermost structure.
class TiffNode {
public:
    virtual ~TiffNode();

    TiffNode(const TiffNode&) = delete;
    TiffNode& operator=(const TiffNode&) = delete;

    TiffNodeKind getKind() const { return m_kind; }
    TiffByteOrder getByteOrder() const { return m_byteOrder; }
    bool isLittleEndian() const { return m_byteOrder == tboIntel; }
    // The node under which this one was created; null for a root.
    TiffNode* getParent() const { return m_parent; }
    std::uint64_t getBaseOffset() const;

    std::size_t getIFDCount() const { return m_ifds.size(); }
    TiffIFD& getIFD(std::size_t index) const { return *m_ifds[index]; }
    std::size_t getFileCount() const { return m_files.size(); }
    TiffFile& getFile(std::size_t index) const { return *m_files[index]; }
    std::size_t getTagCount() const { return m_tags.size(); }
    TiffTag& getTag(std::size_t index) const { return *m_tags[index]; }

    void appendIFD(std::unique_ptr<TiffIFD> ifd);
    void appendTag(std::unique_ptr<TiffTag> tag);
    // Hangs a nested structure under this node. Its root's base offset grows by start,
    // the position of the nested structure's first byte in the coordinates of this node's
    // structure.
    void attachFile(std::unique_ptr<TiffFile> file, std::uint64_t start);

    // The first tag with this id: own tags first (with recursive, each tag's subtree right
    // after the tag itself); an IFD searched without recursion stops there; other nodes go
    // on through their child IFDs and then their child files.
    TiffTag* findTag(std::uint16_t id, bool recursive) const;

    // Gathers child IFDs, child files and tags. Without includeAll, tags that point to
    // something other than the standard sub-directories (maker notes, embedded Exif, private
    // IFDs) are left out with everything under them. depthFirst appends each node's own
    // enumeration right after it; otherwise each level is appended before the next.
    void enumerate(std::vector<TiffNode*>& out, bool includeAll, bool depthFirst) const;
    // The IFDs of enumerate(includeAll = false, depthFirst = false).
    void collectIFDs(std::vector<TiffIFD*>& out) const;

protected:
    TiffNode(TiffNodeKind kind, TiffByteOrder byteOrder, TiffNode* parent);

private:
    void gatherChildren(std::vector<TiffNode*>& out, bool includeAll) const;

    TiffNodeKind m_kind;
    TiffByteOrder m_byteOrder;
    TiffNode* m_parent;
    // For the root of a nested structure: the tag it hangs under. getBaseOffset continues
    // there, getParent does not.
    TiffNode* m_attachedTo = nullptr;
    std::uint64_t m_baseOffset = 0;
    std::vector<std::unique_ptr<TiffIFD>> m_ifds;
    std::vector<std::unique_ptr<TiffFile>> m_files;
    std::vector<std::unique_ptr<TiffTag>> m_tags;
};

} // namespace FileInf
