/*
 * Recognizes an MPEG audio stream by chaining frame headers that agree, then extends its end over
 * the tags behind it. A parse reads a leading ID3v2 tag, walks the frames from the tag's end, and
 * gives up if the chain is too short; otherwise it tries the trailing tags in a fixed order. The
 * tag readers share m_position: each starts there or is given an offset, and moves it past its tag
 * on success. Text fields are filled only with plMetadata, by copying a tag body into m_tagData
 * and then splitting it into frames.
 */
#include "recognition/src/MP3Parser.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"
#include "core/src/FindInDataView.h"
#include "core/src/LogEntry.h"
#include "recognition/src/ID3Text.h"
#include "recognition/src/MpegAudioFrame.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/MP3Parser";

// The tag and frame sizes of ID3v2: seven bits per byte. The bytes are not masked, as
// writers that ignored the rule are read the way they wrote.
std::uint32_t id3Size(const std::uint8_t* b)
{
    // The size bytes 00 00 02 01 give 2 * 128 + 1 = 257.
    return Utils::decodeSynchsafe32(Utils::readBigEndian32(b));
}

// The id points into tag data and has no terminator, so the lengths are compared first and memcmp
// stays within both.
bool sameId(const char* id, std::size_t idLength, const char* name)
{
    return std::strlen(name) == idLength && std::memcmp(id, name, idLength) == 0;
}

// An ID3v2.4 tag may end with a 10-byte footer that its size does not count.
constexpr std::uint8_t kFlagUnsynchronisation = 0x80;
constexpr std::uint8_t kFlagExtendedHeader = 0x40;
constexpr std::uint8_t kFlagFooter = 0x10;
constexpr std::uint32_t kTagHeaderSize = 10;
constexpr std::uint32_t kID3v1Size = 128;
// Counted from the first byte of the block, its opening mark included.
constexpr std::uint64_t kLyricsSearch = 8192;
constexpr std::uint32_t kAPEHeaderSize = 32;
constexpr std::uint32_t kAPEIsHeader = 1u << 29;
// Bounds the size declared by a tag with a header. A tag with only a footer is bounded by
// kAPEFooterSearch instead, as its footer has to be found within that distance.
constexpr std::uint32_t kMaxAPETagSize = 16u << 20;
constexpr std::uint64_t kAPEFooterSearch = 64 * 1024;

} // namespace

MP3Parser::MP3Parser(Utils::DataView& source) : Parser(source)
{
}

// Clears what the tags and the first frames reported. The position, frame count and last header
// are cleared at the start of parseBody, and m_tagData whenever a tag body is copied.
void MP3Parser::reset()
{
    m_duration = 0.0f;
    m_timestamp = 0;
    m_audioChannels = 0;
    m_audioBitRate = 0;
    m_audioFrequency = 0;
    m_title.clear();
    m_artist.clear();
    m_album.clear();
    m_genre.clear();
    m_copyright.clear();
    m_originalFileName.clear();
    m_trackNumber = 0;
}

bool MP3Parser::findFrameHeader(Utils::DataView& view, std::uint64_t& position, const Header* last, Header& out)
{
    return MpegAudioFrame::find(view, position, last ? last->data() : nullptr, out.data());
}

// Each frame is searched for where the previous one ends and must agree with its header. With no
// frame found, the chain is empty and its end is the position passed in.
MP3Parser::FrameChain MP3Parser::walkFrames(Utils::DataView& view, std::uint64_t position, std::uint32_t limit)
{
    FrameChain chain;
    chain.end = position;
    Header header{};
    while (chain.frames < limit) {
        // The tag or the encoder's header frame that begins another file ends this one,
        // even where the next file's frames would agree with these.
        if (chain.frames > 0) {
            const std::uint8_t* tag = view.tryGet(position, 3);
            if (tag && std::memcmp(tag, "ID3", 3) == 0)
                break;
        }
        // The first frame has no predecessor to agree with, so null is passed. The call may shift
        // position by a few bytes, which is why lastStart is taken only afterwards.
        if (!findFrameHeader(view, position, chain.frames > 0 ? &chain.lastHeader : nullptr, header))
            break;
        // The first frame is exempt: an encoder header there belongs to this stream, and that
        // frame is counted like the others.
        if (chain.frames > 0 && MpegAudioFrame::encoderHeader(view, position, header.data()).present)
            break;
        const std::uint32_t bitRate = MpegAudioFrame::bitRate(header.data());
        if (chain.frames == 0) {
            chain.frequency = MpegAudioFrame::sampleRate(header.data());
            chain.channels = MpegAudioFrame::singleChannel(header.data()) ? 1 : 2;
        }
        // Frames may differ in bit rate, so the highest one is reported, whereas frequency and
        // channels come from the first frame.
        chain.maxBitRate = std::max(chain.maxBitRate, bitRate);
        chain.lastStart = position;
        // A frame of 417 bytes at 1000 puts both the chain's end and the next search at 1417.
        position += MpegAudioFrame::length(header.data());
        chain.end = position;
        chain.lastHeader = header;
        ++chain.frames;
    }
    return chain;
}

