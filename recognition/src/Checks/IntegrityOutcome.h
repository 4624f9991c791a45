#pragma once

#include <cstdint>

namespace FileInf {

// What the checks a format carries (a JPEG's entropy-coded data, a PNG's chunk CRCs, a ZIP's
// member CRCs, the cross-references of a PDF, a film's sample tables) say of a file's bytes.
enum class IntegrityVerdict : std::uint8_t {
    Proven,       // every check the format carries passed over the whole file
    Contradicted, // a check failed: the bytes are not one whole file of the kind
    Silent,       // no check could be made: the kind carries none, or it cannot run here
};

struct IntegrityOutcome {
    IntegrityVerdict verdict = IntegrityVerdict::Silent;
    // Where the bytes stopped passing (Contradicted only): what lies before it passed. At
    // most the file's size from IntegrityCheck.
    std::uint64_t failedAt = 0;
    // Why the bytes are not proven, for the log (a static text); null when proven.
    const char* reason = nullptr;

    static IntegrityOutcome proven() { return {IntegrityVerdict::Proven, 0, nullptr}; }
    static IntegrityOutcome contradicted(std::uint64_t at, const char* why)
    {
        return {IntegrityVerdict::Contradicted, at, why};
    }
    static IntegrityOutcome silent(const char* why) { return {IntegrityVerdict::Silent, 0, why}; }
};

} // namespace FileInf
