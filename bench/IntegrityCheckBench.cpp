// Time of the check a film's or a sound's kind carries over one file read from disk the way
// a scratch copy is read (512-byte units through a 32 KiB window).
//
//   IntegrityCheckBench FILE quicktime|riff|mp3 [RUNS]
//
// Prints one line per run: seconds, MB/s over the file's size, the verdict and its reason;
// then the median seconds. Run it twice on a cold and a warm page cache to see the share of
// the disk.

#include "core/src/File.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "recognition/src/Checks/IntegrityCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* verdictName(FileInf::IntegrityVerdict verdict)
{
    switch (verdict) {
    case FileInf::IntegrityVerdict::Proven:
        return "passed";
    case FileInf::IntegrityVerdict::Contradicted:
        return "contradicted";
    default:
        return "silent";
    }
}

bool kindOf(const std::string& name, ContentRecognition::ContentTypeIndex& type, FileInf::FileTypeId& fileType)
{
    if (name == "quicktime") {
        type = ContentRecognition::ctQuickTime;
        fileType = FileInf::ftMP4;
    } else if (name == "riff") {
        type = ContentRecognition::ctResourceInterchangeFileFormat;
        fileType = FileInf::ftAVI;
    } else if (name == "mp3") {
        type = ContentRecognition::ctMPEG3;
        fileType = FileInf::ftMP3;
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ContentRecognition::ContentTypeIndex type{};
    FileInf::FileTypeId fileType{};
    if (argc < 3 || !kindOf(argv[2], type, fileType)) {
        std::fprintf(stderr, "usage: %s FILE quicktime|riff|mp3 [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        Files::File file(argv[1]);
        if (!file.open(false)) {
            std::fprintf(stderr, "cannot open %s\n", argv[1]);
            return 1;
        }
        Utils::RandomAccessStreamDataView view(file);
        const std::uint64_t size = file.getSize();
        const auto start = std::chrono::steady_clock::now();
        const FileInf::IntegrityOutcome outcome = FileInf::IntegrityCheck::check(type, fileType, view, size);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds.push_back(took);
        std::printf("%.3f s  %.0f MB/s  %s  %s\n", took, static_cast<double>(size) / 1e6 / std::max(took, 1e-9),
                    verdictName(outcome.verdict), outcome.reason ? outcome.reason : "");
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("median %.3f s\n", seconds[seconds.size() / 2]);
    return 0;
}
