/*
 * Decodes one picture file into a bottom-up bitmap, either in process or by running an external
 * converter and reading its output. load asks the file type catalogue which of the two ways apply,
 * orders them by mode, and holds the path in a process-wide set so that two threads do not decode
 * the same path at once. For a thumbnail the converter is first asked for an embedded picture,
 * then for a full conversion; raw pixels from both end up in readBody. Cancellation is polled
 * along the way: a running child is terminated and the image cleared.
 */
#include "app/src/Images/ImageLoader.h"

#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDimensions.h"
#include "app/src/Images/ImageKit.h"
#include "app/src/Images/ImageLoaderContext.h"
#include "app/src/Images/JpegDecoder.h"
#include "core/src/ChildProcess.h"
#include "core/src/LogEntry.h"
#include "recognition/src/FileTypes.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Image {

namespace {

constexpr const char* kLogTag = "ImageLoader";
constexpr std::uint64_t kMaxPictureBytes = ImageKit::kMaxDecodedBytes;
// Standard output and error together: the largest picture plus room for its header and
// a little text.
constexpr std::uint64_t kConverterOutputLimit = kMaxPictureBytes + (std::uint64_t{1} << 20);

std::mutex g_filesInWorkLock;
// The paths being decoded now, shared by all loaders; acquireFile adds a path and releaseFile
// removes it.
std::set<std::string> g_filesInWork;

void pause10ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The leading decimal digits of a field; 0 when there are none or they overflow.
std::uint64_t leadingNumber(std::string_view field)
{
    std::uint64_t value = 0;
    // from_chars skips no leading blanks and stops at the first other character: 640x gives 640,
    // while an empty field is an error.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc())
        return 0;
    return value;
}

// "W H" with exactly one space; both above 0 and W * H * 3 below the picture limit.
bool parseSizeLine(const std::string& line, std::uint32_t& width, std::uint32_t& height)
{
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos)
        return false;
    const std::uint64_t w = leadingNumber(std::string_view(line).substr(0, space));
    const std::uint64_t h = leadingNumber(std::string_view(line).substr(space + 1));
    if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu)
        return false;
    // Both sides fit 32 bits, so their product fits 64; testing it first keeps the multiplication
    // by 3 from wrapping. With the limit of 2^28 = 268435456, 10000 x 8000 needs 240000000 bytes
    // and passes, while 10000 x 9000 needs 270000000 and is refused.
    if (w * h > kMaxPictureBytes || w * h * 3 >= kMaxPictureBytes)
        return false;
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return true;
}

// Sets up a run without starting it. embedded and half each add one option; the other options are
// the same for every run, and the file path comes last.
void prepareConverter(Utils::ChildProcess& child, const ImageLoaderContext& context, const std::string& filePath,
                      bool embedded, bool half)
{
    child.setProgram(context.converterPath);
    child.addArgument("-c");
    if (embedded)
        child.addArgument("-e");
    if (half)
        child.addArgument("-h");
    for (const char* argument : {"-o", "2", "-p", "embed"})
        child.addArgument(argument);
    child.addArgument(filePath);
    child.setTimeLimit(ImageLoader::kConverterTimeLimitMs);
    child.setOutputLimit(kConverterOutputLimit);
}

// Reads the PPM body (already `have` bytes of it at its start) and the end of the run,
// then turns the top-down RGB picture into the pipeline's layout.
EImageParseResult readBody(Utils::ChildProcess& child, ImageLoaderContext& context, ImageData& image,
                           std::size_t have)
{
    // The caller has sized the image at 24 bits with both sides above 0, so need is width * height
    // * 3 and the first row is not null.
    const std::size_t need = image.getDataSize();
    std::uint8_t* pixels = image.getRow(0);
    for (;;) {
        // Asked before reading, not after: when the child has ended, this round still collects
        // what it wrote last. Asked afterwards, bytes written between the read and the child's end
        // would be missed.
        const bool running = child.isRunning();
        bool progress = false;
        while (have < need) {
            const std::size_t got = child.readOutput(pixels + have, need - have);
            if (got == 0)
                break;
            have += got;
            progress = true;
        }
        // After terminate the loop still goes on until the child is reported as ended.
        if (context.isCancelled())
            child.terminate();
        if (!running)
            break;
        // Rounds that brought data go on at once; the 10 ms pause is for a quiet pipe.
        if (!progress)
            pause10ms();
    }
    std::string ignored;
    child.readErrorLine(ignored);
    std::uint8_t extra = 0;
    // One byte too many counts as a failure just like too few: the output is then not the picture
    // its header announced.
    if (context.isCancelled() || have < need || child.readOutput(&extra, 1) == 1) {
        image.clear();
        return Failed;
    }
    // Each step passes over the whole picture, so the cancel flag is checked before every one of
    // them.
    for (int step = 0; step < 3; ++step) {
        if (context.isCancelled()) {
            image.clear();
            return Failed;
        }
        if (step == 0)
            image.convertTo32();
        else if (step == 1)
            image.swapRedBlue();
        else
            image.flipVertical();
    }
    return Success;
}

} // namespace

