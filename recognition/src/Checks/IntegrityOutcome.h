#pragma once

#include <cstdint>
#include <limits>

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
    // Contradicted only: where the file's own bytes end, where the check can tell that what
    // follows is not the file's (a film whose movie atom, the last of its structure, is
    // broken: another file's bytes follow its media data). kUnknown elsewhere: the file's
    // structure, not the fault, says where it ends. At most the file's size from
    // IntegrityCheck.
    std::uint64_t ownEnd = kUnknown;

    static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

    static IntegrityOutcome proven() { return {IntegrityVerdict::Proven, 0, nullptr}; }
    static IntegrityOutcome contradicted(std::uint64_t at, const char* why)
    {
        return {IntegrityVerdict::Contradicted, at, why};
    }
    // Contradicted, the file's own bytes ending at ownEnd.
    static IntegrityOutcome cutShort(std::uint64_t at, std::uint64_t ownEnd, const char* why)
    {
        return {IntegrityVerdict::Contradicted, at, why, ownEnd};
    }
    static IntegrityOutcome silent(const char* why) { return {IntegrityVerdict::Silent, 0, why}; }
    // Silent because the check was stopped (cancelled, or its pool stopped) before it ended.
    static IntegrityOutcome stopped() { return silent(kStopped); }
    bool wasStopped() const { return verdict == IntegrityVerdict::Silent && reason == kStopped; }

    // One array (an inline variable): its address tells a stopped check's reason apart.
    static constexpr char kStopped[] = "the check was cancelled";
};

} // namespace FileInf
