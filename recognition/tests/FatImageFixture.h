#pragma once

#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace KvTest {

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A FAT image of sizeKiB made by mkfs.vfat, filled with random data that is then
// deleted, so that the free space and what files leave of their last clusters hold random
// bytes; then the files are copied in, in order (each one lands after the one before).
// Answers the image's bytes, or an empty vector after a failed assertion.
inline Bytes fatImageAmidRandomData(const TempFolder& folder, const std::vector<std::string>& files,
                                    std::uint32_t sizeKiB = 16384, std::uint64_t seed = 20240601)
{
    const std::string image = folder.file("card.img");
    const std::string noise = folder.file("noise.bin");
    EXPECT_EQ(runTool({"/usr/sbin/mkfs.vfat", "-C", image, std::to_string(sizeKiB)}), 0);
    std::mt19937_64 random(seed);
    Bytes bytes(std::uint64_t{sizeKiB} * 1024 * 7 / 8);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    writeBytes(noise, bytes);
    EXPECT_EQ(runTool({"/usr/bin/mcopy", "-i", image, noise, "::/noise.bin"}), 0);
    EXPECT_EQ(runTool({"/usr/bin/mdel", "-i", image, "::/noise.bin"}), 0);
    int index = 0;
    for (const std::string& file : files) {
        const std::string target = "::/f" + std::to_string(index++) + std::filesystem::path(file).extension().string();
        if (runTool({"/usr/bin/mcopy", "-i", image, file, target}) != 0) {
            ADD_FAILURE() << "mcopy " << file;
            return Bytes();
        }
    }
    return readWholeFile(image);
}

// Where a file's bytes stand in one piece in an image; all ones when they do not.
inline std::uint64_t findIn(const Bytes& image, const Bytes& file)
{
    const auto at = std::search(image.begin(), image.end(), file.begin(), file.end());
    return at == image.end() ? ~std::uint64_t{0} : static_cast<std::uint64_t>(at - image.begin());
}

inline bool fatToolsPresent()
{
    return toolExists("/usr/sbin/mkfs.vfat") && toolExists("/usr/bin/mcopy") && toolExists("/usr/bin/mdel");
}

} // namespace KvTest
