#include "devices/src/ImageFileMap.h"

#include "core/src/ErrorMap.h"
#include "core/src/LogEntry.h"
#include "core/src/UniqueFd.h"
#include "devices/src/ImageCopyMap.h"
#include "devices/src/ImageSampleDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace Devices {

namespace {

constexpr const char* kTag = "src/ImageFileMap";
constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kMapSuffix = ".map";
// As large as a map the copy writes may grow.
constexpr std::uint64_t kMaxMapBytes = 256u << 20;

bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isThere(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Reads a map file whole: 0, or the errno; EFBIG for one larger than any map.
int readMapFile(const std::string& path, std::string& text)
{
    // Not blocking: a pipe laid under the map's name must not hold the scan.
    const Utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    if (static_cast<std::uint64_t>(info.st_size) > kMaxMapBytes)
        return EFBIG;
    text.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // A map that shrank meanwhile reads as what it holds; the parse tells whether it is whole.
    text.resize(done);
    return 0;
}

std::string inQuotes(const std::string& path)
{
    return "'" + path + "'";
}

} // namespace

std::string ImageFileMap::pathFor(const std::string& imagePath)
{
    const std::string own = imagePath + std::string(kMapSuffix);
    if (isThere(own) || !endsWith(imagePath, kPartialSuffix))
        return own;
    const std::string copy = imagePath.substr(0, imagePath.size() - kPartialSuffix.size()) + std::string(kMapSuffix);
    return isThere(copy) ? copy : own;
}

Utils::Result ImageFileMap::refuse(std::string problem)
{
    m_exists = false;
    m_unreadable.clear();
    m_unreadableBlocks = 0;
    m_problem = inQuotes(m_path) + " " + problem;
    KV_LOG(kTag, Log::kWarning) << "Refusing the map " << m_path << ": " << problem;
    return Utils::resInvalidConfiguration;
}

Utils::Result ImageFileMap::read(const std::string& imagePath, int fd, std::uint64_t size)
{
    *this = ImageFileMap();
    m_path = pathFor(imagePath);
    std::string text;
    if (const int error = readMapFile(m_path, text); error != 0) {
        if (error == ENOENT)
            return Utils::resOK;
        if (error == EINVAL)
            return refuse("lies beside the image but is no regular file");
        if (error == EFBIG)
            return refuse("is far larger than any image map");
        return refuse("cannot be read: " + Utils::ErrorMap::describeOSError(error));
    }
    const Utils::Result taken = take(text, size, endsWith(imagePath, kPartialSuffix), [fd, size](int& error) {
        return ImageSampleDigest::of(fd, size, error);
    });
    if (taken == Utils::resOK)
        KV_LOG(kTag, Log::kInfo) << "The map " << m_path << " lists " << m_unreadableBlocks << " blocks of "
                                 << imagePath << " as not read from the medium";
    return taken;
}

Utils::Result ImageFileMap::take(const std::string& text, std::uint64_t size, bool partialImage,
                                 const std::function<std::string(int&)>& imageDigest)
{
    m_exists = false;
    m_problem.clear();
    m_unreadable.clear();
    m_unreadableBlocks = 0;
    ImageCopyMap map;
    if (map.parse(text) != Utils::resOK)
        return refuse("is not an image map as 'kvtool image' writes it (damaged, cut short or of another kind)");

    // The map counts the image's blocks, the last one perhaps partly past its end.
    const std::uint64_t blockSize = map.getBlockSize();
    const std::uint64_t blocks = size / blockSize + (size % blockSize != 0 ? 1 : 0);
    if (map.getBlockCount() != blocks)
        return refuse("describes " + std::to_string(map.getBlockCount()) + " blocks of " + std::to_string(blockSize) +
                      " bytes, but the image holds " + std::to_string(size) +
                      " bytes: it is the map of another image");
    const bool finished =
        map.countBlocks(ImageCopyMap::bsUntried) == 0 && map.countBlocks(ImageCopyMap::bsFailed) == 0;
    if (!finished && !partialImage)
        return refuse("describes a copy that is not finished ('kvtool image --resume' goes on with it), not this "
                      "image");
    if (!map.getImageDigest().empty()) {
        int error = 0;
        const std::string digest = imageDigest(error);
        if (digest.empty())
            return refuse("cannot be checked against the image, which cannot be read: " +
                          Utils::ErrorMap::describeOSError(error));
        if (digest != map.getImageDigest())
            return refuse("is the map of another image: its bytes are not those of the copy the map was written for");
    }
    for (const ImageCopyMap::Range& range : map.getRanges()) {
        if (range.state == ImageCopyMap::bsCopied)
            continue;
        // Within the image: the block count fits its size, so no product passes it by more
        // than a block.
        const std::uint64_t begin = range.first * blockSize;
        const std::uint64_t end = std::min(size, (range.first + range.count) * blockSize);
        m_unreadableBlocks += range.count;
        if (!m_unreadable.empty() && m_unreadable.back().end == begin)
            m_unreadable.back().end = end;
        else
            m_unreadable.push_back({begin, end});
    }
    m_exists = true;
    return Utils::resOK;
}

std::string ImageFileMap::problemOf(const std::string& imagePath)
{
    const Utils::UniqueFd image(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!image.valid() || ::fstat(image.get(), &info) != 0)
        return {};
    ImageFileMap map;
    map.read(imagePath, image.get(), static_cast<std::uint64_t>(info.st_size));
    return map.getProblem();
}

bool ImageFileMap::touches(const std::vector<ByteRange>& ranges, std::uint64_t begin, std::uint64_t end)
{
    if (begin >= end)
        return false;
    // The first range that ends after begin; it meets [begin, end) when it starts before end.
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), begin,
                                     [](std::uint64_t at, const ByteRange& range) { return at < range.end; });
    return it != ranges.end() && it->begin < end;
}

} // namespace Devices
