/*
 * Builds a card whose deleted directory entries claim impossible sizes, and returns its path with
 * those of the photos that should survive a scan. The builder lambda prepares the source files,
 * runs the format, copy and delete commands in a fixed order, then reads the image back and edits
 * the root directory directly. It finds that directory from the boot sector's own fields, so it
 * does not depend on the layout mkfs.vfat picks within FAT12 or FAT16. Any failure comes back as
 * text in problem.
 */
#pragma once

// An 8 MiB FAT card made by mkfs.vfat and mtools whose deleted entries lie about their
// size: 100 small files are copied, then five photos made by ImageMagick, then the 100
// small files are deleted with mdel and each deleted entry's size is patched to
// 0xFFFFFFFF bytes. Ninety of them keep their own first cluster (freed clusters back to
// back in front of the photos); five are pointed at five clusters of the free space behind
// the photos, and five more all at one cluster there. Made once per build folder.

#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/ToolRunner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace KvTest {

// Paths and count are filled in even when the build failed, so problem has to be checked before
// they are used.
struct LyingEntriesCard {
    std::string problem;
    std::string image;               // the card
    std::vector<std::string> photos; // the photos' originals, copied in this order
    std::uint64_t lyingEntries = 0;  // entries patched
};

inline LyingEntriesCard lyingEntriesCard()
{
    static const char* const kRecipe =
        "mkfs.vfat -C card.img 8192; mcopy 100 files L000.TXT..L099.TXT (one cluster each), then "
        "convert -size 320x240 xc: +noise Random -seed N -quality 92 photoN.jpg (N 1..5); "
        "mdel L*.TXT; deleted entries: size 0xFFFFFFFF, L090-L094 at clusters behind the photos, "
        "L095-L099 at one cluster there";
    LyingEntriesCard card;
    const CachedFixture fixture = cachedFixture(
        "lying-entries", kRecipe, {"mkfs.vfat", "mcopy", "mdel", "convert"}, [](const std::string& folder) {
            ToolOptions options;
            // The commands name their files without a folder, so they depend on this working
            // directory.
            options.workingDir = folder;
            options.environment = {"MTOOLS_SKIP_CHECK=1"};
            const auto run = [&options](const std::vector<std::string>& argv) {
                const ToolResult result = runToolWith(argv, options);
                // Both branches, like the lambda's last return, spell out std::string because the
                // return type is deduced.
                return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.err;
            };
            std::vector<std::string> copySmall = {"mcopy", "-i", "card.img"};
            std::vector<std::string> removeSmall = {"mdel", "-i", "card.img"};
            for (int i = 0; i < 100; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "L%03d.TXT", i);
                writeWholeFile(folder + "/" + name, "small file " + std::string(name) + "\n");
                copySmall.push_back(name);
                removeSmall.push_back(std::string("::/") + name);
            }
            copySmall.push_back("::/");
            std::vector<std::string> copyPhotos = {"mcopy", "-i", "card.img"};
            for (int i = 1; i <= 5; ++i) {
                const std::string name = "photo" + std::to_string(i) + ".jpg";
                if (std::string problem = run({"convert", "-size", "320x240", "xc:", "+noise", "Random", "-seed",
                                                std::to_string(i), "-quality", "92", name});
                    !problem.empty())
                    return problem;
                copyPhotos.push_back(name);
            }
            copyPhotos.push_back("::/");
            // The order sets the layout: small files first, so that their clusters lie in front of
            // the photos, and deletion last, so that the photos cannot move into the freed space.
            for (const auto& step : {std::vector<std::string>{"mkfs.vfat", "-C", "card.img", "8192"}, copySmall,
                                     copyPhotos, removeSmall})
                if (std::string problem = run(step); !problem.empty())
                    return problem;

            std::vector<std::uint8_t> bytes = readWholeFile(folder + "/card.img");
            // Reads a 16-bit little-endian field of the boot sector.
            const auto word = [&bytes](std::size_t at) { return std::uint32_t{bytes[at]} | bytes[at + 1] << 8; };
            const std::uint32_t reserved = word(14);
            const std::uint32_t fats = bytes[16];
            const std::uint32_t rootEntries = word(17);
            const std::uint32_t fatSectors = word(22);
            const std::uint32_t perCluster = bytes[13];
            std::uint32_t sectors = word(19);
            // FAT keeps a 32-bit sector count at offset 32 for volumes whose count does not fit
            // the 16-bit field, which is then 0.
            if (sectors == 0)
                sectors = word(32) | word(34) << 16;
            // On FAT12 and FAT16 the root directory follows the last FAT directly and has a fixed
            // size, so one pass over its entries finds every file.
            const std::uint32_t root = reserved + fats * fatSectors;
            const std::uint32_t dataStart = root + rootEntries * 32 / 512;
            const std::uint32_t clusters = (sectors - dataStart) / perCluster;
            std::uint32_t patched = 0;
            for (std::uint32_t entry = 0; entry < rootEntries; ++entry) {
                std::uint8_t* at = bytes.data() + std::size_t{root} * 512 + std::size_t{entry} * 32;
                // Deletion overwrites the first name byte with 0xE5. Attribute 0x20 passes plain
                // files only, not the volume label or long-name entries.
                if (at[0] != 0xE5 || at[11] != 0x20 || std::string(reinterpret_cast<char*>(at) + 8, 3) != "TXT")
                    continue;
                // Only the "L" was lost, so the digits are still at bytes 1 to 3: L093 reads as
                // 93.
                const int number = std::atoi(std::string(reinterpret_cast<char*>(at) + 1, 3).c_str());
                std::uint32_t cluster = 0;
                // With 4000 clusters, for example, L090 to L094 go to 2000, 2200, 2400, 2600 and
                // 2800, and L095 to L099 all go to 3500. Zero means the entry keeps its own
                // cluster.
                if (number >= 90 && number < 95)
                    cluster = clusters / 2 + static_cast<std::uint32_t>(number - 90) * 200;
                else if (number >= 95)
                    cluster = clusters - clusters / 8;
                if (cluster != 0) {
                    at[26] = static_cast<std::uint8_t>(cluster);
                    at[27] = static_cast<std::uint8_t>(cluster >> 8);
                }
                // The size field now says 4 GiB less one byte, some 512 times the whole card.
                at[28] = at[29] = at[30] = at[31] = 0xFF;
                ++patched;
            }
            // Checked before the image is written back, so a different directory layout is
            // reported instead of giving a card with fewer lying entries.
            if (patched != 100)
                return "patched " + std::to_string(patched) + " deleted entries, not 100";
            writeWholeFile(folder + "/card.img", bytes);
            return std::string();
        });
    card.problem = fixture.problem;
    card.image = fixture.folder + "/card.img";
    for (int i = 1; i <= 5; ++i)
        card.photos.push_back(fixture.folder + "/photo" + std::to_string(i) + ".jpg");
    // The builder accepts no other count, so the number can be fixed here.
    card.lyingEntries = 100;
    return card;
}

} // namespace KvTest
