// Files put on FAT volumes with mtools, and what a scan hands back of them whole: shared by
// the tests that damage tool-made volumes and check every file given back against the
// originals' SHA-256.
#pragma once

#include "ImageScan.h"

#include "testsupport/CardImage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace FATFiles {

struct Planned {
    const char* folder; // "" for the root, else ending in "/"
    const char* name;
    std::size_t size;
    bool deleted;
};

// The name of a planned file's source: its path with the folders joined by "_".
inline std::string localName(const Planned& file)
{
    std::string name = std::string(file.folder) + file.name;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// Runs a tool (mtools among them, which must not check the image's geometry and must read
// long names as UTF-8); empty when it succeeded, else what it said.
inline std::string run(const std::vector<std::string>& argv, const std::string& input = {})
{
    KvTest::ToolOptions options;
    options.input = input;
    options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
    return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.out + result.err;
}

// What writeSources writes, for the recipes of the fixtures made with it.
inline constexpr const char* kSourcesRecipe = "sources v2: random bytes, seed 58, photos begin as JPEGs";

// Writes each planned file's random bytes (seed 58) into dir/sources, a photo's (.jpg) first
// bytes those a JPEG begins with; empty when done.
inline std::string writeSources(const std::string& dir, const std::vector<Planned>& files)
{
    std::mt19937 random(58);
    const std::string sources = dir + "/sources";
    std::filesystem::create_directories(sources);
    const std::vector<std::uint8_t> jpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    for (const Planned& file : files) {
        std::vector<std::uint8_t> bytes(file.size);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        const std::string name = file.name;
        if (name.ends_with(".jpg") || name.ends_with(".JPG"))
            std::copy_n(jpegStart.begin(), std::min(jpegStart.size(), bytes.size()), bytes.begin());
        if (!KvTest::writeWholeFile(sources + "/" + localName(file), bytes))
            return "cannot write a source";
    }
    return {};
}

// Copies the planned files onto a volume made with mkfs.vfat (target: the image, or
// "image@@offset"), in their order, after making its folders; then removes the deleted ones.
inline std::string copyOnto(const std::string& target, const std::string& dir, const std::vector<Planned>& files)
{
    std::string problem = run({"mmd", "-i", target, "::/DCIM", "::/DCIM/100CAMERA", "::/MISC"});
    for (const Planned& file : files)
        if (problem.empty())
            problem = run({"mcopy", "-i", target, dir + "/sources/" + localName(file),
                           std::string("::/") + file.folder + file.name});
    for (const Planned& file : files)
        if (problem.empty() && file.deleted)
            problem = run({"mdel", "-i", target, std::string("::/") + file.folder + file.name});
    return problem;
}

// The SHA-256 of each source under dir/sources, by the planned file's full path on the
// volume; empty with `problem` set when one could not be read.
inline std::map<std::string, std::string> sourceDigests(const std::string& dir, const std::vector<Planned>& files,
                                                        std::string& problem)
{
    std::vector<std::string> paths;
    for (const Planned& file : files)
        paths.push_back(dir + "/sources/" + localName(file));
    const std::map<std::string, std::string> digests = KvTest::sha256Of(paths);
    std::map<std::string, std::string> byPath;
    for (const Planned& file : files) {
        const auto found = digests.find(dir + "/sources/" + localName(file));
        if (found == digests.end()) {
            problem = "sha256sum did not read every source";
            return {};
        }
        byPath[std::string(file.folder) + file.name] = found->second;
    }
    return byPath;
}

// The original a file handed back stands for, from `digests` (by full path): its own path,
// or for a deleted file its path with any first letter (the entry lost it).
inline const std::string* originalOf(const std::map<std::string, std::string>& digests,
                                     const std::vector<Planned>& files, const KvTest::OfferedFile& file)
{
    const auto own = digests.find(file.path + file.name);
    if (own != digests.end())
        return &own->second;
    if (!file.deleted || file.name.empty())
        return nullptr;
    for (const Planned& planned : files) {
        const std::string name = planned.name;
        if (planned.deleted && file.path == planned.folder && name.size() == file.name.size() &&
            name.compare(1, std::string::npos, file.name, 1, std::string::npos) == 0)
            return &digests.at(std::string(planned.folder) + planned.name);
    }
    return nullptr;
}

// A file-system scan at the given level and option (the deep search by default).
inline Utils::Result scanAt(const std::string& path, KvTest::RecordingListener& listener, std::uint32_t level = 2,
                            std::uint32_t option = 2)
{
    return KvTest::scanImage(path, KV::smFileSystemNormal, listener, [&](KV::Kelvane& engine) {
        EXPECT_EQ(engine.setFileSystemScanLevel(level), Utils::resOK);
        EXPECT_EQ(engine.setFileSystemOption(option), Utils::resOK);
    });
}

// The SHA-256 of every file the listener got back whole, by an index into its file list;
// without the ones in doubt when `vouchedOnly`.
inline std::map<std::size_t, std::string> digestsOfWholeFiles(const KvTest::TempFolder& folder,
                                                              const KvTest::RecordingListener& listener,
                                                              bool vouchedOnly = false)
{
    std::vector<std::string> paths;
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < listener.files.size(); ++i) {
        const KvTest::OfferedFile& file = listener.files[i];
        if (file.completions != 1 || !file.writer || (vouchedOnly && file.doubtful))
            continue;
        const std::string path = folder.file("out-" + std::to_string(i));
        EXPECT_TRUE(KvTest::writeWholeFile(path, file.writer->bytes));
        paths.push_back(path);
        index[path] = i;
    }
    std::map<std::size_t, std::string> digests;
    for (const auto& [path, digest] : KvTest::sha256Of(paths))
        digests[index.at(path)] = digest;
    for (const std::string& path : paths)
        std::filesystem::remove(path);
    return digests;
}

} // namespace FATFiles
