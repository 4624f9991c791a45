#include "recognition/src/QTParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"

#include <string_view>
#include <utility>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/QTParser";

constexpr std::uint32_t kHeaderSize = 8;

// Seconds from 1904-01-01, where QuickTime times count from, to 1970-01-01.
constexpr std::uint64_t kSecondsFrom1904To1970 = 2082844800;

constexpr FileTypeId kMOV = 49;
constexpr FileTypeId kMP4 = 53;
constexpr FileTypeId kM4A = 54;
constexpr FileTypeId kM4V = 55;

// The atom types a movie file may start with.
constexpr std::string_view kFirstAtomTypes[] = {"moov", "mdat", "pnot", "wide", "ftyp", "skip"};

// The atoms whose children are read.
constexpr std::string_view kContainerTypes[] = {"moov", "cmov", "trak", "mdia", "minf", "udta", "stbl"};

// Brands in the order they are tried, and the type the first match gives.
constexpr std::pair<std::string_view, FileTypeId> kBrandTypes[] = {
    {"k3g1", 50}, {"3g2", 51}, {"3gp", 52}, {"mp4", kMP4}, {"isom", kMP4}, {"avc1", kMP4}, {"m4a", kM4A},
};

template <std::size_t N>
bool isOneOf(std::string_view type, const std::string_view (&list)[N])
{
    for (const std::string_view& entry : list)
        if (type == entry)
            return true;
    return false;
}

bool isAsciiAlphanumeric(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Sample formats are four printable characters; some common ones are not valid atom
// codes (".mp3" in QuickTime movies, "ac-3" in MP4 files).
bool isPrintableCode(const std::uint8_t* code)
{
    for (int i = 0; i < 4; ++i)
        if (code[i] < 0x20 || code[i] > 0x7E)
            return false;
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// A time in seconds since 1904 as seconds since 1970; negative before 1970. Computed
// without signed overflow for any stored value.
std::int64_t secondsSince1970(std::uint64_t secondsSince1904)
{
    return static_cast<std::int64_t>(secondsSince1904 - kSecondsFrom1904To1970);
}

} // namespace

QTParser::QTParser(Utils::DataView& source) : Parser(source)
{
}

bool QTParser::isValidCode(const std::uint8_t* code)
{
    bool inSpaces = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = code[i];
        if (c == ' ')
            inSpaces = true;
        else if (inSpaces || !(isAsciiAlphanumeric(c) || c == '@'))
            return false;
    }
    return true;
}

bool QTParser::mayStartMovie(const std::uint8_t* first8)
{
    const std::string_view type(reinterpret_cast<const char*>(first8 + 4), 4);
    return isOneOf(type, kFirstAtomTypes) && Utils::readBigEndian32(first8) >= kHeaderSize;
}

void QTParser::reset()
{
    m_pos = 0;
    m_atomPath.clear();
    m_majorBrand.clear();
    m_compatibleBrands.clear();
    m_handlerType.clear();
    m_time = 0;
    m_duration = 0.0f;
    m_width = 0;
    m_height = 0;
    m_audioChannels = 0;
    m_audioFrequency = 0;
    m_hasVideo = false;
    m_hasSound = false;
}

QTParser::AtomHeader QTParser::decodeHeader(const std::uint8_t* header)
{
    return AtomHeader{Utils::readBigEndian32(header), std::string(reinterpret_cast<const char*>(header + 4), 4)};
}

EParseResult QTParser::parseBody()
{
    m_pos = 0;
    const std::uint8_t* first = getData(0, kHeaderSize);
    if (first == nullptr || !mayStartMovie(first))
        return prFailed;

    // Every atom walked is at least its header long, so the walk ends within
    // viewSize / 8 steps.
    const std::uint64_t viewSize = getExtent();
    while (m_pos < viewSize) {
        const std::uint8_t* raw = getData(m_pos, kHeaderSize);
        if (raw == nullptr)
            break;
        const bool validCode = isValidCode(raw + 4);
        const AtomHeader atom = decodeHeader(raw);
        if (!validCode || atom.size < kHeaderSize || atom.size > viewSize - m_pos)
            break;
        // A file-type atom after the first atom begins the next file.
        if (m_pos != 0 && atom.type == "ftyp")
            break;
        if (!processAtom(atom, viewSize))
            return prFailed;
    }
    if (m_pos == 0)
        return prFailed;

    if (m_level & plSize)
        m_size = m_pos;
    if (m_level & plFileType)
        m_fileType = decideFileType();
    return prComplete;
}

