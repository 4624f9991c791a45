/*
 * Decides which raw or plain TIFF type a parsed TIFF structure is, and where the file ends. The
 * constructor runs it all through classify: the root's make, model and software texts are read
 * first because both later steps depend on them, then the type is chosen from the signature kind
 * or from a path of answers about the root's tags, and then computeEnd applies that type's rules.
 * m_end is the running result: it starts at the parser's structure end, and the helpers search
 * from it and move it, so their order matters. The parser also serves as the data view they read
 * from.
 */
#include "recognition/src/TiffAnalyzer.h"

#include "core/src/ByteOrder.h"
#include "core/src/FindInDataView.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/TiffAnalyzer";
// TIFF offsets have 32 bits, so this is the largest end some of the size rules below accept.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxTagText = 128;

namespace Tag {
// The kPanasonic ids are looked up only after the Panasonic signature has been seen; elsewhere
// such low numbers could mean something else.
constexpr std::uint16_t kPanasonicVersion = 0x0001;
constexpr std::uint16_t kPanasonicWidth = 0x0002;
constexpr std::uint16_t kPanasonicHeight = 0x0003;
constexpr std::uint16_t kPanasonicCompression = 0x002D;
constexpr std::uint16_t kCompression = 0x0103;
constexpr std::uint16_t kMake = 0x010F;
constexpr std::uint16_t kModel = 0x0110;
constexpr std::uint16_t kPanasonicRawOffset = 0x0118;
constexpr std::uint16_t kSoftware = 0x0131;
constexpr std::uint16_t k85FF = 0x85FF;
constexpr std::uint16_t k8602 = 0x8602;
constexpr std::uint16_t k8606 = 0x8606;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kC515 = 0xC515;
constexpr std::uint16_t kC5D8 = 0xC5D8;
constexpr std::uint16_t kDNGVersion = 0xC612;
constexpr std::uint16_t kDNGPrivateData = 0xC634;
} // namespace Tag

