/*
 * Builds test cards with known photos, runs kvtool on card images and reads back from disk what it
 * wrote. makeTileCard gives the SHA-256 of each photo by name; scanFs and recoverFs parse what the
 * tool reports and add a digest of the bytes found in each output file. The savedWhole overloads
 * reduce either run to the same map from name to digests, which wholeFileProblems compares with
 * the card's. Set-up failures travel as text, and an empty string means success.
 */
#include "FsReadBack.h"

#include "testsupport/CardImage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace FsReadBack {

namespace fs = std::filesystem;

// Returns an empty string when the command exits with 0, else its name and error output. argv must
// hold at least the program, since argv[0] is read on failure.
std::string toolStep(const std::vector<std::string>& argv, const std::string& folder)
{
    KvTest::ToolOptions options;
    options.workingDir = folder;
    options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
    return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.err;
}

// Empty cells in the middle are kept, but a trailing one is lost: "a\t\tb" gives three cells,
// "a\tb\t" only two, and an empty line none. Callers must check or pad the count before they
// index.
std::vector<std::string> tabCells(const std::string& line)
{
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');)
        cells.push_back(cell);
    return cells;
}

namespace {

// Makes the card in the fixture's folder: card.img, and photos/NAME for each photo.
std::string makeTiles(const TileCardPlan& plan, const std::string& folder)
{
    fs::create_directories(folder + "/photos");
    for (const std::vector<std::string>& step : plan.pictures)
        if (std::string problem = toolStep(step, folder); !problem.empty())
            return problem;
    std::vector<std::string> copy = {"mcopy", "-i", "card.img"};
    for (int i = 0; i < plan.photos; ++i) {
        const std::string number = std::to_string(i);
        // Pads the number with zeros to tileDigits: with 3 digits, 7 becomes "007". The max keeps
        // the unsigned subtraction from wrapping when the number is already longer than that.
        const std::string tile =
            plan.tilePrefix + std::string(std::max<std::size_t>(plan.tileDigits, number.size()) - number.size(), '0') +
            number + ".jpg";
        std::error_code error;
        fs::rename(folder + "/" + tile, folder + "/photos/" + plan.name(i), error);
        if (error)
            return "convert made no " + tile;
        copy.push_back("photos/" + plan.name(i));
    }
    // mcopy takes its target last, after all the sources.
    copy.push_back(plan.folder);
    std::vector<std::vector<std::string>> steps = plan.card;
    steps.push_back(copy);
    for (const std::vector<std::string>& step : steps)
        if (std::string problem = toolStep(step, folder); !problem.empty())
            return problem;
    return {};
}

} // namespace

TileCard makeTileCard(const TileCardPlan& plan)
{
    TileCard made;
    const KvTest::CachedFixture fixture = KvTest::cachedFixture(
        plan.fixture, plan.recipe, plan.tools, [&](const std::string& folder) { return makeTiles(plan, folder); });
    made.problem = fixture.problem;
    if (!made.problem.empty())
        return made;
    made.image = fixture.folder + "/card.img";
    std::vector<std::string> paths;
    for (int i = 0; i < plan.photos; ++i)
        paths.push_back(fixture.folder + "/photos/" + plan.name(i));
    const std::map<std::string, std::string> digests = KvTest::sha256Of(paths);
    for (int i = 0; i < plan.photos; ++i) {
        const auto digest = digests.find(paths[static_cast<std::size_t>(i)]);
        // One missing digest fails the whole card; a map with a gap would let wholeFileProblems
        // pass over that photo.
        if (digest == digests.end()) {
            made.problem = "sha256sum did not read every photo";
            return made;
        }
        made.digests[plan.name(i)] = digest->second;
    }
    return made;
}