// Needs all ten header bytes. A tag at 0 with size 257 ends at 10 + 257 = 267, or at 277 with a
// footer; the footer flag counts only from major version 4 on.
std::uint64_t MP3Parser::id3v2End(const std::uint8_t* header, std::uint64_t at)
{
    std::uint64_t end = at + kTagHeaderSize + id3Size(header + 6);
    if (header[3] >= 4 && (header[5] & kFlagFooter))
        end += kTagHeaderSize;
    return end;
}

bool MP3Parser::mayStartStream(const std::uint8_t* head)
{
    return std::memcmp(head, "ID3", 3) == 0 || MpegAudioFrame::isHeader(head, nullptr);
}

bool MP3Parser::startsFrameChain(Utils::DataView& view, std::uint32_t frames)
{
    // Ten bytes are asked for, although the first test needs four, because id3v2End reads the size
    // up to the tenth byte.
    const std::uint8_t* start = view.tryGet(0, kTagHeaderSize);
    // A file found here must begin with its first frame; stray bytes in front of it
    // belong to something else, and the frame is found at its own position.
    if (!start || !mayStartStream(start))
        return false;
    const std::uint64_t position = std::memcmp(start, "ID3", 3) == 0 ? id3v2End(start, 0) : 0;
    // The requested count is also the limit of the walk, so a long stream costs no more than a
    // short one here.
    return walkFrames(view, position, frames).frames >= frames;
}

EParseResult MP3Parser::parseBody()
{
    m_position = 0;
    m_frameCount = 0;
    m_lastHeader = {};
    const std::uint8_t* start = requireBytes(0, 3);
    if (std::memcmp(start, "ID3", 3) == 0)
        readID3v2(0);

    // Without an ID3v2 tag m_position is still 0; with one, readID3v2 has moved it to the tag's
    // end. The walk has no practical limit and runs until the chain breaks.
    const FrameChain chain = walkFrames(*this, m_position, std::numeric_limits<std::uint32_t>::max());
    m_frameCount = chain.frames;
    m_lastHeader = chain.lastHeader;
    if (chain.frames > 0) {
        m_audioFrequency = chain.frequency;
        m_audioChannels = chain.channels;
        m_audioBitRate = chain.maxBitRate;
    }
    // A chain that is too short ends the parse before a size or file type is set and before
    // trailing tags are looked at.
    if (chain.frames < kMinimumFrames)
        return prFailed;

    m_size = chain.end;
    m_fileType = ftMP3;
    EParseResult result = prComplete;

    // The tags a file may carry after its frames follow the last frame directly, in this
    // order; each is taken only where its own structure proves it. Bytes after the frames
    // that are none of them belong to something else (the next file on the medium).
    m_position = chain.end;
    bool appendedID3v2 = false;
    bool ape = false;
    bool lyrics = false;
    for (;;) {
        // Fewer than ten bytes cannot hold any of the tags tried below, so the end of the data
        // ends the loop.
        const std::uint8_t* head = tryGet(m_position, kTagHeaderSize);
        if (!head)
            break;
        // The three flags keep the order and let each kind of tag be taken once. Every pass sets
        // one of them or leaves the loop, so it ends after a few rounds.
        if (!appendedID3v2 && !ape && !lyrics && std::memcmp(head, "ID3", 3) == 0) {
            // Only a tag with a footer is written after the audio; one without is the
            // tag at the start of another file.
            if (head[3] < 4 || !(head[5] & kFlagFooter))
                break;
            // id3v2End includes the footer, so its start is ten bytes earlier: a tag at 5000 with
            // size 257 ends at 5277 and has its footer at 5267.
            const std::uint64_t footer = id3v2End(head, m_position) - kTagHeaderSize;
            const std::uint8_t* footerBytes = tryGet(footer, 3);
            if (!footerBytes || std::memcmp(footerBytes, "3DI", 3) != 0)
                break;
            // The header and the footer mark have already fixed where the tag ends. An unreadable
            // tag therefore makes the result partial but is still stepped over, and the tags
            // behind it are tried.
            if (!readAppendedID3v2(footer)) {
                result = prPartial;
                m_position = footer + kTagHeaderSize;
            }
            appendedID3v2 = true;
        } else if (!ape && !lyrics && readAPETag()) {
            ape = true;
        } else if (!lyrics && readLyrics3()) {
            lyrics = true;
        } else {
            // An ID3v1 tag is the last one accepted, so the loop ends whether or not it is there.
            // All 128 bytes must be present before the tag is read.
            if (std::memcmp(head, "TAG", 3) == 0 && tryGet(m_position, kID3v1Size))
                readID3v1(m_position);
            break;
        }
    }
    KV_LOG(kLogTag, Log::kDebug) << chain.frames << " frames end at 0x" << std::hex << chain.end << ", the file at 0x"
                                 << m_position;
    // Without plSize the size remains the end of the last frame, even when tags were found behind
    // it.
    if (m_level & plSize)
        m_size = m_position;
    return result;
}

