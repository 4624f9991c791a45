/*
 * Identifies a RIFF file by its form type and, when metadata is wanted, walks its chunks.
 * parseChunks and parseList call each other to follow nested lists, while the chunk readers pick
 * out picture size, frame rate and audio format. Order matters within an AVI stream: the stream
 * header leaves its type in m_streamType, and the stream format that follows is read only if that
 * type is audio. Field offsets in the readers count from the chunk's id, so they are 8 higher than
 * in the chunk's body.
 */
#include "recognition/src/RIFFParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "recognition/src/RIFFEmbeddedIcon.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/RIFFParser";

// compared is the number of bytes that must match. It is 3 for "CDR", whose fourth byte may be
// anything.
struct FormType {
    const char* form;
    std::size_t compared;
    FileTypeId fileType;
};

// Compared in this order, case-sensitively; the first match decides.
constexpr FormType kFormTypes[] = {
    {"AVI ", 4, ftAVI}, {"WAVE", 4, ftWAV}, {"RMID", 4, ftRMI}, {"CDR", 3, ftCDR},
    {"ACON", 4, ftANI}, {"WEBP", 4, ftWEBP}, {"DLS ", 4, ftDLS},
};

constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint16_t kFormatMPEG = 0x50;
constexpr std::uint16_t kFormatMPEGLayer3 = 0x55;

// The result borrows the bytes, so it must not outlive them.
std::string_view fourCC(const std::uint8_t* bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes), 4);
}

} // namespace

FileTypeId riffFormType(const std::uint8_t* form)
{
    for (const FormType& type : kFormTypes)
        if (std::memcmp(form, type.form, type.compared) == 0)
            return type.fileType;
    return ftRIFF;
}

RIFFParser::RIFFParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void RIFFParser::reset()
{
    m_width = 0;
    m_height = 0;
    m_audioBitRate = 0;
    m_bitRate = 0;
    m_audioChannels = 0;
    m_audioFrequency = 0;
    m_framesPerSecond = 0.0f;
    m_duration = 0.0f;
}

EParseResult RIFFParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, 12);
    if (std::memcmp(header, "RIFF", 4) != 0)
        return prFailed;
    // In 64 bits: a size field of 0xFFFFFFFF (a stream that was never finished) must not
    // wrap round to 7.
    const std::uint64_t riffEnd = std::uint64_t{Utils::readLittleEndian32(header + 4)} + 8;
    m_size = riffEnd;
    m_fileType = riffFormType(header + 8);
    // The size and type are already set, so an unknown form still gives a complete result, only
    // without metadata.
    if (m_fileType == ftRIFF || (m_level & plMetadata) == 0)
        return prComplete;

    // reset does not touch these two, so each walk starts them afresh.
    m_depth = 0;
    m_streamType.clear();
    return parseChunks(12, riffEnd);
}

EParseResult RIFFParser::parseChunks(std::uint64_t begin, std::uint64_t end)
{
    EParseResult result = prComplete;
    std::uint64_t pos = begin;
    // Every step advances by at least 8 bytes (a chunk of size 0 ends the walk), so the
    // walk ends within (end - begin) / 8 steps.
    while (pos + 8 <= end) {
        // Data that ends early makes the result partial, and the values read so far are kept.
        const std::uint8_t* header = getData(pos, 8);
        if (header == nullptr)
            return prPartial;
        const std::uint32_t size = Utils::readLittleEndian32(header + 4);
        if (size == 0)
            return prPartial;
        const std::string_view id = fourCC(header);
        const std::uint64_t chunkEnd = pos + size + 8;

        EParseResult step = prComplete;
        if (id == "LIST") {
            step = parseList(pos);
        } else {
            KV_LOG(kLogTag, Log::kDebug) << std::string(m_depth, ' ') << "Parsing '" << id << "' at 0x" << std::hex
                                         << pos << " ends 0x" << chunkEnd;
            if (id == "fmt ")
                parseFmtChunk(pos);
            else if (id == "strf")
                parseStreamFormat(pos);
            else if (id == "avih")
                parseAviHeader(pos);
            else if (id == "strh")
                parseStreamHeader(pos);
            else if (id == "icon")
                parseIconChunk(pos);
        }
        // An incomplete list does not end the walk: the chunks after it are still read, but the
        // result stays partial.
        if (step != prComplete)
            result = prPartial;
        // Chunks start at even offsets. One at 12 with 5 bytes of body ends at 25, so the next is
        // looked for at 26.
        pos = chunkEnd + (chunkEnd & 1);
    }
    return result;
}

EParseResult RIFFParser::parseList(std::uint64_t pos)
{
    const std::uint8_t* header = requireBytes(pos, 12);
    const std::uint64_t listEnd = pos + Utils::readLittleEndian32(header + 4) + 8;
    const std::string_view listType = fourCC(header + 8);
    // Movie data and compressed data hold no headers worth reading.
    const bool skipped = listType == "movi" || listType == "cmpr";
    KV_LOG(kLogTag, Log::kDebug) << std::string(m_depth, ' ') << (skipped ? "Skipping" : "Parsing") << " LIST '"
                                 << listType << "' at 0x" << std::hex << pos << " ends 0x" << listEnd;
    if (skipped)
        return prComplete;
    // The depth doubles as the log indent and grows by 2 per list, so half of it is the nesting
    // level. The limit keeps crafted nesting from exhausting the stack.
    if (m_depth / 2 >= kMaxListNesting) {
        KV_LOG(kLogTag, Log::kDebug) << std::string(m_depth, ' ') << "LIST nested too deeply at 0x" << std::hex
                                     << pos;
        return prPartial;
    }
    m_depth += 2;
    // The list's own 12 bytes, its id, size and type, come before its first chunk.
    const EParseResult result = parseChunks(pos + 12, listEnd);
    m_depth -= 2;
    return result;
}

