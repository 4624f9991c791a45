/*
 * Reads a TIFF header and its directory chains into a node tree, then works out how far the
 * described data reaches. Parsing reads and checks a chain of directories first and follows the
 * pointers in their tags afterwards; the extent functions then walk the finished tree. A visited
 * set and a visit budget, shared by nested parsers through one context, stop cycles and bound the
 * work. Offsets are relative to the parser's own beginning and are shifted only when the parent
 * view or the visited set is consulted. Results separate a failed parse from a partial one, whose
 * tree is still usable.
 */
#include "recognition/src/TiffParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <ios>
#include <limits>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/TiffParser";
// Largest value a 32-bit TIFF offset can hold. Ends are computed in 64 bits and compared with
// this, so an oversized sum is noticed and does not wrap.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

struct Signature {
    std::array<std::uint8_t, 4> start;
    TiffByteOrder byteOrder;
    TiffSignatureKind kind;
};

// In the order in which a header is compared with them.
constexpr std::array<Signature, 6> kSignatures = {{
    {{0x49, 0x49, 0x2A, 0x00}, tboIntel, tskIntel},
    {{0x4D, 0x4D, 0x00, 0x2A}, tboMotorola, tskMotorola},
    {{'I', 'I', 'R', 'S'}, tboIntel, tskOlympusIntel},
    {{'I', 'I', 'R', 'O'}, tboIntel, tskOlympusIntel},
    {{'M', 'M', 'O', 'R'}, tboMotorola, tskOlympusMotorola},
    {{0x49, 0x49, 0x55, 0x00}, tboIntel, tskPanasonic},
}};

std::uint64_t readOrdered64(const std::uint8_t* data, TiffByteOrder byteOrder)
{
    return byteOrder == tboIntel ? Utils::readLittleEndian64(data) : Utils::readBigEndian64(data);
}

// Reads the elements of an offset or byte-count array one after the other, a block at a
// time. Stops for good at the first element that cannot be read, and never reads past
// the view's extent whatever the entry's count says.
class ElementReader {
public:
    ElementReader(const TiffTag& tag, Utils::DataView& view)
        : m_tag(tag), m_view(view), m_size(tiffTypeSize(tag.getType()))
    {
        m_remaining = tag.getCount();
        if (tag.isOutOfLine()) {
            const std::uint64_t extent = view.getExtent();
            const std::uint64_t start = tag.getAbsoluteValueOffset();
            // Division drops a trailing partial element: with an extent of 100, a start of 90 and
            // 4-byte elements, two can be read.
            const std::uint64_t available = start < extent ? (extent - start) / m_size : 0;
            m_remaining = std::min<std::uint64_t>(m_remaining, available);
        }
    }

    bool next(std::uint64_t& value)
    {
        if (m_remaining == 0)
            return false;
        // The buffer holds whole elements only, so equality is enough to detect that it is used
        // up.
        if (m_used == m_filled && !refill()) {
            m_remaining = 0;
            return false;
        }
        value = decode(m_buffer.data() + m_used);
        m_used += m_size;
        --m_remaining;
        return true;
    }

private:
    // A multiple of every element size (1, 2, 4 and 8), so no element is split between two blocks.
    static constexpr std::uint32_t kBlock = 4096;

    std::uint64_t decode(const std::uint8_t* data) const
    {
        switch (m_size) {
        case 1:
            return data[0];
        case 2:
            return Utils::readOrdered16(data, m_tag.getByteOrder());
        case 4:
            return Utils::readOrdered32(data, m_tag.getByteOrder());
        // Eight-byte types are taken as one 64-bit integer, including rationals; arrayEnd discards
        // the array if the value exceeds 32 bits.
        default:
            return readOrdered64(data, m_tag.getByteOrder());
        }
    }

