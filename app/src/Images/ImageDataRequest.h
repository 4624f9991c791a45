#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Image {

// One decode job. A size of 0 means that image is not wanted. Lower priorities are served
// first. The pool keeps its own heap copy of every submitted request; that copy's address
// is the request handle. The cancelled flag is written by the GUI thread (under the pool's
// lock) and read by the producer that holds the request, so it is atomic.
struct ImageDataRequest {
    std::string filePath;
    std::uint32_t fileType = 0;
    std::int32_t thumbnailWidth = 0;
    std::int32_t thumbnailHeight = 0;
    std::int32_t previewWidth = 0;
    std::int32_t previewHeight = 0;
    std::int32_t priority = 1;
    std::atomic<bool> cancelled{false};

    ImageDataRequest() = default;
    ImageDataRequest(const ImageDataRequest& other)
        : filePath(other.filePath), fileType(other.fileType), thumbnailWidth(other.thumbnailWidth),
          thumbnailHeight(other.thumbnailHeight), previewWidth(other.previewWidth),
          previewHeight(other.previewHeight), priority(other.priority),
          cancelled(other.cancelled.load(std::memory_order_relaxed))
    {
    }
    ImageDataRequest& operator=(const ImageDataRequest&) = delete;

    bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }
    void setCancelled() { cancelled.store(true, std::memory_order_release); }
};

using ImageRequestHandle = ImageDataRequest*;

} // namespace Image
