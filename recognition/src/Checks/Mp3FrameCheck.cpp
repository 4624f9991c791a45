#include "recognition/src/Checks/Mp3FrameCheck.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/MP3Parser.h"
#include "recognition/src/MpegAudioFrame.h"

#include <cstring>

namespace FileInf {

namespace {

constexpr std::uint64_t kCancelPollFrames = 4096;
constexpr std::uint64_t kTagHeaderSize = 10;
constexpr std::uint64_t kID3v1Size = 128;
constexpr std::uint64_t kAPEHeaderSize = 32;
constexpr std::uint32_t kAPEIsHeader = 1u << 29;
// A Lyrics3 block: "LYRICSBEGIN", its fields, and either "LYRICSEND" (version 1, at most
// 5100 bytes of lyrics) or a six-digit length and "LYRICS200" (version 2).
constexpr std::uint64_t kLyricsEndTag = 9;
constexpr std::uint64_t kLyricsLengthDigits = 6;
constexpr std::uint64_t kLyrics1Longest = 11 + 5100 + 9;
// Tags written after the audio, one after another at most this many.
constexpr int kMaxTails = 4;

// count bytes at offset, all before size; null otherwise.
const std::uint8_t* bytesIn(Utils::DataView& view, std::uint64_t offset, std::uint32_t count, std::uint64_t size)
{
    if (offset > size || count > size - offset)
        return nullptr;
    return view.tryGet(offset, count);
}

bool startsWith(Utils::DataView& view, std::uint64_t offset, std::uint64_t size, const char* text)
{
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    const std::uint8_t* bytes = bytesIn(view, offset, length, size);
    return bytes && std::memcmp(bytes, text, length) == 0;
}

bool startsTag(Utils::DataView& view, std::uint64_t offset, std::uint64_t size)
{
    return startsWith(view, offset, size, "TAG") || startsWith(view, offset, size, "ID3") ||
           startsWith(view, offset, size, "APETAGEX") || startsWith(view, offset, size, "LYRICSBEGIN");
}

// Where the tag written after the audio that begins at `at` ends; 0 when none begins there.
std::uint64_t tailTagEnd(Utils::DataView& view, std::uint64_t at, std::uint64_t size)
{
    // An ID3v1 tag is mostly the last, but some writers append an APE tag after it.
    if (startsWith(view, at, size, "TAG"))
        return size - at >= kID3v1Size ? at + kID3v1Size : 0;
    if (const std::uint8_t* id3 = bytesIn(view, at, kTagHeaderSize, size); id3 && std::memcmp(id3, "ID3", 3) == 0) {
        // Only a tag with a footer is written after the audio.
        const std::uint64_t end = MP3Parser::id3v2End(id3, at);
        if (id3[3] < 4 || !(id3[5] & 0x10) || end > size || !startsWith(view, end - kTagHeaderSize, size, "3DI"))
            return 0;
        return end;
    }
    if (const std::uint8_t* ape = bytesIn(view, at, kAPEHeaderSize, size);
        ape && std::memcmp(ape, "APETAGEX", 8) == 0) {
        // A header: its length counts the items and the footer.
        if (!(Utils::readLittleEndian32(ape + 20) & kAPEIsHeader))
            return 0;
        const std::uint64_t length = Utils::readLittleEndian32(ape + 12);
        return length > size - at - kAPEHeaderSize ? 0 : at + kAPEHeaderSize + length;
    }
    if (startsWith(view, at, size, "LYRICSBEGIN")) {
        for (const std::uint64_t end : {size, size >= kID3v1Size ? size - kID3v1Size : size}) {
            if (end < at + 11 + kLyricsEndTag)
                continue;
            if (startsWith(view, end - kLyricsEndTag, size, "LYRICSEND") && end - at <= kLyrics1Longest)
                return end;
            const std::uint8_t* digits = bytesIn(view, end - kLyricsEndTag - kLyricsLengthDigits,
                                                 kLyricsLengthDigits, size);
            if (!digits || !startsWith(view, end - kLyricsEndTag, size, "LYRICS200"))
                continue;
            std::uint64_t length = 0;
            for (std::uint64_t i = 0; i < kLyricsLengthDigits; ++i) {
                if (digits[i] < '0' || digits[i] > '9')
                    return 0;
                length = length * 10 + (digits[i] - '0');
            }
            if (at + length == end - kLyricsEndTag - kLyricsLengthDigits)
                return end;
        }
        return 0;
    }
    // An APE tag without a header: its footer, at the end or before the ID3v1 tag, counts
    // the bytes back to where it begins.
    for (const std::uint64_t end : {size, size >= kID3v1Size ? size - kID3v1Size : size}) {
        if (end < at + kAPEHeaderSize)
            continue;
        const std::uint8_t* footer = bytesIn(view, end - kAPEHeaderSize, kAPEHeaderSize, size);
        if (footer && std::memcmp(footer, "APETAGEX", 8) == 0 && end - at == Utils::readLittleEndian32(footer + 12))
            return end;
    }
    return 0;
}

// Whether [at, size) holds nothing but the tags written after the audio.
bool onlyTagsFollow(Utils::DataView& view, std::uint64_t at, std::uint64_t size)
{
    for (int tag = 0; tag < kMaxTails && at < size; ++tag) {
        const std::uint64_t end = tailTagEnd(view, at, size);
        if (end <= at)
            return false;
        at = end;
    }
    return at == size;
}

// Whether an encoder's count agrees with the chain: writers differ on whether the frame
// that holds the count counts itself, and on whether the bytes start at the first frame,
// include the tag in front of it, or are the whole file's.
bool countsAgree(const MpegAudioFrame::EncoderHeader& counts, std::uint64_t frames, std::uint64_t firstFrame,
                 std::uint64_t chainEnd, std::uint64_t size)
{
    if (counts.hasFrames && counts.frames != frames && counts.frames != frames - 1)
        return false;
    return !counts.hasBytes || counts.bytes == chainEnd - firstFrame || counts.bytes == chainEnd ||
           counts.bytes == size;
}

} // namespace

IntegrityOutcome Mp3FrameCheck::check(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
{
    std::uint64_t position = 0;
    const std::uint8_t* head = bytesIn(view, 0, kTagHeaderSize, size);
    if (head && std::memcmp(head, "ID3", 3) == 0) {
        position = MP3Parser::id3v2End(head, 0);
        if (position > size)
            return IntegrityOutcome::contradicted(size, "its ID3 tag runs past its end");
    }
    std::uint8_t header[4];
    std::uint8_t last[4];
    if (!MpegAudioFrame::find(view, position, nullptr, header, size))
        return IntegrityOutcome::contradicted(position, "no MPEG audio frame stands where its frames begin");
    const std::uint64_t firstFrame = position;
    const MpegAudioFrame::EncoderHeader counts = MpegAudioFrame::encoderHeader(view, position, header, size);
    std::uint64_t frames = 0;
    for (;;) {
        const std::uint64_t length = MpegAudioFrame::length(header);
        if (length > size - position)
            return IntegrityOutcome::contradicted(position, "its last frame runs past its end");
        if (frames > 0 && MpegAudioFrame::encoderHeader(view, position, header, size).present)
            return IntegrityOutcome::contradicted(position, "another file's first frame stands among its frames");
        ++frames;
        std::memcpy(last, header, 4);
        position += length;
        if (frames % kCancelPollFrames == 0 && cancel && cancel->load(std::memory_order_relaxed))
            return IntegrityOutcome::silent("the check was cancelled");
        if (position == size || startsTag(view, position, size))
            break;
        if (!MpegAudioFrame::find(view, position, last, header, size))
            return IntegrityOutcome::contradicted(position, "its chain of frames breaks off before its end");
    }
    if (!onlyTagsFollow(view, position, size))
        return IntegrityOutcome::contradicted(position, "its chain of frames breaks off before its end");
    if (counts.present && !countsAgree(counts, frames, firstFrame, position, size))
        return IntegrityOutcome::contradicted(position, "its frames are not those its encoder's header counts");
    // The frames hold what lies between their headers unchecked: passing proves nothing.
    return IntegrityOutcome::silent("its frames run unbroken to its end, their audio unchecked");
}

} // namespace FileInf