    bool refill()
    {
        m_used = 0;
        m_filled = 0;
        if (!m_tag.isOutOfLine()) {
            // At most 4 bytes, all inside the entry.
            std::memcpy(m_buffer.data(), m_tag.getRawValue().data(), 4);
            m_filled = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_tag.getByteSize(), 4));
            return m_filled >= m_size;
        }
        const std::uint64_t position = m_tag.getAbsoluteValueOffset() + m_consumed;
        const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_remaining * m_size, kBlock));
        if (const std::uint8_t* data = m_view.getData(position, bytes)) {
            // Copied, because arrayEnd alternates two readers over the same view and each needs
            // its block until it is used up.
            std::memcpy(m_buffer.data(), data, bytes);
            m_filled = bytes;
        } else {
            // Take the elements one by one up to the first that cannot be read.
            while (m_filled < bytes) {
                const std::uint8_t* element = m_view.getData(position + m_filled, m_size);
                if (!element)
                    break;
                std::memcpy(m_buffer.data() + m_filled, element, m_size);
                m_filled += m_size;
            }
            if (m_filled < bytes)
                m_remaining = m_filled / m_size;
        }
        m_consumed += m_filled;
        return m_filled >= m_size;
    }

    const TiffTag& m_tag;
    Utils::DataView& m_view;
    std::uint32_t m_size;
    std::uint64_t m_remaining = 0;
    std::uint64_t m_consumed = 0;
    std::array<std::uint8_t, kBlock> m_buffer{};
    std::uint32_t m_used = 0;
    std::uint32_t m_filled = 0;
};

} // namespace

void TiffParser::ParseContext::clear()
{
    seen.clear();
    depth = 0;
    visits = 0;
}

// A parser for an outermost structure: it uses its own context, which reset clears for each parse.
TiffParser::TiffParser(Utils::DataView& parent, std::uint64_t begin)
    : m_parent(parent), m_begin(begin), m_context(&m_ownContext)
{
}

// A parser for a structure nested at start within the enclosing one. It reads the outermost parent
// directly, so beginnings add up: 20 inside a parser that begins at 100 gives 120. The context
// pointer leads to the outermost parser's member, so that parser must outlive this one.
TiffParser::TiffParser(TiffParser& enclosing, std::uint64_t start)
    : m_parent(enclosing.m_parent), m_begin(enclosing.m_begin + start), m_context(enclosing.m_context)
{
}

TiffParser::~TiffParser() = default;

void TiffParser::setReadAhead(std::uint64_t bytes)
{
    m_parent.setReadAhead(bytes);
}

std::uint32_t TiffParser::getUnitSize()
{
    return m_parent.getUnitSize();
}

std::uint64_t TiffParser::getUnitCount()
{
    const std::uint32_t unit = m_parent.getUnitSize();
    const std::uint64_t units = m_parent.getUnitCount();
    // Rounded down, so the unit that contains m_begin still counts: with 512-byte units and a
    // beginning of 1000, one unit is skipped.
    const std::uint64_t skipped = unit == 0 ? 0 : m_begin / unit;
    return units > skipped ? units - skipped : 0;
}

std::uint32_t TiffParser::getChunkSize()
{
    return m_parent.getChunkSize();
}

std::uint64_t TiffParser::alignToChunk(std::uint64_t offset)
{
    // Chunk boundaries belong to the parent, so the offset is aligned in the parent's coordinates
    // and then shifted back.
    return m_parent.alignToChunk(offset + m_begin) - m_begin;
}

const std::uint8_t* TiffParser::getData(std::uint64_t offset, std::uint32_t size)
{
    // Nothing past the extent: a subset parent would serve the bytes after its own range.
    const std::uint64_t extent = getExtent();
    // Written as a subtraction so that a huge offset cannot wrap. With an extent of 100, offset 96
    // and size 4 pass, while size 5 yields null.
    if (offset > extent || size > extent - offset)
        return nullptr;
    return m_parent.getData(offset + m_begin, size);
}

std::unique_ptr<TiffFile> TiffParser::takeRoot()
{
    // The cache is keyed by the addresses of IFDs whose ownership passes to the caller here. With
    // no root left, the extent functions return 0.
    m_arrayEnds.clear();
    return std::move(m_root);
}

void TiffParser::reset()
{
    m_root.reset();
    m_arrayEnds.clear();
    m_byteOrder = tboNone;
    m_chainEnd = 0;
    // A nested parser leaves the shared visited set and budget of its parse alone.
    if (m_context == &m_ownContext)
        m_ownContext.clear();
}

