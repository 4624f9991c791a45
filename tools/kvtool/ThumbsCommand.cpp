/*
 * Runs a batch of files through an image cache and measures it. The arguments become Options, each
 * input gets a numbered key and is queued with its identified type, and a polling loop drains the
 * cache until each key has an answer or a stop signal comes. Results reach ConsoleListener, which
 * writes the PNG files and counts outcomes by name; the loop reads its progress and the summary
 * reads its counts. The listener must be set before the first request.
 */
#include "ThumbsCommand.h"

#include "CommandLine.h"
#include "StopSignals.h"

#include "app/src/Images/ImageCache.h"
#include "app/src/Images/ImageCacheEventHandler.h"
#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageLoader.h"
#include "core/src/File.h"
#include "gui/src/WXImageKit.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"

#include <wx/image.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace KvTool {

namespace {

struct Options {
    bool preview = false;
    // Zero means that no --box was given; parseArguments then fills in the default of the chosen
    // mode.
    std::uint32_t boxWidth = 0;
    std::uint32_t boxHeight = 0;
    std::uint64_t budgetMB = 128;
    // Zero leaves the cache pool's own thread count in place.
    std::uint32_t threads = 0;
    std::vector<std::string> files;
    std::string outDir;
};

// The fourth conversion catches trailing text: "160x120" converts three items and passes,
// "160x120px" converts four and is refused. A negative number wraps to a huge unsigned one and
// fails the upper limit. The outputs are assigned after the checks, so a refused text leaves them
// unchanged.
bool parseBox(const std::string& text, std::uint32_t& width, std::uint32_t& height)
{
    unsigned w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%u%c%u%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w == 0 ||
        h == 0 || w > 16384 || h > 16384)
        return false;
    width = w;
    height = h;
    return true;
}

// The largest memory budget taken, in MiB (1 TiB).
constexpr std::uint64_t kMaxBudgetMB = std::uint64_t{1} << 20;

bool parseArguments(const std::vector<std::string>& args, Options& options)
{
    const std::vector<CommandOption> known = {
        flagOption("--preview", options.preview),
        {"--box", true,
         [&options](const std::string& text) {
             if (!parseBox(text, options.boxWidth, options.boxHeight)) {
                 std::cerr << "kvtool thumbs: bad box '" << text << "' (WIDTHxHEIGHT, each 1 to 16384)\n";
                 return false;
             }
             return true;
         }},
        {"--budget", true,
         [&options](const std::string& text) {
             if (!parseNumber(text, options.budgetMB) || options.budgetMB == 0 || options.budgetMB > kMaxBudgetMB) {
                 std::cerr << "kvtool thumbs: bad budget '" << text << "' (MiB, 1 to " << kMaxBudgetMB << ")\n";
                 return false;
             }
             return true;
         }},
        {"--threads", true,
         [&options](const std::string& text) {
             if (!parseNumber(text, options.threads) || options.threads == 0 || options.threads > 256) {
                 std::cerr << "kvtool thumbs: bad thread count '" << text << "' (1 to 256)\n";
                 return false;
             }
             return true;
         }},
    };
    std::vector<std::string> paths;
    if (!parseCommandLine("thumbs", args, known, &paths))
        return false;
    // The last path is the output folder, so "a.jpg b.png out" gives two files and the folder
    // "out", while a single path leaves nothing to read.
    if (paths.size() < 2) {
        std::cerr << "kvtool thumbs: give at least one file and the output folder\n";
        return false;
    }
    options.outDir = paths.back();
    paths.pop_back();
    options.files = std::move(paths);
    // Settled after the whole line is parsed, so that --preview counts wherever it stands.
    // parseBox refuses 0, so a zero width can only mean a missing --box.
    if (options.boxWidth == 0) {
        options.boxWidth = options.preview ? 640 : 160;
        options.boxHeight = options.preview ? 480 : 120;
    }
    return true;
}

// A file that cannot be opened yields ftUnknown instead of ending the run, so it is still queued
// under its key and the other files go on.
FileInf::FileTypeId identify(const std::string& path)
{
    Files::File file(path);
    if (!file.open(false))
        return FileInf::ftUnknown;
    return FileInf::identifyStream(file)->fileType;
}

bool writePng(const Image::ImageData& image, const std::string& path)
{
    const std::uint32_t width = image.getWidth(), height = image.getHeight();
    // Bytes per pixel: 3 for 24 bits, 4 for 32, where the fourth byte is skipped. The loop reads
    // three bytes of each pixel, so an image needs at least 24 bits per pixel.
    const std::uint32_t step = image.getBitsPerPixel() / 8;
    // The false leaves the pixel buffer uncleared, which is enough because the loop writes each of
    // its bytes.
    wxImage picture(static_cast<int>(width), static_cast<int>(height), false);
    unsigned char* rgb = picture.GetData();
    for (std::uint32_t y = 0; y < height; ++y) {
        // The source rows run bottom up and wxImage's top down: with a height of 120, output row 0
        // comes from source row 119. The colour bytes are stored blue first, hence the swap below.
        const std::uint8_t* row = image.getRow(height - 1 - y);
        for (std::uint32_t x = 0; x < width; ++x, rgb += 3) {
            rgb[0] = row[x * step + 2];
            rgb[1] = row[x * step + 1];
            rgb[2] = row[x * step];
        }
    }
    // Keeps wxWidgets from logging its own message about a failed save; the caller reports it from
    // the return value.
    wxLogNull silence;
    return picture.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
}

