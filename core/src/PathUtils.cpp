/*
 * Cleans and splits path text and tests single file names, with one template per rule serving both
 * UTF-8 and UTF-16 strings. The public overloads pick the character type and, when normalizing,
 * whether backslashes are converted first. Base name and extension are cut from the file name, not
 * from the whole path, so a dot in a folder name has no effect. The two name tests walk their text
 * differently but refuse the same characters, through one shared function, and measure length in
 * UTF-8 bytes.
 */
#include "core/src/PathUtils.h"

#include "core/src/TextUtils.h"

#include <cstddef>
#include <cstdint>

namespace Utils {

namespace {

// Compacts in place: out never runs ahead of i, so a write cannot overwrite a character still to
// be read. With conversion, "a\\//b/" becomes "a/b/"; a trailing separator stays.
template <class Text>
void collapseSeparators(Text& path, bool convertBackslash)
{
    using Char = typename Text::value_type;
    std::size_t out = 0;
    bool previousWasSeparator = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        Char c = path[i];
        // Converting before the separator test lets a mixed run such as "\/" collapse to one "/".
        if (convertBackslash && c == Char('\\'))
            c = Char('/');
        const bool isSeparator = c == Char('/');
        if (isSeparator && previousWasSeparator)
            continue;
        previousWasSeparator = isSeparator;
        path[out++] = c;
    }
    path.resize(out);
}

template <class Text>
Text fileNameOf(const Text& path)
{
    const auto slash = path.rfind(typename Text::value_type('/'));
    return slash == Text::npos ? path : path.substr(slash + 1);
}

template <class Text>
Text directoryOf(const Text& path)
{
    const auto slash = path.rfind(typename Text::value_type('/'));
    return slash == Text::npos ? Text() : path.substr(0, slash);
}

// "a.tar.gz" gives "a.tar", and ".profile" gives an empty name because its only dot comes first.
template <class Text>
Text baseNameOf(const Text& path)
{
    Text name = fileNameOf(path);
    const auto dot = name.rfind(typename Text::value_type('.'));
    if (dot != Text::npos)
        name.resize(dot);
    return name;
}

// "a." and "a" both give an empty result, so a caller cannot tell a final dot from none.
template <class Text>
Text extensionOf(const Text& path)
{
    const Text name = fileNameOf(path);
    const auto dot = name.rfind(typename Text::value_type('.'));
    return dot == Text::npos ? Text() : name.substr(dot + 1);
}

constexpr std::size_t kMaxNameBytes = 255;

std::size_t utf8Length(std::uint32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

} // namespace

bool isForbiddenFileNameCodePoint(std::uint32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
        return true;
    switch (c) {
    case '*': case ',': case '/': case ':': case ';': case '?': case '\\':
        return true;
    default:
        return false;
    }
}

void normalizePath(std::string& path) { collapseSeparators(path, false); }
void normalizePath(std::u16string& path) { collapseSeparators(path, false); }
void normalizeConfiguredPath(std::string& path) { collapseSeparators(path, true); }
void normalizeConfiguredPath(std::u16string& path) { collapseSeparators(path, true); }

std::string getFileName(const std::string& path) { return fileNameOf(path); }
std::u16string getFileName(const std::u16string& path) { return fileNameOf(path); }
std::string getDirectory(const std::string& path) { return directoryOf(path); }
std::u16string getDirectory(const std::u16string& path) { return directoryOf(path); }
std::string getDirectoryPart(const std::string& path) { return directoryOf(path); }
std::string getBaseName(const std::string& path) { return baseNameOf(path); }
std::u16string getBaseName(const std::u16string& path) { return baseNameOf(path); }
std::string getExtension(const std::string& path) { return extensionOf(path); }
std::u16string getExtension(const std::u16string& path) { return extensionOf(path); }

bool isValidFileName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameBytes || name[0] == '.')
        return false;
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = decodeUtf8(name, i, codePoint);
        // A length of 0 means undecodable bytes; returning here also matters because i would
        // otherwise stop advancing.
        if (length == 0 || isForbiddenFileNameCodePoint(codePoint))
            return false;
        i += length;
    }
    return true;
}

bool isValidFileName(const std::u16string& name)
{
    if (name.empty() || name[0] == u'.')
        return false;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint32_t codePoint = name[i];
        // The low half of a valid pair is stepped over below, so one met here has no high half
        // before it.
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
            return false;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return false;
            // Example: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, counted as 4
            // bytes.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        }
        if (isForbiddenFileNameCodePoint(codePoint))
            return false;
        bytes += utf8Length(codePoint);
        // 85 characters of 3 bytes make exactly 255 and pass; one more fails.
        if (bytes > kMaxNameBytes)
            return false;
    }
    return true;
}

} // namespace Utils