ScanRun scanFs(const std::string& kvtool, const std::string& image, const std::string& out, bool deep,
               int timeoutSeconds)
{
    ScanRun run;
    std::vector<std::string> argv = {kvtool, "scan", "--fs", image, out};
    if (deep)
        argv.insert(argv.end(), {"--level", "2", "--option", "2"});
    KvTest::ToolOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.maxOutput = 16u << 20;
    run.tool = KvTest::runToolWith(argv, options);
    const std::vector<std::uint8_t> manifest = KvTest::readWholeFile(out + "/manifest.tsv");
    std::istringstream lines(std::string(manifest.begin(), manifest.end()));
    std::string line;
    std::getline(lines, line); // header
    std::vector<std::string> written;
    while (std::getline(lines, line)) {
        // volume, path, name, size, deleted, outcome, sha256, file
        std::vector<std::string> cells = tabCells(line);
        // tabCells drops an empty last column, so a row with no output file comes back short;
        // padding keeps cells[7] readable and empty.
        cells.resize(8);
        run.rows.push_back({cells[1], cells[2], cells[4] == "1", cells[5], cells[6], cells[7], {}});
        if (!cells[7].empty())
            written.push_back(out + "/" + cells[7]);
    }
    const std::map<std::string, std::string> digests = KvTest::sha256Of(written);
    for (ManifestRow& row : run.rows) {
        // The digest comes from the file on disk, not from the manifest's own sha256 column. It
        // stays empty when no file is named or it could not be hashed, and savedWhole then leaves
        // the row out.
        const auto digest = row.file.empty() ? digests.end() : digests.find(out + "/" + row.file);
        if (digest != digests.end())
            row.written = digest->second;
    }
    return run;
}

RecoverRun recoverFs(const std::string& kvtool, const std::string& kind, const std::string& image,
                     const std::string& out, const std::string& home, int timeoutSeconds)
{
    RecoverRun run;
    KvTest::ToolOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.maxOutput = 16u << 20;
    // Home and XDG folders all lie below the given home, so the run does not depend on the user's
    // own settings.
    options.environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                           "XDG_CACHE_HOME=" + home + "/cache", "LANG=en_US.UTF-8"};
    run.tool = KvTest::runToolWith(
        {kvtool, "recover", kind == "content" ? std::string("--content") : "--fs=" + kind, image, out, "--list"}, options);
    std::istringstream lines(run.tool.out);
    for (std::string line; std::getline(lines, line);) {
        // name, type, size, status, SHA-256 of the scratch file
        const std::vector<std::string> cells = tabCells(line);
        // Other output lines, such as the summary searched below, do not split into five cells and
        // are passed over.
        if (cells.size() == 5)
            run.files.push_back({cells[0], cells[3], {}});
    }
    const std::string tag = "folder ";
    const std::size_t saved = run.tool.out.find("saved ");
    // Searching from "saved " onward keeps an earlier "folder " in the output from being taken for
    // the summary's. Without a match the files stay listed but have no digests.
    const std::size_t at = saved == std::string::npos ? saved : run.tool.out.find(tag, saved);
    if (at == std::string::npos)
        return run;
    // In "saved 2, folder /x/y, rest" the tag is at 9 and the next ", " at 20, so 20 - 9 - 7 = 4
    // characters are taken: "/x/y".
    run.folder = run.tool.out.substr(at + tag.size(), run.tool.out.find(", ", at) - at - tag.size());
    std::vector<std::string> paths;
    for (const ListedFile& file : run.files)
        paths.push_back(run.folder + "/" + file.name);
    const std::map<std::string, std::string> digests = KvTest::sha256Of(paths);
    for (std::size_t i = 0; i < run.files.size(); ++i)
        if (const auto digest = digests.find(paths[i]); digest != digests.end())
            run.files[i].written = digest->second;
    return run;
}

// Keeps a set for each name, so files of the same name in different folders do not hide one
// another.
SavedByName savedWhole(const ScanRun& scan)
{
    SavedByName saved;
    for (const ManifestRow& row : scan.rows)
        if (row.outcome == "saved" && !row.written.empty())
            saved[row.name].insert(row.written);
    return saved;
}

SavedByName savedWhole(const RecoverRun& recover)
{
    SavedByName saved;
    for (const ListedFile& file : recover.files)
        if (file.status == "Completed" && !file.written.empty())
            saved[file.name].insert(file.written);
    return saved;
}

// Checks both ways: nothing saved may differ from its original, and every original must be there.
// If A's digest is a1, saved {a1, b2} gives one problem, while {b2} alone gives two.
std::vector<std::string> wholeFileProblems(const std::map<std::string, std::string>& digests, const SavedByName& saved)
{
    std::vector<std::string> problems;
    for (const auto& [name, written] : saved)
        for (const std::string& digest : written) {
            const auto original = digests.find(name);
            if (original == digests.end() || original->second != digest)
                problems.push_back(name + " saved with bytes that are not its own");
        }
    for (const auto& [name, digest] : digests) {
        const auto found = saved.find(name);
        if (found == saved.end() || found->second.count(digest) == 0)
            problems.push_back(name + " not saved whole");
    }
    return problems;
}

} // namespace FsReadBack
