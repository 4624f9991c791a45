#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace Image {

// What one producer hands to every loader call: the converter program and the flag that
// another thread sets to cut a running decode short (polled between rows, between reads of
// the converter's output and before each conversion step).
struct ImageLoaderContext {
    explicit ImageLoaderContext(std::string converter = {}) : converterPath(std::move(converter)) {}
    ImageLoaderContext(const ImageLoaderContext&) = delete;
    ImageLoaderContext& operator=(const ImageLoaderContext&) = delete;

    std::string converterPath;
    std::atomic<bool> cancel{false};
    // The box the picture will be fitted into (0: unknown); lets decoders work at a
    // reduced scale. Set by the producer before each call.
    std::uint32_t boxWidth = 0;
    std::uint32_t boxHeight = 0;

    bool isCancelled() const { return cancel.load(std::memory_order_acquire); }
};

} // namespace Image
