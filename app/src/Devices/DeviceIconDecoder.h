#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace KVApp {

// A device icon made by the GUI toolkit from a branding picture. The toolkit layer
// derives from it; the application only hands it on.
class DeviceIconBitmap {
public:
    virtual ~DeviceIconBitmap() = default;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
};

// Turns a branding picture (the bytes of an "Image" blob) into an icon; null when the
// bytes do not decode. Called on the GUI thread only.
class DeviceIconDecoder {
public:
    virtual ~DeviceIconDecoder() = default;
    virtual std::shared_ptr<const DeviceIconBitmap> decode(const std::uint8_t* data, std::size_t size) = 0;
};

} // namespace KVApp
