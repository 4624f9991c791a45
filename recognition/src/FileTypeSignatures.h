#pragma once

#include "recognition/src/FileTypeHandler.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

namespace FileInf {

// A signature matches when the file's first `length` bytes equal the first `length` of
// `bytes`.
inline constexpr std::size_t kSignatureBytes = 16;

struct FileTypeSignature {
    std::uint32_t length = 0;
    std::array<std::uint8_t, kSignatureBytes> bytes{};
};

inline constexpr std::size_t kSignaturesPerGroup = 6;

// The signatures of one handler and its factory. Slots are used from the first; a slot
// of length 0 ends the list, except the first slot, where length 0 matches every file.
// A group without a factory (its handler is not part of this build) is never tried.
struct FileTypeSignatureGroup {
    std::array<FileTypeSignature, kSignaturesPerGroup> signatures{};
    FileTypeHandlerFactory factory = nullptr;
    const char* handlerName = "";
};

// The groups in the order the identifier tries them (as many as the table in
// Identifier.cpp has rows). Overlapping signatures make the order matter: a file starting
// FF D8 FF goes to the JPEG handler before the MP3 one, and the transport-stream group,
// which matches everything, comes before the last four.
extern const std::span<const FileTypeSignatureGroup> fileTypeSignatureGroups;

// Whether the group's signatures match a file that starts with these 16 bytes.
bool matchesSignatureGroup(const FileTypeSignatureGroup& group, const std::uint8_t* first16);

// identifyFile over a given list of groups instead of the built-in one.
std::unique_ptr<FileInfo> identifyWithGroups(Utils::DataView& view, std::uint64_t fileSize,
                                             std::span<const FileTypeSignatureGroup> groups);

} // namespace FileInf
