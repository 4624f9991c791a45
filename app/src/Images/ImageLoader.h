#pragma once

#include "app/src/Images/ImageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Image {

class ImageKit;

// Turns one found file into an image for a thumbnail or a preview, on a producer thread.
// The path is chosen by the file type's preview column in the catalogue (FileTypes.cpp):
// the imaging kit (BMP, PNG, GIF), the kit and the converter program (JPEG, TIFF), the
// converter only (camera raws and the like), or nothing (Unsupported: every other type,
// and WMF/EMF, for which there is no decoder).
// A thumbnail tries the converter first (its embedded picture, then a full conversion),
// a preview the kit first.
//
// The converter is started by absolute path with an argument vector
// ("-c" ["-h"] ["-e"] "-o" "2" "-p" "embed" FILE) and answers on standard output with a
// binary PPM ("P6", "W H", "255", then W*H*3 RGB bytes, top row first) or, with "-e",
// also with JPEG data. Each run is limited to kConverterTimeLimitMs and its JPEG answer
// to kMaxEmbeddedBytes; past either it is killed and reaped and the answer is Failed.
// Two decodes of the same file never run at once (the second waits, "Waiting for ").
class ImageLoader : public ImageDecoder {
public:
    static constexpr std::uint64_t kConverterTimeLimitMs = 30000;
    static constexpr std::size_t kMaxEmbeddedBytes = std::size_t{64} << 20;
    static constexpr std::size_t kEmbeddedProbeBytes = 256;

    // kit: null for the installed one (ImageKit::getInstalled) at each call.
    // maxEmbeddedBytes: the cap on a JPEG answer (tests use small ones).
    explicit ImageLoader(ImageKit* kit = nullptr, std::size_t maxEmbeddedBytes = kMaxEmbeddedBytes)
        : m_kit(kit), m_maxEmbeddedBytes(maxEmbeddedBytes)
    {
    }

    EImageParseResult load(ImageLoaderContext& context, std::uint32_t fileType, const std::string& filePath,
                           ImageData& image, int mode) override;

    EImageParseResult loadWithKit(ImageLoaderContext& context, const std::string& filePath, ImageData& image);
    EImageParseResult loadWithConverter(ImageLoaderContext& context, const std::string& filePath, ImageData& image,
                                        int mode);
    EImageParseResult loadEmbedded(ImageLoaderContext& context, const std::string& filePath, ImageData& image);

    static void acquireFile(const std::string& filePath);
    static void releaseFile(const std::string& filePath);

    // Whether a file type is decoded by the kit, by the converter (both false: Unsupported).
    static bool usesKit(std::uint32_t fileType);
    static bool usesConverter(std::uint32_t fileType);

    // The loader the producers use unless given another.
    static ImageLoader& getDefault();
    // The converter beside the running program: <folder of /proc/self/exe>/pelwick.
    static std::string defaultConverterPath();

private:
    ImageKit* kit() const;

    ImageKit* m_kit;
    std::size_t m_maxEmbeddedBytes;
};

} // namespace Image
