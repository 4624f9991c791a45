#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// Whether a byte after FF is a marker: C0 to FE, except C8 (reserved).
bool isJpegMarker(std::uint8_t code);
// "SOF0", "DHT", "RST3", "APP1", "COM" and the like; "???" for bytes that are no marker.
std::string getJpegMarkerName(std::uint8_t code);

// Walks the marker stream of a JPEG image from its SOI to its EOI: the length of the
// image (the end of its EOI marker), the frame's dimensions and bits per pixel, where
// the JFIF, Exif and MPF segments lie and which JPEG file type the image is. Segments are
// looked at no further than their first bytes, and embedded images inside application
// segments are skipped with their segment.
//
// The walk never goes further than the largest size a JPEG may have (the limit of the
// JPEG content types): a truncated picture in front of empty or foreign space ends there
// as partial instead of reading on to the end of a device. A caller that examines one
// whole file of its own may lift the limit with setMaximumSize.
class JPEGParser : public Parser {
public:
    // The parse must begin with an SOI marker.
    static constexpr std::uint32_t kRequireSOI = 1;
    static constexpr std::uint64_t kDefaultMaximumSize = std::uint64_t{32} << 20;

    // The file types a JPEG can be.

    explicit JPEGParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    std::uint32_t getFlags() const { return m_flags; }
    void setFlags(std::uint32_t flags) { m_flags = flags; }
    std::uint64_t getMaximumSize() const { return m_maximumSize; }
    void setMaximumSize(std::uint64_t bytes) { m_maximumSize = bytes; }

    // Results of the last parse; positions are offsets of the marker in this view, 0 = none.
    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getBitsPerPixel() const { return m_bitsPerPixel; }
    std::uint64_t getExifSegment() const { return m_exifSegment; }
    std::uint64_t getJfifSegment() const { return m_jfifSegment; }
    std::uint64_t getMpfSegment() const { return m_mpfSegment; }
    std::uint64_t getPosition() const { return m_position; }
    // Where a failed parse met a start-of-image marker among the image's markers (the
    // offset of its FF): the image breaks there, and another begins; 0 = none.
    std::uint64_t getSecondStart() const { return m_secondStart; }
    // Where the entropy-coded data of the first scan begin (past its SOS segment); 0 = the
    // parse reached no scan.
    std::uint64_t getScanData() const { return m_scanData; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    enum class Search { kFound, kNone, kCutOff };

    bool nextMarker(std::uint8_t& code);
    bool skipSegment();
    bool readFrameHeader();
    bool segmentIdIs(const char* id, std::uint32_t length);
    void checkJFIF();
    void checkExif();
    void checkMPF();
    Search scanEntropyData();

    std::uint32_t m_flags = kRequireSOI;
    std::uint64_t m_maximumSize = kDefaultMaximumSize;
    std::uint64_t m_position = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_bitsPerPixel = 0;
    std::uint64_t m_exifSegment = 0;
    std::uint64_t m_jfifSegment = 0;
    std::uint64_t m_mpfSegment = 0;
    std::uint64_t m_secondStart = 0;
    std::uint64_t m_scanData = 0;
};

} // namespace FileInf
