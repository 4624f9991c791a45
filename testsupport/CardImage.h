#pragma once

// A memory-card image as a camera leaves it, made by real tools once per build folder
// (FixtureCache.h): an MBR written by sfdisk with one FAT partition at 1 MiB, the file system
// made by mkfs.vfat, files made by the recipe's commands and copied in by mcopy in order,
// some removed again by mdel. Before the image is made, the SHA-256 of every original is
// noted (sha256sum), and that of the finished image too.
//
// The fixture folder holds:
//   <imageName>          the card image
//   originals/<file>     every file put on the card, live or deleted
//   sha256.txt           sha256sum's lines for the originals and the image

#include "testsupport/FixtureCache.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KvTest {

struct CardRecipe {
    // Key of the fixture in the cache (a changed recipe makes it anew).
    std::string name;
    // The image's file name (any characters but "/").
    std::string imageName = "card.img";
    std::uint32_t sizeMiB = 32;
    // "-F 16" and the like.
    std::vector<std::string> mkfsOptions = {"-F", "16"};
    // Commands that make the originals, run in the originals folder in order.
    std::vector<std::vector<std::string>> makeCommands;
    // The originals copied onto the card, in order.
    std::vector<std::string> files;
    // The ones removed from the card again.
    std::vector<std::string> deleted;
    // Tools the commands run beyond the card tools.
    std::vector<std::string> tools;
};

struct CardImage {
    std::string folder;
    std::string problem; // empty when the card was made
    std::string image;   // the image's path
    // SHA-256 (hex) by file name of the originals, and of the image under its name.
    std::map<std::string, std::string> digests;

    std::string original(const std::string& name) const { return folder + "/originals/" + name; }
};

// The card of the recipe, made once per build folder.
CardImage cardImage(const CardRecipe& recipe);

// sha256sum of each path (one run), by path as given; a file it cannot read has no entry.
std::map<std::string, std::string> sha256Of(const std::vector<std::string>& paths);

} // namespace KvTest
