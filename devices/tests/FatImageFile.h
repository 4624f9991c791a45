#pragma once

// A 16 MiB disk image with an MBR and two FAT partitions made by sfdisk and mkfs.vfat,
// with patterned bytes in the gap before the first partition and at the end of the image,
// so that reading the wrong place cannot go unnoticed. Removed when the object goes.

#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace KvTest {

class FatImageFile {
public:
    static constexpr std::uint64_t kSectors = 32768;
    static constexpr std::uint64_t kPart1Start = 2048, kPart1Sectors = 16384;
    static constexpr std::uint64_t kPart2Start = 18432, kPart2Sectors = 14336;

    // The tools this needs, or the first one missing.
    static std::string missingTool()
    {
        for (const char* tool : {"sfdisk", "mkfs.vfat", "dd", "blkid"})
            if (findTool(tool).empty())
                return tool;
        return {};
    }

    FatImageFile() : m_path(uniqueTempPath("fat.img")) {}
    ~FatImageFile()
    {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    FatImageFile(const FatImageFile&) = delete;
    FatImageFile& operator=(const FatImageFile&) = delete;

    const std::string& path() const { return m_path; }

    // A file-system partition of the image: its number, first sector, size and label.
    struct Partition {
        int number;
        std::uint64_t start;
        std::uint64_t sectors;
        const char* label;
    };

    // Two primary FAT partitions; or, with extended, a primary FAT partition and an
    // extended partition holding one logical FAT partition (number 5).
    static std::vector<Partition> partitions(bool extended)
    {
        if (extended)
            return {{1, kPart1Start, kPart1Sectors, "KVTEST"}, {5, 20480, 12288, "LOGICAL"}};
        return {{1, kPart1Start, kPart1Sectors, "KVTEST"}, {2, kPart2Start, kPart2Sectors, "SECOND"}};
    }

    // Empty text on success, else what went wrong.
    std::string make(bool extended = false) const
    {
        {
            std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        }
        std::filesystem::resize_file(m_path, kSectors * 512);
        const std::string layout = extended ? "start=18432, size=14336, type=5\nstart=20480, size=12288, type=c\n"
                                            : "start=18432, size=14336, type=e\n";
        const auto table = runTool("sfdisk", {"--quiet", "--no-reread", "--no-tell-kernel", m_path},
                                   "label: dos\nlabel-id: 0x4b560001\nstart=2048, size=16384, type=c\n" + layout);
        if (table.exitCode != 0)
            return "sfdisk: " + table.err;
        for (const auto& part : partitions(extended)) {
            std::vector<std::string> args = {"-n", part.label, "--offset", std::to_string(part.start), m_path,
                                             std::to_string(part.sectors / 2)};
            if (part.number == 1)
                args.insert(args.begin(), {"-i", "1A2B3C4D"});
            const auto fat = runTool("mkfs.vfat", args);
            if (fat.exitCode != 0)
                return "mkfs.vfat: " + fat.err;
        }

        std::mt19937 random(1234);
        std::string pattern(1 << 20, '\0');
        for (auto& c : pattern)
            c = static_cast<char>(random());
        std::fstream io(m_path, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(4096);
        io.write(pattern.data(), static_cast<std::streamsize>(kPart1Start * 512 - 4096));
        io.seekp(static_cast<std::streamoff>(kSectors * 512 - pattern.size()));
        io.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
        return io ? std::string() : "writing the pattern failed";
    }

    // The bytes dd copies out of a file or device.
    static std::string dd(const std::string& path, std::uint64_t offset, std::uint64_t length)
    {
        const auto r = runTool("dd", {"if=" + path, "bs=65536", "skip=" + std::to_string(offset),
                                      "count=" + std::to_string(length), "iflag=skip_bytes,count_bytes", "status=none"});
        return r.exitCode == 0 ? r.out : "dd failed: " + r.err;
    }

    // What blkid -p reports, as NAME=value pairs; extra arguments go before the path.
    static std::map<std::string, std::string> blkid(const std::string& path, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"-p", "-o", "export"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        const auto r = runTool("blkid", args);
        std::map<std::string, std::string> values;
        std::size_t pos = 0;
        while (pos < r.out.size()) {
            auto end = r.out.find('\n', pos);
            if (end == std::string::npos)
                end = r.out.size();
            const std::string line = r.out.substr(pos, end - pos);
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
            pos = end + 1;
        }
        return values;
    }

private:
    std::string m_path;
};

} // namespace KvTest
