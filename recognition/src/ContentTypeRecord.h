#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace ContentRecognition {

// How a signature match makes a content type a candidate at a position.
enum EVerifyMode : std::uint32_t {
    // The match alone makes the type a candidate.
    vmSignatureOnly = 0,
    // The type's recognizer is created at once and must answer verify() with true.
    vmVerify = 1,
};

// Once a file of the type has been found, the type is not looked for again until the
// scan position reaches that file's end.
inline constexpr std::uint32_t ctfDisableUntilEnd = 2;

inline constexpr std::size_t kMaxSignatureLength = 16;
inline constexpr std::size_t kSignaturesPerType = 12;
inline constexpr std::size_t kFileTypesPerType = 32;
inline constexpr std::size_t kPropertiesPerType = 8;
inline constexpr std::size_t kContentTypeNameSize = 48;

// `length` bytes that stand `offset` bytes after a candidate position.
struct ContentSignature {
    std::uint32_t offset = 0;
    std::uint8_t length = 0;
    std::uint8_t bytes[kMaxSignatureLength] = {};
};

struct ContentTypeProperty {
    const char* key = nullptr;
    const char* value = nullptr;
};

// The constant description of one kind of file the content scan can find.
struct ContentTypeRecord {
    char name[kContentTypeNameSize] = {};
    // Lower values are tried first among the candidates at one position.
    std::uint8_t priority = 0;
    EVerifyMode verifyMode = vmSignatureOnly;
    // Ended by the first entry of length 0.
    ContentSignature signatures[kSignaturesPerType] = {};
    std::uint32_t option = 0;
    std::uint32_t flags = 0;
    std::uint64_t minimumSize = 0;
    std::uint64_t maximumSize = 0;
    // File-type ids, ended by the first 0.
    std::uint32_t fileTypes[kFileTypesPerType] = {};
    // Pairs with a null key are empty.
    ContentTypeProperty defaultProperties[kPropertiesPerType] = {};
};

// Builders for the constant table. Errors in a row stop the compilation (a throw in a
// constant expression).

// bytes at the candidate position, or at `offset` after it.
constexpr ContentSignature signature(std::initializer_list<std::uint8_t> bytes, std::uint32_t offset = 0)
{
    if (bytes.size() == 0 || bytes.size() > kMaxSignatureLength)
        throw std::length_error("signature length must be 1 to 16");
    ContentSignature result;
    result.offset = offset;
    result.length = static_cast<std::uint8_t>(bytes.size());
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
        result.bytes[i++] = b;
    return result;
}

// The printable bytes of a text (without its terminator).
constexpr ContentSignature textSignature(std::string_view text, std::uint32_t offset = 0)
{
    if (text.empty() || text.size() > kMaxSignatureLength)
        throw std::length_error("signature length must be 1 to 16");
    ContentSignature result;
    result.offset = offset;
    result.length = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        result.bytes[i] = static_cast<std::uint8_t>(text[i]);
    return result;
}

constexpr ContentTypeRecord contentTypeRecord(std::string_view name, std::uint8_t priority, EVerifyMode verifyMode,
                                              std::uint32_t flags, std::uint64_t minimumSize,
                                              std::uint64_t maximumSize, std::initializer_list<std::uint32_t> fileTypes,
                                              std::initializer_list<ContentSignature> signatures)
{
    if (name.size() >= kContentTypeNameSize)
        throw std::length_error("content type name too long");
    if (fileTypes.size() > kFileTypesPerType || signatures.size() > kSignaturesPerType)
        throw std::length_error("too many file types or signatures");
    ContentTypeRecord record;
    for (std::size_t i = 0; i < name.size(); ++i)
        record.name[i] = name[i];
    record.priority = priority;
    record.verifyMode = verifyMode;
    record.flags = flags;
    record.minimumSize = minimumSize;
    record.maximumSize = maximumSize;
    std::size_t i = 0;
    for (std::uint32_t type : fileTypes) {
        if (type == 0)
            throw std::invalid_argument("file type 0 ends the list");
        record.fileTypes[i++] = type;
    }
    i = 0;
    for (const ContentSignature& s : signatures)
        record.signatures[i++] = s;
    return record;
}

} // namespace ContentRecognition
