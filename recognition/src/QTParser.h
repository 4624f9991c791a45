#pragma once

#include "core/src/Time.h"
#include "recognition/src/Parser.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace FileInf {

// Reads files built of QuickTime atoms (ISO base media boxes): QuickTime movies, MP4,
// M4A, M4V, 3GP, 3G2 and SKM. Atoms are a big-endian 32-bit size that counts the whole
// atom, a four-character type and the body.
//
// The size is the end of the last well-formed top-level atom: the walk stops at an atom
// whose type is not a valid code, whose size is 0 or below its own 8-byte header, or
// which runs past the view. The type follows from the "ftyp" brands, refined by the
// kinds of tracks found. With plMetadata the movie time, duration, frame size and audio
// format are read as well.
//
// An atom in the 64-bit size form (size field 1, the size in the 8 bytes after the type,
// as cameras write their media data) is measured by that size like any other.
//
// The parser covers the view it is given up to `end`: the content scan passes the
// largest size of the type, so that an atom said to reach beyond it ends the walk
// before that atom. It never answers prPartial.
class QTParser : public Parser {
public:
    explicit QTParser(Utils::DataView& source, std::uint64_t end = kToEndOfSource);

    // Containers nested deeper than this are stepped over without being read into, so
    // that raw data cannot drive the recursion arbitrarily deep.
    static constexpr std::size_t kMaxAtomNesting = 32;
    // At most this many compatible brands of an "ftyp" atom are read.
    static constexpr std::uint32_t kMaxCompatibleBrands = 256;

    // Whether the first 8 bytes of a file could begin a file this parser accepts: the
    // first atom is of one of the types a movie file starts with ("moov", "mdat",
    // "pnot", "wide", "ftyp", "skip") and no smaller than its header, or in the 64-bit
    // size form. A parse of data
    // for which this is false always fails, so a caller that tries many positions can
    // check it before building a parser.
    static bool mayStartMovie(const std::uint8_t* first8);

    // A four-character code of letters, digits and "@", in which spaces may only fill
    // the code from some position to its end.
    static bool isValidCode(const std::uint8_t* code);

    Utils::Time getTime() const { return m_time; }
    float getDuration() const { return m_duration; }
    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getAudioChannels() const { return m_audioChannels; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    bool hasVideo() const { return m_hasVideo; }
    bool hasSound() const { return m_hasSound; }
    const std::string& getMajorBrand() const { return m_majorBrand; }
    const std::set<std::string>& getCompatibleBrands() const { return m_compatibleBrands; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    struct AtomHeader {
        std::uint64_t size;        // of the whole atom; 0 up to the end of the enclosing one
        std::uint32_t headerSize;  // 8, or 16 in the 64-bit size form
        std::string type;
    };

    // The 8-byte header form only.
    static AtomHeader decodeHeader(const std::uint8_t* header);
    // The header at `at` in either form; none when it cannot be read. A 64-bit size
    // below its own header comes back as 0.
    std::optional<AtomHeader> readHeader(std::uint64_t at);
    bool processAtom(const AtomHeader& atom, std::uint64_t enclosingEnd);
    bool processContainer(const AtomHeader& atom, std::uint64_t atomEnd);
    bool processLeaf(const AtomHeader& atom, std::uint64_t atomEnd);
    void parseMovieHeader();
    void parseTrackHeader();
    void parseHandler();
    void parseFileTypeAtom(std::uint64_t atomEnd);
    bool parseSampleDescriptions(std::uint64_t atomEnd);
    // The channel count of the AAC decoder configuration inside the "mp4a" sample entry
    // between the two offsets; 0 when there is none or it does not say.
    std::uint32_t aacChannels(std::uint64_t entry, std::uint64_t entryEnd);
    std::uint32_t channelsOfDescriptor(std::uint64_t at, std::uint64_t end);
    FileTypeId decideFileType();

    std::uint64_t m_pos = 0; // read cursor
    std::vector<std::string> m_atomPath; // types of the atoms being processed, outermost first
    std::string m_majorBrand;
    std::set<std::string> m_compatibleBrands;
    Utils::Time m_time = 0;
    float m_duration = 0.0f;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioFrequency = 0;
    bool m_hasVideo = false;
    bool m_hasSound = false;
    std::string m_handlerType; // of the last media handler atom
};

} // namespace FileInf
