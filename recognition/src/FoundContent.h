#pragma once

#include <cstdint>

namespace ContentRecognition {

class ContentType;

// One file found by the content analyzer: [start, end) in bytes from the start of the
// scanned source.
struct FoundContent {
    // The analyzer's content type; not owned.
    ContentType* contentType = nullptr;
    // The file-type id the recognizer reported; 0 when it determined none.
    std::uint32_t fileType = 0;
    std::uint64_t start = 0;
    // One past the file's last byte.
    std::uint64_t end = 0;
    // Why the bytes cannot be vouched for as one whole file (a static text), or null.
    const char* doubt = nullptr;
};

} // namespace ContentRecognition
