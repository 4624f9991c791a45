#pragma once

#include "core/src/DataView.h"
#include "recognition/src/TiffDefinitions.h"
#include "recognition/src/TiffFile.h"
#include "recognition/src/TiffIFD.h"
#include "recognition/src/TiffTag.h"

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

namespace FileInf {

// Reads a TIFF structure (a header, chains of IFDs, values elsewhere in the file) that
// begins at some offset of a parent view, and builds a tree of TiffFile, TiffIFD and
// TiffTag nodes. Besides the chains reached from the header it follows sub-IFD pointers,
// maker notes and Exif blocks of embedded JPEGs, and it keeps reading when a further IFD
// lies right behind everything described so far. From the tree it computes how far the
// structure and its image data reach.
//
// The parser is itself a view whose offset 0 is the structure's first byte; offsets read
// from the file are relative to it. Everything read from the file is hostile: nesting is
// limited in depth, the whole parse (nested structures included) has a budget of IFD
// entries and tag visits, and one set of visited IFD positions is shared with every
// nested parser, so a structure that points into itself ends.
class TiffParser : public Utils::DataView {
public:
    // Results of parse and parseAt.
    static constexpr std::uint32_t kComplete = 0;
    static constexpr std::uint32_t kPartial = 1; // the tree stands, but something it points to was not read
    static constexpr std::uint32_t kFailed = 2;  // no tree

    // Nesting of pointer tags (sub-IFD chains, maker notes, embedded Exif) below the
    // top-level chains.
    static constexpr std::uint32_t kMaxDepth = 16;
    // IFD entries read plus tags processed during one parse, nested structures included.
    // Bounds the work and the tree (every entry read becomes a node of about 150 bytes).
    static constexpr std::uint64_t kMaxVisits = std::uint64_t{1} << 19;
    // Further top-level chains found behind the described data, per parser.
    static constexpr std::uint32_t kMaxTrailingChains = 256;

    // The parent is not owned and must outlive the parser.
    TiffParser(Utils::DataView& parent, std::uint64_t begin);
    ~TiffParser() override;

    TiffParser(const TiffParser&) = delete;
    TiffParser& operator=(const TiffParser&) = delete;

    void setReadAhead(std::uint64_t bytes) override;
    std::uint32_t getUnitSize() override;
    std::uint64_t getUnitCount() override;
    std::uint32_t getChunkSize() override;
    std::uint64_t alignToChunk(std::uint64_t offset) override;
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

    // Reads the header at offset 0 and the structure behind it. Replaces any earlier tree.
    std::uint32_t parse();
    // Reads a structure without a header: the first IFD is at firstIFD. Failed reads
    // inside are not caught here (parse catches them).
    std::uint32_t parseAt(TiffSignatureKind kind, TiffByteOrder byteOrder, std::uint32_t firstIFD);

    TiffFile* getRoot() const { return m_root.get(); }
    // Hands the tree over to the caller; the parser then has none.
    std::unique_ptr<TiffFile> takeRoot();
    TiffByteOrder getByteOrder() const { return m_byteOrder; }
    bool isLittleEndian() const { return m_byteOrder == tboIntel; }
    std::uint64_t getBegin() const { return m_begin; }
    // The largest position at which a zero next-IFD link was read (the link's own offset).
    std::uint64_t getChainEnd() const { return m_chainEnd; }

    // Extents, as offsets in this view; 0 when nothing qualifies. Extents never exceed
    // 32 bits (a TIFF cannot describe data further away), except that getDataEnd adds the
    // 4 bytes of a terminating link.
    std::uint64_t getStructureEnd();
    std::uint64_t getStripDataEnd();
    std::uint64_t getTileDataEnd();
    std::uint64_t getThumbnailEnd();
    std::uint64_t getImageDataEnd();
    std::uint64_t getDataEnd();

    // Whether an IFD plausibly starts at offset: an entry count of 1..1023 and entries of
    // known types with 1..0x7FFFFFF elements. Failed reads answer false.
    bool looksLikeIFD(std::uint64_t offset, TiffByteOrder byteOrder);

private:
    // What one parse shares with the parsers of its nested structures.
    struct ParseContext {
        std::set<std::uint64_t> seen; // IFD positions in the outermost parser's parent view
        std::uint32_t depth = 0;
        std::uint64_t visits = 0;
        void clear();
    };
    struct Header {
        TiffSignatureKind kind = 0;
        TiffByteOrder byteOrder = tboNone;
        std::uint32_t firstIFD = 0;
    };
    class DepthGuard;

    // A parser for a structure nested in this one, starting at start (this view's
    // coordinates); shares this parse's context.
    TiffParser(TiffParser& enclosing, std::uint64_t start);

    bool readHeader(Header& header);
    void reset();
    std::uint32_t parseIFDChain(std::uint64_t offset, TiffNode& parent, TiffByteOrder byteOrder, bool preCheck);
    std::uint32_t parseIFDEntries(TiffIFD& ifd);
    std::uint32_t processTags(TiffIFD& ifd);

    // Per-tag step: reads what a pointer tag leads to and hangs it under the tag.
    std::uint32_t processTag(TiffTag& tag);
    std::uint32_t parseSubIFDs(TiffTag& tag, bool preCheck);
    std::uint32_t parseMakerNote(TiffTag& tag);
    std::uint32_t parseEmbeddedExif(TiffTag& tag);
    std::uint32_t parseMakerNoteIFD(TiffTag& tag, std::uint32_t distance);
    std::uint32_t parseNested(TiffTag& tag, std::uint64_t start, bool headerless);

    bool isSeen(std::uint64_t offset) const;
    void markSeen(std::uint64_t offset);
    bool spendVisits(std::uint64_t count);
    std::uint64_t rootIFDIndex() const;

    struct ArrayEnds {
        std::uint64_t strips = 0;
        std::uint64_t tiles = 0;
    };
    const ArrayEnds& arrayEnds(const TiffIFD& ifd);
    std::uint64_t arrayEnd(const TiffIFD& ifd, std::uint16_t offsetsId, std::uint16_t countsId, bool sameType);

    Utils::DataView& m_parent;
    std::uint64_t m_begin;
    TiffByteOrder m_byteOrder = tboNone;
    std::unique_ptr<TiffFile> m_root;
    std::uint64_t m_chainEnd = 0;
    ParseContext m_ownContext;
    ParseContext* m_context;
    // Strip and tile ends per IFD of the current tree; the tree only grows and the view
    // does not change, so each array pair is read once per parse.
    std::unordered_map<const TiffIFD*, ArrayEnds> m_arrayEnds;
};

} // namespace FileInf
