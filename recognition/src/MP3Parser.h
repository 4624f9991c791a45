#pragma once

#include "core/src/Time.h"
#include "recognition/src/Parser.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace FileInf {

// MPEG audio streams (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III) that start at the
// beginning of the view. The data counts as audio when at least kMinimumFrames consecutive
// frames agree with each other; the frames end before an "ID3" tag of another file and
// before a frame that carries a Xing, Info or VBRI header (the first frame of another
// file). The file ends with the last frame, moved on past the tags that directly follow
// it: an appended ID3v2 tag (one with a footer), an APE tag, a Lyrics3 block and an
// ID3v1 tag. With plMetadata the ID3 tags are read too.
//
// Results: prComplete with kMinimumFrames or more, prFailed with fewer or when a read fails,
// prPartial when the ID3v2 tag appended after the frames could not be read.
class MP3Parser : public Parser {
public:
    // Covers the whole source.
    explicit MP3Parser(Utils::DataView& source);

    // A tenth of a second of 44.1 kHz Layer III is four frames; random data almost never
    // holds two frame headers that agree, let alone four in a row.
    static constexpr std::uint32_t kMinimumFrames = 4;

    // Whether the view begins with an ID3v2 tag, or with a frame header at offset 0, that
    // is followed by a chain of at least `frames` frames, walked exactly as a parse walks
    // them. Reads a few bytes per frame and allocates nothing: the content scan asks it
    // at every FF byte before it builds a parser.
    static bool startsFrameChain(Utils::DataView& view, std::uint32_t frames);
    // Whether the four bytes at a position can begin a stream: an ID3v2 tag or a frame
    // header. Every stream startsFrameChain accepts passes this test.
    static bool mayStartStream(const std::uint8_t* head);
    // Where the frames after the ID3v2 tag whose 10-byte header is at `at` begin.
    static std::uint64_t id3v2End(const std::uint8_t* header, std::uint64_t at);

    float getDuration() const { return m_duration; }
    Utils::Time getTimestamp() const { return m_timestamp; }
    std::uint32_t getAudioChannels() const { return m_audioChannels; }
    std::uint32_t getAudioBitRate() const { return m_audioBitRate; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    std::uint32_t getFrameCount() const { return m_frameCount; }
    const std::string& getTitle() const { return m_title; }
    const std::string& getArtist() const { return m_artist; }
    const std::string& getAlbum() const { return m_album; }
    const std::string& getGenre() const { return m_genre; }
    const std::string& getCopyright() const { return m_copyright; }
    const std::string& getOriginalFileName() const { return m_originalFileName; }
    std::int32_t getTrackNumber() const { return m_trackNumber; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    using Header = std::array<std::uint8_t, 4>;

    // What a walk over consecutive frames found.
    struct FrameChain {
        std::uint32_t frames = 0;
        std::uint64_t lastStart = 0; // offset of the last frame
        std::uint64_t end = 0;       // offset just past the last frame
        Header lastHeader{};
        std::uint32_t frequency = 0; // of the first frame
        std::uint32_t channels = 0;  // of the first frame
        std::uint32_t maxBitRate = 0;
    };

    static FrameChain walkFrames(Utils::DataView& view, std::uint64_t position, std::uint32_t limit);
    // The frame header at position, or at most 2 bytes before or 3 after it; moves
    // position there. False when there is none or a read fails.
    static bool findFrameHeader(Utils::DataView& view, std::uint64_t& position, const Header* last, Header& out);

    // Reads the ID3v2 tag at `at` (its contents only with plMetadata) and moves m_position
    // past it.
    void readID3v2(std::uint64_t at);
    void copyTagBody(std::uint64_t start, std::uint32_t length, bool unsynchronised);
    void readTagFrames(std::uint8_t major, std::uint8_t flags, bool shortFrames);
    void applyTextFrame(const char* id, std::size_t idLength, const std::uint8_t* data, std::size_t length);
    // The appended tag whose footer is at `footer`; false when it cannot be read.
    bool readAppendedID3v2(std::uint64_t footer);
    // An APE tag that starts at m_position, with or without its header; moves m_position
    // past it. False when none starts there.
    bool readAPETag();
    bool readAPETagWithHeader();
    bool readAPETagWithoutHeader();
    // A Lyrics3 block that starts at m_position; moves m_position past it.
    bool readLyrics3();
    void readID3v1(std::uint64_t at);
    void setGenre(const std::string& text);

    std::uint64_t m_position = 0;
    std::uint32_t m_frameCount = 0;
    Header m_lastHeader{};
    std::vector<std::uint8_t> m_tagData;

    float m_duration = 0.0f;
    Utils::Time m_timestamp = 0;
    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioBitRate = 0;
    std::uint32_t m_audioFrequency = 0;
    std::string m_title;
    std::string m_artist;
    std::string m_album;
    std::string m_genre;
    std::string m_copyright;
    std::string m_originalFileName;
    std::int32_t m_trackNumber = 0;
};

} // namespace FileInf
