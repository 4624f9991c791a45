#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {
class SequentialInStream;
} // namespace Utils

namespace OEM {

// Reads the fields of the branding file's records from a stream: each read asks for the
// exact size of one field and fails unless the stream delivers all of it. Lengths come
// from the file, so texts and blobs are read in bounded chunks and grow only as their
// bytes arrive: a length beyond what the stream holds fails the read instead of
// reserving memory for it.
class RecordReader {
public:
    // Groups nested deeper than this fail the read rather than exhaust the stack.
    static constexpr int kMaxGroupDepth = 64;

    explicit RecordReader(Utils::SequentialInStream& in) : m_in(in) {}

    bool readExact(void* buffer, std::uint32_t count);
    // True when the next bytes are exactly the tag.
    bool expectTag(const char* tag, std::uint32_t length);
    bool readU8(std::uint8_t& value);
    bool readU16(std::uint16_t& value);   // big-endian
    bool readU32(std::uint32_t& value);   // big-endian
    bool readU64(std::uint64_t& value);   // big-endian
    // length bytes, appended to `out` in chunks as they arrive.
    bool readBytes(std::uint32_t length, std::vector<std::uint8_t>& out);
    // A 16-bit length and that many bytes; the text ends at the first zero byte.
    bool readText16(std::string& text);
    // A name field: the text split at its first "|" into name and annotation.
    bool readNameText(std::string& name, std::string& annotation);

    int depth() const { return m_depth; }
    // Enters one group level; false when that would pass kMaxGroupDepth.
    bool enterGroup();
    void leaveGroup() { --m_depth; }

private:
    bool readText(std::uint16_t length, std::string& text);

    Utils::SequentialInStream& m_in;
    int m_depth = 0;
};

} // namespace OEM
