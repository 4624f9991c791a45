#pragma once

#include <cstdint>

namespace Utils {
class DataView;
}

namespace FileSystems {

// Whether a file's own bytes prove where it ends, for a file whose clusters no FAT chain
// names (they are guessed to lie in one run from its first cluster). The bytes from its
// first one are measured by the content recognizers of every kind whose signature they
// begin with: a kind whose structure (a JPEG from SOI to its EOI, a PNG to IEND, RIFF and
// QuickTime by their sizes and atoms, a PDF, a TIFF-based raw) ends exactly at the size the
// entry records, its reading reaching the file's last cluster, proves the run; one that ends
// elsewhere contradicts it. A size read from a header alone proves nothing of the bytes
// between. Bytes that no
// recognizer can measure say nothing either way.
class GuessedExtentProof {
public:
    enum class Verdict : std::uint8_t {
        Proven,        // a recognizer measures the bytes to exactly the size
        Contradicted,  // recognizers measure them, none to the size
        Silent,        // no recognizer can measure them
    };

    // The view holds the guessed run from its first byte on (and may go on past it); size is
    // the entry's file size; tail the bytes at the end (a cluster) that the structure's
    // reading must reach into.
    static Verdict measure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail);

    // Bytes of the head compared with the recognizers' signatures, at most.
    static constexpr std::uint32_t kHeadBytes = 512;
};

} // namespace FileSystems
