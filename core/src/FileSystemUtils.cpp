/*
 * Answers questions about paths, makes and removes files and folders, and copies bytes between
 * streams or to descriptors, keeping no state between calls. Queries go through statPath, which
 * returns an errno, and isMissing then decides whether that error proves absence. Numbered folders
 * and temporary files are claimed by creating them exclusively and trying another name on a clash,
 * not by looking first. The UTF-16 overloads pass through onUtf8 to the UTF-8 functions, so the
 * behaviour is defined in one place.
 */
#include "core/src/FileSystemUtils.h"

#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Utils {

namespace {

constexpr std::uint32_t kCopyPieceSize = 4096;

// Only these errors show that the name cannot be there. Others, such as EACCES on a parent folder,
// leave it open, and fileExists and isDirectory then both answer true.
bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

// stat with EINTR retried; the errno of a failure, 0 on success.
int statPath(const std::string& path, struct stat& info)
{
    // stat follows symbolic links, so the answer concerns the target, and a link whose target is
    // gone gives ENOENT.
    if (path.empty())
        return ENOENT;
    while (::stat(path.c_str(), &info) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

bool makeOneDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    // Made meanwhile by someone else: as good as made here.
    struct stat info {};
    // errno is tested first because statPath may overwrite it. The second look is needed since
    // EEXIST also comes from a plain file with that name.
    return errno == EEXIST && statPath(path, info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::uint64_t copyStream(SequentialOutStream& out, SequentialInStream& in, std::uint64_t count)
{
    if (!out.isWritable())
        return 0;
    std::array<unsigned char, kCopyPieceSize> buffer;
    std::uint64_t remaining = count;
    std::uint64_t written = 0;
    while (remaining > 0) {
        // For count 10000 the pieces are 4096, 4096 and 1808 bytes; the minimum also keeps the
        // cast to 32 bits exact.
        const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kCopyPieceSize));
        // A stream that claims more than it was asked for is not believed.
        const std::uint32_t got = std::min(in.read(buffer.data(), wanted), wanted);
        if (got > 0) {
            const std::uint32_t put = out.write(buffer.data(), got);
            written += std::min(put, got);
            // Bytes of this piece that the output refused have already been read from in, so the
            // input then stands further on than the returned count.
            if (put < got)
                break;
        }
        remaining -= got;
        if (got < wanted || !out.isWritable())
            break;
    }
    return written;
}

unsigned newFileMode()
{
    // The "e" makes the descriptor close-on-exec, so a program started meanwhile by another thread
    // does not inherit it.
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 0600;
    unsigned mask = 0;
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, status))
        found = std::sscanf(line, "Umask: %o", &mask) == 1;
    // The mask is octal, hence %o: a umask of 022 gives 0666 & ~022 = 0644. Without an "Umask:"
    // line the private 0600 is used.
    std::fclose(status);
    return found ? 0666u & ~mask : 0600u;
}

// fchmod ignores the umask, unlike open with O_CREAT, so newFileMode has to take it off
// beforehand.
int giveNewFileMode(int fd)
{
    return ::fchmod(fd, static_cast<mode_t>(newFileMode())) == 0 ? 0 : errno;
}

int makeFolderAt(int parent, const std::string& name)
{
    return ::mkdirat(parent, name.c_str(), 0777) == 0 ? 0 : errno;
}

std::string numberedFolderName(const std::string& name, int number)
{
    return number <= 1 ? name : name + " (" + std::to_string(number) + ")";
}