bool TiffParser::readHeader(Header& header)
{
    const std::uint8_t* start = getData(0, 4);
    if (!start)
        return false;
    for (const Signature& signature : kSignatures) {
        if (std::memcmp(start, signature.start.data(), 4) != 0)
            continue;
        header.kind = signature.kind;
        header.byteOrder = signature.byteOrder;
        // The first-IFD offset is bytes 4 to 7 for every signature. An exception raised while
        // reading it ends in parse's catch-all and becomes kFailed.
        header.firstIFD = Utils::readOrdered32(requireBytes(4, 4), signature.byteOrder);
        return true;
    }
    return false;
}

std::uint32_t TiffParser::parse()
{
    reset();
    try {
        Header header;
        if (!readHeader(header)) {
            KV_LOG(kLogTag, Log::kWarning) << "Couldn't parse TIFF header";
            return kFailed;
        }
        return parseAt(header.kind, header.byteOrder, header.firstIFD);
    } catch (...) {
        // Drops the half-built tree, so that no extent is computed from it afterwards.
        reset();
        return kFailed;
    }
}

std::uint32_t TiffParser::parseAt(TiffSignatureKind kind, TiffByteOrder byteOrder, std::uint32_t firstIFD)
{
    // Needed although parse has already reset, since parseAt can also be entered directly with a
    // known first IFD. For a nested parser this keeps the directories already marked seen.
    reset();
    m_byteOrder = byteOrder;
    m_chainEnd = 0;
    m_root = std::make_unique<TiffFile>(byteOrder, kind);

    std::uint32_t result = parseIFDChain(firstIFD, *m_root, byteOrder, false);
    if (result == kFailed)
        return kFailed;

    // A directory that lies right behind everything described so far (the last strip,
    // tile, thumbnail, directory or value) is taken as a further top-level chain. Every
    // pass adds an IFD behind all known data, so the offset grows and the passes end.
    for (std::uint32_t pass = 0; pass < kMaxTrailingChains; ++pass) {
        std::uint64_t next = std::max({getTileDataEnd(), getStripDataEnd(), getThumbnailEnd()});
        // An IFD's size leaves out its 4-byte link, so if the last directory is also the furthest
        // data, next points at that link. For a directory at 8 with two entries this is 8 + 26 =
        // 34; a zero link there reads as an entry count of 0 and looksLikeIFD refuses it.
        next = std::max(next, getStructureEnd());
        if (next > kMax32 || !looksLikeIFD(next, byteOrder) || isSeen(next))
            break;
        const std::uint32_t chain = parseIFDChain(next, *m_root, byteOrder, true);
        // A trailing chain is only a guess, so its failure ends the search without spoiling the
        // result of the main chain.
        if (chain == kFailed)
            break;
        if (chain == kPartial)
            result = kPartial;
    }
    return result;
}

std::uint64_t TiffParser::rootIFDIndex() const
{
    // Index of the last top-level IFD, used in log messages; 0 also stands for none.
    const std::size_t count = m_root ? m_root->getIFDCount() : 0;
    return count == 0 ? 0 : count - 1;
}

