/*
 * Builds a partitioned FAT card from a recipe and hands back its paths and digests. cardImage
 * checks the tools, then gives cachedFixture the recipe as text and makeCard as the maker.
 * makeCard runs the tools one after the other and stops at the first failure, which it returns as
 * text; an empty string means success. The digests travel through sha256.txt in the fixture
 * folder, which makeCard writes and cardImage reads back.
 */
#include "testsupport/CardImage.h"

#include "testsupport/ToolRunner.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace KvTest {

namespace {

constexpr std::uint64_t kPartitionStartSector = 2048;
constexpr std::uint64_t kSectorSize = 512;

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// What shapes the card has to appear here, since this text is how cachedFixture is told one recipe
// from another. A change to makeCard's own steps does not show in it unless the leading
// card-image-v1 is changed too.
std::string recipeText(const CardRecipe& recipe)
{
    std::ostringstream text;
    text << "card-image-v1 " << recipe.imageName << " " << recipe.sizeMiB << " MiB, MBR start "
         << kPartitionStartSector << " type 0e, mkfs.vfat " << joined(recipe.mkfsOptions) << "\n";
    for (const auto& command : recipe.makeCommands)
        text << joined(command) << "\n";
    text << "copy: " << joined(recipe.files) << "\ndelete: " << joined(recipe.deleted) << "\n";
    return text.str();
}

std::string run(const std::vector<std::string>& argv, const ToolOptions& options)
{
    const ToolResult result = runToolWith(argv, options);
    if (result.exitCode == 0)
        return {};
    return argv[0] + " failed (" + std::to_string(result.exitCode) + "): " + result.err;
}

std::string makeCard(const CardRecipe& recipe, const std::string& folder)
{
    namespace fs = std::filesystem;
    const std::string originals = folder + "/originals";
    fs::create_directories(originals);
    ToolOptions inOriginals;
    inOriginals.workingDir = originals;
    for (const auto& command : recipe.makeCommands)
        if (std::string error = run(command, inOriginals); !error.empty())
            return error;

    const std::string image = folder + "/" + recipe.imageName;
    {
        std::ofstream create(image, std::ios::binary | std::ios::trunc);
    }
    std::error_code error;
    // Stretches the empty file to its full size: 32 MiB is 32 << 20 = 33554432 bytes. The shift is
    // done in 64 bits, as 4096 MiB and more would overflow 32.
    fs::resize_file(image, std::uint64_t{recipe.sizeMiB} << 20, error);
    if (error)
        return "cannot size " + image + ": " + error.message();
    ToolOptions partitionTable;
    // No size is given, so sfdisk lets the partition run to the end of the image.
    partitionTable.input = "label: dos\nstart=" + std::to_string(kPartitionStartSector) + ", type=e\n";
    if (std::string failure = run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, partitionTable);
        !failure.empty())
        return failure;
    // mkfs.vfat takes its offset in sectors but its size in blocks of 1024 bytes, and the space
    // before the partition must not be counted: for 32 MiB, (33554432 - 1048576) / 1024 = 31744.
    const std::uint64_t blocksKiB = ((std::uint64_t{recipe.sizeMiB} << 20) - kPartitionStartSector * kSectorSize) / 1024;
    std::vector<std::string> mkfs = {"mkfs.vfat"};
    mkfs.insert(mkfs.end(), recipe.mkfsOptions.begin(), recipe.mkfsOptions.end());
    mkfs.insert(mkfs.end(), {"--offset", std::to_string(kPartitionStartSector), image, std::to_string(blocksKiB)});
    if (std::string failure = run(mkfs, {}); !failure.empty())
        return failure;

    // mtools reach the partition through "image@@offset".
    const std::string volume = image + "@@" + std::to_string(kPartitionStartSector * kSectorSize);
    ToolOptions mtools;
    mtools.environment = {"MTOOLS_SKIP_CHECK=1"};
    // The recipe names its files without a folder, so mcopy has to run where the originals lie.
    mtools.workingDir = originals;
    for (const std::string& file : recipe.files)
        if (std::string failure = run({"mcopy", "-i", volume, file, "::/" + file}, mtools); !failure.empty())
            return failure;
    for (const std::string& file : recipe.deleted)
        if (std::string failure = run({"mdel", "-i", volume, "::/" + file}, mtools); !failure.empty())
            return failure;

    std::vector<std::string> paths;
    for (const std::string& file : recipe.files)
        paths.push_back(originals + "/" + file);
    paths.push_back(image);
    // Hashing comes last because mcopy and mdel both write into the image. The map holds one entry
    // per path, so a name listed twice in files fails the count below just as an unreadable file
    // does.
    const std::map<std::string, std::string> digests = sha256Of(paths);
    if (digests.size() != paths.size())
        return "sha256sum did not read every file";
    std::ofstream list(folder + "/sha256.txt", std::ios::trunc);
    for (const std::string& path : paths)
        list << digests.at(path) << "  " << fs::path(path).filename().string() << "\n";
    return list ? std::string() : "cannot write sha256.txt";
}

} // namespace

std::map<std::string, std::string> sha256Of(const std::vector<std::string>& paths)
{
    std::map<std::string, std::string> digests;
    if (paths.empty())
        return digests;
    // "--" so that no name is read as an option; "-z" ends every line with a NUL and leaves
    // names with new lines or backslashes unescaped.
    std::vector<std::string> argv = {"sha256sum", "-z", "--"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const ToolResult result = runToolWith(argv, {});
    std::size_t start = 0;
    while (start < result.out.size()) {
        // A last record without its NUL still counts: find gives npos, min cuts that to the size,
        // and start then lands past the end and stops the loop.
        const std::size_t end = std::min(result.out.find('\0', start), result.out.size());
        const std::string line = result.out.substr(start, end - start);
        start = end + 1;
        // "<64 hex digits>  <path>" ("*" instead of the second blank in binary mode).
        if (line.size() > 66)
            digests[line.substr(66)] = line.substr(0, 64);
    }
    return digests;
}

CardImage cardImage(const CardRecipe& recipe)
{
    std::vector<std::string> tools = {"sfdisk", "mkfs.vfat", "mcopy", "mdel", "sha256sum"};
    tools.insert(tools.end(), recipe.tools.begin(), recipe.tools.end());
    CardImage card;
    if (const std::string missing = firstMissingTool(tools); !missing.empty()) {
        card.problem = missing + " is not installed (scripts/setup.sh installs it)";
        return card;
    }
    const CachedFixture fixture = cachedFixture(recipe.name, recipeText(recipe), tools,
                                                [&recipe](const std::string& folder) { return makeCard(recipe, folder); });
    card.folder = fixture.folder;
    card.problem = fixture.problem;
    if (!card.problem.empty())
        return card;
    card.image = card.folder + "/" + recipe.imageName;
    // Read from the file, not taken from makeCard, because a reused fixture was filled by an
    // earlier call. The name starts at 66, after 64 digits and two blanks.
    std::ifstream list(card.folder + "/sha256.txt");
    std::string line;
    while (std::getline(list, line))
        if (line.size() > 66)
            card.digests[line.substr(66)] = line.substr(0, 64);
    return card;
}

} // namespace KvTest