// If "photos" exists and count is 3, the first mkdirat gives EEXIST and "photos (2)" is tried
// next. Creating directly, without checking first, means two programs cannot both take the same
// name.
UniqueFd makeNumberedFolder(int parent, const std::string& name, int count, std::string& given)
{
    given.clear();
    for (int number = 1; number <= count; ++number) {
        const std::string candidate = numberedFolderName(name, number);
        if (const int error = makeFolderAt(parent, candidate); error != 0) {
            // Only a taken name is worth another number; any other error ends the search and
            // reaches the caller through errno.
            if (error == EEXIST)
                continue;
            errno = error;
            return UniqueFd();
        }
        // The folder is opened by name after it was made, so O_DIRECTORY and O_NOFOLLOW refuse a
        // file or link put in its place meanwhile. given then stays empty.
        UniqueFd made(::openat(parent, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.valid())
            given = candidate;
        return made;
    }
    // Reached when every name was taken, and also when count is below 1 and nothing was tried.
    errno = EEXIST;
    return UniqueFd();
}

// Offset 0 with length 0 means the whole file. The call does not wait for the writes to finish and
// is no replacement for fsync.
void startWriteback(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Writes at the descriptor's position and moves it. After an error part of the data may already be
// in the file, and the result does not say how much; size 0 succeeds without a write.
int writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    const int error = statPath(path, info);
    if (error != 0)
        return !isMissing(error);
    // Devices, FIFOs and sockets count as files here, since only directories are excluded.
    return !S_ISDIR(info.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    const int error = statPath(path, info);
    if (error != 0)
        return !isMissing(error);
    return S_ISDIR(info.st_mode);
}

// A result of 0 can mean an empty file, a directory or a path that could not be examined;
// fileExists helps tell them apart.
std::uint64_t getFileSize(const std::string& path)
{
    struct stat info {};
    if (statPath(path, info) != 0 || S_ISDIR(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// Fails when the directory is already there, whereas createDirectories accepts that.
bool createDirectory(const std::string& path)
{
    return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool createDirectories(const std::string& path)
{
    std::string normalized = path;
    normalizePath(normalized);
    // Running to end == size() handles the last level, which has no "/" after it. For "/a/b" the
    // prefixes are "" (skipped), "/a" and "/a/b".
    for (std::size_t end = 0; end <= normalized.size(); ++end) {
        if (end < normalized.size() && normalized[end] != '/')
            continue;
        const std::string prefix = normalized.substr(0, end);
        if (prefix.empty())
            continue;
        struct stat info {};
        const int error = statPath(prefix, info);
        // A level that exists but is no directory also goes to makeOneDirectory, whose mkdir fails
        // with EEXIST and so yields false. Errors other than ENOENT and ENOTDIR pass the level
        // over.
        const bool create = error == 0 ? !S_ISDIR(info.st_mode) : error == ENOENT || error == ENOTDIR;
        if (create && !makeOneDirectory(prefix))
            return false;
    }
    return true;
}

bool removeDirectory(const std::string& path)
{
    return !path.empty() && ::rmdir(path.c_str()) == 0;
}

// unlink removes a symbolic link itself and leaves its target alone.
bool deleteFile(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

std::string getTempFolder()
{
    const char* fromEnvironment = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, because its meaning would change with the working directory.
    if (fromEnvironment && fromEnvironment[0] == '/') {
        std::string folder = fromEnvironment;
        normalizePath(folder);
        // Stops at one character so that the root folder stays "/" and does not become empty.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        struct stat info {};
        if (statPath(folder, info) == 0 && S_ISDIR(info.st_mode))
            return folder;
    }
    return "/tmp";
}

std::string makeTempFileName(const std::string& nameTemplate)
{
    const auto percent = nameTemplate.find('%');
    // Refusing "/" keeps the new file directly inside the temporary folder.
    if (percent == std::string::npos || nameTemplate.find('/') != std::string::npos)
        return {};
    std::string folder = getTempFolder();
    if (folder.back() != '/')
        folder += '/';
    // "log%.tmp" in /tmp gives the prefix "/tmp/log" and the suffix ".tmp"; a second "%" stays in
    // the suffix as plain text.
    const std::string prefix = folder + nameTemplate.substr(0, percent);
    const std::string suffix = nameTemplate.substr(percent + 1);
    // A clash with 64 random bits means something is wrong; a few tries are plenty.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint64_t random = random64();
        const std::string candidate = prefix + toHex(&random, sizeof random) + suffix;
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            // The descriptor is closed but the empty file stays, holding the name. The caller
            // opens it by path and deletes it when done.
            return candidate;
        }
        // Other errors, such as a missing permission or a full disk, would meet the next name too,
        // so the search ends at once.
        if (errno != EEXIST && errno != EINTR)
            return {};
    }
    return {};
}

// Wide forms: the same operation on the UTF-8 form of the path; a path that does not
// convert exactly gets the fallback answer.
namespace {

// Result is deduced from fallback alone, so the fallback must have the operation's exact type: a
// plain 0 in getFileSize would make it int and cut large sizes.
template <class Result, class Operation>
Result onUtf8(const std::u16string& path, Result fallback, Operation operation)
{
    const auto converted = wideToUtf8Strict(path);
    return converted ? operation(*converted) : fallback;
}

} // namespace

bool fileExists(const std::u16string& path)
{
    // The lambda picks the std::string overload; the bare name fileExists is overloaded and could
    // not be deduced as Operation.
    return onUtf8(path, false, [](const std::string& p) { return fileExists(p); });
}

bool isDirectory(const std::u16string& path)
{
    return onUtf8(path, false, [](const std::string& p) { return isDirectory(p); });
}

std::uint64_t getFileSize(const std::u16string& path)
{
    return onUtf8(path, std::uint64_t{0}, [](const std::string& p) { return getFileSize(p); });
}

bool createDirectory(const std::u16string& path)
{
    return onUtf8(path, false, [](const std::string& p) { return createDirectory(p); });
}

bool createDirectories(const std::u16string& path)
{
    return onUtf8(path, false, [](const std::string& p) { return createDirectories(p); });
}

bool removeDirectory(const std::u16string& path)
{
    return onUtf8(path, false, [](const std::string& p) { return removeDirectory(p); });
}

bool deleteFile(const std::u16string& path)
{
    return onUtf8(path, false, [](const std::string& p) { return deleteFile(p); });
}

std::u16string makeTempFileName(const std::u16string& nameTemplate)
{
    // Both the template and the returned path are converted, so callers stay in UTF-16 throughout.
    return onUtf8(nameTemplate, std::u16string(),
                  [](const std::string& t) { return utf8ToWide(makeTempFileName(t)); });
}

} // namespace Utils
