// What the check a film's kind carries makes of the film with one piece of it replaced: a
// foreign unit (a 4 KiB cluster, a 512-byte sector) of zeros, of random bytes, or of the
// same offset of another film (a twin from the same encoder), put at every position of the
// film in turn (at every stride-th one with --stride).
//
//   FilmDamageBench FILE quicktime|riff [--unit BYTES] [--fill zeros|random|twin]
//                   [--twin FILE] [--stride N] [--jobs N] [--seed S] [--list N]
//
// Prints one JSON line: the verdict of the film as it is, then, over the positions where the
// piece changes the film's bytes, how many the check proves (missed: a damaged film proven
// whole), leaves silent or contradicts, the seconds the
// sweep took and the slowest single check, and the first --list positions it proves and
// leaves silent.

#include "core/src/MemoryDataView.h"
#include "recognition/src/Checks/IntegrityCheck.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the word that the JSON line prints for the undamaged film's verdict.
const char* verdictName(FileInf::IntegrityVerdict verdict)
{
    switch (verdict) {
    case FileInf::IntegrityVerdict::Proven:
        return "proven";
    case FileInf::IntegrityVerdict::Contradicted:
        return "contradicted";
    default:
        return "silent";
    }
}

// Replaces the contents of bytes with the whole file. Only a failed open returns false; an empty
// file gives an empty vector.
bool readFile(const char* path, Bytes& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The defaults are those of the "quicktime" kind, so parse() changes type and fileType only for
// "riff", and always as a pair. The two paths point into argv and are not owned.
struct Options {
    const char* file = nullptr;
    const char* twin = nullptr;
    ContentRecognition::ContentTypeIndex type = ContentRecognition::ctQuickTime;
    FileInf::FileTypeId fileType = FileInf::ftMP4;
    std::uint64_t unit = 4096;
    std::string fill = "zeros";
    // Counted in units, not bytes.
    std::uint64_t stride = 1;
    unsigned jobs = 1;
    std::uint64_t seed = 1;
    std::size_t list = 20;
};

bool parse(int argc, char** argv, Options& options)
{
    if (argc < 3)
        return false;
    options.file = argv[1];
    const std::string kind = argv[2];
    if (kind == "riff") {
        options.type = ContentRecognition::ctResourceInterchangeFileFormat;
        options.fileType = FileInf::ftAVI;
    } else if (kind != "quicktime") {
        return false;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        // The lower bound of 1 matters here and for --stride: their product is the step of the
        // sweep, and a step of 0 would never reach the end of the film. Text that is not a number
        // reads as 0 and so becomes 1.
        if (name == "--unit")
            options.unit = std::max<std::uint64_t>(1, std::strtoull(value, nullptr, 10));
        else if (name == "--fill")
            options.fill = value;
        else if (name == "--twin")
            options.twin = value;
        else if (name == "--stride")
            options.stride = std::max<std::uint64_t>(1, std::strtoull(value, nullptr, 10));
        else if (name == "--jobs")
            options.jobs = static_cast<unsigned>(std::max(1, std::atoi(value)));
        else if (name == "--seed")
            options.seed = std::strtoull(value, nullptr, 10);
        else if (name == "--list")
            options.list = std::strtoull(value, nullptr, 10);
        else
            return false;
    }
    // Checked after all options are read, because --twin may follow --fill on the command line.
    return options.fill == "zeros" || options.fill == "random" || (options.fill == "twin" && options.twin);
}

// The undamaged film and each damaged copy go through this same call, so their verdicts can be
// compared. Workers call it at the same time, each with its own bytes and its own view.
FileInf::IntegrityOutcome checked(const Options& options, const Bytes& bytes)
{
    Utils::MemoryDataView view(bytes, 1, 4096);
    return FileInf::IntegrityCheck::check(options.type, options.fileType, view, bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s FILE quicktime|riff [--unit BYTES] [--fill zeros|random|twin] [--twin FILE] "
                     "[--stride N] [--jobs N] [--seed S] [--list N]\n",
                     argv[0]);
        return 2;
    }
    Bytes film;
    Bytes twin;
    // A twin that is named must be readable even when the fill does not use it.
    if (!readFile(options.file, film) || (options.twin && !readFile(options.twin, twin))) {
        std::fprintf(stderr, "cannot read the films\n");
        return 1;
    }
    const FileInf::IntegrityOutcome whole = checked(options, film);

    std::vector<std::uint64_t> positions;
    // With a film of 40,000 bytes, units of 4096 and a stride of 4, the positions are 0, 16384 and
    // 32768.
    for (std::uint64_t at = 0; at < film.size(); at += options.unit * options.stride)
        positions.push_back(at);
    // Workers draw the next index from this counter, so each position is handled once and a slow
    // check does not hold up the other threads.
    std::atomic<std::size_t> next{0};
    // Guards the tallies, the slowest time and the two position lists below, which all workers
    // share.
    std::mutex lock;
    std::uint64_t changed = 0, proven = 0, silent = 0, contradicted = 0;
    double slowest = 0;
    std::vector<std::uint64_t> provenAt;
    std::vector<std::uint64_t> silentAt;
    const auto started = std::chrono::steady_clock::now();
    auto work = [&] {
        // Each worker damages a copy of its own. At the top of every turn of the loop that copy
        // equals the film again.
        Bytes damaged = film;
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= positions.size())
                return;
            const std::uint64_t at = positions[index];
            // The last piece may be shorter than a unit: at 36864 in a film of 40,000 bytes, 3136
            // bytes are left.
            const std::uint64_t count = std::min<std::uint64_t>(options.unit, film.size() - at);
            Bytes piece(count, 0);
            if (options.fill == "random") {
                // Seeded by the position, not by the worker, so a position gets the same bytes
                // whatever the number of jobs or the order in which they run.
                std::mt19937_64 random(options.seed * 1000003 + at);
                for (std::uint8_t& b : piece)
                    b = static_cast<std::uint8_t>(random());
            } else if (options.fill == "twin") {
                // Where the twin is too short for the whole piece the position is left out: it
                // stays in "positions" but does not count as "changed".
                if (at + count > twin.size())
                    continue;
                std::copy_n(twin.begin() + static_cast<std::ptrdiff_t>(at), count, piece.begin());
            }
            // A piece equal to what is there, such as zeros over zeros, damages nothing, and a
            // proven verdict would wrongly count as a missed damage. The copy is still untouched
            // at this point, so there is nothing to restore.
            if (std::equal(piece.begin(), piece.end(), film.begin() + static_cast<std::ptrdiff_t>(at)))
                continue;
            std::copy(piece.begin(), piece.end(), damaged.begin() + static_cast<std::ptrdiff_t>(at));
            const auto began = std::chrono::steady_clock::now();
            const FileInf::IntegrityOutcome outcome = checked(options, damaged);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            // Putting back just the piece restores the copy without copying the whole film again
            // for every position.
            std::copy_n(film.begin() + static_cast<std::ptrdiff_t>(at), count,
                        damaged.begin() + static_cast<std::ptrdiff_t>(at));
            // Taken only after the check, so that the checks run in parallel and the lock covers
            // just the bookkeeping.
            const std::lock_guard<std::mutex> guard(lock);
            ++changed;
            slowest = std::max(slowest, took);
            if (outcome.verdict == FileInf::IntegrityVerdict::Proven) {
                ++proven;
                provenAt.push_back(at);
            } else if (outcome.verdict == FileInf::IntegrityVerdict::Silent) {
                ++silent;
                silentAt.push_back(at);
            } else {
                ++contradicted;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < options.jobs; ++i)
        threads.emplace_back(work);
    // After the joins no worker is left, so the tallies can be read without the lock.
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Workers append in the order they finish. Sorting makes the output independent of that order
    // and lets --list show the lowest offsets.
    std::sort(provenAt.begin(), provenAt.end());
    std::sort(silentAt.begin(), silentAt.end());
    // The reason may be null, in which case an empty string is printed.
    std::printf("{\"file\": \"%s\", \"size\": %zu, \"whole\": \"%s\", \"whole_reason\": \"%s\", \"unit\": %llu, "
                "\"fill\": \"%s\", \"positions\": %zu, \"changed\": %llu, \"proven\": %llu, \"silent\": %llu, "
                "\"contradicted\": %llu, \"seconds\": %.2f, \"slowest\": %.3f, \"proven_at\": [",
                options.file, film.size(), verdictName(whole.verdict), whole.reason ? whole.reason : "",
                static_cast<unsigned long long>(options.unit), options.fill.c_str(), positions.size(),
                static_cast<unsigned long long>(changed), static_cast<unsigned long long>(proven),
                static_cast<unsigned long long>(silent), static_cast<unsigned long long>(contradicted), seconds,
                slowest);
    // --list shortens only the printed offsets; the counts above cover every changed position.
    for (std::size_t i = 0; i < provenAt.size() && i < options.list; ++i)
        std::printf("%s%llu", i ? ", " : "", static_cast<unsigned long long>(provenAt[i]));
    std::printf("], \"silent_at\": [");
    for (std::size_t i = 0; i < silentAt.size() && i < options.list; ++i)
        std::printf("%s%llu", i ? ", " : "", static_cast<unsigned long long>(silentAt[i]));
    std::printf("]}\n");
    return 0;
}