// 1000 rounded to 512 gives 1000 + (512 - 488) = 1024, while 1024 stays as it is. multiple must
// not be zero.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple)
{
    const std::uint64_t rest = value % multiple;
    return rest == 0 ? value : value + (multiple - rest);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr cuts at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The length is tested first: with a shorter text the subtraction would wrap and substr would
    // throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The first four bytes of a value as one 32-bit number in the value's byte order.
bool readFirst32(const TiffTag& tag, Utils::DataView& reader, std::uint32_t& value)
{
    if (tag.getByteSize() < 4)
        return false;
    const std::uint8_t* data = tag.getData(0, 4, reader);
    if (!data)
        return false;
    value = Utils::readOrdered32(data, tag.getByteOrder());
    return true;
}

// Accepts null, so the result of a tag look-up can be passed in directly; an absent tag and an
// unreadable one both give false.
bool readUnsigned(const TiffTag* tag, Utils::DataView& reader, std::uint32_t& value)
{
    return tag != nullptr && tag->getUnsigned(reader, value);
}

// path is the start of the answer list built in walkDecisionPath, joined with "::", up to the
// answer that settles the type.
struct DecisionRow {
    const char* path;
    FileTypeId fileType;
};

// The answers shared by most rows. Their spelling and order must match the elements array in
// walkDecisionPath exactly, or the rows can no longer be reached.
#define KV_PLAIN "NoDNGVersion::NoC5D8::NoC515::NoDNGPD::NoDSLR::NoRoot888ASI::"
#define KV_PRIVATE "NoDNGVersion::NoC5D8::NoC515::NoDNGPD::NoDSLR::Root888ASI::"
// No path here is the beginning of another, so the order of the rows has no effect; a new row that
// is a beginning of a longer one would hide it. The array size must equal the number of rows,
// because surplus elements would hold a null path.
constexpr std::array<DecisionRow, 36> kDecisionRows = {{
    {"DNGVersion", ftDNG},
    {"NoDNGVersion::C5D8", ftCR2},
    {"NoDNGVersion::NoC5D8::C515", ftSTI},
    {"NoDNGVersion::NoC5D8::NoC515::DNGPD::DSLR", ftARW},
    {"NoDNGVersion::NoC5D8::NoC515::DNGPD::NoDSLR", ftSR2},
    {KV_PLAIN "Canon", ftTIFF},
    {KV_PLAIN "Eastman Kodak Company::1::NoRootImage", ftKDC},
    {KV_PLAIN "Eastman Kodak Company::1::RootImage::9003::DC25", ftK25},
    {KV_PLAIN "Eastman Kodak Company::1::RootImage::9003::NoDC25", ftKDC},
    {KV_PLAIN "Eastman Kodak Company::1::RootImage::No9003", ftKDC},
    {KV_PLAIN "Hasselblad::1", ft3FR},
    {KV_PLAIN "Hasselblad::2", ftFFF},
    {KV_PLAIN "JVC", ftTIFF},
    {KV_PLAIN "Kodak::1::RootImage::9003", ftDCR},
    {KV_PLAIN "Kodak::1::RootImage::No9003", ftTIFF},
    {KV_PLAIN "Konica Minolta", ftTIFF},
    {KV_PLAIN "Mamiya", ftMEF},
    {KV_PLAIN "Minolta", ftTIFF},
    {KV_PLAIN "Nikon::1::NoRootImage", ftNRW},
    {KV_PLAIN "Nikon::1::RootImage", ftNEF},
    {KV_PLAIN "Nikon::2", ftTIFF},
    {KV_PLAIN "NoMake::1::RootImage::No9003::NoDC25::NoRoot8606PKTS::NoRoot85FF", ftTIFF},
    {KV_PLAIN "NoMake::1::RootImage::No9003::NoDC25::NoRoot8606PKTS::Root85FF", ftTIFF},
    {KV_PLAIN "NoMake::1::RootImage::No9003::NoDC25::Root8606PKTS", ftMOS},
    {KV_PLAIN "NoMake::2", ftTIFF},
    {KV_PLAIN "NoMake::3", ftFFF},
    {KV_PLAIN "Olympus", ftTIFF},
    {KV_PLAIN "Pentax", ftPEF},
    {KV_PLAIN "Phase One", ftTIFF},
    {KV_PLAIN "Samsung", ftPEF},
    {KV_PLAIN "Seiko", ftERF},
    {KV_PLAIN "Sony::1", ftTIFF},
    {KV_PLAIN "Sony::2", ftSRF},
    {KV_PRIVATE "NoMake::1::RootImage::No9003::NoDC25::NoRoot8606PKTS", ftHDR},
    {KV_PRIVATE "NoMake::1::RootImage::No9003::NoDC25::Root8606PKTS::Root85FF::NoRoot8602", ftHDR},
    {KV_PRIVATE "NoMake::1::RootImage::No9003::NoDC25::Root8606PKTS::Root85FF::Root8602", ftMOS},
}};
#undef KV_PLAIN
#undef KV_PRIVATE

// text must be in lower case, since it is compared with a lowered make, and canonical must be
// spelled as in kDecisionRows. With prefix set, "NIKON CORPORATION" becomes "Nikon"; without it
// the whole make has to be equal.
struct MakeRule {
    const char* text;
    bool prefix;
    const char* canonical;
};

// No make can satisfy two of these rules ("konica minolta" does not begin with "minolta"), so
// their order is free. A new prefix rule should keep it that way, as the first hit wins.
constexpr std::array<MakeRule, 19> kMakeRules = {{
    {"mamiya", true, "Mamiya"},
    {"canon", true, "Canon"},
    {"eastman kodak company", false, "Eastman Kodak Company"},
    {"hasselblad", false, "Hasselblad"},
    {"jvc", false, "JVC"},
    {"kodak", false, "Kodak"},
    {"konica minolta", false, "Konica Minolta"},
    {"leica", true, "Leica"},
    {"minolta", true, "Minolta"},
    {"nikon", true, "Nikon"},
    {"olympus", true, "Olympus"},
    {"pentax", true, "Pentax"},
    {"phase one", true, "Phase One"},
    {"ricoh", true, "Ricoh"},
    {"samsung", true, "Samsung"},
    {"seiko", true, "Seiko"},
    {"si0", false, "SI0"},
    {"sony", false, "Sony"},
    {"sinar", true, "Sinar"},
}};

} // namespace

TiffAnalyzer::TiffAnalyzer(TiffParser& parser) : m_parser(parser)
{
    classify();
}

TiffAnalyzer::~TiffAnalyzer() = default;