// Writes each image as it arrives and counts the results by kind.
class ConsoleListener : public Image::ImageCacheEventHandler {
public:
    ConsoleListener(const Options& options, std::map<std::string, std::string> names)
        : m_options(options), m_names(std::move(names))
    {
    }

    void imageDataAvailable(Image::ImageCache&, const std::string& key, Image::EImageParseResult result,
                            const Image::ImageData* image) override
    {
        // Canceled is tested first, so it does not mark the key as answered and a later result can
        // still count. Any further result for an answered key is dropped, which keeps the counts
        // at one per key.
        if (result == Image::Canceled || !m_answered.insert(key).second)
            return;
        ++m_counts[Image::imageParseResultName(result)];
        if (result == Image::Success && image) {
            // The key keeps inputs of the same name apart: a/x.jpg and b/x.jpg become
            // 000001-x.jpg.png and 000002-x.jpg.png.
            const std::string path = m_options.outDir + "/" + key + "-" + m_names[key] + ".png";
            if (!writePng(*image, path)) {
                std::cerr << "kvtool thumbs: cannot write " << path << '\n';
                // The image stays counted as a success; the failed write shows in the exit status.
                m_writeFailed = true;
            }
        }
        if (result != Image::Success)
            std::cerr << m_names[key] << ": " << Image::imageParseResultName(result) << '\n';
    }
    void imageDataExpired(Image::ImageCache&, const std::string&) override {}

    std::size_t answered() const { return m_answered.size(); }
    const std::map<std::string, std::size_t>& counts() const { return m_counts; }
    bool writeFailed() const { return m_writeFailed; }

private:
    // Held by reference, so the Options must outlive the listener.
    const Options& m_options;
    std::map<std::string, std::string> m_names;
    std::set<std::string> m_answered;
    std::map<std::string, std::size_t> m_counts;
    bool m_writeFailed = false;
};

} // namespace

int runThumbsCommand(const std::vector<std::string>& args)
{
    Options options;
    if (!parseArguments(args, options)) {
        std::cerr << "usage: kvtool thumbs [--preview] [--box WxH] [--budget MIB] [--threads N] FILE... OUTDIR\n";
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(options.outDir, error);
    // The folder's presence decides, not the error code, so a folder that already existed is
    // accepted too.
    if (!std::filesystem::is_directory(options.outDir)) {
        std::cerr << "kvtool thumbs: cannot make " << options.outDir << '\n';
        return 1;
    }
    // Declared before the cache, so it is destroyed after it and the handlers stay in place while
    // the cache shuts down.
    StopSignals stopSignals;
    Image::WXImageKit::installDefault();

    Image::ImageCache cache(Image::ImageLoader::defaultConverterPath(), static_cast<std::int32_t>(options.boxWidth),
                            static_cast<std::int32_t>(options.boxHeight), !options.preview);
    cache.setBudgetMB(options.budgetMB);
    if (options.threads)
        cache.getPool().setThreadCount(options.threads);

    std::map<std::string, std::string> names;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        char key[32];
        std::snprintf(key, sizeof(key), "%06zu", i + 1);
        keys.emplace_back(key);
        names[key] = std::filesystem::path(options.files[i]).filename().string();
    }
    ConsoleListener listener(options, names);
    cache.setEventHandler(&listener);

    // The clock starts before the files are identified, so the rate includes that reading.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        cache.addImage(keys[i], options.files[i], identify(options.files[i]));
        cache.requestImageData(keys[i]);
    }
    std::uint64_t peakUsed = 0;
    while (listener.answered() < keys.size() && !StopSignals::interrupted().load()) {
        cache.handleImageData();
        // Sampled after each drain, so a peak between two drains goes unseen.
        peakUsed = std::max(peakUsed, cache.getUsedBytes());
        // Checked again so that the last answer is not followed by a needless sleep that would
        // count in the time.
        if (listener.answered() < keys.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A signal wins even if the last answer came with it: no summary is printed, and the PNG files
    // already written stay.
    if (StopSignals::interrupted().load()) {
        std::cerr << "kvtool thumbs: interrupted\n";
        return 130;
    }

    for (const auto& [kind, count] : listener.counts())
        std::cout << kind << ": " << count << '\n';
    // The lookup relies on imageParseResultName giving "Success" for that result. With 30 images
    // in 1.5 seconds the rate prints as 20.0.
    const std::size_t images = listener.counts().count("Success") ? listener.counts().at("Success") : 0;
    std::cout << std::fixed << std::setprecision(1) << "images per second: " << (seconds > 0 ? images / seconds : 0.0)
              << '\n'
              << "seconds: " << std::setprecision(3) << seconds << '\n'
              << "peak used MiB: " << std::setprecision(2) << static_cast<double>(peakUsed) / (1 << 20) << '\n'
              << "budget MiB: " << cache.getBudgetMB() << '\n';
    // An input that gave no image still counts as answered and leaves the status at 0; a PNG that
    // could not be written makes it 1.
    return listener.writeFailed() ? 1 : 0;
}

} // namespace KvTool
