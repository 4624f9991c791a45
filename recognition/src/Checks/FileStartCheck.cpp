/*
 * Finds a name's upper-cased extension in a constant table of kinds and compares the file's first
 * bytes with that kind's signatures. Both public methods look the name up through kindOf, so a
 * name that judges refuses is never contradicted. One matching signature is enough for contradicts
 * to answer false.
 */
#include "recognition/src/Checks/FileStartCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace FileSystems {

namespace {

// How the files of a kind begin: any of up to three signatures, each at an offset.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
};

struct Kind {
    std::array<std::string_view, 6> extensions;
    std::array<Signature, 3> signatures;
};

using namespace std::string_view_literals;

// Extensions must be upper case and at most eight characters, or upperExtension's result never
// equals them. The sv suffix keeps zero bytes: "II*\0" counts four.
const Kind kKinds[] = {
    {{"JPG", "JPEG", "JPE", "JFIF", "THM"}, {{{0, "\xFF\xD8\xFF"sv}}}},
    {{"PNG"}, {{{0, "\x89PNG\r\n\x1A\n"sv}}}},
    {{"GIF"}, {{{0, "GIF87a"sv}, {0, "GIF89a"sv}}}},
    {{"TIF", "TIFF", "DNG", "NEF", "CR2", "ARW"}, {{{0, "II*\0"sv}, {0, "MM\0*"sv}}}},
    {{"PEF", "NRW", "SR2"}, {{{0, "II*\0"sv}, {0, "MM\0*"sv}}}},
    {{"MP4", "M4V", "M4A", "3GP", "3G2"}, {{{4, "ftyp"sv}}}},
    {{"AVI", "WAV"}, {{{0, "RIFF"sv}}}},
    {{"PDF"}, {{{0, "%PDF"sv}}}},
};

std::string upperExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot - 1 > 8)
        return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return extension;
}

bool matches(const Signature& signature, const std::uint8_t* first, std::size_t length)
{
    // Tested first so that memcmp stays within the bytes given: "ftyp" at 4 needs 8, and fewer do
    // not match.
    return signature.offset + signature.bytes.size() <= length &&
           std::memcmp(first + signature.offset, signature.bytes.data(), signature.bytes.size()) == 0;
}

const Kind* kindOf(const std::string& name)
{
    const std::string extension = upperExtension(name);
    // Unused extension slots are empty strings, so an empty extension would match the first kind.
    if (extension.empty())
        return nullptr;
    for (const Kind& kind : kKinds)
        if (std::find(kind.extensions.begin(), kind.extensions.end(), extension) != kind.extensions.end())
            return &kind;
    return nullptr;
}

} // namespace

bool FileStartCheck::judges(const std::string& name)
{
    return kindOf(name) != nullptr;
}

bool FileStartCheck::contradicts(const std::string& name, const std::uint8_t* first, std::size_t length)
{
    const Kind* kind = kindOf(name);
    if (!kind)
        return false;
    const std::size_t seen = std::min(length, kBytes);
    return std::none_of(kind->signatures.begin(), kind->signatures.end(), [&](const Signature& signature) {
        // An unused slot, with offset 0 and no bytes, would match any file.
        return !signature.bytes.empty() && matches(signature, first, seen);
    });
}

} // namespace FileSystems
