// Throughput of the content analyzer alone over an image file, every content type with a
// recognizer enabled, every offset of every 512-byte block examined.
//
//   ContentAnalyzerBench <image> [stream|cache] [overlapping|separate]
//
// "stream" reads the file through a stream view, "cache" (the default) through a
// block-read cache view as a device scan does. The file is read once before timing so
// that the figures show the analyzer, not the disk. Prints MB/s, the positions examined,
// the positions that went on to candidate collection, the recognizers created and the
// finds per content type.

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/File.h"
#include "core/src/HandleBlockReader.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "recognition/src/ContentAnalyzer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void warmPageCache(int fd, std::uint64_t size)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < size; offset += buffer.size())
        if (::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)) <= 0)
            break;
}

int run(Utils::DataView& view, bool overlapping, std::uint64_t bytes)
{
    ContentRecognition::ContentAnalyzer analyzer;
    analyzer.setOverlapping(overlapping);
    if (analyzer.start(view, view.getUnitCount(), 0, view.getUnitSize()) != Utils::resOK) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    std::map<std::string, std::uint64_t> findsByType;
    std::uint64_t foundBytes = 0;
    const auto start = Clock::now();
    while (!analyzer.isFinished()) {
        const Utils::Result result = analyzer.step();
        if (result != Utils::resOK) {
            std::fprintf(stderr, "step failed at block %llu: %s\n",
                         static_cast<unsigned long long>(analyzer.getPosition()), Utils::resultName(result));
            return 1;
        }
        ContentRecognition::FoundContent found;
        while (analyzer.popFound(found)) {
            ++findsByType[found.contentType->getName()];
            foundBytes += found.end - found.start;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ContentRecognition::ContentAnalyzerStatistics& s = analyzer.getStatistics();
    std::printf("%.1f MB/s  (%.3f s for %llu bytes)\n", static_cast<double>(bytes) / seconds / 1e6, seconds,
                static_cast<unsigned long long>(bytes));
    std::printf("positions examined %llu, collected %llu, recognizers %llu, finds %llu (%llu bytes)\n",
                static_cast<unsigned long long>(s.positionsExamined),
                static_cast<unsigned long long>(s.positionsRecognized),
                static_cast<unsigned long long>(s.recognizersCreated), static_cast<unsigned long long>(s.finds),
                static_cast<unsigned long long>(foundBytes));
    for (const auto& [name, count] : findsByType)
        std::printf("  %-40s %llu\n", name.c_str(), static_cast<unsigned long long>(count));
    analyzer.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <image> [stream|cache] [overlapping|separate]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const bool useCache = argc < 3 || std::strcmp(argv[2], "stream") != 0;
    const bool overlapping = argc < 4 || std::strcmp(argv[3], "separate") != 0;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    warmPageCache(fd, size);
    std::printf("%s: %s view, %s\n", path.c_str(), useCache ? "cache" : "stream",
                overlapping ? "overlapping" : "non-overlapping");

    if (useCache) {
        Utils::HandleBlockReader reader(fd, 512, size / 512, 0); // takes the descriptor
        DeviceUtils::BlockReaderCache cache(reader);
        cache.useMaximumReadAhead();
        DeviceUtils::BlockReaderCacheView view(cache);
        return run(view, overlapping, size);
    }
    ::close(fd);
    Files::File file(path);
    if (!file.open(false)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    Utils::RandomAccessStreamDataView view(file);
    return run(view, overlapping, size);
}
