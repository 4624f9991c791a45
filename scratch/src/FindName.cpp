#include "scratch/src/FindName.h"

#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"

#include <cstdio>

namespace KVApp {

std::string FindName::clean(const std::string& name)
{
    std::string candidate = name;
    if (!candidate.empty() && candidate[0] == '?' && !Utils::isValidFileName(candidate)) {
        // A deleted entry's first character is gone; camera names get theirs back.
        candidate[0] = '_';
        const std::string head = candidate.substr(0, 3);
        if (head == "_MG")
            candidate[0] = 'I';
        else if (head == "_SC")
            candidate[0] = 'D';
        else if (head == "_VI" && extensionOf(candidate) == "AVI")
            candidate[0] = 'A';
    }
    std::string clean;
    clean.reserve(candidate.size());
    for (std::size_t i = 0; i < candidate.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utils::decodeUtf8(candidate, i, codePoint);
        if (length == 0) {
            clean += '_';
            ++i;
            continue;
        }
        if (Utils::isForbiddenFileNameCodePoint(codePoint))
            clean += '_';
        else
            clean.append(candidate, i, length);
        i += length;
    }
    if (!clean.empty() && clean[0] == '.')
        clean[0] = '_';
    if (clean.size() > kMaximumBytes) {
        const std::string extension = extensionOf(clean);
        if (!extension.empty() && extension.size() + 2 <= kMaximumBytes)
            clean = Utils::cutUtf8(baseOf(clean), kMaximumBytes - extension.size() - 1) + "." + extension;
        else
            clean = Utils::cutUtf8(clean, kMaximumBytes);
    }
    return Utils::isValidFileName(clean) ? clean : std::string();
}

std::string FindName::counted(std::uint32_t number, const std::string& extension)
{
    char counter[16];
    std::snprintf(counter, sizeof counter, "File%03u", number);
    return counter + (extension.empty() ? std::string() : "." + extension);
}

std::string FindName::ofRecorded(const FindRecord::Find& find, std::uint32_t& unnamed)
{
    std::string name = find.name.empty() ? std::string() : clean(find.name);
    if (name.empty())
        name = counted(++unnamed, find.extension);
    if (find.doubtful)
        name += kUnverifiedSuffix;
    return name;
}

std::string FindName::extensionOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string FindName::baseOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace KVApp
