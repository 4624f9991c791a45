/*
 * Decodes the fixed header of a standard MIDI file and steps over its track chunks. A caller reads
 * the header first, then passes its track count and a start position to the walk, which reads
 * eight bytes per chunk and skips the bodies.
 */
#include "recognition/src/MIDIHeader.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataView.h"

#include <cstring>

namespace FileInf {

namespace {

// Field offsets inside the header chunk.
constexpr std::uint32_t kHeaderLength = 4;
constexpr std::uint32_t kFormat = 8;
constexpr std::uint32_t kTrackCount = 10;

// A chunk: four-character id and 32-bit big-endian body length.
constexpr std::uint32_t kChunkHeaderSize = 8;
constexpr std::uint32_t kChunkLength = 4;

} // namespace

MIDIHeader MIDIHeader::read(Utils::DataView& view)
{
    const std::uint8_t* bytes = view.requireBytes(0, kStandardTracksStart);
    MIDIHeader header;
    header.headerLength = Utils::readBigEndian32(bytes + kHeaderLength);
    header.format = Utils::readBigEndian16(bytes + kFormat);
    header.trackCount = Utils::readBigEndian16(bytes + kTrackCount);
    return header;
}

std::uint64_t walkMIDITracks(Utils::DataView& view, std::uint64_t position, std::uint32_t trackCount)
{
    for (std::uint32_t track = 0; track < trackCount; ++track) {
        const std::uint8_t* chunk = view.requireBytes(position, kChunkHeaderSize);
        if (std::memcmp(chunk, "MTrk", 4) != 0)
            break;
        // The length counts the body only: a chunk at 14 with length 16 ends at 14 + 16 + 8 = 38.
        // The body's presence is not checked, so the result may lie beyond the view.
        position += std::uint64_t{Utils::readBigEndian32(chunk + kChunkLength)} + kChunkHeaderSize;
    }
    return position;
}

} // namespace FileInf