std::string TiffAnalyzer::normalizeMake(const std::string& make)
{
    const std::string lower = Utils::toLower(Utils::trim(make));
    for (const MakeRule& rule : kMakeRules) {
        const bool hit = rule.prefix ? startsWith(lower, rule.text) : lower == rule.text;
        if (hit)
            return rule.canonical;
    }
    // This text occurs in no decision path, so an unknown make can still be typed by the answers
    // before it, such as DNGVersion, and otherwise falls back to ftTIFF.
    return "UNHANDLED: " + lower;
}

TiffTag* TiffAnalyzer::findRootTag(std::uint16_t id) const
{
    const TiffFile* root = m_parser.getRoot();
    return root != nullptr ? root->findTag(id, false) : nullptr;
}

// An absent root, an absent tag, an unreadable value and a value of blanks all come back as the
// empty string, so callers need only one test.
std::string TiffAnalyzer::getTagText(std::uint16_t id)
{
    const TiffTag* tag = findRootTag(id);
    std::string text;
    if (tag == nullptr || !tag->getText(m_parser, kMaxTagText, text))
        return std::string();
    return Utils::trim(text);
}

void TiffAnalyzer::classify()
{
    m_model = getTagText(Tag::kModel);
    m_make = getTagText(Tag::kMake);
    m_software = getTagText(Tag::kSoftware);
    // An empty make becomes an answer of its own, because the decision table has rows for files
    // without a make.
    m_canonicalMake = m_make.empty() ? std::string("NoMake") : normalizeMake(m_make);
    m_classified = classifyBySignature();
    // computeEnd switches on m_fileType, so it may run only once a type has been set.
    if (m_classified)
        m_sized = computeEnd();
}

// The Olympus and Panasonic signatures settle the type or its family by themselves; only the two
// general TIFF signatures need the decision path. False means that no type was chosen.
bool TiffAnalyzer::classifyBySignature()
{
    const TiffFile* root = m_parser.getRoot();
    const TiffSignatureKind kind = root != nullptr ? root->getSignatureKind() : 0;
    switch (kind) {
    case tskIntel:
    case tskMotorola:
        walkDecisionPath();
        return true;
    case tskOlympusIntel:
    case tskOlympusMotorola:
        m_fileType = ftORF;
        return true;
    case tskPanasonic:
        classifyPanasonic();
        return true;
    default:
        KV_LOG(kLogTag, Log::kError) << "Unhandled signature type " << kind;
        return false;
    }
}

void TiffAnalyzer::buildDecisionTable()
{
    m_decisionTable.clear();
    for (const DecisionRow& row : kDecisionRows)
        m_decisionTable.emplace(row.path, row.fileType);
}

// Appends one answer at a time and looks up the whole path after each. For a Nikon file without
// the special tags, with one root IFD and strips, the path misses at "...::Nikon" and
// "...::Nikon::1" and hits at "...::Nikon::1::RootImage", which gives ftNEF.
void TiffAnalyzer::walkDecisionPath()
{
    buildDecisionTable();
    const TiffFile& root = *m_parser.getRoot();
    const auto has = [this](std::uint16_t id) { return findRootTag(id) != nullptr; };
    // Only the first four characters count, so every model beginning with "DSLR" in any case
    // answers DSLR; shorter texts are compared as they are.
    const auto lowerStart = [](const std::string& text) { return Utils::toLower(text.substr(0, 4)); };

    const TiffTag* privateIFD = findRootTag(TiffTagId::kPrivateIFD);
    const std::string pkts = lowerStart(getTagText(Tag::k8606));
    // The answers are worked out up front, including those a short path never reaches. Their order
    // is the order of the parts in kDecisionRows.
    const std::string elements[14] = {
        has(Tag::kDNGVersion) ? "DNGVersion" : "NoDNGVersion",
        has(Tag::kC5D8) ? "C5D8" : "NoC5D8",
        has(Tag::kC515) ? "C515" : "NoC515",
        has(Tag::kDNGPrivateData) ? "DNGPD" : "NoDNGPD",
        lowerStart(m_model) == "dslr" ? "DSLR" : "NoDSLR",
        privateIFD != nullptr && privateIFD->getIFDCount() != 0 ? "Root888ASI" : "NoRoot888ASI",
        m_canonicalMake,
        std::to_string(root.getIFDCount()),
        has(TiffTagId::kStripOffsets) || has(TiffTagId::kTileOffsets) ? "RootImage" : "NoRootImage",
        has(Tag::kDateTimeOriginal) ? "9003" : "No9003",
        lowerStart(m_software) == "dc25" ? "DC25" : "NoDC25",
        pkts == "pkts" || pkts == "stkp" ? "Root8606PKTS" : "NoRoot8606PKTS",
        has(Tag::k85FF) ? "Root85FF" : "NoRoot85FF",
        has(Tag::k8602) ? "Root8602" : "NoRoot8602",
    };

    // The type that remains when the answers run out without a hit, as for a Leica file without
    // the special tags.
    m_fileType = ftTIFF;
    m_decisionPath.clear();
    for (const std::string& element : elements) {
        if (!m_decisionPath.empty())
            m_decisionPath += "::";
        m_decisionPath += element;
        const auto hit = m_decisionTable.find(m_decisionPath);
        if (hit != m_decisionTable.end()) {
            m_fileType = hit->second;
            return;
        }
    }
}

