/*
 * Finds the mounted volume of a path by two separate routes. getVolumePath resolves the path,
 * reads the kernel's mount table and lets findMountPoint pick the longest mount point that
 * contains it. isSameVolume ignores the table and compares the device numbers from stat. Both
 * first climb to the nearest ancestor that resolves, so files yet to be created can be asked
 * about. Nothing is cached; each call looks at the system afresh.
 */
#include "core/src/VolumePath.h"

#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Utils {

namespace {

constexpr const char* kMountInfoPath = "/proc/self/mountinfo";
// A mount table larger than this is not read further.
constexpr std::size_t kMaxMountInfoBytes = 16u << 20;

// The parent used when a path does not resolve: "a/b" -> "a", "/a" -> "/", "a" -> ".".
std::string parentOf(const std::string& path)
{
    // Trailing slashes go first, so "a/b/" gives "a" and not "a/b". The loop keeps one character,
    // which preserves "/".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return trimmed.substr(0, slash);
}

// realpath of the path, or of its nearest existing parent; empty when none resolves.
std::string resolveExisting(const std::string& path)
{
    std::string candidate = path;
    for (;;) {
        // Given a null buffer, realpath allocates the result with malloc, so it must be released
        // with free.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(candidate.c_str(), nullptr), &std::free);
        if (resolved)
            return resolved.get();
        const std::string parent = parentOf(candidate);
        // "/" and "." are their own parents; without this test the loop would never end when even
        // they fail to resolve.
        if (parent == candidate)
            return {};
        candidate = parent;
    }
}

bool statNearestExisting(const std::string& path, struct stat& info)
{
    // Without this test an empty path would climb to "." and be answered for the current
    // directory.
    if (path.empty())
        return false;
    const std::string resolved = resolveExisting(path);
    return !resolved.empty() && ::stat(resolved.c_str(), &info) == 0;
}

std::string readMountInfo()
{
    std::string text;
    const int fd = ::open(kMountInfoPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[8192];
    // The size is checked before each read, so the text can pass the limit by less than one
    // buffer.
    while (text.size() < kMaxMountInfoBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; other errors end the loop like end of
        // file and keep the text read so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Mount points in mountinfo escape blank, tab, line feed and backslash as "\ooo".
std::string decodeMountField(std::string_view field)
{
    std::string text;
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i >= 4 && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511; a value that does not fit in a byte is copied as plain
            // text.
            if (value <= 0xFF) {
                text += static_cast<char>(value);
                // Together with the loop's own increment this skips all four characters of the
                // escape.
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// The fifth blank-separated field of a mountinfo line, empty when the line is shorter.
std::string_view mountPointField(std::string_view line)
{
    // Steps over four blanks: "25 1 8:2 / /home rw" gives "/home".
    std::size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        const auto blank = line.find(' ', start);
        if (blank == std::string_view::npos)
            return {};
        start = blank + 1;
    }
    const auto end = line.find(' ', start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// A prefix counts only at a component boundary: "/home" holds "/home" and "/home/x" but not
// "/homework".
bool holds(const std::string& mountPoint, const std::string& path)
{
    // The root needs its own case, since the character after it in "/home" is "h" and not a slash.
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

} // namespace

std::string findMountPoint(std::string_view mountInfo, const std::string& resolvedPath)
{
    std::string best;
    std::size_t start = 0;
    while (start < mountInfo.size()) {
        auto end = mountInfo.find('\n', start);
        if (end == std::string_view::npos)
            end = mountInfo.size();
        const std::string mountPoint = decodeMountField(mountPointField(mountInfo.substr(start, end - start)));
        // Nested mounts make the longest match the right one: for "/home/x", "/home" beats "/" in
        // whatever order they are listed. Short lines give an empty field and are skipped.
        if (!mountPoint.empty() && mountPoint.size() > best.size() && holds(mountPoint, resolvedPath))
            best = mountPoint;
        start = end + 1;
    }
    return best;
}

std::string getVolumePath(const std::string& path)
{
    if (path.empty())
        return {};
    const std::string resolved = resolveExisting(path);
    if (resolved.empty())
        return {};
    return findMountPoint(readMountInfo(), resolved);
}

std::u16string getVolumePath(const std::u16string& path)
{
    // A path that wideToUtf8Strict does not convert gets the empty answer.
    const auto converted = wideToUtf8Strict(path);
    return converted ? utf8ToWide(getVolumePath(*converted)) : std::u16string();
}

bool isSameVolume(const std::string& first, const std::string& second)
{
    struct stat a {}, b {};
    // Bind mounts of one file system share a device number, so this can be true where
    // getVolumePath gives different mount points.
    return statNearestExisting(first, a) && statNearestExisting(second, b) && a.st_dev == b.st_dev;
}

} // namespace Utils
