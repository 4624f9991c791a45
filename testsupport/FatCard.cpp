/*
 * Makes FAT images whose unused clusters hold noise, and looks up a file's bytes in such an image.
 * Formatting and filling happen in a cached fixture; each call then works on its own copy in the
 * test's folder, so the fixture keeps its empty card for later calls. Trouble is reported as a
 * gtest failure plus an empty vector, so callers have to check for emptiness before they use the
 * bytes.
 */
#include "testsupport/FatCard.h"

#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace KvTest {

bool fatToolsPresent()
{
    return firstMissingTool({"mkfs.vfat", "mcopy", "mdel"}).empty();
}

std::vector<std::uint8_t> fatImageAmidRandomData(const TempFolder& folder, const std::vector<std::string>& files,
                                                 std::uint32_t sizeKiB, std::uint64_t seed)
{
    const std::string recipe = "mkfs.vfat -C card.img " + std::to_string(sizeKiB) + "; mcopy noise.bin of " +
                               std::to_string(std::uint64_t{sizeKiB} * 1024 * 7 / 8) +
                               " bytes from std::mt19937_64 seeded " + std::to_string(seed) + "; mdel noise.bin\n";
    const CachedFixture empty =
        cachedFixture("fat-card-amid-random", recipe, {"mkfs.vfat", "mcopy", "mdel"}, [&](const std::string& dir) -> std::string {
            const std::string image = dir + "/card.img";
            const std::string noise = dir + "/noise.bin";
            if (runTool({"mkfs.vfat", "-C", image, std::to_string(sizeKiB)}) != 0)
                return "mkfs.vfat failed";
            std::mt19937_64 random(seed);
            // Seven eighths leaves room for the FATs and the root folder: 16384 KiB gives 14680064
            // bytes of noise.
            std::vector<std::uint8_t> bytes(std::uint64_t{sizeKiB} * 1024 * 7 / 8);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(random());
            if (!writeWholeFile(noise, bytes))
                return "cannot write " + noise;
            // mdel frees the clusters and marks the entry but does not wipe the data, so the noise
            // stays behind.
            if (runTool({"mcopy", "-i", image, noise, "::/noise.bin"}) != 0 || runTool({"mdel", "-i", image, "::/noise.bin"}) != 0)
                return "mcopy or mdel failed";
            std::filesystem::remove(noise);
            return {};
        });
    if (!empty.problem.empty()) {
        ADD_FAILURE() << empty.problem;
        return {};
    }
    const std::string image = folder.file("card.img");
    std::error_code error;
    std::filesystem::copy_file(empty.folder + "/card.img", image, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        ADD_FAILURE() << "cannot copy the empty card: " << error.message();
        return {};
    }
    int index = 0;
    for (const std::string& file : files) {
        // The running number keeps equal names apart: a/x.jpg and b/x.jpg become f0.jpg and
        // f1.jpg.
        const std::string target = "::/f" + std::to_string(index++) + std::filesystem::path(file).extension().string();
        if (runTool({"mcopy", "-i", image, file, target}) != 0) {
            ADD_FAILURE() << "mcopy " << file;
            return {};
        }
    }
    return readWholeFile(image);
}

std::uint64_t findIn(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& file)
{
    // With several matches the first one counts; a file whose clusters are not adjacent is not
    // found.
    const auto at = std::search(image.begin(), image.end(), file.begin(), file.end());
    return at == image.end() ? ~std::uint64_t{0} : static_cast<std::uint64_t>(at - image.begin());
}

} // namespace KvTest
