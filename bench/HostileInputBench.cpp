// Time of the content analyzer over data built to slow a scan down, next to empty and
// random data of the same size: JPEG headers without an end marker one per 512-byte
// block, a chain of 8-byte QuickTime atoms, a tar header in every block, lone MPEG pack
// headers. Linear behaviour shows as a time per MiB that stays the same as the size
// doubles and is within a small factor of the time for zeros or random data.
//
//   HostileInputBench [first|every]
//
// "first" (the default) examines the first offset of every block, as a device scan does;
// "every" every offset. All in overlapping mode, every content type enabled. Prints one
// line per input: size, seconds, MB/s, finds, found bytes.

#include "recognition/src/ContentAnalyzer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMiB = std::size_t{1} << 20;

class MemoryView : public Utils::DataView {
public:
    explicit MemoryView(const Bytes& bytes) : m_bytes(bytes) {}
    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 512; }
    std::uint64_t getUnitCount() override { return m_bytes.size() / 512; }
    std::uint32_t getChunkSize() override { return 65536; }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return offset - offset % 65536; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (offset > m_bytes.size() || size > m_bytes.size() - offset)
            return nullptr;
        return m_bytes.data() + offset;
    }

private:
    const Bytes& m_bytes;
};

void measure(const std::string& name, const Bytes& bytes, bool every)
{
    MemoryView view(bytes);
    ContentRecognition::ContentAnalyzer analyzer;
    analyzer.setOverlapping(true);
    if (analyzer.start(view, view.getUnitCount(), 0, every ? 512 : 1) != Utils::resOK) {
        std::printf("%-28s start failed\n", name.c_str());
        return;
    }
    std::uint64_t finds = 0;
    std::uint64_t foundBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    ContentRecognition::FoundContent found;
    while (!analyzer.isFinished()) {
        if (analyzer.step() != Utils::resOK)
            break;
        while (analyzer.popFound(found)) {
            ++finds;
            foundBytes += found.end - found.start;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    analyzer.stop();
    std::printf("%-28s %6.2f MiB %8.3f s %8.1f MB/s %6llu finds %12llu bytes found\n", name.c_str(),
                static_cast<double>(bytes.size()) / kMiB, seconds, static_cast<double>(bytes.size()) / 1e6 / seconds,
                static_cast<unsigned long long>(finds), static_cast<unsigned long long>(foundBytes));
}

Bytes everyBlock(std::size_t size, const Bytes& header)
{
    Bytes bytes(size, 0);
    for (std::size_t at = 0; at + header.size() <= size; at += 512)
        std::memcpy(bytes.data() + at, header.data(), header.size());
    return bytes;
}

Bytes tarHeader()
{
    Bytes h(512, 0);
    auto put = [&h](std::size_t at, const char* text) { std::memcpy(h.data() + at, text, std::strlen(text)); };
    put(0, "member");
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, "00000000000");
    put(136, "00000000000");
    put(257, "ustar");
    put(263, "00");
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (std::uint8_t c : h)
        sum += c;
    std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    const bool every = argc > 1 && std::strcmp(argv[1], "every") == 0;
    std::printf("%s offset of every 512-byte block, overlapping mode\n", every ? "every" : "first");
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                        0x00, 0x01, 0x00, 0x00};
    std::mt19937_64 random(12345);
    Bytes noise(8 * kMiB);
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(random());
    measure("zeros", Bytes(8 * kMiB, 0), every);
    measure("random", noise, every);
    for (std::size_t mib : {1, 2, 4, 8})
        measure("JPEG headers, no end", everyBlock(mib * kMiB, jfif), every);
    Bytes atoms;
    for (int i = 0; i < 200000; ++i)
        atoms.insert(atoms.end(), {0x00, 0x00, 0x00, 0x08, 'm', 'd', 'a', 't'});
    measure("8-byte mdat atoms", atoms, every);
    for (std::size_t mib : {4, 8})
        measure("tar header every block", everyBlock(mib * kMiB, tarHeader()), every);
    Bytes packs(8 * kMiB, 0);
    for (std::size_t at = 0; at < packs.size(); at += kMiB)
        std::memcpy(packs.data() + at, "\x00\x00\x01\xBA", 4);
    measure("lone MPEG pack headers", packs, every);
    return 0;
}