ImageLoader& ImageLoader::getDefault()
{
    // A function-local static is built once, even when several threads arrive here first.
    static ImageLoader loader;
    return loader;
}

std::string ImageLoader::defaultConverterPath()
{
    std::vector<char> buffer(4096);
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // program at /opt/demo/bin/tool looks for its converter in /opt/demo/bin.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return "/usr/lib/kelvane/pelwick";
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash == std::string::npos ? 0 : slash) + "/pelwick";
}

ImageKit* ImageLoader::kit() const
{
    // A kit set on this loader goes before the installed one. The installed kit is looked up at
    // each call and may be null.
    return m_kit ? m_kit : ImageKit::getInstalled();
}

// The path is the catalogue's preview column: the kit is the general picture decoder.
// WMF and EMF have no decoder here; PCX, ICO, CUR, PSD and the rest are not decoded at all.
bool ImageLoader::usesKit(std::uint32_t fileType)
{
    const FileInf::FilePreview preview = FileInf::getFileTypeInfo(fileType).preview;
    return preview == FileInf::pvDecoder || preview == FileInf::pvDecoderAndConverter;
}

bool ImageLoader::usesConverter(std::uint32_t fileType)
{
    // Types marked pvDecoderAndConverter satisfy both this and usesKit; load then has a second way
    // to fall back on.
    const FileInf::FilePreview preview = FileInf::getFileTypeInfo(fileType).preview;
    return preview == FileInf::pvConverter || preview == FileInf::pvDecoderAndConverter;
}

// Blocks until this thread has put the path into the set; insert tells in one step whether it was
// absent. Every return needs one releaseFile. Paths are compared as text, so two spellings of one
// file count as different.
void ImageLoader::acquireFile(const std::string& filePath)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(g_filesInWorkLock);
            if (g_filesInWork.insert(filePath).second)
                return;
        }
        // The guard's scope has ended: sleeping with the lock held would keep releaseFile from
        // removing the path.
        KV_LOG(kLogTag, Log::kDebug) << "Waiting for " << filePath;
        pause10ms();
    }
}

void ImageLoader::releaseFile(const std::string& filePath)
{
    std::lock_guard<std::mutex> guard(g_filesInWorkLock);
    g_filesInWork.erase(filePath);
}

EImageParseResult ImageLoader::load(ImageLoaderContext& context, std::uint32_t fileType, const std::string& filePath,
                                    ImageData& image, int mode)
{
    // A flag still set from an earlier load would make the conditions below skip every decoder.
    context.cancel.store(false, std::memory_order_release);
    if (fileType == FileInf::ftUnknown || FileInf::getFileTypeInfo(fileType).category != FileInf::fcImage)
        return Unsupported;
    const bool kitPath = usesKit(fileType);
    const bool converterPath = usesConverter(fileType);
    if (!kitPath && !converterPath)
        return Unsupported;

    acquireFile(filePath);
    EImageParseResult result = Unsupported;
    try {
        // A thumbnail tries the converter first, which may deliver a ready embedded picture; a
        // preview tries the kit first. The other way runs only if the type allows it and the first
        // did not succeed.
        if (mode == kModeThumbnail) {
            if (converterPath && !context.isCancelled())
                result = loadWithConverter(context, filePath, image, kModeThumbnail);
            if (kitPath && result != Success && !context.isCancelled())
                result = loadWithKit(context, filePath, image);
        } else {
            if (kitPath && !context.isCancelled())
                result = loadWithKit(context, filePath, image);
            if (converterPath && result != Success && !context.isCancelled())
                result = loadWithConverter(context, filePath, image, kModePreview);
        }
    } catch (const std::bad_alloc&) {
        // Caught here so that releaseFile below still runs; a path left in the set would make the
        // next load of that file wait forever.
        image.clear();
        result = Failed;
    }
    releaseFile(filePath);
    return result;
}

