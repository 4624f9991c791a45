#pragma once

#include "recognition/src/MediaProperties.h"
#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Reads Advanced Systems Format files (ASF, WMA, WMV): objects of a 16-byte GUID, a
// 64-bit little-endian size that counts the whole object and a body. The header object
// comes first, then the data object and the index objects.
//
// Objects are known only by a fixed table of GUIDs; the walk from object to object stops
// at an unknown GUID, at an object smaller than its own 24-byte prefix and at a size that
// would run past the 64-bit address space. The size is the end of the last object
// stepped over; with plSize the walk goes on past the header and the data object over
// the objects that follow. The type is WMV when a video stream is declared, else WMA
// when an audio stream is, else ASF. With plMetadata the file and stream properties, the
// content description and the stream bit rates are read.
class ASFParser : public Parser {
public:
    explicit ASFParser(Utils::DataView& source);

    // Whether 16 bytes are one of the object or type GUIDs this parser knows.
    static bool isKnownGuid(const std::uint8_t* guid);

    const MediaProperties& getProperties() const { return m_properties; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    // Decodes the object at pos as far as the level asks; throws when its bytes are not
    // there.
    void decodeObject(std::uint64_t pos, const std::uint8_t* guid);
    void parseFileProperties(std::uint64_t pos);
    void parseStreamProperties(std::uint64_t pos);
    void parseContentDescription(std::uint64_t pos);
    void parseStreamBitRates(std::uint64_t pos);

    MediaProperties m_properties;
};

} // namespace FileInf
