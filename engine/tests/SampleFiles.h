#pragma once

// Small files of formats the content scan recognizes, made at test time by ImageMagick,
// exiftool and sox, and a medium builder that lays them out on block boundaries.

#include "devices/tests/ToolRunner.h"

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

inline std::string uniqueTempPath(const std::string& name)
{
    static std::atomic<int> counter{0};
    std::string dir = ::testing::TempDir();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/kv-engine-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

// A folder of its own, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder() : m_path(uniqueTempPath("dir")) { std::filesystem::create_directories(m_path); }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

struct SampleFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t fileType; // what the content scan reports for it
};

// File-type ids of the catalogue used here.
inline constexpr std::uint32_t kBmp = 1, kExifJpeg = 4, kJfifJpeg = 5, kPng = 10, kGif = 15, kAvi = 57, kWav = 58;

class SampleFiles {
public:
    // Made once per test program; empty with a reason when a tool is missing.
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
        for (const char* tool : {"convert", "exiftool", "sox"})
            if (findTool(tool).empty()) {
                missing = std::string(tool) + " is not installed";
                return;
            }
        TempFolder folder;
        struct Recipe {
            const char* name;
            std::uint32_t fileType;
            const char* tool;
            std::vector<std::string> args;
        };
        const std::string dir = folder.path() + "/";
        const std::vector<Recipe> recipes = {
            {"plasma.png", kPng, "convert", {"-seed", "1", "-size", "64x48", "plasma:", dir + "plasma.png"}},
            {"plasma.gif", kGif, "convert", {"-seed", "2", "-size", "40x40", "plasma:", dir + "plasma.gif"}},
            {"plasma.bmp", kBmp, "convert", {"-seed", "3", "-size", "40x30", "plasma:", "BMP3:" + dir + "plasma.bmp"}},
            {"plasma.jpg", kJfifJpeg, "convert",
             {"-seed", "4", "-size", "160x120", "plasma:", "-quality", "85", dir + "plasma.jpg"}},
            {"exif.jpg", kExifJpeg, "exiftool",
             {"-q", "-Make=Kelvane", "-Model=Test Camera", "-o", dir + "exif.jpg", dir + "plasma.jpg"}},
            {"tone.wav", kWav, "sox",
             {"-n", "-r", "8000", "-c", "1", "-b", "16", dir + "tone.wav", "synth", "0.3", "sine", "440"}},
        };
        for (const Recipe& recipe : recipes) {
            const ToolResult result = runTool(recipe.tool, recipe.args);
            if (result.exitCode != 0) {
                missing = std::string(recipe.tool) + " failed: " + result.err;
                files.clear();
                return;
            }
            files.push_back({recipe.name, readWholeFile(dir + recipe.name), recipe.fileType});
        }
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
