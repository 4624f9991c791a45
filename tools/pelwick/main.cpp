// pelwick: the program's image converter. Runs as a child of the image loader and answers
// on standard output:
//   pelwick -c [-h] [-o N] [-p NAME] FILE      a binary PPM of the picture ("P6", "W H",
//                                              "255", then W*H*3 RGB bytes, top row first);
//                                              -h: at half size
//   pelwick -c -e [-o N] [-p NAME] FILE        the embedded thumbnail: JPEG data (a JPEG's
//                                              Exif thumbnail, or a raw's thumbnail), or a PPM
// JPEG files go through libjpeg, camera raws through LibRaw, other TIFF files through
// libtiff. Every answer stays below 2^28 bytes. On failure nothing is written to standard
// output, a reason goes to standard error and the exit code is 1. The program limits its
// own address space and processor time, so a hostile file cannot take the machine.
#include "ExifThumbnail.h"
#include "JpegReader.h"
#include "RawReader.h"
#include "RgbPicture.h"
#include "TiffReader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t{3} << 30;
constexpr rlim_t kProcessorSeconds = 60;
constexpr std::uint64_t kMaxJpegFile = std::uint64_t{1} << 30;

struct Options {
    bool toStdout = false;
    bool embedded = false;
    bool half = false;
    std::string file;
};

int fail(const std::string& reason)
{
    std::cerr << "pelwick: " << reason << "\n";
    return 1;
}

bool parse(int argc, char** argv, Options& options, std::string& problem)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-c")
            options.toStdout = true;
        else if (argument == "-e")
            options.embedded = true;
        else if (argument == "-h")
            options.half = true;
        else if (argument == "-o" || argument == "-p") {
            // Output colour space and profile: the answer is always 8-bit sRGB.
            if (++i >= argc) {
                problem = argument + " needs a value";
                return false;
            }
        } else if (!argument.empty() && argument[0] == '-' && i + 1 < argc) {
            problem = "unknown option " + argument;
            return false;
        } else if (i + 1 == argc) {
            options.file = argument;
        } else {
            problem = "unexpected argument " + argument;
            return false;
        }
    }
    if (!options.toStdout || options.file.empty()) {
        problem = "usage: pelwick -c [-e] [-h] [-o N] [-p NAME] FILE";
        return false;
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void limitResources()
{
    // A sanitizer reserves terabytes of address space for its shadow memory: under one,
    // only the processor time is limited.
    if (!kSanitized) {
        rlimit memory{kAddressSpaceLimit, kAddressSpaceLimit};
        setrlimit(RLIMIT_AS, &memory);
    }
    rlimit processor{kProcessorSeconds, kProcessorSeconds + 5};
    setrlimit(RLIMIT_CPU, &processor);
    rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
}

bool readHead(const std::string& path, std::uint8_t* head, std::size_t size)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

bool readWhole(const std::string& path, std::vector<std::uint8_t>& data, std::string& reason)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        reason = "cannot open " + path;
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxJpegFile) {
        reason = "file size refused";
        return false;
    }
    data.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), size);
    if (in.gcount() != size) {
        reason = "cannot read " + path;
        return false;
    }
    return true;
}

// Everything at once, after the answer is complete: a failure never leaves part of one.
int answer(const std::string& bytes)
{
    if (bytes.size() >= Pelwick::RgbPicture::kMaxBytes)
        return fail("answer too large");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(std::string("write failed: ") + std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int answerPicture(Pelwick::RgbPicture& picture)
{
    picture.shrinkBelowLimit();
    return answer(picture.toPpm());
}

int convertJpeg(const Options& options)
{
    std::vector<std::uint8_t> data;
    std::string reason;
    if (!readWhole(options.file, data, reason))
        return fail(reason);
    if (options.embedded) {
        const std::string thumbnail = Pelwick::findExifThumbnail(data);
        if (thumbnail.empty())
            return fail("no embedded thumbnail");
        return answer(thumbnail);
    }
    Pelwick::RgbPicture picture;
    if (!Pelwick::readJpeg(data.data(), data.size(), options.half ? 2 : 1, picture, reason))
        return fail(reason);
    return answerPicture(picture);
}

int convertOther(const Options& options, bool tiff)
{
    std::string reason;
    Pelwick::RgbPicture picture;
    if (options.embedded) {
        std::string jpeg;
        if (!Pelwick::RawReader::readThumbnail(options.file, jpeg, picture, reason))
            return fail(reason);
        return jpeg.empty() ? answerPicture(picture) : answer(jpeg);
    }
    if (Pelwick::RawReader::readPicture(options.file, options.half, picture, reason))
        return answerPicture(picture);
    if (!tiff)
        return fail(reason);
    if (!Pelwick::readTiff(options.file, picture, reason))
        return fail(reason);
    if (options.half)
        picture.halve();
    return answerPicture(picture);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    limitResources();
    Options options;
    std::string problem;
    if (!parse(argc, argv, options, problem))
        return fail(problem);
    try {
        std::uint8_t head[4] = {};
        if (!readHead(options.file, head, sizeof(head)))
            return fail("cannot read " + options.file);
        if (head[0] == 0xFF && head[1] == 0xD8)
            return convertJpeg(options);
        const bool tiff = (head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M');
        return convertOther(options, tiff);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}
