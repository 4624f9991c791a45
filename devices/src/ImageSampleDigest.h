#pragma once

#include <cstdint>
#include <string>

namespace Devices {

// Names an image file by its bytes without reading all of them: the SHA-256 of its length
// and of samples spread over it (its first MiB, then 64 KiB at 63 places evenly apart, the
// last one ending at its end). A device-to-image copy writes it into its map once the image
// is finished, and a scan of the image compares it, so that a map laid beside another image
// of the same size (another card's copy, or the same name copied over) is told apart.
class ImageSampleDigest {
public:
    static constexpr std::uint64_t kHeadBytes = 1u << 20;
    static constexpr std::uint64_t kSampleBytes = 64u << 10;
    static constexpr std::uint32_t kSamples = 63;

    // The digest of the first size bytes of the file open as fd, as 64 lower-case hex
    // digits; empty, with the errno in error (EIO for a file shorter than size), when it
    // cannot be read.
    static std::string of(int fd, std::uint64_t size, int& error);
};

} // namespace Devices
