// libFuzzer target: the rich-text reader of the About window's agreement text. Every input
// is read as a document (the "{\rtf" check is not needed to reach the reader); the runs
// must stay within the reader's bounds and hold well-formed UTF-8.
#include "core/src/RTFReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool wellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (length == 4 && code < 0x10000)
            || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)Utils::RTFReader::isRTF(input);
    const std::vector<Utils::RTFRun> runs = Utils::RTFReader::read(input);
    if (runs.size() > Utils::RTFReader::kMaxRuns)
        std::abort();
    std::size_t total = 0;
    for (const Utils::RTFRun& run : runs) {
        if (run.text.empty() || !wellFormedUtf8(run.text))
            std::abort();
        total += run.text.size();
    }
    if (total > Utils::RTFReader::kMaxTextBytes)
        std::abort();
    return 0;
}
