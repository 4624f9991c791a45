#pragma once
// What the image pipeline's tests share: a log sink that keeps the lines, pictures made
// by ImageMagick, and a decoder whose decodes the test lets through one by one.

#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDecoder.h"
#include "app/src/Images/ImageLoaderContext.h"
#include "core/src/LogDispatcher.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace KvTest {

// Installs itself as the log dispatcher for its lifetime and keeps every text.
class CapturedLog : public Log::LogDispatcher {
public:
    CapturedLog();
    ~CapturedLog() override;
    bool contains(const std::string& text) const;
    std::size_t count(const std::string& text) const;
    std::vector<std::string> lines() const;

protected:
    void write(const Log::LogEntry& entry) override;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    Log::LogDispatcher* m_previous;
};

// An image of one colour (blue, green, red) at 24 or 32 bits.
Image::ImageData uniformImage(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
                              std::uint8_t r, std::uint32_t bits = 32);

// A decoder that answers with a picture of a given size, and can hold every decode until
// the test lets it go. Counts decodes per file.
class GatedDecoder : public Image::ImageDecoder {
public:
    Image::EImageParseResult load(Image::ImageLoaderContext& context, std::uint32_t fileType,
                                  const std::string& filePath, Image::ImageData& image, int mode) override;

    void setPictureSize(std::uint32_t width, std::uint32_t height);
    void setResult(Image::EImageParseResult result);
    // While closed, decodes wait (until opened, or their context is cancelled).
    void close();
    void open();
    // Waits until this many decodes have started in all.
    bool waitForStarted(std::size_t count);
    std::size_t started() const;
    std::size_t decodesOf(const std::string& file) const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_closed = false;
    std::uint32_t m_width = 320;
    std::uint32_t m_height = 240;
    Image::EImageParseResult m_result = Image::Success;
    std::size_t m_started = 0;
    std::vector<std::string> m_files;
};

} // namespace KvTest
