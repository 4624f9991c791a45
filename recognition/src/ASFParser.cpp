/*
 * Walks the objects of an Advanced Systems Format file from prefix to prefix and gathers size,
 * type and media properties. parseBody() drives it: it checks the first 30 bytes, then reads one
 * prefix after another, hands the object to decodeObject() and steps over it by its stored size.
 * decodeObject() chooses a parse method by GUID and by the level in m_level, and those methods
 * fill m_properties. Order matters, because bit rates are assigned through the stream numbers that
 * earlier stream properties objects left there. Missing bytes surface as Utils::DataAccessError,
 * which parseBody() turns into a partial result.
 */
#include "recognition/src/ASFParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "core/src/Time.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/ASFParser";

using GuidBytes = std::array<std::uint8_t, 16>;

// Takes digits and upper-case letters only and does not check: 'C' gives 12, but a lower-case 'c'
// would give 44.
constexpr std::uint8_t hexValue(char c)
{
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

// The high digit comes first, so "8E" gives 8 << 4 | 14 = 0x8E.
constexpr std::uint8_t hexByte(const char* text, std::size_t at)
{
    return static_cast<std::uint8_t>(hexValue(text[at]) << 4 | hexValue(text[at + 1]));
}

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" as stored in a file: the first three fields
// least significant byte first, the last eight bytes as written.
constexpr GuidBytes guid(const char* text)
{
    // Each entry is the place in the text where the two digits of that stored byte begin; the
    // dashes at 8, 13, 18 and 23 are passed over. For the GUID above, 6, 4, 2, 0 pick 30 26 B2 75,
    // then 11, 9 pick 8E 66 and 16, 14 pick CF 11.
    constexpr std::size_t kTextPositions[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    GuidBytes bytes{};
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = hexByte(text, kTextPositions[i]);
    return bytes;
}

// The GUIDs the code tests for by name. The two media ones are stream types and are compared with
// a field inside the stream properties object, not with an object's prefix.
constexpr GuidBytes kHeaderObject = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr GuidBytes kFileProperties = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr GuidBytes kStreamProperties = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
constexpr GuidBytes kContentDescription = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
constexpr GuidBytes kStreamBitRateProperties = guid("7BF875CE-468D-11D1-8D82-006097C9A2B2");
constexpr GuidBytes kVideoMedia = guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
constexpr GuidBytes kAudioMedia = guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");

// The object, stream-type, error-correction, mutual-exclusion, bandwidth-sharing and
// payload-extension GUIDs of the format. The header object's is listed twice, as it
// always was; the duplicate changes nothing.
constexpr GuidBytes kKnownGuids[] = {
    kHeaderObject,
    guid("75B22636-668E-11CF-A6D9-00AA0062CE6C"),
    guid("33000890-E5B1-11CF-89F4-00A0C90349CB"),
    guid("D6E229D3-35DA-11D1-9034-00A0C90349BE"),
    guid("FEB103F8-12AD-4C64-840F-2A1D2F7AD48C"),
    guid("3CB73FD0-0C4A-4803-953D-EDF7B6228F0C"),
    kFileProperties,
    kStreamProperties,
    guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365"),
    guid("86D15240-311D-11D0-A3A4-00A0C90348F6"),
    guid("1EFB1A30-0B62-11D0-A39B-00A0C90348F6"),
    guid("F487CD01-A951-11CF-8EE6-00C00C205365"),
    guid("D6E229DC-35DA-11D1-9034-00A0C90349BE"),
    guid("75B22635-668E-11CF-A6D9-00AA0062CE6C"),
    kContentDescription,
    guid("D2D0A440-E307-11D2-97F0-00A0C95EA850"),
    guid("2211B3FA-BD23-11D2-B4B7-00A0C955FC6E"),
    kStreamBitRateProperties,
    guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E"),
    guid("298AE614-2622-4C17-B935-DAE07EE9289C"),
    guid("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E"),
    guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8"),
    guid("14E6A5CB-C672-4332-8399-A96952065B5A"),
    guid("A08649CF-4775-4670-8A16-6E35357566CD"),
    guid("D1465A40-5A79-4338-B71B-E36B8FD6C249"),
    guid("D4FED15B-88D3-454F-81F0-ED5C45999E24"),
    guid("A69609E6-517B-11D2-B6AF-00C04FD908E9"),
    guid("7C4346A9-EFE0-4BFC-B229-393EDE415C85"),
    guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA"),
    guid("44231C94-9498-49D1-A141-1D134E457054"),
    guid("D6E229DF-35DA-11D1-9034-00A0C90349BE"),
    guid("6B203BAD-3F11-48E4-ACA8-D7613DE2CFA7"),
    guid("F55E496D-9797-4B5D-8C8B-604DFE9BFB24"),
    kHeaderObject,
    guid("43058533-6981-49E6-9B74-AD12CB86D58C"),
    kAudioMedia,
    kVideoMedia,
    guid("59DACFC0-59E6-11D0-A3AC-00A0C90348F6"),
    guid("B61BE100-5B4E-11CF-A8FD-00805F5C442B"),
    guid("35907DE0-E415-11CF-A917-00805F5C442B"),
    guid("91BD222C-F21C-497A-8B6D-5AA86BFC0185"),
    guid("3AFB65E2-47EF-40F2-AC2C-70A90D71D343"),
    guid("776257D4-C627-41CB-8F81-7AC7FF1C40CC"),
    guid("DA1E6B13-8359-4050-B398-388E965BF00C"),
    guid("20FB5700-5B55-11CF-A8FD-00805F5C442B"),
    guid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220"),
    guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365"),
    guid("7A079BB6-DAA4-4E12-A5CA-91D38DC11A8D"),
    guid("86D15241-311D-11D0-A3A4-00A0C90348F6"),
    guid("4B1ACBE3-100B-11D0-A39B-00A0C90348F6"),
    guid("4CFEDB20-75F6-11CF-9C0F-00A0C90349CB"),
    guid("D6E22A00-35DA-11D1-9034-00A0C90349BE"),
    guid("D6E22A01-35DA-11D1-9034-00A0C90349BE"),
    guid("D6E22A02-35DA-11D1-9034-00A0C90349BE"),
    guid("AF6060AA-5197-11D2-B6AF-00C04FD908E9"),
    guid("AF6060AB-5197-11D2-B6AF-00C04FD908E9"),
    guid("399595EC-8667-4E2D-8FDB-98814CE76C1E"),
    guid("E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B"),
    guid("D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC"),
    guid("1B1EE554-F9EA-4BC8-821A-376B74E4C4B8"),
    guid("C6BD9450-867F-4907-83A3-C77921B733AD"),
    guid("6698B84E-0AFA-4330-AEB2-1C0A98D7A44D"),
};
// A GUID added to the table or taken from it must be matched by this number, or the build stops.
static_assert(std::size(kKnownGuids) == 62);

// The header's children begin after its 24-byte prefix and six more bytes, which are requested but
// not interpreted.
constexpr std::uint32_t kHeaderPrefixSize = 30;
constexpr std::uint32_t kObjectPrefixSize = 24;

// The stream type's own data, after the 78 bytes of the stream properties object.
constexpr std::uint32_t kTypeSpecificData = 78;
// Eleven bytes in front of a 40-byte bitmap information header.
constexpr std::uint32_t kVideoDataSize = 51;
constexpr std::uint32_t kAudioDataSize = 18;

bool same(const std::uint8_t* bytes, const GuidBytes& guid)
{
    return Utils::isSameGuid(bytes, guid.data());
}

// One object's prefix: its GUID and size, when the view has them.
struct ObjectPrefix {
    GuidBytes guid;
    std::uint64_t size;
};

// Answers false instead of throwing when the 24 bytes are not there, so running out of data ends a
// walk like any other stop. The prefix is then left unfilled.
bool readPrefix(Utils::DataView& view, std::uint64_t pos, ObjectPrefix& prefix)
{
    const std::uint8_t* raw = view.getData(pos, kObjectPrefixSize);
    if (raw == nullptr)
        return false;
    // Copied, because the parse methods make further requests while the GUID is still in use, and
    // a view's pointer need not outlive the next one.
    std::memcpy(prefix.guid.data(), raw, 16);
    prefix.size = Utils::readLittleEndian64(raw + 16);
    return true;
}

// Whether an object of this size can be stepped over from pos: it must be at least its
// own prefix long (so the walk advances) and must not run past the address space.
bool canStepOver(std::uint64_t pos, std::uint64_t objectSize)
{
    // Written as a subtraction because pos + objectSize could wrap, and a wrapped position would
    // send the walk back over earlier objects.
    return objectSize >= kObjectPrefixSize && objectSize <= std::numeric_limits<std::uint64_t>::max() - pos;
}

// byteLength / 2 UTF-16LE units up to the first zero unit, as UTF-8. Read in pieces that
// any view can serve, since a text may be up to 64 KB long.
std::string readUtf16Text(Utils::DataView& view, std::uint64_t offset, std::uint16_t byteLength)
{
    // 2048 units are 4096 bytes a request. The longest text, 65535 bytes, has 32767 units and
    // takes 16 requests; its odd last byte is dropped by the division.
    constexpr std::uint32_t kPieceUnits = 2048;
    const std::uint32_t units = byteLength / 2u;
    std::u16string text;
    for (std::uint32_t done = 0; done < units;) {
        const std::uint32_t count = std::min(kPieceUnits, units - done);
        // A missing piece throws before the caller assigns anything, so the property concerned
        // keeps the value it had.
        const std::uint8_t* raw = view.requireBytes(offset + 2u * done, 2 * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const char16_t unit = Utils::readLittleEndian16(raw + 2 * i);
            // Units after the terminator are ignored, and pieces beyond it are not requested.
            if (unit == 0)
                return Utils::wideToUtf8(text);
            text.push_back(unit);
        }
        done += count;
    }
    return Utils::wideToUtf8(text);
}

} // namespace

ASFParser::ASFParser(Utils::DataView& source) : Parser(source)
{
}

// The pointer must lead to 16 bytes. The table holds type GUIDs beside object GUIDs, so a true
// answer does not prove that the bytes name an object.
bool ASFParser::isKnownGuid(const std::uint8_t* guid)
{
    return std::any_of(std::begin(kKnownGuids), std::end(kKnownGuids),
                       [guid](const GuidBytes& known) { return same(guid, known); });
}

// Stream numbers are added to sets and several properties only grow towards a maximum, so values
// left from an earlier run would mix into the next.
void ASFParser::reset()
{
    m_properties.reset();
}

// Gives prFailed only when the start is not recognised. After that, a stop before the walk's end
// gives prPartial; what was decoded up to there stays in m_properties, and m_size stays at the end
// of the last object stepped over.
EParseResult ASFParser::parseBody()
{
    const std::uint8_t* header = getData(0, kHeaderPrefixSize);
    if (header == nullptr || !isKnownGuid(header))
        return prFailed;
    const std::uint64_t headerSize = Utils::readLittleEndian64(header + 16);

    // The header's children and the object after the header (normally the data object):
    // the walk runs to the header's size plus 30.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // A header size of 5000 gives a walk end of 5030: the data object at 5000 begins before it and
    // is stepped over, while the object after a data object of 30 bytes or more is not. The cap
    // keeps a huge stored size from wrapping round to a small walk end.
    const std::uint64_t walkEnd = headerSize > kMax - kHeaderPrefixSize ? kMax : headerSize + kHeaderPrefixSize;
    std::uint64_t pos = kHeaderPrefixSize;
    bool complete = true;
    while (pos < walkEnd) {
        ObjectPrefix prefix;
        // readPrefix() must come first, since the other two tests use what it fills.
        if (!readPrefix(*this, pos, prefix) || !isKnownGuid(prefix.guid.data()) || !canStepOver(pos, prefix.size)) {
            complete = false;
            break;
        }
        KV_LOG(kLogTag, Log::kDebug) << "Object " << Utils::Guid{prefix.guid} << " at 0x" << std::hex << pos
                                     << " size 0x" << prefix.size;
        // Decoding comes before the step, so this loop does not count an object whose needed bytes
        // are missing.
        try {
            decodeObject(pos, prefix.guid.data());
        } catch (const Utils::DataAccessError&) {
            complete = false;
            break;
        }
        // Only the stored size moves the walk. Bodies are not probed, so m_size can lie beyond the
        // bytes the view holds.
        pos += prefix.size;
        m_size = pos;
    }

    if (m_level & plSize) {
        // Index objects and whatever else follows, as long as the GUIDs are known. A
        // second header object is the start of the next file.
        ObjectPrefix prefix;
        // Goes on from where the first loop ended. After an unknown GUID or an unusable size the
        // same test fails again at once. After an object that could not be decoded, the walk steps
        // over it and continues, but the result stays partial.
        while (readPrefix(*this, pos, prefix) && isKnownGuid(prefix.guid.data()) &&
               !same(prefix.guid.data(), kHeaderObject) && canStepOver(pos, prefix.size)) {
            pos += prefix.size;
            m_size = pos;
        }
    }

    // Relies on the stream sets, which decodeObject() has filled for plFileType even without
    // plMetadata. Video is asked first, so a file with both kinds is ftWMV.
    if (m_level & plFileType)
        m_fileType = !m_properties.videoStreams.empty() ? ftWMV : !m_properties.audioStreams.empty() ? ftWMA : ftASF;
    return complete ? prComplete : prPartial;
}

// Stream properties serve two levels and are therefore tested ahead of the early return; the other
// objects matter to plMetadata alone. A known object without a branch here is left undecoded, and
// the caller steps over it.
void ASFParser::decodeObject(std::uint64_t pos, const std::uint8_t* guid)
{
    const bool metadata = (m_level & plMetadata) != 0;
    if (same(guid, kStreamProperties)) {
        if (m_level & (plMetadata | plFileType))
            parseStreamProperties(pos);
    } else if (!metadata) {
        return;
    } else if (same(guid, kFileProperties)) {
        parseFileProperties(pos);
    } else if (same(guid, kContentDescription)) {
        parseContentDescription(pos);
    } else if (same(guid, kStreamBitRateProperties)) {
        parseStreamBitRates(pos);
    }
}

void ASFParser::parseFileProperties(std::uint64_t pos)
{
    // Requested as one block up to the end of the last field used, so a short object throws before
    // a property is changed.
    const std::uint8_t* object = requireBytes(pos, 104);
    // 100-ns units since 1601; a date before 1970 gives no time.
    const std::uint64_t creationDate = Utils::readLittleEndian64(object + 48);
    m_properties.time = creationDate != 0 ? Utils::fileTimeToTime(creationDate) : 0;
    m_properties.maxBitRate = Utils::readLittleEndian32(object + 100);
    // Whole tenths of a second, truncated.
    const std::uint64_t playDuration = Utils::readLittleEndian64(object + 64);
    // A play duration of 1234567890 gives 1234 tenths, about 123.4 seconds. The integer division
    // must come before the conversion, as it does the truncating.
    m_properties.duration = static_cast<float>(playDuration / 1000000) * 0.1f;
}

// Runs once for each stream properties object. Every video property keeps its own maximum over the
// streams, so width and height may come from different ones; the audio properties are those of the
// last audio stream.
void ASFParser::parseStreamProperties(std::uint64_t pos)
{
    const std::uint8_t* object = requireBytes(pos, kTypeSpecificData);
    GuidBytes streamType;
    std::memcpy(streamType.data(), object + 24, 16);
    const std::uint16_t flags = Utils::readLittleEndian16(object + 72);
    // The low seven bits are the stream number and the top bit marks encryption: 0x8002 is
    // encrypted stream 2.
    const std::uint32_t streamNumber = flags & 0x7Fu;
    const bool metadata = (m_level & plMetadata) != 0;
    // Not cleared for later streams, so one encrypted stream marks the whole file.
    if (metadata && (flags & 0x8000u) != 0)
        m_properties.encrypted = true;

    if (streamType == kVideoMedia) {
        // Noted before the video data is requested, so the file type is known even when that read
        // throws.
        m_properties.videoStreams.insert(streamNumber);
        if (!metadata)
            return;
        // A bitmap information header from byte 11 of the video data.
        const std::uint8_t* video = requireBytes(pos + kTypeSpecificData, kVideoDataSize);
        MediaProperties& p = m_properties;
        // Offsets count from the video data, 11 bytes ahead of the information header: the width
        // is at 11 + 4 = 15, the bits per pixel at 11 + 14 = 25.
        p.width = std::max(p.width, Utils::readLittleEndian32(video + 15));
        p.height = std::max(p.height, Utils::readLittleEndian32(video + 19));
        p.bitsPerPixel = std::max<std::uint32_t>(p.bitsPerPixel, Utils::readLittleEndian16(video + 25));
        p.horizontalPixelsPerMeter = std::max(p.horizontalPixelsPerMeter, Utils::readLittleEndian32(video + 35));
        p.verticalPixelsPerMeter = std::max(p.verticalPixelsPerMeter, Utils::readLittleEndian32(video + 39));
    } else if (streamType == kAudioMedia) {
        m_properties.audioStreams.insert(streamNumber);
        if (!metadata)
            return;
        // A wave format record.
        const std::uint8_t* audio = requireBytes(pos + kTypeSpecificData, kAudioDataSize);
        m_properties.audioChannels = Utils::readLittleEndian16(audio + 2);
        // The record holds average bytes per second: 16000 becomes 128000 bits per second.
        // parseStreamBitRates() may replace the value later.
        m_properties.audioBitRate = 8u * Utils::readLittleEndian32(audio + 8);
    }
}

void ASFParser::parseContentDescription(std::uint64_t pos)
{
    // The prefix is followed by five 16-bit byte lengths, and the texts begin at 34. The fifth
    // length, at 32, is not needed because its text comes last.
    const std::uint8_t* object = requireBytes(pos, 34);
    const std::uint16_t lengths[4] = {Utils::readLittleEndian16(object + 24), Utils::readLittleEndian16(object + 26),
                                      Utils::readLittleEndian16(object + 28), Utils::readLittleEndian16(object + 30)};
    std::string* const targets[4] = {&m_properties.title, &m_properties.author, &m_properties.copyright,
                                     &m_properties.description};
    std::uint64_t at = pos + 34;
    for (int i = 0; i < 4; ++i) {
        // An empty text takes no room, and its property keeps the value it had.
        if (lengths[i] == 0)
            continue;
        *targets[i] = readUtf16Text(*this, at, lengths[i]);
        // Moves by the stored length, not by the characters read, since a text may end early at a
        // zero unit. Lengths of 10, 0, 6 and 4 put the texts at 34, 44 and 50 from the object's
        // start.
        at += lengths[i];
    }
}

// Takes the highest rate of each kind. A record counts only if its stream's properties object came
// earlier in the walk; other numbers are ignored.
void ASFParser::parseStreamBitRates(std::uint64_t pos)
{
    const std::uint16_t count = Utils::readLittleEndian16(requireBytes(pos, 26) + 24);
    std::uint32_t videoMax = 0;
    std::uint32_t audioMax = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Record 2 begins at 26 + 12 = 38. Each is requested by itself, so a count larger than the
        // data ends in a throw before either bit rate is stored.
        const std::uint8_t* record = requireBytes(pos + 26 + 6u * i, 6);
        const std::uint32_t streamNumber = Utils::readLittleEndian16(record) & 0x7Fu;
        const std::uint32_t bitRate = Utils::readLittleEndian32(record + 2);
        if (m_properties.videoStreams.count(streamNumber) != 0)
            videoMax = std::max(videoMax, bitRate);
        else if (m_properties.audioStreams.count(streamNumber) != 0)
            audioMax = std::max(audioMax, bitRate);
    }
    // With no audio rate found here, the one from the stream's wave format record stands.
    if (audioMax != 0)
        m_properties.audioBitRate = audioMax;
    if (videoMax != 0)
        m_properties.videoBitRate = videoMax;
}

} // namespace FileInf
