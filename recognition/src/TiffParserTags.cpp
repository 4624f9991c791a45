// The per-tag step of TiffParser: sub-IFD chains, maker notes and the Exif block of an
// embedded JPEG, each hung under the tag that points to it.
#include "recognition/src/TiffParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/TiffParser";
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxSubIFDs = 256;

using MakerNoteStart = std::array<std::uint8_t, 12>;

// Compares the first length bytes as text: a zero byte on either side ends the comparison.
bool startsWith(const MakerNoteStart& start, std::string_view text)
{
    // The text may be no longer than the 12 bytes of start; the longest prefix used here has 9.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto expected = static_cast<std::uint8_t>(text[i]);
        if (start[i] != expected)
            return false;
        if (expected == 0)
            return true;
    }
    return true;
}

} // namespace

// Counts the nesting of pointer tags for the whole parse.
class TiffParser::DepthGuard {
public:
    // Nested parsers share the context, so a level opened in an enclosing parser still counts
    // inside them. The destructor gives the level back on every exit, including when a failed read
    // throws.
    explicit DepthGuard(ParseContext& context) : m_context(context) { ++m_context.depth; }
    ~DepthGuard() { --m_context.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    ParseContext& m_context;
};

// The IFD type decides before the id does, so a tag of that type is followed whatever its number.
// Tags that point nowhere leave before the depth check and cost no nesting level.
std::uint32_t TiffParser::processTag(TiffTag& tag)
{
    enum class Step { kNone, kSubIFDs, kCheckedSubIFDs, kEmbeddedExif, kMakerNote };
    Step step = Step::kNone;
    if (tag.getType() == TiffType::kIfd) {
        step = Step::kSubIFDs;
    } else {
        switch (tag.getId()) {
        case TiffTagId::kSubIFDs:
        case TiffTagId::kExifIFD:
        case TiffTagId::kGpsIFD:
        case TiffTagId::kInteroperabilityIFD:
            step = Step::kSubIFDs;
            break;
        case TiffTagId::kPrivateIFD:
            step = Step::kCheckedSubIFDs;
            break;
        case TiffTagId::kEmbeddedJpeg:
            step = Step::kEmbeddedExif;
            break;
        case TiffTagId::kMakerNote:
            step = Step::kMakerNote;
            break;
        default:
            return kComplete;
        }
    }
    // Tested before the guard counts this level: a tag met at depth 15 is still followed and its
    // contents run at depth 16, where further pointer tags are refused.
    if (m_context->depth >= kMaxDepth) {
        KV_LOG(kLogTag, Log::kDebug) << "Tag 0x" << std::hex << tag.getId() << std::dec
                                     << " nested too deeply - not followed";
        return kFailed;
    }
    DepthGuard guard(*m_context);
    switch (step) {
    case Step::kSubIFDs:
        return parseSubIFDs(tag, false);
    case Step::kCheckedSubIFDs:
        return parseSubIFDs(tag, true);
    case Step::kEmbeddedExif:
        return parseEmbeddedExif(tag);
    case Step::kMakerNote:
        return parseMakerNote(tag);
    case Step::kNone:
        break;
    }
    return kComplete;
}

std::uint32_t TiffParser::parseSubIFDs(TiffTag& tag, bool preCheck)
{
    const std::uint64_t size = tag.getByteSize();
    if (size > kMax32)
        return kFailed;
    const std::uint8_t* value = tag.getData(0, static_cast<std::uint32_t>(size), *this);
    if (!value)
        return kFailed;
    // Each 4 bytes are taken as one offset, whatever the tag's type. A 12-byte value gives 3
    // offsets, 1030 bytes give 257 and are cut to 256, and fewer than 4 bytes give none.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size / 4, kMaxSubIFDs));
    if (count == 0)
        return kFailed;
    // Copied out: reading the chains replaces what the view handed out.
    std::array<std::uint32_t, kMaxSubIFDs> offsets{};
    for (std::uint32_t i = 0; i < count; ++i)
        offsets[i] = Utils::readOrdered32(value + 4 * i, m_byteOrder);

    bool success = false;
    bool partial = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = offsets[i];
        // A position that was already read changes neither flag. If that holds for every offset,
        // the tag ends as kFailed because nothing new was hung under it.
        if (isSeen(offset))
            continue;
        // With preCheck the value may not be a list of offsets at all, so the first implausible
        // target ends the loop. Chains read before it stay in the tree and the result is kPartial.
        if (preCheck && !looksLikeIFD(offset, m_byteOrder))
            return success ? kPartial : kFailed;
        switch (parseIFDChain(offset, tag, m_byteOrder, preCheck)) {
        case kComplete:
            success = true;
            break;
        case kPartial:
            success = true;
            partial = true;
            break;
        default:
            // One failed chain does not stop the others. It lowers the result to kPartial if
            // another succeeds, and to kFailed if none does.
            partial = true;
            break;
        }
    }
    if (!success)
        return kFailed;
    return partial ? kPartial : kComplete;
}

