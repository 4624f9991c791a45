#pragma once

#include <cstddef>

namespace Utils {

// One pair of the Unicode case table: a code point and the last code point of its case
// folding. The lower-case map reads first -> second, the upper-case map second -> first.
struct CasePair {
    char32_t first;
    char32_t second;
};

// The case table, generated at build time from the Unicode Character Database (frozen at
// Unicode 5.1): sorted by the first value, kCaseTablePairCount pairs followed by a pair
// whose first value is 0.
extern const CasePair kCaseTable[];
extern const std::size_t kCaseTablePairCount;

} // namespace Utils