FileTypeId QTParser::decideFileType()
{
    m_majorBrand = Utils::utf8ToLower(m_majorBrand);
    FileTypeId type = kMOV;
    for (const auto& [brand, brandType] : kBrandTypes) {
        bool matches = startsWith(m_majorBrand, brand);
        for (auto it = m_compatibleBrands.begin(); !matches && it != m_compatibleBrands.end(); ++it)
            matches = startsWith(*it, brand);
        if (matches) {
            type = brandType;
            break;
        }
    }
    if (type == kMP4 && m_hasVideo != m_hasSound)
        type = m_hasVideo ? kM4V : kM4A;
    return type;
}

bool QTParser::processAtom(const AtomHeader& atom, std::uint64_t enclosingEnd)
{
    KV_LOG(kLogTag, Log::kDebug) << std::string(2 * m_atomPath.size(), ' ') << "Processing '" << atom.type
                                 << "' Size 0x" << std::hex << atom.size << " at 0x" << m_pos;
    const std::uint64_t atomEnd = atom.size == 0 ? enclosingEnd : m_pos + atom.size;
    const bool descend = isOneOf(atom.type, kContainerTypes) && m_atomPath.size() < kMaxAtomNesting;
    m_atomPath.push_back(atom.type);
    const bool ok = descend ? processContainer(atom, atomEnd) : processLeaf(atom, atomEnd);
    m_atomPath.pop_back();
    return ok;
}

bool QTParser::processContainer(const AtomHeader& atom, std::uint64_t atomEnd)
{
    if (m_level & (plMetadata | plFileType)) {
        m_pos += kHeaderSize;
        while (m_pos < atomEnd) {
            const AtomHeader child = decodeHeader(requireBytes(m_pos, kHeaderSize));
            if (child.size != 0 && child.size < kHeaderSize) {
                // The 64-bit size form (size 1) or a size below the header: where this
                // child ends is unknown, so the rest of the container is stepped over.
                KV_LOG(kLogTag, Log::kDebug) << std::string(2 * m_atomPath.size(), ' ') << "Unreadable size in '"
                                             << atom.type << "' at 0x" << std::hex << m_pos;
                break;
            }
            if (m_pos + child.size > atomEnd)
                return false;
            if (!processAtom(child, atomEnd))
                return false;
        }
    }
    m_pos = atomEnd;
    return true;
}

bool QTParser::processLeaf(const AtomHeader& atom, std::uint64_t atomEnd)
{
    const bool metadata = (m_level & plMetadata) != 0;
    const bool metadataOrType = (m_level & (plMetadata | plFileType)) != 0;
    if (atom.type == "mvhd" && metadata)
        parseMovieHeader();
    else if (atom.type == "ftyp" && metadataOrType)
        parseFileTypeAtom(atomEnd);
    else if (atom.type == "hdlr" && metadataOrType)
        parseHandler();
    else if (atom.type == "stsd" && metadata) {
        if (!parseSampleDescriptions(atomEnd))
            return false;
    } else if (atom.type == "tkhd" && metadata)
        parseTrackHeader();
    m_pos = atomEnd;
    return true;
}

void QTParser::parseMovieHeader()
{
    const std::uint8_t version = require<std::uint8_t>(m_pos + 8);
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::uint32_t timeScale = 0;
    std::uint64_t duration = 0;
    if (version == 1) {
        const std::uint8_t* atom = requireBytes(m_pos, 40);
        created = Utils::readBigEndian64(atom + 12);
        modified = Utils::readBigEndian64(atom + 20);
        timeScale = Utils::readBigEndian32(atom + 28);
        duration = Utils::readBigEndian64(atom + 32);
    } else {
        const std::uint8_t* atom = requireBytes(m_pos, 28);
        created = Utils::readBigEndian32(atom + 12);
        modified = Utils::readBigEndian32(atom + 16);
        timeScale = Utils::readBigEndian32(atom + 20);
        duration = Utils::readBigEndian32(atom + 24);
    }

    const std::int64_t createdSince1970 = secondsSince1970(created);
    const std::int64_t modifiedSince1970 = secondsSince1970(modified);
    if (createdSince1970 > 0)
        m_time = static_cast<std::uint64_t>(createdSince1970) * 1000000u;
    else if (modifiedSince1970 > 0)
        m_time = static_cast<std::uint64_t>(modifiedSince1970) * 1000000u;

    if (timeScale != 0 && duration != 0) {
        const double seconds = static_cast<double>(duration / timeScale) +
                               static_cast<double>(duration % timeScale) / static_cast<double>(timeScale);
        m_duration = static_cast<float>(seconds);
    }
}

