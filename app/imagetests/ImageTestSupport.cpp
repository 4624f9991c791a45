/*
 * Gives the image tests a log they can search, plain one-colour pictures and a decoder they can
 * hold at a gate. CapturedLog takes the dispatcher's place and stores lines under its mutex, since
 * loads may log from other threads. GatedDecoder uses one condition variable in both directions: a
 * starting decode wakes the waiting test, and opening the gate wakes the held decodes.
 */
#include "ImageTestSupport.h"

#include "testsupport/Wait.h"

#include <algorithm>
#include <chrono>

namespace KvTest {

// The previous dispatcher is read before this one is installed, so captures can be nested if they
// end in reverse order.
CapturedLog::CapturedLog() : m_previous(Log::getDispatcher())
{
    Log::setDispatcher(this);
}

CapturedLog::~CapturedLog()
{
    Log::setDispatcher(m_previous);
}

void CapturedLog::write(const Log::LogEntry& entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The tag is stored in front of the text, so a search can match either.
    m_lines.push_back(entry.getSourceTag() + ": " + entry.getText());
}

bool CapturedLog::contains(const std::string& text) const
{
    return count(text) > 0;
}

std::size_t CapturedLog::count(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

std::vector<std::string> CapturedLog::lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

Image::ImageData uniformImage(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
                              std::uint8_t r, std::uint32_t bits)
{
    Image::ImageData image;
    image.setSize(width, height, bits);
    // Bytes per pixel: 3 at 24 bits, 4 at 32, where the fourth byte is set to 0.
    const std::uint32_t step = bits / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.getRow(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            row[x * step] = b;
            row[x * step + 1] = g;
            row[x * step + 2] = r;
            if (step == 4)
                row[x * step + 3] = 0;
        }
    }
    return image;
}

Image::EImageParseResult GatedDecoder::load(Image::ImageLoaderContext& context, std::uint32_t, const std::string& filePath,
                                            Image::ImageData& image, int)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Counted before the gate, so waitForStarted also sees decodes that are still held.
    ++m_started;
    m_files.push_back(filePath);
    m_changed.notify_all();
    // The cancel flag comes without a notification: look at it every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    // Waiting releases the mutex, so the test can call open meanwhile. At the time limit the
    // decode goes on as if opened.
    while (m_closed && !context.isCancelled() && std::chrono::steady_clock::now() < deadline)
        m_changed.wait_for(guard, std::chrono::milliseconds(5));
    // A cancel wins over the set result, even with the gate open.
    if (context.isCancelled())
        return Image::Failed;
    if (m_result == Image::Success)
        image = uniformImage(m_width, m_height, 10, 20, 30);
    return m_result;
}

void GatedDecoder::setPictureSize(std::uint32_t width, std::uint32_t height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_width = width;
    m_height = height;
}

void GatedDecoder::setResult(Image::EImageParseResult result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_result = result;
}

void GatedDecoder::close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
}

void GatedDecoder::open()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = false;
    m_changed.notify_all();
}

bool GatedDecoder::waitForStarted(std::size_t count)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Counts starts since construction, not decodes now running, and returns false at the time
    // limit.
    return m_changed.wait_for(guard, kHangLimit, [&] { return m_started >= count; });
}

std::size_t GatedDecoder::started() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started;
}

std::size_t GatedDecoder::decodesOf(const std::string& file) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::size_t>(std::count(m_files.begin(), m_files.end(), file));
}

} // namespace KvTest