// Reads a linked list of directories under parent, then follows the pointers in their tags.
// Failure of the first directory fails the call and adds nothing to the parent; a later one that
// fails just ends the list, and those before it stay. With preCheck the first directory must also
// pass looksLikeIFD, which is meant for offsets that are guesses.
std::uint32_t TiffParser::parseIFDChain(std::uint64_t offset, TiffNode& parent, TiffByteOrder byteOrder, bool preCheck)
{
    if (offset > kMax32)
        return kFailed;
    // Already read elsewhere in this parse: there is nothing to add, and that is no error.
    if (isSeen(offset))
        return kComplete;
    if (preCheck && !looksLikeIFD(offset, byteOrder))
        return kFailed;
    if (!spendVisits(1))
        return kFailed;
    // Marked before its entries are read, so that a link or pointer back to this directory is
    // recognised as a cycle.
    markSeen(offset);

    auto first = std::make_unique<TiffIFD>(parent, byteOrder, static_cast<std::uint32_t>(offset));
    std::uint32_t result = parseIFDEntries(*first);
    if (result == kFailed)
        return kFailed;
    // The link follows the last entry. A directory at 8 with three entries has size 38, so its
    // link is at 46.
    std::uint64_t link = offset + first->getSize();
    parent.appendIFD(std::move(first));

    for (;;) {
        const std::uint8_t* data = getData(link, 4);
        if (!data)
            break;
        const std::uint32_t next = Utils::readOrdered32(data, m_byteOrder);
        // Ends the chain as zero does, but without recording m_chainEnd, so these four bytes are
        // not added to the data end.
        if (next == 0xFFFFFFFFu)
            break;
        if (next == 0) {
            // Keeps the furthest zero link of all chains read by this parser; getDataEnd compares
            // it with the end of the data.
            m_chainEnd = std::max(m_chainEnd, link);
            break;
        }
        if (isSeen(next)) {
            KV_LOG(kLogTag, Log::kInfo) << "Already seen IFD at 0x" << std::hex << next << std::dec
                                        << " - something is cyclic";
            break;
        }
        markSeen(next);
        if (!looksLikeIFD(next, byteOrder)) {
            KV_LOG(kLogTag, Log::kInfo) << "IFD at 0x" << std::hex << next << " after file IFD " << rootIFDIndex()
                                        << std::dec << " doesn't look like an IFD";
            break;
        }
        // The budget is used up: the directories read so far stay, and the result is marked
        // partial.
        if (!spendVisits(1)) {
            result = kPartial;
            break;
        }
        auto ifd = std::make_unique<TiffIFD>(parent, byteOrder, next);
        const std::uint32_t entries = parseIFDEntries(*ifd);
        if (entries == kFailed) {
            KV_LOG(kLogTag, Log::kInfo) << "IFD at 0x" << std::hex << next << " after file IFD " << rootIFDIndex()
                                        << std::dec << " didn't parse - Stopping file IFD list now";
            break;
        }
        if (entries == kPartial)
            result = kPartial;
        link = next + ifd->getSize();
        parent.appendIFD(std::move(ifd));
    }

    // Every IFD now directly under the parent, also those of earlier chains of the same
    // parent: their pointers may lead to structures not read yet.
    for (std::size_t i = 0; i < parent.getIFDCount(); ++i)
        if (processTags(parent.getIFD(i)) != kComplete)
            result = kPartial;
    return result;
}

// A plausibility test that leaves the tree, the visited set and the budget untouched. It requires
// 1 to 1023 entries, all of them readable, with type codes up to 13 and element counts from 1 to
// kTiffMaxElements. One bad entry is enough to refuse, which is stricter than parseIFDEntries,
// where some entries may be malformed.
bool TiffParser::looksLikeIFD(std::uint64_t offset, TiffByteOrder byteOrder)
{
    if (byteOrder != tboIntel && byteOrder != tboMotorola)
        return false;
    // Keeps offset + 2 below from wrapping around.
    if (offset > ~std::uint64_t{0} - 2)
        return false;
    const std::uint8_t* countBytes = getData(offset, 2);
    if (!countBytes)
        return false;
    const std::uint16_t count = Utils::readOrdered16(countBytes, byteOrder);
    if (count == 0 || count > kTiffMaxEntries) {
        KV_LOG(kLogTag, Log::kDebug) << "Doesn't look like an IFD: TagCount " << count;
        return false;
    }
    // At most 12 × 1023 = 12276 bytes, so the size fits the 32-bit parameter.
    const std::uint8_t* entries = getData(offset + 2, 12u * count);
    if (!entries)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = entries + 12 * i;
        const std::uint16_t type = Utils::readOrdered16(entry + 2, byteOrder);
        if (type > TiffType::kLast) {
            KV_LOG(kLogTag, Log::kDebug) << "Doesn't look like an IFD: Entry " << i << " data type: " << type;
            return false;
        }
        const std::uint32_t elements = Utils::readOrdered32(entry + 4, byteOrder);
        if (elements == 0 || elements > kTiffMaxElements) {
            KV_LOG(kLogTag, Log::kDebug) << "Doesn't look like an IFD: Entry " << i << " element count: " << elements;
            return false;
        }
    }
    return true;
}

