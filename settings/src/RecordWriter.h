#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Utils {
class SequentialOutStream;
} // namespace Utils

namespace OEM {

// Writes the fields of the branding file's records: numbers big-endian (the float
// payloads little-endian, as the reader takes them), texts with a 16-bit length. Every
// write hands one whole field to the stream and fails unless all of it was taken.
class RecordWriter {
public:
    static constexpr std::size_t kMaxTextLength = 0xFFFF;
    static constexpr std::size_t kMaxCount = 0xFFFF;

    explicit RecordWriter(Utils::SequentialOutStream& out) : m_out(out) {}

    bool writeExact(const void* buffer, std::size_t count);
    bool writeU8(std::uint8_t value);
    bool writeU16(std::uint16_t value);
    bool writeU32(std::uint32_t value);
    bool writeU64(std::uint64_t value);
    bool writeLittleEndian32(std::uint32_t value);
    bool writeLittleEndian64(std::uint64_t value);
    // A 16-bit length and the bytes; false for a text over kMaxTextLength.
    bool writeText16(std::string_view text);
    // The name, plus "|" and the annotation when there is one.
    bool writeNameText(const std::string& name, const std::string& annotation);

    // Rules a text must meet to read back unchanged.
    static bool isStorableText(std::string_view text);
    // A name of a group or value: not empty (the reader drops unnamed records), no "|"
    // (the reader splits there) and storable together with its annotation.
    static bool isStorableName(std::string_view name, std::string_view annotation, bool mayBeEmpty);

private:
    Utils::SequentialOutStream& m_out;
};

} // namespace OEM
