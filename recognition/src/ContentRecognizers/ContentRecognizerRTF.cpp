#include "recognition/src/ContentRecognizers/ContentRecognizerRTF.h"

#include "recognition/src/ContentTypeTable.h"

#include <cstring>

namespace ContentRecognition {

namespace {

constexpr std::uint32_t kWindow = 512;

} // namespace

ContentRecognizerRTF::ContentRecognizerRTF(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctRTF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerRTF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerRTF>(view);
}

std::uint64_t ContentRecognizerRTF::getSize()
{
    // A walk past the type's maximum cannot end in an accepted size; it stops there.
    const std::uint64_t limit = contentTypeRecordAt(ctRTF).maximumSize;
    std::int64_t depth = 0;
    bool escaped = false;
    std::uint64_t position = 0;
    bool ended = false;
    while (!ended && position <= limit) {
        const std::uint8_t* window = m_view.tryGet(position, kWindow);
        if (!window)
            break;
        const std::uint64_t windowStart = position;
        while (position < windowStart + kWindow) {
            const std::uint8_t byte = window[position - windowStart];
            if (byte == '\\') {
                escaped = true;
            } else if (byte == '{') {
                if (!escaped)
                    ++depth;
                escaped = false;
            } else if (byte == '}') {
                if (!escaped)
                    --depth;
                ++position;
                if (depth == 0) {
                    ended = true;
                    break;
                }
                escaped = false;
                continue;
            } else if (byte >= 0x80) {
                ended = true;
                break;
            } else {
                escaped = false;
            }
            ++position;
        }
    }
    // The line end that writers put after the closing brace belongs to the file: CR LF
    // and a NUL, CR LF, or LF alone.
    static constexpr std::uint8_t kTrailer[3] = {0x0D, 0x0A, 0x00};
    const std::uint8_t* after = m_view.requireBytes(position, 3);
    if (std::memcmp(after, kTrailer, 3) == 0)
        position += 3;
    else if (after[0] == 0x0D && after[1] == 0x0A)
        position += 2;
    else if (after[0] == 0x0A)
        position += 1;
    return position;
}

} // namespace ContentRecognition