EImageParseResult ImageLoader::loadWithKit(ImageLoaderContext& context, const std::string& filePath, ImageData& image)
{
    EImageParseResult result = Failed;
    // Without a kit the built-in decoder steps in, but only for a file whose leading bytes are
    // those of a JPEG, whatever its type says.
    if (ImageKit* imageKit = kit()) {
        result = imageKit->loadFile(filePath, image, context.cancel, context.boxWidth, context.boxHeight);
    } else if (readPictureDimensions(filePath).format == EPictureFormat::JPEG) {
        result = JpegDecoder::decodeFile(filePath, image, context.cancel, context.boxWidth, context.boxHeight,
                                         kMaxPictureBytes);
    }
    // A picture finished after cancellation is dropped as well, so Failed never comes with pixels.
    if (result != Success || context.isCancelled()) {
        image.clear();
        return Failed;
    }
    return Success;
}

// Runs the converter and checks its three header lines as they arrive: the format mark, the size
// and the maximum value 255. A wrong line terminates the child and clears the image; after the
// third, readBody takes over.
EImageParseResult ImageLoader::loadWithConverter(ImageLoaderContext& context, const std::string& filePath,
                                                 ImageData& image, int mode)
{
    // Any failure of the embedded attempt falls through to the full conversion below.
    if (mode == kModeThumbnail && loadEmbedded(context, filePath, image) == Success)
        return Success;

    Utils::ChildProcess child;
    KV_LOG(kLogTag, Log::kDebug) << "File: " << filePath;
    prepareConverter(child, context, filePath, false, mode == kModePreview);
    if (!child.start()) {
        image.clear();
        return Failed;
    }

    int lines = 0;
    for (;;) {
        const bool running = child.isRunning();
        std::string line;
        if (child.readOutputLine(line)) {
            ++lines;
            KV_LOG(kLogTag, Log::kDebug) << "Header: " << line;
            if (lines == 1) {
                if (line != "P6" && line != "P5") {
                    child.terminate();
                    image.clear();
                    // A thumbnail run whose first line is no known mark is repeated with the
                    // preview's half option. The repeat runs as kModePreview, so it cannot repeat
                    // itself again.
                    if (mode == kModeThumbnail)
                        return loadWithConverter(context, filePath, image, kModePreview);
                    return Failed;
                }
            } else if (lines == 2) {
                std::uint32_t width = 0, height = 0;
                if (!parseSizeLine(line, width, height)) {
                    child.terminate();
                    image.clear();
                    return Failed;
                }
                // Three bytes per pixel, as the converter sends them: 640 x 480 makes 921600
                // bytes. readBody widens them once all have arrived.
                image.setSize(width, height, 24);
            } else {
                if (line != "255") {
                    child.terminate();
                    image.clear();
                    return Failed;
                }
                return readBody(child, context, image, 0);
            }
            continue;
        }
        // The child ended before its header was complete. A cancelled run leaves here too, in a
        // round after terminate.
        if (!running) {
            std::string ignored;
            child.readErrorLine(ignored);
            image.clear();
            return Failed;
        }
        pause10ms();
        if (context.isCancelled())
            child.terminate();
    }
}