void TiffAnalyzer::classifyPanasonic()
{
    const std::string version = getTagText(Tag::kPanasonicVersion);
    // The second character decides: "0300" gives ftRW2, "0200" and texts that are too short give
    // ftLeicaPanasonicRAW. The cast makes bytes from 0x80 up negative, and so low, whether or not
    // plain char is signed.
    if (version.size() < 2 || static_cast<signed char>(version[1]) <= '2')
        m_fileType = ftLeicaPanasonicRAW;
    else
        m_fileType = ftRW2;
}

// Returns whether the size is known; only the SRF, Sony and Panasonic rules can answer false.
bool TiffAnalyzer::computeEnd()
{
    m_end = m_parser.getStructureEnd();
    // Raises the end to the data the tags refer to, but never lowers it below the structure end.
    const auto toDataEnd = [this] { m_end = std::max(m_end, m_parser.getDataEnd()); };
    switch (m_fileType) {
    case ftTIFF:
        toDataEnd();
        // The order matters: each step starts from the end the one before it left, so the trailer
        // is looked for behind the JPEGs.
        skipCanonJpegs();
        findTrailerSignature(8192);
        skipPhaseOneTrailer();
        return true;
    case ftDNG:
        toDataEnd();
        // A JPEG behind the data is optional, so the result is ignored and the data end stands
        // without one.
        skipEmbeddedJpegs(m_end, 512, 1);
        return true;
    case ftCR2:
        toDataEnd();
        skipCanonOptionalData();
        return true;
    case ftNEF:
        toDataEnd();
        findTrailerSignature(32768);
        return true;
    case ftSRF:
        // Starts from the structure end, not the data end, because the strip's byte count is added
        // to it.
        return addStripByteCount();
    case ftSR2:
    case ftARW:
        return endOfSonyRaw();
    case ftKDC:
        endOfKodakKdc();
        return true;
    case ftDCR:
        toDataEnd();
        endOfKodakDcr();
        return true;
    case ft3FR:
        endOfHasselbladRaw();
        return true;
    case ftORF:
        toDataEnd();
        endOfOlympusRaw();
        return true;
    case ftRW2:
    case ftLeicaPanasonicRAW:
        return endOfPanasonicRaw();
    default:
        m_end = m_parser.getDataEnd();
        return true;
    }
}

// Looks for the eight bytes starting within window bytes from m_end and moves the end behind them:
// from 10000, a hit at 10100 gives 10108. When nothing is found or reading throws, the end stays,
// and the result is true either way.
bool TiffAnalyzer::findTrailerSignature(std::uint64_t window)
{
    static constexpr char kTrailer[] = "cbipcbbl";
    try {
        const std::uint64_t hit = Utils::findInDataView(m_parser, kTrailer, 8, m_end, m_end + window);
        if (hit != Utils::kNotFound)
            m_end = hit + 8;
    } catch (...) {
    }
    return true;
}

