/*
 * Turns names read from a disk into single file-name components, and picks the name under which
 * each recorded find is kept. ofRecorded drives the rest: it passes a found name through clean,
 * falls back to counted when nothing is left, and marks a doubtful find through savedName. The
 * caller owns the counter and the set of taken names, so both must be carried from one find to the
 * next for names to stay distinct.
 */
#include "scratch/src/FindName.h"

#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"

#include <cstdio>
#include <string_view>

namespace KVApp {

namespace {

constexpr std::string_view kNotWholeMark = ".partial";
static_assert(kNotWholeMark.size() == FindName::kNotWholeMarkBytes);

} // namespace

std::string FindName::savedName(const std::string& name, bool whole)
{
    return whole ? name : name + std::string(kNotWholeMark);
}

bool FindName::isMarkedNotWhole(const std::string& name)
{
    // The strict comparison means a name that is just ".partial" does not count as marked, since
    // no name precedes the suffix.
    return name.size() > kNotWholeMark.size() && name.ends_with(kNotWholeMark);
}

std::string FindName::clean(const std::string& name)
{
    std::string candidate = name;
    if (!candidate.empty() && candidate[0] == '?' && !Utils::isValidFileName(candidate)) {
        // A deleted entry's first character is gone; camera names get theirs back.
        candidate[0] = '_';
        // The first character is already "_" here, so "?MG_0001.JPG" gives the head "_MG" and
        // becomes "IMG_0001.JPG".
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
        // A byte that does not decode is replaced alone, and decoding resumes at the next byte.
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
        // The 2 leaves room for the dot and at least one byte of base. With "jpg" the base is cut
        // to 255 - 3 - 1 = 251 bytes.
        if (!extension.empty() && extension.size() + 2 <= kMaximumBytes)
            clean = Utils::cutUtf8(baseOf(clean), kMaximumBytes - extension.size() - 1) + "." + extension;
        else
            clean = Utils::cutUtf8(clean, kMaximumBytes);
    }
    return Utils::isValidFileName(clean) ? clean : std::string();
}

std::string FindName::counted(std::uint32_t number, const std::string& extension)
{
    // "File", up to ten digits and the terminating null take 15 bytes at most.
    char counter[16];
    std::snprintf(counter, sizeof counter, "File%03u", number);
    return counter + (extension.empty() ? std::string() : "." + extension);
}

std::string FindName::ofRecorded(const FindRecord::Find& find, std::uint32_t& unnamed, std::set<std::string>& taken)
{
    const auto isTaken = [&taken](const std::string& name) { return taken.count(Utils::utf8ToLower(name)) != 0; };
    std::string name;
    if (find.named) {
        // The exact file name its save writes, suffix and all.
        name = clean(find.name);
        // A recorded name that clean would alter is not returned as it stands, but goes through
        // the numbering below.
        if (name == find.name) {
            taken.insert(Utils::utf8ToLower(name));
            return name;
        }
    }
    name = find.name.empty() ? std::string() : clean(find.name);
    if (name.empty()) {
        // Both the plain and the marked form must be free, whichever one this find ends up using.
        do
            name = counted(++unnamed, find.extension);
        while (isTaken(name) || isTaken(savedName(name, false)));
    } else if (isTaken(name) || isTaken(savedName(name, false))) {
        // As the run numbers a found name another find holds: "base (n).extension" from 1.
        const std::string extension = extensionOf(name);
        const std::string base = baseOf(name);
        const std::string dotExtension = extension.empty() || base.empty() ? std::string() : "." + extension;
        const std::string stem = base.empty() ? name : base;
        // With "photo.jpg" taken, the first candidate is "photo (1).jpg".
        for (std::uint32_t number = 1;; ++number) {
            name = clean(stem + " (" + std::to_string(number) + ")" + dotExtension);
            if (!isTaken(name) && !isTaken(savedName(name, false)))
                break;
        }
    }
    name = savedName(name, !find.doubtful);
    taken.insert(Utils::utf8ToLower(name));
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