// Reads the entries of one directory into tags without following them. The result is kComplete if
// all are well formed, kPartial if some are, and kFailed if none is: one bad entry of three gives
// kPartial, three of three kFailed.
std::uint32_t TiffParser::parseIFDEntries(TiffIFD& ifd)
{
    const std::uint64_t offset = ifd.getOffset();
    const std::uint16_t count = Utils::readOrdered16(requireBytes(offset, 2), m_byteOrder);
    if (count == 0 || count > kTiffMaxEntries) {
        KV_LOG(kLogTag, Log::kInfo) << "IFD at 0x" << std::hex << offset << std::dec << " tag count " << count
                                    << " failed sanity check";
        return kFailed;
    }
    if (!spendVisits(count))
        return kFailed;
    std::uint32_t bad = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + 2 + 12 * static_cast<std::uint64_t>(i);
        const std::uint8_t* entry = getData(at, 12);
        // An entry that cannot be read at all is not merely malformed: the exception leaves the
        // chain, and parse turns it into kFailed.
        if (!entry)
            throw Utils::DataAccessError(at, 12);
        auto tag = std::make_unique<TiffTag>(ifd, m_byteOrder, entry);
        if (!tag->isWellFormed())
            ++bad;
        // Malformed entries are appended too. getSize counts tags, so dropping one would move the
        // computed link position by 12 bytes.
        ifd.appendTag(std::move(tag));
    }
    if (bad == 0)
        return kComplete;
    return bad < count ? kPartial : kFailed;
}

std::uint32_t TiffParser::processTags(TiffIFD& ifd)
{
    std::uint32_t result = kComplete;
    for (std::size_t i = 0; i < ifd.getTagCount(); ++i) {
        // The second charge for a tag, after the one made when it was read. Once the budget is
        // gone the remaining tags stay in the tree but are not followed.
        if (!spendVisits(1))
            return kPartial;
        if (processTag(ifd.getTag(i)) != kComplete)
            result = kPartial;
    }
    return result;
}

bool TiffParser::isSeen(std::uint64_t offset) const
{
    // Keys are positions in the parent view, so nested parsers agree on them: offset 8 in a parser
    // beginning at 100 is offset 108 in one beginning at 0.
    return m_context->seen.count(m_begin + offset) != 0;
}

void TiffParser::markSeen(std::uint64_t offset)
{
    m_context->seen.insert(m_begin + offset);
}

bool TiffParser::spendVisits(std::uint64_t count)
{
    // visits never exceeds kMaxVisits, so the subtraction cannot wrap. A refused request uses up
    // the whole budget, which makes all later nonzero requests fail too and winds the parse down
    // quickly.
    if (count > kMaxVisits - m_context->visits) {
        m_context->visits = kMaxVisits;
        return false;
    }
    m_context->visits += count;
    return true;
}

// ---- Extents -------------------------------------------------------------------------

std::uint64_t TiffParser::getStructureEnd()
{
    if (!m_root)
        return 0;
    std::uint64_t end = 0;
    auto consider = [&end](std::uint64_t candidate) {
        // A TIFF addresses at most 32 bits: a candidate beyond is no real extent.
        if (candidate <= kMax32)
            end = std::max(end, candidate);
    };
    // An explicit queue instead of recursion, so deep nesting costs heap and not stack.
    std::deque<const TiffNode*> queue{m_root.get()};
    while (!queue.empty()) {
        const TiffNode* node = queue.front();
        queue.pop_front();
        if (node->getKind() == tnkIFD) {
            const auto* ifd = static_cast<const TiffIFD*>(node);
            consider(ifd->getAbsoluteOffset() + ifd->getSize());
        } else if (node->getKind() == tnkTag) {
            const auto* tag = static_cast<const TiffTag*>(node);
            // An inline value lies within its 12-byte entry, which the directory's own size
            // already covers.
            if (tag->isOutOfLine())
                consider(tag->getAbsoluteValueOffset() + tag->getByteSize());
        }
        for (std::size_t i = 0; i < node->getIFDCount(); ++i)
            queue.push_back(&node->getIFD(i));
        for (std::size_t i = 0; i < node->getTagCount(); ++i)
            queue.push_back(&node->getTag(i));
        for (std::size_t i = 0; i < node->getFileCount(); ++i)
            queue.push_back(&node->getFile(i));
    }
    return end;
}

