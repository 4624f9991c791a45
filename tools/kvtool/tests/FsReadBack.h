#pragma once

// What the kvtool tests of damaged FAT cards share: the steps that make a card with mtools, a
// card of photos cut by ImageMagick from one picture of noise, and what kvtool gives back when
// it reads a card by its file system (scan --fs and its manifest; recover --fs=KIND --list and
// the files its save wrote), each written file with the SHA-256 of its bytes.

#include "testsupport/ToolRunner.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace FsReadBack {

// Runs a step of making a card in its folder (mtools without its checks, a fixed locale): an
// empty text when it succeeded, else why not.
std::string toolStep(const std::vector<std::string>& argv, const std::string& folder);

// The cells of a line of tab-separated values.
std::vector<std::string> tabCells(const std::string& line);

// A card of photos: tiles that convert cuts from one picture of noise into photos/, each
// renamed to its photo's name and copied into one folder of the card by one mcopy, so that
// they lie on the card in order. Made once per build (a fixture of the given name and recipe).
struct TileCardPlan {
    std::string fixture;
    std::string recipe;
    std::vector<std::string> tools;
    // Run first in the card's folder: the first cuts the tiles, the others make other files.
    std::vector<std::vector<std::string>> pictures;
    // The tiles' names: this and their number in `tileDigits` digits, then ".jpg".
    std::string tilePrefix;
    int tileDigits = 2;
    int photos = 0;
    std::function<std::string(int)> name;
    // Run next: they make card.img and its folders and copy other files, before the photos.
    std::vector<std::vector<std::string>> card;
    // Where the photos go ("::/DCIM/100CANON/").
    std::string folder;
};

struct TileCard {
    std::string problem;
    std::string image;
    std::map<std::string, std::string> digests; // by photo name
};

TileCard makeTileCard(const TileCardPlan& plan);

// A row of the manifest of kvtool scan --fs (volume, path, name, size, deleted, outcome,
// sha256, file), with the SHA-256 of the file it names as it is on disk (`written`; empty when
// the row names none or it cannot be read).
struct ManifestRow {
    std::string path;
    std::string name;
    bool deleted = false;
    std::string outcome;
    std::string sha256;
    std::string file;
    std::string written;
};

struct ScanRun {
    KvTest::ToolResult tool;
    std::vector<ManifestRow> rows;
};

// kvtool scan --fs IMAGE OUT (deep: --level 2 --option 2).
ScanRun scanFs(const std::string& kvtool, const std::string& image, const std::string& out, bool deep,
               int timeoutSeconds);

// A file of the list of kvtool recover --list (name, type, size, status, SHA-256 of the
// scratch file), with the SHA-256 of what the save wrote under its name in its dated folder
// (`written`; empty when it wrote nothing there).
struct ListedFile {
    std::string name;
    std::string status;
    std::string written;
};

struct RecoverRun {
    KvTest::ToolResult tool;
    // The dated folder the end line names ("saved N, failed F, folder FOLDER, ..."); empty
    // when it names none.
    std::string folder;
    std::vector<ListedFile> files;
};

// kvtool recover --fs=KIND IMAGE OUT --list (KIND "content": recover --content), its settings
// in a home folder of the test's own.
RecoverRun recoverFs(const std::string& kvtool, const std::string& kind, const std::string& image,
                     const std::string& out, const std::string& home, int timeoutSeconds);

// The files a run saved whole (scan --fs's rows marked saved, recover's files completed): the
// SHA-256 of what it wrote, by name.
using SavedByName = std::map<std::string, std::set<std::string>>;
SavedByName savedWhole(const ScanRun& scan);
SavedByName savedWhole(const RecoverRun& recover);
// What keeps every file of `digests` (SHA-256 by name) from being saved whole with its own
// bytes and none with others': a line for each file saved with bytes that are not its own, and
// for each not saved whole.
std::vector<std::string> wholeFileProblems(const std::map<std::string, std::string>& digests, const SavedByName& saved);

} // namespace FsReadBack
