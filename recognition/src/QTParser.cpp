#include "recognition/src/QTParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/QTParser";

constexpr std::uint32_t kHeaderSize = 8;
// An atom whose 32-bit size field is 1 has its size in the 64 bits after its type.
constexpr std::uint32_t kExtendedSizeMark = 1;
constexpr std::uint32_t kExtendedHeaderSize = 16;

// Seconds from 1904-01-01, where QuickTime times count from, to 1970-01-01.
constexpr std::uint64_t kSecondsFrom1904To1970 = 2082844800;


// The atom types a movie file may start with.
constexpr std::string_view kFirstAtomTypes[] = {"moov", "mdat", "pnot", "wide", "ftyp", "skip"};

// The atoms whose children are read.
constexpr std::string_view kContainerTypes[] = {"moov", "cmov", "trak", "mdia", "minf", "udta", "stbl"};

// Brands in the order they are tried, and the type the first match gives.
constexpr std::pair<std::string_view, FileTypeId> kBrandTypes[] = {
    {"k3g1", ftSKM}, {"3g2", ft3G2}, {"3gp", ft3GP}, {"mp4", ftMP4}, {"isom", ftMP4}, {"avc1", ftMP4}, {"m4a", ftM4A},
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

QTParser::QTParser(Utils::DataView& source, std::uint64_t end) : Parser(source, 0, end)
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
    const std::uint32_t size = Utils::readBigEndian32(first8);
    return isOneOf(type, kFirstAtomTypes) && (size >= kHeaderSize || size == kExtendedSizeMark);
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
    return AtomHeader{Utils::readBigEndian32(header), kHeaderSize,
                      std::string(reinterpret_cast<const char*>(header + 4), 4)};
}

std::optional<QTParser::AtomHeader> QTParser::readHeader(std::uint64_t at)
{
    const std::uint8_t* raw = getData(at, kHeaderSize);
    if (raw == nullptr)
        return std::nullopt;
    AtomHeader atom = decodeHeader(raw);
    if (atom.size == kExtendedSizeMark) {
        const std::uint8_t* extended = getData(at, kExtendedHeaderSize);
        if (extended == nullptr)
            return std::nullopt;
        atom.size = Utils::readBigEndian64(extended + 8);
        atom.headerSize = kExtendedHeaderSize;
        // Below its own header the size says nothing: the atom is not well-formed.
        if (atom.size < kExtendedHeaderSize)
            atom.size = 0;
    }
    return atom;
}

EParseResult QTParser::parseBody()
{
    m_pos = 0;
    const std::uint8_t* first = getData(0, kHeaderSize);
    if (first == nullptr || !mayStartMovie(first))
        return prFailed;

    // Every atom walked is at least its header long, so the walk ends within
    // viewSize / 8 steps.
    // The view ends at the type's largest size or the end of the medium, whichever comes
    // first: an atom said to reach past it ends the walk before it.
    const std::uint64_t viewSize = getExtent();
    while (m_pos < viewSize) {
        const std::optional<AtomHeader> header = readHeader(m_pos);
        if (!header)
            break;
        const AtomHeader& atom = *header;
        const bool validCode = isValidCode(reinterpret_cast<const std::uint8_t*>(atom.type.data()));
        if (!validCode || atom.size < atom.headerSize || atom.size > viewSize - m_pos)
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
    FileTypeId type = ftMOV;
    for (const auto& [brand, brandType] : kBrandTypes) {
        bool matches = startsWith(m_majorBrand, brand);
        for (auto it = m_compatibleBrands.begin(); !matches && it != m_compatibleBrands.end(); ++it)
            matches = startsWith(*it, brand);
        if (matches) {
            type = brandType;
            break;
        }
    }
    if (type == ftMP4 && m_hasVideo != m_hasSound)
        type = m_hasVideo ? ftM4V : ftM4A;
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
        m_pos += atom.headerSize;
        while (m_pos < atomEnd) {
            AtomHeader child = decodeHeader(requireBytes(m_pos, kHeaderSize));
            if (child.size == kExtendedSizeMark) {
                const std::uint8_t* extended = requireBytes(m_pos, kExtendedHeaderSize);
                child.size = Utils::readBigEndian64(extended + 8);
                child.headerSize = kExtendedHeaderSize;
                if (child.size < kExtendedHeaderSize)
                    return false;
            }
            if (child.size != 0 && child.size < kHeaderSize) {
                // A size below the header: where this child ends is unknown, so the
                // rest of the container is stepped over.
                KV_LOG(kLogTag, Log::kDebug) << std::string(2 * m_atomPath.size(), ' ') << "Unreadable size in '"
                                             << atom.type << "' at 0x" << std::hex << m_pos;
                break;
            }
            if (child.size > atomEnd - m_pos)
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
    // The atoms decoded here are small and written with 8-byte headers; a large one in
    // the 64-bit form is only stepped over.
    const bool shortForm = atom.headerSize == kHeaderSize;
    const bool metadata = shortForm && (m_level & plMetadata) != 0;
    const bool metadataOrType = shortForm && (m_level & (plMetadata | plFileType)) != 0;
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
            // MP4 files must write 2 channels in the sample entry whatever the sound
            // holds; the count that counts is in the decoder configuration.
            if (entry.type == "mp4a") {
                const std::uint32_t channels = aacChannels(pos, pos + entry.size);
                if (channels != 0)
                    m_audioChannels = channels;
            }
        }
        pos += entry.size;
    }
    return true;
}

