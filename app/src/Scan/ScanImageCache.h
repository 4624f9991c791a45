#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace KVApp {

// The outcome of one decode, numbered as the image decoders number it.
enum EScanImageOutcome : std::int32_t {
    sioSuccess = 0,
    sioUnsupported = 1,
    sioFailed = 2,
    sioCanceled = 3,
};

// A decoded image as the caches hand it over: rows kept bottom-up, pixels blue, green,
// red (and alpha at 32 bits per pixel).
struct ScanImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::size_t rowSize = 0;
    const std::uint8_t* pixels = nullptr;
};

// A bitmap that the GUI can show; made on the GUI thread only.
class ScanBitmap {
public:
    virtual ~ScanBitmap() = default;
};
using ScanBitmapRef = std::shared_ptr<const ScanBitmap>;

// Turns a decoded image into a bitmap (the toolkit's, in the GUI; a stand-in elsewhere).
class ScanBitmapMaker {
public:
    virtual ~ScanBitmapMaker() = default;
    // Null for an image without pixels.
    virtual ScanBitmapRef toBitmap(const ScanImageView& image) = 0;
};

// What the scan result needs of one image cache (thumbnails or previews): registering the
// images of completed items under their keys, asking for and withdrawing decodes, and
// delivering finished decodes on the GUI thread (handleImageData calls the result's
// imageDataAvailable / imageDataExpired).
class ScanImageCache {
public:
    virtual ~ScanImageCache() = default;
    virtual void addImage(const std::string& key, const std::string& path, std::uint32_t fileType) = 0;
    virtual void removeImage(const std::string& key) = 0;
    virtual void setImageFile(const std::string& key, const std::string& path) = 0;
    virtual void requestImageData(const std::string& key) = 0;
    virtual void cancelImageData(const std::string& key) = 0;
    // Moves a held image to the front of the recency order; false when not held.
    virtual bool touchItem(const std::string& key) = 0;
    virtual void handleImageData() = 0;
    virtual std::uint32_t getImageWidth() const = 0;
    virtual std::uint32_t getImageHeight() const = 0;
    virtual std::uint64_t getBudgetBytes() const = 0;
};

} // namespace KVApp
