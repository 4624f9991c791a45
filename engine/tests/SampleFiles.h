#pragma once

// Small files of formats the content scan recognizes, made at test time by ImageMagick,
// exiftool and sox, and a medium builder that lays them out on block boundaries.

#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace KvTest {

struct SampleFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t fileType; // what the content scan reports for it
};

// File-type ids of the catalogue used here.
inline constexpr std::uint32_t kBmp = 1, kExifJpeg = 4, kJfifJpeg = 5, kPng = 10, kGif = 15, kAvi = 57, kWav = 58;

class SampleFiles {
public:
    // Made once per build folder; empty with a reason when a tool is missing.
    static const SampleFiles& get()
    {
        static const SampleFiles files;
        return files;
    }

    std::string missing;
    std::vector<SampleFile> files;

    const SampleFile* find(const std::string& name) const
    {
        for (const SampleFile& file : files)
            if (file.name == name)
                return &file;
        return nullptr;
    }

private:
    SampleFiles()
    {
        struct Recipe {
            const char* name;
            std::uint32_t fileType;
            const char* tool;
            std::vector<std::string> args; // "@/" stands for the folder the files are made in
        };
        const std::vector<Recipe> recipes = {
            {"plasma.png", kPng, "convert", {"-seed", "1", "-size", "64x48", "plasma:", "@/plasma.png"}},
            {"plasma.gif", kGif, "convert", {"-seed", "2", "-size", "40x40", "plasma:", "@/plasma.gif"}},
            {"plasma.bmp", kBmp, "convert", {"-seed", "3", "-size", "40x30", "plasma:", "BMP3:@/plasma.bmp"}},
            {"plasma.jpg", kJfifJpeg, "convert",
             {"-seed", "4", "-size", "160x120", "plasma:", "-quality", "85", "@/plasma.jpg"}},
            {"exif.jpg", kExifJpeg, "exiftool",
             {"-q", "-Make=Kelvane", "-Model=Test Camera", "-o", "@/exif.jpg", "@/plasma.jpg"}},
            {"tone.wav", kWav, "sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", "@/tone.wav", "synth", "0.3", "sine", "440"}},
        };
        std::string recipeText;
        for (const Recipe& recipe : recipes) {
            recipeText += recipe.tool;
            for (const std::string& arg : recipe.args)
                recipeText += " " + arg;
            recipeText += "\n";
        }
        // Made once per build folder, shared by every test process.
        const CachedFixture made =
            cachedFixture("engine-samples", recipeText, {"convert", "exiftool", "sox"}, [&](const std::string& dir) {
                for (const Recipe& recipe : recipes) {
                    std::vector<std::string> args;
                    for (std::string arg : recipe.args) {
                        if (const auto at = arg.find("@/"); at != std::string::npos)
                            arg.replace(at, 1, dir);
                        args.push_back(arg);
                    }
                    const ToolResult result = runTool(recipe.tool, args);
                    if (result.exitCode != 0)
                        return std::string(recipe.tool) + " failed: " + result.err;
                }
                return std::string();
            });
        if (!made.problem.empty()) {
            missing = made.problem;
            return;
        }
        for (const Recipe& recipe : recipes)
            files.push_back({recipe.name, readWholeFile(made.folder + "/" + recipe.name), recipe.fileType});
    }
};

// A device's bytes: zeros with files laid out at block numbers.
class MediumBuilder {
public:
    MediumBuilder(std::size_t bytes, std::uint32_t blockSize = 512)
        : m_bytes(std::make_shared<std::vector<std::uint8_t>>(bytes)), m_blockSize(blockSize)
    {
    }

    struct Placed {
        const SampleFile* file;
        std::uint64_t offset;
    };

    void place(const SampleFile& file, std::uint64_t block)
    {
        const std::uint64_t offset = block * m_blockSize;
        ASSERT_LE(offset + file.bytes.size(), m_bytes->size()) << file.name;
        std::copy(file.bytes.begin(), file.bytes.end(), m_bytes->begin() + static_cast<std::ptrdiff_t>(offset));
        placed.push_back({&file, offset});
    }

    std::shared_ptr<const std::vector<std::uint8_t>> bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& raw() { return *m_bytes; }

    std::vector<Placed> placed;

private:
    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
    std::uint32_t m_blockSize;
};

} // namespace KvTest