std::uint32_t QTParser::aacChannels(std::uint64_t entry, std::uint64_t entryEnd)
{
    // The child atoms of a sound sample entry follow its fixed fields, which grow by 16
    // bytes in version 1 and by 36 in version 2 of the QuickTime form.
    const std::uint16_t version = Utils::readBigEndian16(requireBytes(entry, 18) + 16);
    const std::uint64_t fixed = version == 1 ? 52 : version == 2 ? 72 : 36;
    std::uint64_t at = entry + fixed;
    std::uint64_t end = entryEnd;
    // A QuickTime movie wraps the "esds" atom in a "wave" atom.
    for (int guard = 0; guard < 64 && at + kHeaderSize <= end; ++guard) {
        const AtomHeader child = decodeHeader(requireBytes(at, kHeaderSize));
        if (child.size < kHeaderSize || child.size > end - at)
            return 0;
        if (child.type == "wave") {
            end = at + child.size;
            at += kHeaderSize;
            continue;
        }
        if (child.type == "esds")
            return channelsOfDescriptor(at + kHeaderSize + 4, at + child.size);
        at += child.size;
    }
    return 0;
}

std::uint32_t QTParser::channelsOfDescriptor(std::uint64_t at, std::uint64_t end)
{
    // Descriptors: a tag byte, a length of one to four bytes of seven bits each, the body.
    auto descriptor = [&](std::uint8_t tag, std::uint64_t& body, std::uint64_t& bodyEnd) {
        if (at >= end || require<std::uint8_t>(at) != tag)
            return false;
        std::uint64_t length = 0;
        std::uint64_t p = at + 1;
        for (int i = 0; i < 4; ++i) {
            if (p >= end)
                return false;
            const std::uint8_t b = require<std::uint8_t>(p++);
            length = (length << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        if (length > end - p)
            return false;
        body = p;
        bodyEnd = p + length;
        return true;
    };
    std::uint64_t body = 0;
    std::uint64_t bodyEnd = 0;
    if (!descriptor(0x03, body, bodyEnd) || bodyEnd - body < 3) // elementary stream descriptor
        return 0;
    const std::uint8_t flags = require<std::uint8_t>(body + 2);
    at = body + 3;
    if (flags & 0x80)
        at += 2; // the stream it depends on
    if ((flags & 0x40) && at < bodyEnd)
        at += 1 + std::uint64_t{require<std::uint8_t>(at)}; // a URL
    if (flags & 0x20)
        at += 2; // the clock reference stream
    end = bodyEnd;
    if (!descriptor(0x04, body, bodyEnd) || bodyEnd - body < 13) // decoder configuration
        return 0;
    at = body + 13;
    end = bodyEnd;
    if (!descriptor(0x05, body, bodyEnd) || bodyEnd - body < 2) // the audio-specific configuration
        return 0;
    // Object type (5 bits, or 6 more after 31), sampling-frequency index (4 bits, or a
    // 24-bit rate after 15), channel configuration (4 bits).
    const std::uint8_t* config = requireBytes(body, static_cast<std::size_t>(std::min<std::uint64_t>(bodyEnd - body, 8)));
    const std::uint64_t available = std::min<std::uint64_t>(bodyEnd - body, 8) * 8;
    std::uint64_t bit = 0;
    auto bits = [&](std::uint32_t count) -> std::optional<std::uint32_t> {
        if (bit + count > available)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < count; ++i, ++bit)
            value = (value << 1) | ((config[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    };
    std::optional<std::uint32_t> objectType = bits(5);
    if (objectType && *objectType == 31)
        objectType = bits(6);
    std::optional<std::uint32_t> frequencyIndex = bits(4);
    if (frequencyIndex && *frequencyIndex == 15 && !bits(24))
        return 0;
    const std::optional<std::uint32_t> configuration = objectType && frequencyIndex ? bits(4) : std::nullopt;
    // 1 to 6 channels as numbered; 7 is 7.1 sound; 0 leaves the count to a program
    // configuration element, not read here.
    if (!configuration || *configuration == 0 || *configuration > 7)
        return 0;
    return *configuration == 7 ? 8 : *configuration;
}

} // namespace FileInf