bool MP3Parser::readAPETag()
{
    // The mark at the current position tells the two forms apart: a tag with a header starts with
    // it, while one without starts with its items and has the mark further on.
    const std::uint8_t* head = tryGet(m_position, 8);
    if (head && std::memcmp(head, "APETAGEX", 8) == 0)
        return readAPETagWithHeader();
    return readAPETagWithoutHeader();
}

bool MP3Parser::readAPETagWithHeader()
{
    // Header and footer are alike: "APETAGEX", version, size (items and footer), item
    // count, flags (bit 29 marks the header), eight zero bytes.
    const std::uint8_t* header = tryGet(m_position, kAPEHeaderSize);
    if (!header || !(Utils::readLittleEndian32(header + 20) & kAPEIsHeader))
        return false;
    // The size leaves out the header. With 500 bytes of items and the header at 1000, it is 532,
    // the footer is at 1000 + 532 = 1532 and the tag ends at 1564.
    const std::uint32_t size = Utils::readLittleEndian32(header + 12);
    if (size < kAPEHeaderSize || size > kMaxAPETagSize)
        return false;
    const std::uint64_t footer = m_position + size;
    const std::uint8_t* footerBytes = tryGet(footer, kAPEHeaderSize);
    // The footer must repeat both the mark and the size, so a header alone does not prove a tag.
    if (!footerBytes || std::memcmp(footerBytes, "APETAGEX", 8) != 0 ||
        Utils::readLittleEndian32(footerBytes + 12) != size)
        return false;
    m_position = footer + kAPEHeaderSize;
    return true;
}

bool MP3Parser::readAPETagWithoutHeader()
{
    // A tag of the first version has only its footer, which says how far back its items
    // begin: they must begin right here.
    const std::uint64_t footer = Utils::findInDataView(*this, "APETAGEX", 8, m_position, m_position + kAPEFooterSearch);
    if (footer == Utils::kNotFound)
        return false;
    // Only the first mark found is considered. If its flags say it is a header, it opens a
    // different tag and nothing starts at m_position.
    const std::uint8_t* bytes = tryGet(footer, kAPEHeaderSize);
    if (!bytes || (Utils::readLittleEndian32(bytes + 20) & kAPEIsHeader))
        return false;
    const std::uint32_t size = Utils::readLittleEndian32(bytes + 12);
    // With 500 bytes of items from 1000 on, the footer is at 1500 and the size is 532: 1500 + 32 -
    // 532 = 1000, which matches. Any other result means that foreign bytes lie in between.
    if (size < kAPEHeaderSize || footer + kAPEHeaderSize - size != m_position)
        return false;
    m_position = footer + kAPEHeaderSize;
    return true;
}

bool MP3Parser::readLyrics3()
{
    const std::uint8_t* begin = tryGet(m_position, 11);
    if (!begin || std::memcmp(begin, "LYRICSBEGIN", 11) != 0)
        return false;
    static constexpr char kLyrics[] = "LYRICS";
    // The search starts behind the opening mark, which itself begins with the same six letters and
    // would otherwise be found first. The first match must then be one of the two closing marks.
    const std::uint64_t end = Utils::findInDataView(*this, kLyrics, 6, m_position + 11, m_position + kLyricsSearch);
    if (end == Utils::kNotFound)
        return false;
    const std::uint8_t* mark = tryGet(end, 9);
    if (!mark || (std::memcmp(mark, "LYRICS200", 9) != 0 && std::memcmp(mark, "LYRICSEND", 9) != 0))
        return false;
    m_position = end + 9;
    return true;
}

