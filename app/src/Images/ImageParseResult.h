#pragma once

#include <cstdint>
#include <string>

namespace Image {

// The outcome of one decode. The loader answers the first three; Canceled is what the
// producers and the cache use for work that was withdrawn or has no result yet.
enum EImageParseResult : std::int32_t {
    Success = 0,
    Unsupported = 1,
    Failed = 2,
    Canceled = 3,
};

// "Success", "Unsupported", "Failed", "Canceled"; any other value as
// "(EImageParseResult) " followed by its number.
std::string imageParseResultName(EImageParseResult result);

// Modes of a loader call.
inline constexpr int kModePreview = 1;
inline constexpr int kModeThumbnail = 2;

} // namespace Image