void QTParser::parseTrackHeader()
{
    const std::uint8_t version = require<std::uint8_t>(m_pos + 8);
    // Width and height are 16.16 fixed-point numbers; only their integer halves count.
    const std::uint32_t widthAt = version == 1 ? 96 : 84;
    const std::uint8_t* atom = requireBytes(m_pos, widthAt + 6);
    const std::uint32_t width = Utils::readBigEndian16(atom + widthAt);
    const std::uint32_t height = Utils::readBigEndian16(atom + widthAt + 4);
    if (m_width == 0 && width != 0)
        m_width = width;
    if (m_height == 0 && height != 0)
        m_height = height;
}

void QTParser::parseHandler()
{
    // In QuickTime movies "minf" holds the data handler ("alis", "url "), which says how
    // the media is stored, not what it is; it must not hide the media handler's type.
    if (m_atomPath.size() >= 2 && m_atomPath[m_atomPath.size() - 2] == "minf")
        return;
    const std::uint8_t* atom = requireBytes(m_pos, 20);
    m_handlerType.assign(reinterpret_cast<const char*>(atom + 16), 4);
    if (m_handlerType == "vide")
        m_hasVideo = true;
    else if (m_handlerType == "soun")
        m_hasSound = true;
}

void QTParser::parseFileTypeAtom(std::uint64_t atomEnd)
{
    const std::uint8_t* major = requireBytes(m_pos + 8, 4);
    m_majorBrand = isValidCode(major) ? std::string(reinterpret_cast<const char*>(major), 4) : std::string();
    m_compatibleBrands.clear();
    std::uint32_t count = 0;
    for (std::uint64_t at = m_pos + 16; at + 4 <= atomEnd && count < kMaxCompatibleBrands; at += 4, ++count) {
        const std::uint8_t* brand = requireBytes(at, 4);
        if (isValidCode(brand))
            m_compatibleBrands.insert(std::string(reinterpret_cast<const char*>(brand), 4));
    }
}

bool QTParser::parseSampleDescriptions(std::uint64_t atomEnd)
{
    const std::uint64_t start = m_pos;
    const std::uint64_t atomSize = atomEnd - start;
    const std::uint32_t entryCount = Utils::readBigEndian32(requireBytes(start, 16) + 12);
    std::uint64_t pos = start + 16;
    // Every entry is at least its header long and must lie inside the atom, so the loop
    // ends within atomSize / 8 steps whatever the count says.
    for (std::uint32_t index = 0; index < entryCount; ++index) {
        const std::uint8_t* raw = requireBytes(pos, kHeaderSize);
        const bool printable = isPrintableCode(raw + 4);
        const AtomHeader entry = decodeHeader(raw);
        const std::uint64_t remaining = pos < atomEnd ? atomEnd - pos : 0;
        if (!printable || entry.size < kHeaderSize || entry.size > remaining)
            return false;
        KV_LOG(kLogTag, Log::kDebug) << std::string(2 * m_atomPath.size(), ' ') << "Processing Entry " << index << "'"
                                     << entry.type << "' Size 0x" << std::hex << atomSize << " at 0x" << pos + 8;
        if (m_handlerType == "soun") {
            const std::uint8_t* description = requireBytes(pos, 36);
            m_audioChannels = Utils::readBigEndian16(description + 24);
            // The integer half of the 16.16 sample rate.
            m_audioFrequency = Utils::readBigEndian32(description + 32) >> 16;
        }
        pos += entry.size;
    }
    return true;
}

} // namespace FileInf
