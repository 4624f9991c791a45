#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace FileInf {

// What decoding a track's pictures takes, as its codec's own header says: the size of its
// pictures, how many of them a decoder keeps at once (the reference pictures and those
// held for reordering, and the one being decoded), and the bytes of one picture's samples.
struct PictureFormat {
    std::uint32_t width = 0; // luma samples, as coded (whole macroblocks or coding blocks)
    std::uint32_t height = 0;
    std::uint32_t heldPictures = 1;
    std::uint32_t bytesPerSample = 1; // 2 past 8 bits
    std::uint32_t chromaFormat = 1;   // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4

    std::uint64_t lumaSamples() const { return std::uint64_t{width} * height; }
    // Luma samples of every picture the decoder keeps.
    std::uint64_t heldSamples() const { return lumaSamples() * heldPictures; }
    // The bytes the decoder keeps for its pictures: each one's samples and its own tables
    // (motion vectors and reference indices, about a byte per luma sample).
    std::uint64_t decodeBytes() const;
    // Whether every dimension of this one lies within the other's (a picture of a stream
    // admitted with the other's cost).
    bool within(const PictureFormat& other) const;
};

// Reads the headers that say what a coded picture stream needs: H.264 and HEVC sequence
// parameter sets (as NAL units, header included, or the configuration records of a film's
// sample description that carry them), an MPEG-4 Visual video object layer header and a
// JPEG frame header. Fields a header does not carry take the largest value its standard
// allows where that decides the memory (an H.264 stream that does not say how many pictures
// it reorders may hold as many as its level's buffer takes). Nothing is believed that runs
// past the bytes or breaks the syntax: such a header answers nullopt.
class CodecHeaders {
public:
    // The largest picture the top levels of H.264 and HEVC allow (8192 x 4352 luma samples),
    // larger than any camera or phone records.
    static constexpr std::uint64_t kMaxPictureSamples = std::uint64_t{8192} * 4352;
    // The decoded picture buffer of such a picture at those levels (six pictures) with the
    // one being decoded: what the largest film a camera or phone records needs. An 8K film
    // of 16 reference pictures asks for more.
    static constexpr std::uint64_t kMaxHeldSamples = 7 * kMaxPictureSamples;

    // A NAL unit, its header first.
    static std::optional<PictureFormat> avcSequence(const std::uint8_t* unit, std::size_t size);
    static std::optional<PictureFormat> hevcSequence(const std::uint8_t* unit, std::size_t size);
    // The largest of the sequence parameter sets an avcC or hvcC body holds; nullopt when it
    // holds none or one cannot be read. lengthSize gets the size of the samples' NAL unit
    // length prefixes.
    static std::optional<PictureFormat> avcConfiguration(const std::uint8_t* body, std::size_t size,
                                                         std::uint32_t& lengthSize);
    static std::optional<PictureFormat> hevcConfiguration(const std::uint8_t* body, std::size_t size,
                                                          std::uint32_t& lengthSize);
    // The first video object layer header (start code 00 00 01 20 to 2F) in the bytes.
    static std::optional<PictureFormat> mpeg4VisualLayer(const std::uint8_t* bytes, std::size_t size);
    // Where a video object layer header begins in the bytes (its start code), or size.
    static std::size_t mpeg4VisualLayerAt(const std::uint8_t* bytes, std::size_t size, std::size_t from = 0);
    // The frame header of the JPEG picture that begins at bytes (its start of image first).
    static std::optional<PictureFormat> jpegFrame(const std::uint8_t* bytes, std::size_t size);
    // Whether a picture stream of this format may be decoded here.
    static bool withinBounds(const PictureFormat& format);
};

} // namespace FileInf
