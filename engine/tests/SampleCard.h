#pragma once

// A memory-card image made the way a camera card looks after some photos were deleted:
// an MBR partition table by sfdisk, one FAT32 partition by mkfs.vfat, files copied in by
// mcopy (some into a DCIM folder), every second one deleted again by mdel. The files are
// the samples made at test time, larger JPEGs made by ImageMagick and exiftool, and the
// camera JPEGs of the corpus when it is there. (Not named CardImage: the test support's
// KvTest::CardImage is linked into the same program, and two classes of one name would
// share one copy of their inline members.)

#include "SampleFiles.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace KvTest {

struct CardFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool deleted = false;
    // A JPEG that ends with its end-of-image marker and decodes without a warning, or a
    // sample of another format.
    bool intact = true;
    bool exif = false;
};

// Whether the JPEG's application segments hold an Exif one.
inline bool hasExifSegment(const std::vector<std::uint8_t>& bytes)
{
    std::size_t at = 2;
    for (int segments = 0; segments < 64 && at + 10 <= bytes.size(); ++segments) {
        if (bytes[at] != 0xFF || bytes[at + 1] < 0xE0 || bytes[at + 1] > 0xEF)
            return false;
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (bytes[at + 1] == 0xE1 && std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 10), "Exif\0\0"))
            return true;
        at += 2 + length;
    }
    return false;
}

class SampleCard {
public:
    static constexpr std::uint64_t kCardBytes = 48ull << 20;
    static constexpr std::uint64_t kPartitionStart = 2048;     // sectors
    static constexpr std::uint64_t kPartitionSectors = 81920;  // 40 MiB

    // Empty when the image was made, else why not.
    std::string problem;
    std::vector<CardFile> files;
    bool corpusUsed = false;

    // Made once per build folder and shared by the test processes (which only read it).
    SampleCard()
    {
        if (!SampleFiles::get().missing.empty()) {
            fail(SampleFiles::get().missing);
            return;
        }
        const CachedFixture made =
            cachedFixture("engine-card", recipe(), {"sfdisk", "mkfs.vfat", "mcopy", "mdel", "mmd", "djpeg", "convert", "exiftool"},
                          [this](const std::string& dir) {
                              m_dir = dir;
                              m_card = dir + "/card.img";
                              build();
                              if (problem.empty())
                                  writeManifest();
                              return problem;
                          });
        if (!made.problem.empty()) {
            fail(made.problem);
            return;
        }
        m_dir = made.folder;
        m_card = m_dir + "/card.img";
        readManifest();
    }
    const std::string& path() const { return m_card; }

private:
    void fail(const std::string& why) { problem = why; }

    // What decides the card: this recipe, the samples and the corpus photos.
    static std::string recipe()
    {
        std::string text = "card 48 MiB, MBR, FAT32 of 40 MiB at sector 2048; samples but WAV, 4 ImageMagick plasma "
                           "640x480 q90 with exiftool Make/Model/DateTimeOriginal, corpus camera-jpeg/jpg; every third "
                           "in DCIM, every second deleted\n";
        for (const SampleFile& sample : SampleFiles::get().files)
            text += sample.name + " " + digestOf(sample.bytes.data(), sample.bytes.size()) + "\n";
        std::error_code error;
        const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg";
        std::vector<std::string> listing;
        for (const auto& entry : std::filesystem::directory_iterator(corpus, error))
            listing.push_back(entry.path().filename().string() + " " + std::to_string(entry.file_size(error)));
        std::sort(listing.begin(), listing.end());
        for (const std::string& line : listing)
            text += line + "\n";
        return text;
    }

    // One line per file: deleted, intact and exif flags, then the name; the first line says
    // whether the corpus was used.
    void writeManifest() const
    {
        std::ofstream out(m_dir + "/files.txt");
        out << corpusUsed << "\n";
        for (const CardFile& file : files)
            out << file.deleted << " " << file.intact << " " << file.exif << " " << file.name << "\n";
    }

    void readManifest()
    {
        files.clear();
        std::ifstream in(m_dir + "/files.txt");
        in >> corpusUsed;
        CardFile file;
        while (in >> file.deleted >> file.intact >> file.exif) {
            in.get();
            std::getline(in, file.name);
            file.bytes = readWholeFile(sourcePath(file));
            files.push_back(file);
        }
        if (files.empty())
            fail("the card's file list is missing from " + m_dir);
    }

