#pragma once

#include <cstdint>

namespace ContentRecognition {

// Counts the changes to the enabled states of a set of content types. Each type advances
// it when its state changes; what is built from those states (the analyzer's signature
// index) remembers the count it was built at and is stale once the count differs. So a
// type tells nobody in particular: it only counts.
class EnabledTypesGeneration {
public:
    void advance() { ++m_count; }
    std::uint64_t get() const { return m_count; }

private:
    std::uint64_t m_count = 0;
};

} // namespace ContentRecognition
