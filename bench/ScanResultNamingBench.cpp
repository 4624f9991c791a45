// Naming found files in the scan result: nameless content finds ("File%03i" per extension)
// and file-system finds that share one name (" (n)"). Each name comes from a per-series
// counter, so naming N items costs about N steps: the time per item stays flat as N grows.
//
//   build/bench/ScanResultNamingBench [N ...]    (default 12500 25000 50000)
// Prints, per N and kind, the total time and the time per item.

#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "recognition/src/FileTypes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double nameItems(std::size_t count, bool sameName)
{
    KVApp::ScanResult result(nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = "/scratch/KV" + std::to_string(i);
        if (sameName) {
            KVApp::ScanThreadEventFileRecoverableFileSystem event;
            event.name = "photo.jpg";
            event.scratchPath = path;
            result.handleEvent(event);
        } else {
            KVApp::ScanThreadEventFileRecoverableContent event;
            event.fileType = FileInf::ftJFIFJPEG;
            event.scratchPath = path;
            result.handleEvent(event);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.getItemCount() != count)
        std::fprintf(stderr, "lost items\n");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::strtoul(argv[i], nullptr, 10));
    if (counts.empty())
        counts = {12500, 25000, 50000};
    std::printf("%10s %-12s %10s %14s\n", "items", "kind", "total s", "us per item");
    for (const std::size_t count : counts) {
        for (const bool sameName : {false, true}) {
            const double seconds = nameItems(count, sameName);
            std::printf("%10zu %-12s %10.3f %14.2f\n", count, sameName ? "same name" : "nameless", seconds,
                        seconds * 1e6 / static_cast<double>(count));
        }
    }
    return 0;
}