    bool run(const std::string& tool, const std::vector<std::string>& args, const std::string& input = {})
    {
        const ToolResult result = runTool(tool, args, input);
        if (result.exitCode != 0) {
            fail(tool + " failed: " + result.err);
            return false;
        }
        return true;
    }

    bool isIntactJpeg(const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes.back() != 0xD9)
            return false;
        const ToolResult result = runTool("djpeg", {"-outfile", "/dev/null", path});
        return result.exitCode == 0 && result.err.empty();
    }

    void addFile(const std::string& path, const std::string& name)
    {
        CardFile file;
        file.name = name;
        file.bytes = readWholeFile(path);
        const bool jpeg = file.bytes.size() > 3 && file.bytes[0] == 0xFF && file.bytes[1] == 0xD8;
        file.intact = !jpeg || isIntactJpeg(path, file.bytes);
        file.exif = jpeg && hasExifSegment(file.bytes);
        files.push_back(std::move(file));
    }

    void build()
    {
        // The files, in the order they go onto the card.
        const std::string dir = m_dir + "/";
        for (const SampleFile& sample : SampleFiles::get().files) {
            if (sample.fileType == kWav)
                continue; // not a photo-card format; the analyzer tests cover it
            writeWholeFile(dir + sample.name, sample.bytes);
            addFile(dir + sample.name, sample.name);
        }
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
            if (!run("convert", {"-seed", std::to_string(10 + i), "-size", "640x480", "plasma:", "-quality", "90",
                                 dir + name}) ||
                !run("exiftool", {"-q", "-overwrite_original", "-Make=Kelvane", "-Model=Card " + std::to_string(i),
                                  "-DateTimeOriginal=2024:05:0" + std::to_string(i) + " 10:00:00", dir + name}))
                return;
            addFile(dir + name, name);
        }
        const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg";
        std::error_code error;
        if (std::filesystem::is_directory(corpus, error)) {
            corpusUsed = true;
            std::vector<std::filesystem::path> photos;
            for (const auto& entry : std::filesystem::directory_iterator(corpus, error))
                if (entry.is_regular_file() && entry.path().extension() == ".jpg")
                    photos.push_back(entry.path());
            std::sort(photos.begin(), photos.end());
            for (const auto& photo : photos)
                addFile(photo.string(), photo.filename().string());
        }

        // The card: partition table, FAT32 file system, files, deletions.
        const std::string partition = dir + "partition.img";
        std::filesystem::resize_file(writeEmpty(m_card), kCardBytes, error);
        std::filesystem::resize_file(writeEmpty(partition), kPartitionSectors * 512, error);
        if (error)
            return fail("cannot size the image files: " + error.message());
        if (!run("sfdisk", {"-q", m_card},
                 "label: dos\nstart=" + std::to_string(kPartitionStart) + ", size=" +
                     std::to_string(kPartitionSectors) + ", type=c\n") ||
            !run("mkfs.vfat", {"-F", "32", "-n", "KELVANE", partition}) ||
            !run("mmd", {"-i", partition, "::/DCIM"}))
            return;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string source = sourcePath(files[i]);
            const std::string target = (i % 3 == 2 ? "::/DCIM/" : "::/") + std::to_string(i) + "_" + files[i].name;
            if (!run("mcopy", {"-i", partition, source, target}))
                return;
            m_targets.push_back(target);
        }
        for (std::size_t i = 1; i < files.size(); i += 2) {
            if (!run("mdel", {"-i", partition, m_targets[i]}))
                return;
            files[i].deleted = true;
        }
        const std::vector<std::uint8_t> fileSystem = readWholeFile(partition);
        std::fstream card(m_card, std::ios::in | std::ios::out | std::ios::binary);
        card.seekp(static_cast<std::streamoff>(kPartitionStart * 512));
        card.write(reinterpret_cast<const char*>(fileSystem.data()), static_cast<std::streamsize>(fileSystem.size()));
        if (!card)
            fail("cannot write the file system into the card image");
    }

    std::string sourcePath(const CardFile& file) const
    {
        const std::string made = m_dir + "/" + file.name;
        if (std::filesystem::exists(made))
            return made;
        return (std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg" / file.name).string();
    }

    static const std::string& writeEmpty(const std::string& path)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc);
        return path;
    }

    std::string m_dir;
    std::string m_card;
    std::vector<std::string> m_targets;
};

} // namespace KvTest
