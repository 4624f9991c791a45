#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Image {

// The format and size of a picture, read from its first bytes before any decoder runs, so
// that hostile sizes are refused without allocating anything.
enum class EPictureFormat { Unknown, JPEG, PNG, GIF, BMP, TIFF };

struct PictureDimensions {
    EPictureFormat format = EPictureFormat::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool known = false; // false: the size could not be read
};

// From a buffer holding the file's first bytes (or the whole file).
PictureDimensions readPictureDimensions(const std::uint8_t* data, std::size_t size);
// From a file, read through a 64 KiB window wherever the structure points (a TIFF's first
// directory, a GIF's later frames); every offset is checked against the file's size.
PictureDimensions readPictureDimensions(const std::string& path);

} // namespace Image