void MP3Parser::readID3v2(std::uint64_t at)
{
    const std::uint8_t* header = requireBytes(at, kTagHeaderSize);
    const std::uint8_t major = header[3];
    const std::uint8_t revision = header[4];
    const std::uint8_t flags = header[5];
    const std::uint32_t size = id3Size(header + 6);
    const std::uint64_t end = id3v2End(header, at);
    KV_LOG(kLogTag, Log::kDebug) << "ID3v2." << major << "." << revision << " tag at 0x" << std::hex << at
                                 << " size 0x" << size;
    if (m_level & plMetadata) {
        copyTagBody(at + kTagHeaderSize, size, (flags & kFlagUnsynchronisation) != 0);
        // Three-character ids with 6-byte frame headers are used for major version 2 up to
        // revision 2; everything else is read with four-character ids and 10-byte headers.
        readTagFrames(major, flags, major == 2 && revision <= 2);
    }
    // Set last, so a tag body that cannot be read throws with m_position unchanged. Without
    // plMetadata the tag is skipped by its header alone.
    m_position = end;
}

void MP3Parser::copyTagBody(std::uint64_t start, std::uint32_t length, bool unsynchronised)
{
    // The size comes from the file: the body must be there before room is made for it.
    const std::uint64_t extent = getExtent();
    // Testing start first keeps the subtraction from wrapping, and comparing with the remainder
    // avoids a sum that could overflow.
    if (start > extent || length > extent - start)
        throw Utils::DataAccessError(start, length);
    m_tagData.clear();
    m_tagData.reserve(length);
    constexpr std::uint32_t kPiece = 64 * 1024;
    // Kept outside the loop over pieces, so an FF at the end of one piece still removes a zero at
    // the start of the next.
    bool afterFF = false;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t piece = std::min(kPiece, length - done);
        const std::uint8_t* bytes = requireBytes(start + done, piece);
        if (!unsynchronised) {
            m_tagData.insert(m_tagData.end(), bytes, bytes + piece);
        } else {
            // Unsynchronisation put a zero after every FF that could be taken for a
            // frame sync; only those zeros are taken out again.
            for (std::uint32_t i = 0; i < piece; ++i) {
                if (!(afterFF && bytes[i] == 0))
                    m_tagData.push_back(bytes[i]);
                // Taken from the source byte, even one just dropped, so FF 00 00 becomes FF 00:
                // the first zero goes and the second stays.
                afterFF = bytes[i] == 0xFF;
            }
        }
        done += piece;
    }
}

void MP3Parser::readTagFrames(std::uint8_t major, std::uint8_t flags, bool shortFrames)
{
    const std::uint64_t length = m_tagData.size();
    const std::uint8_t* data = m_tagData.data();
    std::uint64_t offset = 0;
    if (flags & kFlagExtendedHeader) {
        if (length < 4)
            throw Utils::DataAccessError(0, 4);
        // In version 3 the extended header's size leaves out its own four bytes; otherwise it
        // includes them. A stored size of 6 thus puts the first frame at 10 or at 6. An offset
        // beyond the data just leaves the loop below unentered.
        offset = major == 3 ? 4 + std::uint64_t{Utils::readBigEndian32(data)} : id3Size(data);
    }
    const std::uint64_t headerSize = shortFrames ? 6 : 10;
    const std::size_t idLength = shortFrames ? 3 : 4;
    while (offset + headerSize < length) {
        const std::uint8_t* frame = data + offset;
        // A zero byte where an id should be is the padding after the last frame.
        if (frame[0] == 0 || std::memcmp(frame, "3DI", 3) == 0)
            break;
        std::uint64_t frameSize;
        if (shortFrames)
            frameSize = (std::uint32_t{frame[3]} << 16) | (std::uint32_t{frame[4]} << 8) | frame[5];
        else if (major == 3)
            frameSize = Utils::readBigEndian32(frame + 4);
        else
            frameSize = id3Size(frame + 4);
        // The loop condition keeps this subtraction from wrapping. A frame that claims more than
        // is left ends the walk, and fields from earlier frames are kept.
        if (frameSize > length - offset - headerSize)
            break;
        applyTextFrame(reinterpret_cast<const char*>(frame), idLength, frame + headerSize,
                       static_cast<std::size_t>(frameSize));
        // The header size is added even for an empty frame, so the walk moves forward each time.
        offset += headerSize + frameSize;
    }
}