// Pairs each offset with its byte count and returns the furthest end. Offsets 8 and 108 with
// counts 100 and 50 give 108, then 158. It returns 0 if either tag is absent or the element counts
// differ, and with sameType also if the types differ.
std::uint64_t TiffParser::arrayEnd(const TiffIFD& ifd, std::uint16_t offsetsId, std::uint16_t countsId, bool sameType)
{
    const TiffTag* offsets = ifd.findTag(offsetsId, false);
    const TiffTag* counts = ifd.findTag(countsId, false);
    if (!offsets || !counts || offsets->getCount() != counts->getCount())
        return 0;
    if (sameType && offsets->getType() != counts->getType())
        return 0;
    ElementReader offsetReader(*offsets, *this);
    ElementReader countReader(*counts, *this);
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    // An unreadable element ends the loop but keeps the end found so far, unlike a pair beyond 32
    // bits, which discards the whole array.
    while (offsetReader.next(offset) && countReader.next(count)) {
        if (offset > kMax32 || count > kMax32 - offset)
            return 0; // the IFD's data would reach beyond 32 bits: left out
        end = std::max(end, offset + count);
    }
    return end;
}

// Computes the strip and tile ends of an IFD once and remembers them. parseAt asks again on every
// trailing pass, and only directories added since then need their arrays read. Entries are keyed
// by address, so the cache must be cleared whenever the tree is destroyed or handed over.
const TiffParser::ArrayEnds& TiffParser::arrayEnds(const TiffIFD& ifd)
{
    auto found = m_arrayEnds.find(&ifd);
    if (found != m_arrayEnds.end())
        return found->second;
    ArrayEnds ends;
    ends.strips = arrayEnd(ifd, TiffTagId::kStripOffsets, TiffTagId::kStripByteCounts, false);
    ends.tiles = arrayEnd(ifd, TiffTagId::kTileOffsets, TiffTagId::kTileByteCounts, true);
    return m_arrayEnds.emplace(&ifd, ends).first->second;
}

std::uint64_t TiffParser::getStripDataEnd()
{
    if (!m_root)
        return 0;
    std::vector<TiffIFD*> ifds;
    m_root->collectIFDs(ifds);
    std::uint64_t end = 0;
    for (const TiffIFD* ifd : ifds)
        end = std::max(end, arrayEnds(*ifd).strips);
    return end;
}

std::uint64_t TiffParser::getTileDataEnd()
{
    if (!m_root)
        return 0;
    std::vector<TiffIFD*> ifds;
    m_root->collectIFDs(ifds);
    std::uint64_t end = 0;
    for (const TiffIFD* ifd : ifds)
        end = std::max(end, arrayEnds(*ifd).tiles);
    return end;
}

std::uint64_t TiffParser::getThumbnailEnd()
{
    if (!m_root)
        return 0;
    std::vector<TiffIFD*> ifds;
    m_root->collectIFDs(ifds);
    std::uint64_t end = 0;
    for (const TiffIFD* ifd : ifds) {
        const TiffTag* offsetTag = ifd->findTag(TiffTagId::kJpegInterchangeFormat, false);
        const TiffTag* lengthTag = ifd->findTag(TiffTagId::kJpegInterchangeFormatLength, false);
        // Only a pair of the same type and count, with both values held in their entries, is
        // accepted; any other IFD is skipped and the search continues.
        if (!offsetTag || !lengthTag || offsetTag->getType() != lengthTag->getType() ||
            offsetTag->getCount() != lengthTag->getCount() || offsetTag->isOutOfLine() || lengthTag->isOutOfLine())
            continue;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        if (!offsetTag->getUnsigned(*this, offset) || !lengthTag->getUnsigned(*this, length))
            continue;
        const std::uint64_t candidate = std::uint64_t{offset} + length;
        // An end beyond 32 bits drops only this thumbnail; those of other IFDs still count.
        if (candidate <= kMax32)
            end = std::max(end, candidate);
    }
    return end;
}

std::uint64_t TiffParser::getImageDataEnd()
{
    return std::max({getTileDataEnd(), getStripDataEnd(), getThumbnailEnd()});
}

std::uint64_t TiffParser::getDataEnd()
{
    const std::uint64_t end = std::max(getStructureEnd(), getImageDataEnd());
    // The terminating zero link behind the last directory belongs to the file.
    if (m_chainEnd != 0 && end == m_chainEnd)
        return end + 4;
    return end;
}

} // namespace FileInf
