#include "recognition/src/ContentRecognizers/ContentRecognizerFoveonX3F.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"
#include "core/src/FindInDataView.h"

namespace ContentRecognition {

namespace {
constexpr std::uint8_t kDirectoryMarker[4] = {'S', 'E', 'C', 'd'};
// The offset of the directory is repeated this close after it, at the file's end.
constexpr std::uint64_t kPointerDistance = 512;
} // namespace

ContentRecognizerFoveonX3F::ContentRecognizerFoveonX3F(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctFoveonX3F))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerFoveonX3F::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerFoveonX3F>(view);
}

std::uint64_t ContentRecognizerFoveonX3F::getSize()
{
    const std::uint64_t limit = contentTypeRecordAt(ctFoveonX3F).maximumSize;
    std::uint64_t fallback = 0;
    // Each round starts after the last marker found, so the search ends within the limit.
    std::uint64_t directory = Utils::findInDataView(m_view, kDirectoryMarker, 4, 0, limit);
    while (directory != Utils::kNotFound) {
        std::uint8_t pointer[4];
        const auto offset = static_cast<std::uint32_t>(directory);
        pointer[0] = static_cast<std::uint8_t>(offset);
        pointer[1] = static_cast<std::uint8_t>(offset >> 8);
        pointer[2] = static_cast<std::uint8_t>(offset >> 16);
        pointer[3] = static_cast<std::uint8_t>(offset >> 24);
        const std::uint64_t found = Utils::findInDataView(m_view, pointer, 4, directory, directory + kPointerDistance);
        if (found != Utils::kNotFound)
            return found + 4;
        fallback = directory + 4;
        directory = Utils::findInDataView(m_view, kDirectoryMarker, 4, directory + 4, limit);
    }
    return fallback;
}

} // namespace ContentRecognition