// Stores one frame in its field and ignores unknown ids. Where a field's frame occurs again, in
// this tag or an appended one, the later text replaces the earlier.
void MP3Parser::applyTextFrame(const char* id, std::size_t idLength, const std::uint8_t* data, std::size_t length)
{
    auto is = [&](const char* longName, const char* shortName) {
        return sameId(id, idLength, idLength == 3 ? shortName : longName);
    };
    if (is("TIT2", "TT2")) {
        m_title = decodeID3Text(data, length);
    } else if (is("TALB", "TAL")) {
        m_album = decodeID3Text(data, length);
    } else if (is("TRCK", "TRK")) {
        const long number = id3LeadingInteger(decodeID3Text(data, length));
        // long can be wider than 32 bits, so an oversized number is held at the limit instead of
        // being cut to unrelated low bits.
        m_trackNumber = static_cast<std::int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
    } else if (is("TPE1", "TP1")) {
        m_artist = decodeID3Text(data, length);
    } else if (is("TLEN", "TLE")) {
        // The frame holds milliseconds: 215000 becomes 215 seconds.
        m_duration = static_cast<float>(static_cast<double>(id3LeadingInteger(decodeID3Text(data, length))) * 0.001);
    } else if (is("TCON", "TCO")) {
        setGenre(decodeID3Text(data, length));
    } else if (is("TCOP", "TCR")) {
        m_copyright = decodeID3Text(data, length);
    } else if (is("TOFN", "TOF")) {
        m_originalFileName = decodeID3Text(data, length);
    } else if (idLength == 4 && sameId(id, idLength, "TDOR")) {
        m_timestamp = parseID3Timestamp(decodeID3Text(data, length));
    } else if (idLength == 4 && (sameId(id, idLength, "TDRC") || sameId(id, idLength, "TDRL"))) {
        // TDOR replaces the timestamp unconditionally, whereas these two fill it only while it is
        // below 1000000. A TDOR value at or above that is kept, whichever frame comes first.
        if (m_timestamp < 1000000)
            m_timestamp = parseID3Timestamp(decodeID3Text(data, length));
    } else if (idLength == 3 &&
               (sameId(id, idLength, "TYE") || sameId(id, idLength, "TDA") || sameId(id, idLength, "TIM"))) {
        // These frames are only logged; the timestamp does not change.
        KV_LOG(kLogTag, Log::kDebug) << std::string(id, idLength) << "='" << decodeID3Text(data, length) << "'";
    }
}

void MP3Parser::setGenre(const std::string& text)
{
    const long number = id3LeadingInteger(text);
    // A number from 1 to 255 is looked up, and one without a name leaves the genre as it was.
    // Other values, 0 included, store the text itself.
    if (number >= 1 && number <= 255) {
        if (const char* name = id3GenreName(static_cast<std::uint32_t>(number)))
            m_genre = name;
        return;
    }
    m_genre = text;
}

bool MP3Parser::readAppendedID3v2(std::uint64_t footer)
{
    // The footer repeats the header's version, flags and size; the header stands the
    // size and two headers' lengths before it.
    try {
        const std::uint8_t* bytes = requireBytes(footer, kTagHeaderSize);
        const std::uint64_t size = id3Size(bytes + 6);
        // Keeps the subtraction below from wrapping when the size reaches back before the start of
        // the view. With the footer at 5267 and size 257, the header is at 5267 - 257 - 10 = 5000.
        if (footer < size + kTagHeaderSize)
            return false;
        const std::uint64_t header = footer - size - kTagHeaderSize;
        if (std::memcmp(requireBytes(header, 3), "ID3", 3) != 0)
            return false;
        readID3v2(header);
        // The end is set from the footer found, not from the flags and size in the header that
        // readID3v2 went by.
        m_position = footer + kTagHeaderSize;
        return true;
    } catch (const Utils::DataAccessError& error) {
        KV_LOG(kLogTag, Log::kDebug) << "appended ID3v2 tag unreadable: " << error;
        return false;
    }
}

void MP3Parser::readID3v1(std::uint64_t at)
{
    const std::uint8_t* tag = requireBytes(at, kID3v1Size);
    KV_LOG(kLogTag, Log::kDebug) << "ID3v1 tag at 0x" << std::hex << at;
    if (m_level & plMetadata) {
        // Title, artist and album are adjoining 30-byte fields after the three-byte mark, at 3, 33
        // and 63. The bytes from 93 to 126 are not read, and the last byte, 127, is the genre
        // number.
        m_title = latin1ToUtf8(tag + 3, 30);
        m_artist = latin1ToUtf8(tag + 33, 30);
        m_album = latin1ToUtf8(tag + 63, 30);
        if (const char* name = id3GenreName(tag[127]))
            m_genre = name;
    }
    m_position = at + kID3v1Size;
}

} // namespace FileInf