void RIFFParser::parseAviHeader(std::uint64_t pos)
{
    if (m_fileType != ftAVI)
        return;
    const std::uint8_t* chunk = requireBytes(pos, 64);
    const std::uint32_t microsecondsPerFrame = Utils::readLittleEndian32(chunk + 8);
    const std::uint32_t maxBytesPerSecond = Utils::readLittleEndian32(chunk + 12);
    const std::uint32_t totalFrames = Utils::readLittleEndian32(chunk + 24);
    // Guards the division. 40000 microseconds per frame give 25 frames per second, and 250 frames
    // then last 10 seconds.
    if (microsecondsPerFrame != 0) {
        m_framesPerSecond = 1000000.0f / static_cast<float>(microsecondsPerFrame);
        // At a tenth of a frame per second or slower, the duration is not computed.
        if (m_framesPerSecond > 0.1f)
            m_duration = static_cast<float>(totalFrames) / m_framesPerSecond;
    }
    m_bitRate = 8u * maxBytesPerSecond;
    m_width = Utils::readLittleEndian32(chunk + 40);
    m_height = Utils::readLittleEndian32(chunk + 44);
}

void RIFFParser::parseStreamHeader(std::uint64_t pos)
{
    const std::uint8_t* chunk = requireBytes(pos, 64);
    // Kept for the stream format chunk, which does not say itself what kind of stream it
    // describes.
    m_streamType.assign(reinterpret_cast<const char*>(chunk + 8), 4);
    const std::uint32_t scale = Utils::readLittleEndian32(chunk + 28);
    const std::uint32_t rate = Utils::readLittleEndian32(chunk + 32);
    // A rate of 44100 with a scale of 1 gives 44100. This is provisional, as the stream format
    // replaces it when it states a sample rate.
    if (m_streamType == "auds" && scale != 0)
        m_audioFrequency = rate / scale;
}

void RIFFParser::parseStreamFormat(std::uint64_t pos)
{
    // The format record of a video stream is laid out differently, and its fields would be misread
    // as audio values.
    if (m_streamType != "auds")
        return;
    // Every audio format record begins with the format tag, the channel count and the
    // samples per second. The stream header's rate / scale is a sample rate only for
    // formats of fixed-size samples; for MPEG audio it counts frames per second.
    const std::uint8_t* record = requireBytes(pos, 16);
    const std::uint16_t formatTag = Utils::readLittleEndian16(record + 8);
    const std::uint16_t channels = Utils::readLittleEndian16(record + 10);
    const std::uint32_t samplesPerSecond = Utils::readLittleEndian32(record + 12);
    // A zero count or rate says nothing, so it does not overwrite a value found earlier.
    if (channels != 0)
        m_audioChannels = channels;
    if (samplesPerSecond != 0)
        m_audioFrequency = samplesPerSecond;
    if (formatTag == kFormatPCM) {
        const std::uint8_t* chunk = requireBytes(pos, 26);
        m_audioChannels = Utils::readLittleEndian16(chunk + 10);
        // The field holds average bytes per second: 176400, for 16-bit stereo at 44100 Hz, becomes
        // 1411200 bits per second.
        m_audioBitRate = 8u * Utils::readLittleEndian32(chunk + 16);
    } else if (formatTag == kFormatMPEG) {
        // The format record's average bytes per second, as for PCM.
        const std::uint8_t* chunk = requireBytes(pos, 32);
        m_audioBitRate = 8u * Utils::readLittleEndian32(chunk + 16);
    } else if (formatTag == kFormatMPEGLayer3) {
        requireBytes(pos, 22);
    }
}

// Wave files keep their format here without a stream header before it, so no stream type is asked
// for.
void RIFFParser::parseFmtChunk(std::uint64_t pos)
{
    const std::uint8_t* chunk = requireBytes(pos, 26);
    m_audioChannels = Utils::readLittleEndian16(chunk + 10);
    m_audioBitRate = 8u * Utils::readLittleEndian32(chunk + 16);
}

void RIFFParser::parseIconChunk(std::uint64_t pos)
{
    const std::uint32_t bodySize = Utils::readLittleEndian32(requireBytes(pos, 8) + 4);
    // The parser passes itself as the view, so the icon's range is given in this parser's own
    // offsets.
    const std::optional<EmbeddedIconSize> icon = readRIFFEmbeddedIcon(*this, pos + 8, pos + 8 + bodySize);
    // An unreadable icon is passed over and does not make the whole parse partial.
    if (!icon)
        return;
    // Width and height grow separately over all icons: 32 x 16 and 16 x 48 together give 32 x 48.
    m_width = std::max(m_width, icon->width);
    m_height = std::max(m_height, icon->height);
}

} // namespace FileInf