// Reads the maker note as a chain in this view, so offsets inside it count from the start of the
// enclosing structure. parseNested is the counterpart for notes that count from their own start.
std::uint32_t TiffParser::parseMakerNoteIFD(TiffTag& tag, std::uint32_t distance)
{
    // The sum is made in 64 bits so that it cannot wrap: 0xFFFFFFFC + 8 gives 0x100000004 and is
    // refused instead of landing at 4.
    const std::uint64_t offset = std::uint64_t{tag.getValueOffset()} + distance;
    if (offset > kMax32)
        return kFailed;
    return parseIFDChain(offset, tag, m_byteOrder, true);
}

std::uint32_t TiffParser::parseNested(TiffTag& tag, std::uint64_t start, bool headerless)
{
    // start counts from this view, whose own beginning is m_begin in the parent; their sum must
    // fit into 64 bits.
    if (start > ~std::uint64_t{0} - m_begin)
        return kFailed;
    TiffParser nested(*this, start);
    // A headerless structure is read without the catch of parse: a first IFD that cannot
    // be read ends the enclosing parse.
    const std::uint32_t result = headerless ? nested.parseAt(tskHeaderless, m_byteOrder, 12) : nested.parse();
    if (result == kFailed)
        return kFailed;
    std::unique_ptr<TiffFile> root = nested.takeRoot();
    // A root without IFDs is a structure whose directories were all read already (a later
    // pass, or a pointer back into known data): nothing new to hang under the tag.
    if (root && root->getIFDCount() != 0)
        tag.attachFile(std::move(root), start);
    return result;
}

std::uint32_t TiffParser::parseMakerNote(TiffTag& tag)
{
    if (!tag.isOutOfLine())
        return kComplete;
    const std::uint64_t start = tag.getValueOffset();
    MakerNoteStart head;
    // Twelve bytes cover every prefix below and the two byte order letters at 10 and 11. They are
    // copied because the attempts below read through the same view.
    std::memcpy(head.data(), requireBytes(start, 12), head.size());

    // A partial result counts as a match, so later guesses run only after an attempt that gave no
    // tree.
    auto tried = [](std::uint32_t result) { return result != kFailed; };
    std::uint32_t result = kFailed;

    if (startsWith(head, "Nikon")) {
        const bool tiffHeader = (head[10] == 'I' && head[11] == 'I') || (head[10] == 'M' && head[11] == 'M');
        if (tiffHeader && tried(result = parseNested(tag, start + 10, false)))
            return result;
        // Also reached when the embedded header turned out to be unreadable.
        if (tried(result = parseMakerNoteIFD(tag, 8)))
            return result;
    }
    // This note counts offsets from its own first byte, with the IFD at 12. If that fails, the
    // shorter prefix in the next test matches too and tries an IFD at 8.
    if (startsWith(head, "OLYMPUS") && tried(result = parseNested(tag, start, true)))
        return result;
    if (startsWith(head, "OLYMP") && tried(result = parseMakerNoteIFD(tag, 8)))
        return result;
    if (startsWith(head, "EPSON") && tried(result = parseMakerNoteIFD(tag, 8)))
        return result;
    if (startsWith(head, "AOC") && tried(result = parseMakerNoteIFD(tag, 6)))
        return result;
    if (startsWith(head, "SONY DSC ") && tried(result = parseMakerNoteIFD(tag, 12)))
        return result;
    // These must be sorted out before the last attempt, which would otherwise probe their first
    // bytes as an IFD.
    for (std::string_view skipped : {"FUJIFILM", "MMMMRawC", "IIIICwaR", "MMMMRawT", "IIIITwaR"})
        if (startsWith(head, skipped))
            return kComplete;
    if (startsWith(head, "Panasoni") && tried(result = parseMakerNoteIFD(tag, 12)))
        return result;
    // No known prefix, or each matching attempt failed: the note may start directly with its IFD.
    if (tried(result = parseMakerNoteIFD(tag, 0)))
        return result;

    KV_LOG(kLogTag, Log::kInfo) << "Unsupported MakerNote: "
                                << std::string_view(reinterpret_cast<const char*>(head.data()), 6);
    return kComplete;
}

std::uint32_t TiffParser::parseEmbeddedExif(TiffTag& tag)
{
    if (!tag.isOutOfLine() || tag.getByteSize() <= 17)
        return kComplete;
    const std::uint64_t start = tag.getValueOffset();
    // The 20 bytes are the start marker (2), the APP1 marker (2), the segment length (2), "Exif"
    // with two zeros (6) and a TIFF header (8).
    const std::uint8_t* head = getData(start, 20);
    if (!head)
        return kComplete;
    static constexpr std::uint8_t kSoiApp1[4] = {0xFF, 0xD8, 0xFF, 0xE1};
    if (std::memcmp(head, kSoiApp1, 4) != 0 || std::memcmp(head + 6, "Exif", 4) != 0)
        return kComplete;
    // The TIFF header follows the segment length and "Exif" 00 00.
    const std::uint32_t result = parseNested(tag, start + 12, false);
    // A block without a usable tree does not count against the enclosing structure, but a partly
    // read one does.
    return result == kFailed ? kComplete : result;
}

} // namespace FileInf
