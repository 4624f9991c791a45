#include "engine/src/MediumName.h"

namespace KV {

namespace {

bool isContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::string sanitizeMediumName(const std::string& name)
{
    std::string out = name;
    if (out.size() > kMaxMediumNameBytes) {
        std::size_t cut = kMaxMediumNameBytes;
        // The byte at the cut starts the first sequence left out; step back over the
        // continuation bytes of a sequence that would be split.
        while (cut > 0 && isContinuationByte(static_cast<unsigned char>(out[cut])))
            --cut;
        out.resize(cut);
    }
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\')
            c = '_';
    }
    if (out.empty() || out == "." || out == "..")
        return "_";
    return out;
}

} // namespace KV
