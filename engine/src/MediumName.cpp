/*
 * Turns a medium's name into a single path component; bytes from 0x80 up pass untouched, so
 * multi-byte UTF-8 characters survive the replacement.
 */
#include "engine/src/MediumName.h"

#include "core/src/TextUtils.h"

namespace KV {

std::string sanitizeMediumName(const std::string& name, std::size_t maxBytes)
{
    std::string out = Utils::cutUtf8(name, maxBytes);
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