// Steps over up to maximum JPEGs, each of which must begin within window bytes of the end of the
// one before. True means that at least one was passed. If an exception breaks the walk the answer
// is false, though m_end keeps what earlier rounds set.
bool TiffAnalyzer::skipEmbeddedJpegs(std::uint64_t start, std::uint64_t window, std::uint32_t maximum)
{
    static constexpr std::uint8_t kStart[3] = {0xFF, 0xD8, 0xFF};
    try {
        for (std::uint32_t i = 0; i < maximum; ++i) {
            const std::uint64_t hit = Utils::findInDataView(m_parser, kStart, 3, start, start + window);
            if (hit == Utils::kNotFound)
                return i > 0;
            JPEGParser jpeg(m_parser, hit);
            // A partial result is accepted too; only a failed parse ends the walk.
            if (jpeg.parse(plSize) == prFailed)
                return i > 0;
            // The end stays within what a TIFF can address.
            m_end = start = hit + (jpeg.getSize() & kMax32);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TiffAnalyzer::skipCanonJpegs()
{
    // The end is aligned only when a JPEG was passed: 1000 becomes 1008, but without a JPEG it
    // stays 1000.
    if (m_canonicalMake == "Canon" && skipEmbeddedJpegs(m_end, 512, 2))
        m_end = roundUp(m_end, 16);
}

void TiffAnalyzer::skipPhaseOneTrailer()
{
    if (m_canonicalMake != "Phase One")
        return;
    // The block is recognized by its last 16 bytes, fifteen zeros and a '>'. They begin 538308
    // bytes past the end, so the new end is 538308 + 16 = 538324 further on.
    const std::uint8_t* bytes = m_parser.getData(m_end + 538308, 16);
    if (bytes == nullptr || bytes[15] != '>')
        return;
    for (int i = 0; i < 15; ++i)
        if (bytes[i] != 0)
            return;
    m_end += 538324;
}

// The block at the end begins with a 19-byte text, has a big-endian length at offset 24 and its
// contents from offset 28: a length of 1000 moves the end by 1028. Without the text, the trailer
// is searched for instead.
void TiffAnalyzer::skipCanonOptionalData()
{
    static constexpr char kOptional[] = "CANON OPTIONAL DATA";
    try {
        const std::uint8_t* marker = m_parser.requireBytes(m_end, 19);
        if (std::memcmp(marker, kOptional, 19) != 0) {
            findTrailerSignature(32768);
            return;
        }
        const std::uint32_t length = Utils::readBigEndian32(m_parser.requireBytes(m_end + 24, 4));
        m_end = m_end + 28 + length;
        // m_end has already moved, so if reading the next marker throws, the end of the first
        // block stands.
        marker = m_parser.requireBytes(m_end, 19);
        if (std::memcmp(marker, kOptional, 19) == 0) {
            static constexpr std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};
            // A second block is not measured by its length; the end goes behind the first FF D9
            // found in its first 256 bytes, or stays at the block's start.
            const std::uint64_t hit = Utils::findInDataView(m_parser, kEndOfImage, 2, m_end, m_end + 256);
            if (hit != Utils::kNotFound)
                m_end = hit + 2;
        }
    } catch (...) {
    }
}

// Without a readable count the size is unknown, which is why this rule can fail.
bool TiffAnalyzer::addStripByteCount()
{
    std::uint32_t count = 0;
    if (!readUnsigned(findRootTag(TiffTagId::kStripByteCounts), m_parser, count))
        return false;
    m_end += count;
    return true;
}

bool TiffAnalyzer::endOfSonyRaw()
{
    const TiffTag* subIFDs = findRootTag(TiffTagId::kSubIFDs);
    const TiffTag* privateData = findRootTag(Tag::kDNGPrivateData);
    if (subIFDs == nullptr || privateData == nullptr)
        return false;
    try {
        // When the parser has attached IFDs to the SubIFDs tag, their strips are part of its strip
        // end. Otherwise the end is worked out from the sub-IFD offset and an extent stored in the
        // private data block.
        if (subIFDs->getIFDCount() != 0) {
            m_end = m_parser.getStripDataEnd();
        } else {
            std::uint32_t subOffset = 0;
            // An out-of-line value is represented by its position in the file, an inline one by
            // the number itself.
            if (subIFDs->isOutOfLine())
                subOffset = subIFDs->getValueOffset();
            else if (!subIFDs->getUnsigned(m_parser, subOffset))
                return false;
            std::uint32_t blockOffset = 0;
            if (!readFirst32(*privateData, m_parser, blockOffset))
                return false;
            const std::uint8_t* block = m_parser.getData(blockOffset, 512);
            if (block == nullptr || block[0] != 0 || std::memcmp(block + 1, "MRI", 3) != 0)
                return false;
            const TiffByteOrder order = m_parser.getByteOrder();
            const std::uint32_t first = Utils::readOrdered32(block + 4, order);
            // The extent is read at 4 + first and takes four bytes; with first at most 504 they
            // end at byte 512, within the block fetched above.
            if (first > 512 - 8)
                return false;
            const std::uint32_t extent = Utils::readOrdered32(block + 4 + first, order);
            // Widened before adding, so that two large 32-bit numbers can't wrap to a small end
            // that passes the limit below.
            const std::uint64_t end = std::uint64_t{subOffset} + extent;
            if (end > 268435456)
                return false;
            m_end = end;
        }
        if (m_model == "DSLR-A380")
            m_end = roundUp(m_end, 32768);
        return true;
    } catch (...) {
        return false;
    }
}

void TiffAnalyzer::endOfKodakKdc()
{
    std::vector<TiffIFD*> ifds;
    m_parser.getRoot()->collectIFDs(ifds);
    std::uint64_t largest = 0;
    try {
        for (const TiffIFD* ifd : ifds) {
            const TiffTag* offsets = ifd->findTag(TiffTagId::kStripOffsets, false);
            const TiffTag* counts = ifd->findTag(TiffTagId::kStripByteCounts, false);
            // Only IFDs whose strip offsets lie out of line and whose byte count is inline are
            // used. If that count also equals the number of elements in the offsets tag, the tag's
            // own value is taken as the data: position 5000 with 200000 gives an end of 205000.
            if (offsets == nullptr || counts == nullptr || !offsets->isOutOfLine() || counts->isOutOfLine())
                continue;
            std::uint32_t value = 0;
            if (!counts->getUnsigned(m_parser, value) || value != offsets->getCount())
                continue;
            largest = std::max(largest, std::uint64_t{offsets->getValueOffset()} + value);
        }
    } catch (...) {
    }
    // A block that was found replaces the end outright, even if the structure end lies further on;
    // the data end is used only without one. After an exception, the largest block seen until then
    // still counts.
    if (largest != 0)
        m_end = largest;
    else
        m_end = std::max(m_end, m_parser.getDataEnd());
}

// Picks the strip block of the given compression that reaches furthest into the file, not the one
// with the most bytes: 100 bytes at 7000 win over 5000 bytes at 1000. IFDs lacking any of the
// three values are passed over, and found stays false if none fits.
TiffAnalyzer::StripBlock TiffAnalyzer::largestStripBlock(std::uint32_t compression)
{
    std::vector<TiffIFD*> ifds;
    m_parser.getRoot()->collectIFDs(ifds);
    StripBlock kept;
    for (const TiffIFD* ifd : ifds) {
        std::uint32_t offset = 0;
        std::uint32_t count = 0;
        std::uint32_t method = 0;
        if (!readUnsigned(ifd->findTag(TiffTagId::kStripOffsets, false), m_parser, offset) ||
            !readUnsigned(ifd->findTag(TiffTagId::kStripByteCounts, false), m_parser, count) ||
            !readUnsigned(ifd->findTag(Tag::kCompression, false), m_parser, method) || method != compression)
            continue;
        if (!kept.found || std::uint64_t{offset} + count > kept.offset + kept.count) {
            kept.offset = offset;
            kept.count = count;
            kept.found = true;
        }
    }
    return kept;
}

void TiffAnalyzer::endOfKodakDcr()
{
    try {
        const StripBlock block = largestStripBlock(65000);
        if (!block.found || block.count == 0)
            return;
        // With 1000 bytes at 10000 the end is at least 10000 + 1024 + 4096 = 15120. The count is
        // rounded, not the position in the file.
        m_end = std::max(m_end, block.offset + roundUp(block.count, 512) + 4096);
    } catch (...) {
    }
}

void TiffAnalyzer::endOfHasselbladRaw()
{
    try {
        const StripBlock block = largestStripBlock(7);
        if (!block.found || block.count == 0)
            return;
        JPEGParser jpeg(m_parser, block.offset);
        // Only a completely measured JPEG is trusted for its length; otherwise the end is looked
        // for by its marker bytes below.
        if (jpeg.parse(plSize) == prComplete) {
            m_end = std::max(m_end, roundUp(block.offset + jpeg.getSize(), 512));
            return;
        }
        static constexpr std::uint8_t kPadded[6] = {0xFF, 0xD9, 0xFF, 0xFF, 0xFF, 0xFF};
        static constexpr std::uint8_t kZeroed[6] = {0xFF, 0xD9, 0x00, 0x00, 0x00, 0x00};
        const std::uint64_t stop = block.offset + block.count;
        // An end marker alone could also occur earlier in the block, so it must be followed by
        // four filler bytes. FF filling is tried over the whole block before zeros.
        std::uint64_t hit = Utils::findInDataView(m_parser, kPadded, 6, block.offset, stop);
        if (hit == Utils::kNotFound)
            hit = Utils::findInDataView(m_parser, kZeroed, 6, block.offset, stop);
        if (hit != Utils::kNotFound)
            m_end = roundUp(hit + 2, 2048);
        else
            m_end = std::max(m_end, stop);
    } catch (...) {
    }
}

// Applies only to models beginning with "SP", or with "C" and ending in "Z"; the others keep the
// data end.
void TiffAnalyzer::endOfOlympusRaw()
{
    const bool olympusModel = m_model.size() >= 2 &&
                              (startsWith(m_model, "SP") || (startsWith(m_model, "C") && endsWith(m_model, "Z")));
    if (!olympusModel)
        return;
    const TiffTag* offsets = findRootTag(TiffTagId::kStripOffsets);
    if (offsets == nullptr || !offsets->isOutOfLine())
        return;
    std::uint32_t first = 0;
    // Without the first strip offset nothing can be said about the raw data's end.
    if (!readFirst32(*offsets, m_parser, first) || first > m_end)
        return;
    const std::uint64_t pad = startsWith(m_software, "v5") ? 0 : 4096;
    // The length is rounded from the first strip on, not from the start of the file. With first
    // 1000 and m_end 10000, 9000 becomes 12288, and the end is 13288, or 17384 with the pad.
    const std::uint64_t end = first + roundUp(m_end - first, 4096) + pad;
    if (end > kMax32)
        return;
    m_end = end;
    skipEmbeddedJpegs(m_end, 256, 1);
}

bool TiffAnalyzer::endOfPanasonicRaw()
{
    m_end = std::max(m_end, m_parser.getDataEnd());
    std::string version = getTagText(Tag::kPanasonicVersion);
    // A missing or short version counts as major 1, for which the data end set above stands; so
    // does a version that doesn't begin with two digits, which leaves major at -1.
    if (version.size() < 2)
        version = "0100";
    int major = -1;
    if (version[0] >= '0' && version[0] <= '9' && version[1] >= '0' && version[1] <= '9')
        major = (version[0] - '0') * 10 + (version[1] - '0');

    if (major >= 3) {
        // The value must sit in the tag entry itself; one stored elsewhere makes the size unknown.
        const auto inlineValue = [this](std::uint16_t id, std::uint32_t& value) {
            const TiffTag* tag = findRootTag(id);
            return tag != nullptr && !tag->isOutOfLine() && tag->getUnsigned(m_parser, value);
        };
        std::uint32_t rawOffset = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!inlineValue(Tag::kPanasonicRawOffset, rawOffset) || !inlineValue(Tag::kPanasonicWidth, width) ||
            !inlineValue(Tag::kPanasonicHeight, height))
            return false;
        // Counts eight bytes for seven pixels, multiplying first so that little is lost in the
        // division: 7000 by 5000 gives 40,000,000 bytes, rounded up to 40,009,728.
        const std::uint64_t packed = std::uint64_t{width} * height * 8 / 7;
        const std::uint64_t end = rawOffset + roundUp(packed, 16384);
        // A raw block beyond what a TIFF addresses is no size at all.
        if (end > kMax32)
            return false;
        m_end = end;
        return true;
    }
    if (major == 2) {
        std::uint32_t compression = 0;
        std::uint32_t stripOffset = 0;
        std::uint32_t stripBytes = 0;
        // All the conditions must hold to replace the data end. A strip of 7000 bytes at 1000 then
        // ends at 1000 + 4000 = 5000, as only four sevenths of the stated count are used.
        if (readUnsigned(findRootTag(Tag::kPanasonicCompression), m_parser, compression) && compression == 3 &&
            readUnsigned(findRootTag(TiffTagId::kStripOffsets), m_parser, stripOffset) &&
            readUnsigned(findRootTag(TiffTagId::kStripByteCounts), m_parser, stripBytes))
            m_end = stripOffset + std::uint64_t{stripBytes} * 4 / 7;
        // Applies to major version 2 with any compression, so even an end left at the data end is
        // aligned, except for these two models.
        if (m_model != "DMC-LX2" && m_model != "DMC-FZ50")
            m_end = roundUp(m_end, 512);
    }
    return true;
}

} // namespace FileInf