// Asks the converter for the picture stored inside the file and tells by its first bytes what
// came. A JPEG is collected whole and decoded from memory; a P6 bitmap is read straight into the
// image. Anything else fails.
EImageParseResult ImageLoader::loadEmbedded(ImageLoaderContext& context, const std::string& filePath, ImageData& image)
{
    Utils::ChildProcess child;
    KV_LOG(kLogTag, Log::kDebug) << "File: " << filePath;
    prepareConverter(child, context, filePath, true, false);
    if (!child.start()) {
        image.clear();
        KV_LOG(kLogTag, Log::kDebug) << "Could not start Pelwicker process:" << child.getExitCode();
        return Failed;
    }

    // Rounds until the first bytes are there or the child has ended.
    std::vector<std::uint8_t> data(kEmbeddedProbeBytes);
    std::size_t have = 0;
    for (;;) {
        const bool running = child.isRunning();
        bool progress = false;
        while (have < data.size()) {
            const std::size_t got = child.readOutput(data.data() + have, data.size() - have);
            if (got == 0)
                break;
            have += got;
            progress = true;
        }
        if (context.isCancelled())
            child.terminate();
        // A full probe ends the loop while the child may still be writing; the branches below read
        // on from there.
        if (have == data.size() || !running)
            break;
        if (!progress)
            pause10ms();
    }
    if (have < kEmbeddedProbeBytes) {
        image.clear();
        KV_LOG(kLogTag, Log::kDebug) << "Didn't get enough data from Pelwicker: " << have << " " << kEmbeddedProbeBytes;
        return Failed;
    }

    if (data[0] == 0xFF && data[1] == 0xD8) {
        // The whole answer, capped: a converter that never stops writing is killed.
        data.reserve(std::size_t{1} << 20);
        std::vector<std::uint8_t> chunk(std::size_t{64} << 10);
        for (;;) {
            const bool running = child.isRunning();
            bool progress = false;
            for (;;) {
                const std::size_t got = child.readOutput(chunk.data(), chunk.size());
                if (got == 0)
                    break;
                progress = true;
                // Checked before the insert, so a chunk that would pass the cap is never stored.
                if (data.size() + got > m_maxEmbeddedBytes) {
                    child.terminate();
                    image.clear();
                    return Failed;
                }
                data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
            }
            if (context.isCancelled())
                child.terminate();
            if (!running)
                break;
            if (!progress)
                pause10ms();
        }
        // A terminated child leaves a cut-off JPEG, which must not reach the decoder.
        if (context.isCancelled()) {
            image.clear();
            return Failed;
        }
        EImageParseResult result = Failed;
        if (ImageKit* imageKit = kit())
            result = imageKit->loadJpegData(data.data(), data.size(), image, context.cancel, context.boxWidth,
                                            context.boxHeight);
        else
            result = JpegDecoder::decodeMemory(data.data(), data.size(), image, context.cancel, context.boxWidth,
                                               context.boxHeight, kMaxPictureBytes);
        if (result != Success || context.isCancelled()) {
            image.clear();
            return Failed;
        }
        return Success;
    }

    if (data[0] == 'P' && (data[1] == '6' || data[1] == '5')) {
        // Three LF-ended lines within the first bytes.
        std::size_t position = 0;
        // With the lines P6, 640 480 and 255 the header takes 3 + 8 + 4 = 15 bytes, and the pixels
        // start at position 15 of the probe.
        std::string lines[3];
        for (std::string& line : lines) {
            const auto* end = static_cast<const std::uint8_t*>(
                std::memchr(data.data() + position, '\n', data.size() - position));
            // All three line ends must lie inside the probe; no more output is read to complete
            // the header.
            if (!end) {
                child.terminate();
                image.clear();
                return Failed;
            }
            const std::size_t length = static_cast<std::size_t>(end - (data.data() + position));
            line.assign(reinterpret_cast<const char*>(data.data() + position), length);
            position += length + 1;
        }
        std::uint32_t width = 0, height = 0;
        if (lines[0] != "P6" || !parseSizeLine(lines[1], width, height) || lines[2] != "255") {
            child.terminate();
            image.clear();
            return Failed;
        }
        image.setSize(width, height, 24);
        const std::size_t already = data.size() - position;
        // The probe already holds the start of the body. For a tiny picture it can hold more than
        // the whole body, and the copy below would then run past the image's buffer.
        if (already > image.getDataSize()) {
            child.terminate();
            image.clear();
            return Failed;
        }
        std::memcpy(image.getRow(0), data.data() + position, already);
        // The copied bytes are passed on as already read, so readBody continues right behind them.
        return readBody(child, context, image, already);
    }

    child.terminate();
    image.clear();
    return Failed;
}

} // namespace Image
