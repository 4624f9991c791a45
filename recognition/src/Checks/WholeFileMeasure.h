#pragma once

#include "recognition/src/Checks/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace Utils {
class DataView;
}

namespace FileInf {

struct IntegrityCheckRow;

// Whether a file's own bytes prove that it ends at a given size. The bytes from its first one
// are measured by the content recognizers of every kind whose signature they begin with: a
// kind whose structure ends exactly at the size, its reading reaching the file's last tail
// bytes, and whose check reads every byte of the file and passes (IntegrityCheck: the picture
// decodes, every CRC holds), proves the size. One that ends elsewhere, or whose check fails,
// contradicts it. A size read from a header alone proves nothing of the bytes between, nor
// does a check of structure alone (a film's atoms and tables, a TIFF's offsets, a PDF's
// cross-references) or a kind that carries no check: a piece of another file may lie in its
// middle. Bytes that no recognizer can measure say nothing either way.
class WholeFileMeasure {
public:
    enum class Verdict : std::uint8_t {
        Proven,       // a recognizer measures the bytes to exactly the size, and its kind's check of every byte passes
        Contradicted, // recognizers measure them, none to the size, or the checks fail
        Silent,       // no recognizer can measure them, or their kind carries no check of every byte
    };

    // The view holds the file from its first byte on (and may go on past it); size is the
    // size to prove; tail the bytes at the end that the structure's reading must reach into.
    // Once cancel (may be null) is raised, a check under way ends silent soon.
    static Verdict measure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail,
                           const std::atomic<bool>* cancel = nullptr);

    // The measure with its checks of every byte left for later (to run once the bytes are
    // copied, from the copy): checks holds the rows of the kinds that measure the bytes to
    // exactly the size and whose check of every byte decides, each once. Without them the
    // verdict is final (never Proven); with them it is what stands unless one proves the
    // bytes (settle).
    struct Deferred {
        Verdict verdict = Verdict::Silent;
        std::vector<const IntegrityCheckRow*> checks;
    };
    static Deferred measureStructure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail);
    // The verdict once the deferred checks have ended with the outcomes (one per check, in
    // order): Proven when one proves the bytes, else Silent when one is silent or the measure
    // said so, else Contradicted.
    static Verdict settle(const Deferred& deferred, std::span<const IntegrityOutcome> outcomes);

    // Bytes of the head compared with the recognizers' signatures, at most.
    static constexpr std::uint32_t kHeadBytes = 512;
};

} // namespace FileInf
