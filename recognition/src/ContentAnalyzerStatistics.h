#pragma once

#include <cstdint>

namespace ContentRecognition {

// What one run of the content analyzer did, for benchmarks and diagnostics.
struct ContentAnalyzerStatistics {
    // Positions of the scanned blocks' offset ranges that were looked at (those left out
    // behind a find in non-overlapping mode are not counted).
    std::uint64_t positionsExamined = 0;
    // Of those, positions where a signature could match and candidates were collected.
    std::uint64_t positionsRecognized = 0;
    // Recognizers created, for verification or measuring.
    std::uint64_t recognizersCreated = 0;
    std::uint64_t finds = 0;
};

} // namespace ContentRecognition
