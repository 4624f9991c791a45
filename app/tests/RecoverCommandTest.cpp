// kvtool recover: the program's scan run without windows on card images made by real tools.

#include "AppTestSupport.h"

#include "core/tests/TestFolders.h"

#include "testsupport/Prerequisites.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

namespace {

using namespace AppTest;

struct Listed {
    std::string name, type, size, status, sha;
};

std::vector<Listed> parseList(const std::string& out, std::string& summary)
{
    std::vector<Listed> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("found ", 0) == 0) {
            summary = line;
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, '\t'))
            cells.push_back(cell);
        if (cells.size() == 5)
            rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
    }
    return rows;
}

class RecoverFixture {
public:
    RecoverFixture() { machine.standard(); }
    std::string step(const std::vector<std::string>& argv)
    {
        KvTest::ToolOptions options;
        options.workingDir = folder();
        options.environment = {"MTOOLS_SKIP_CHECK=1"};
        const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
        return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.err;
    }
    std::string folder() const { return machine.path("card"); }
    KvTest::ToolResult recover(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {kKvtool, "recover"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--branding", machine.path("prog/KV5.OEM"), "--lng", machine.path("prog/lng")});
        return KvTest::runToolWith(argv, {});
    }
    Machine machine;
};

// The card of the scan run: photos, a PNG, a clip and a sound made by real tools on a
// FAT16 partition; camera names deleted with mdel, and three photos of the same name in
// three folders.
std::string makeRecoverCard(RecoverFixture& fixture, std::vector<std::string>& intact)
{
    fs::create_directories(fixture.folder());
    const std::vector<std::vector<std::string>> steps = {
        {"convert", "-size", "320x240", "gradient:red-blue", "-quality", "90", "IMG_0001.JPG"},
        {"convert", "-size", "300x200", "gradient:yellow-black", "a.ppm"},
        {"cjpeg", "-quality", "80", "-outfile", "DSC00042.JPG", "a.ppm"},
        {"convert", "-size", "256x192", "plasma:red-green", "-quality", "85", "exif.jpg"},
        {"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D", "exif.jpg"},
        {"convert", "-size", "200x160", "xc:green", "-fill", "white", "-draw", "circle 100,80 60,60", "pic.png"},
        {"convert", "-size", "160x120", "gradient:blue-white", "-quality", "75", "photo.jpg"},
        {"convert", "-size", "160x120", "gradient:black-white", "-quality", "75", "PHOTO.JPG"},
        {"convert", "-size", "160x120", "gradient:red-white", "-quality", "75", "photo3.jpg"},
        {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ar", "8000",
         "sound.wav"},
        {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10",
         "-pix_fmt", "yuv420p", "clip.mp4"},
        {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=96x64:rate=5", "-c:v",
         "mjpeg", "AVI_0007.AVI"},
        {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=96x64:rate=5",
         "-pix_fmt", "yuv420p", "MVI_0007.MOV"},
        {"truncate", "-s", "16M", "card.img"},
    };
    for (const auto& step : steps)
        if (std::string problem = fixture.step(step); !problem.empty())
            return problem;
    // Camera JPEGs of the sample corpus, when it is there.
    std::vector<std::string> cameraFiles;
    if (KvTest::sampleCorpusPresent()) {
        for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"}) {
            const std::string source = KvTest::sampleCorpusPath(std::string("camera-jpeg/jpg/") + name);
            if (!fs::exists(source))
                continue;
            fs::copy_file(source, fixture.folder() + "/" + name);
            cameraFiles.push_back(name);
        }
    }
    KvTest::ToolOptions input;
    input.input = "start=2048, type=0e\n";
    input.workingDir = fixture.folder();
    if (KvTest::runToolWith({"sfdisk", "-q", "card.img"}, input).exitCode != 0)
        return "sfdisk failed";
    const std::string volume = "card.img@@1M";
    const std::vector<std::vector<std::string>> fat = {
        {"mkfs.vfat", "-F", "16", "--offset", "2048", "card.img"},
        {"mmd", "-i", volume, "::/A", "::/B", "::/C"},
        {"mcopy", "-i", volume, "IMG_0001.JPG", "DSC00042.JPG", "exif.jpg", "pic.png", "sound.wav", "clip.mp4",
         "AVI_0007.AVI", "MVI_0007.MOV", "::/"},
        {"mcopy", "-i", volume, "photo.jpg", "::/A/photo.jpg"},
        {"mcopy", "-i", volume, "PHOTO.JPG", "::/B/PHOTO.JPG"},
        {"mcopy", "-i", volume, "photo3.jpg", "::/C/photo.jpg"},
        {"mdel", "-i", volume, "::/IMG_0001.JPG", "::/DSC00042.JPG", "::/AVI_0007.AVI", "::/MVI_0007.MOV",
         "::/pic.png", "::/sound.wav"},
    };
    for (const auto& step : fat) {
        // The camera files go on before anything is deleted, so that they take no freed room.
        if (step[0] == "mdel")
            for (const std::string& name : cameraFiles)
                if (std::string problem = fixture.step({"mcopy", "-i", volume, name, "::/"}); !problem.empty())
                    return problem;
        if (std::string problem = fixture.step(step); !problem.empty())
            return problem;
    }
    intact = cameraFiles;
    intact.insert(intact.end(), {"IMG_0001.JPG", "DSC00042.JPG", "exif.jpg", "pic.png", "sound.wav", "clip.mp4",
              "photo.jpg",    "PHOTO.JPG",    "photo3.jpg"});
    return {};
}

TEST(RecoverCommand, AToolMadeCardByContentAndByFileSystem)
{
    if (const std::string missing =
            KvTest::firstMissingTool({"convert", "cjpeg", "exiftool", "ffmpeg", "sfdisk", "mkfs.vfat", "mcopy"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    std::vector<std::string> intact;
    const std::string problem = makeRecoverCard(fixture, intact);
    ASSERT_TRUE(problem.empty()) << problem;
    if (!KvTest::sampleCorpusPresent() && KvTest::prerequisitesRequired())
        ADD_FAILURE() << "the sample corpus is missing: its camera JPEGs are not on the card";
    const std::string card = fixture.folder() + "/card.img";
    const std::string before = KvTest::firstWordOf("sha256sum '" + card + "'");

    const KvTest::ToolResult content = fixture.recover({"--content", card, fixture.machine.path("out1"), "--scan-only", "--list"});
    ASSERT_EQ(content.exitCode, 0) << content.err;
    std::string summary;
    const std::vector<Listed> rows = parseList(content.out, summary);
    std::set<std::string> digests, names;
    for (const Listed& row : rows) {
        digests.insert(row.sha);
        names.insert(row.name);
        EXPECT_EQ(row.status, "Completed") << row.name;
    }
    for (const std::string& file : intact)
        EXPECT_TRUE(digests.count(KvTest::firstWordOf("sha256sum '" + fixture.folder() + "/" + file + "'")))
            << file << " is not among the scratch files";
    EXPECT_TRUE(names.count("File001.JPG"));
    EXPECT_TRUE(names.count("File002.JPG"));
    EXPECT_EQ(summary.rfind("found " + std::to_string(rows.size()) + " files, " + std::to_string(rows.size()) +
                                " completed, 0 cancelled, ",
                            0),
              0u)
        << summary;

    const KvTest::ToolResult system = fixture.recover({"--fs=normal", card, fixture.machine.path("out2"), "--scan-only", "--list"});
    ASSERT_EQ(system.exitCode, 0) << system.err;
    std::set<std::string> fsNames;
    for (const Listed& row : parseList(system.out, summary))
        fsNames.insert(row.name);
    for (const char* name : {"IMG_0001.JPG", "DSC00042.JPG", "AVI_0007.AVI", "_VI_0007.MOV", "photo.jpg",
                             "PHOTO (1).JPG", "photo (2).jpg", "exif.jpg", "clip.mp4"})
        EXPECT_TRUE(fsNames.count(name)) << name << " in:\n" << system.out;

    const KvTest::ToolResult deletedOnly = fixture.recover({"--fs", card, fixture.machine.path("out3"), "--list"});
    ASSERT_EQ(deletedOnly.exitCode, 0) << deletedOnly.err;
    std::set<std::string> deletedNames;
    for (const Listed& row : parseList(deletedOnly.out, summary))
        deletedNames.insert(row.name);
    EXPECT_TRUE(deletedNames.count("IMG_0001.JPG"));
    EXPECT_FALSE(deletedNames.count("exif.jpg")) << "undelete lists deleted files only";

    EXPECT_EQ(KvTest::firstWordOf("sha256sum '" + card + "'"), before) << "the card is never written";
    // Scratch files go when the run ends.
    EXPECT_TRUE(fs::is_empty(fixture.machine.path("out1")));

    // An output folder on the scanned device is refused.
    const KvTest::ToolResult refused = fixture.recover({"--content", card, card, "--list"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("lies on the device being scanned"), std::string::npos) << refused.err;
    EXPECT_EQ(KvTest::firstWordOf("sha256sum '" + card + "'"), before);
}

TEST(RecoverCommand, HostileLongNamesStayOneSanitisedComponent)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    writeText(fixture.folder() + "/data", "hostile names\n");
    const std::string image = fixture.folder() + "/names.img";
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"mkfs.vfat", "-C", "-F", "12", image, "2048"},
             {"mcopy", "-i", image, "data", "::/qQ"},
             {"mcopy", "-i", image, "data", "::/Qbashrc"},
             {"mcopy", "-i", image, "data", "::/aQb.jpg"},
             {"mcopy", "-i", image, "data", "::/${X}.jpg"},
         })
        ASSERT_EQ(fixture.step(step), "");
    // Long names patched in their UTF-16 letters (the checksum covers the short name only).
    std::string bytes = readText(image);
    const auto patch = [&bytes](const std::string& from, const std::string& to) {
        std::string needle, replacement;
        for (std::size_t i = 0; i < from.size(); ++i) {
            needle += from[i], needle += '\0';
            replacement += to[i], replacement += '\0';
        }
        const std::size_t at = bytes.find(needle);
        if (at == std::string::npos)
            return false;
        bytes.replace(at, replacement.size(), replacement);
        return true;
    };
    ASSERT_TRUE(patch("qQ", ".."));
    ASSERT_TRUE(patch("Qbash", ".bash"));
    ASSERT_TRUE(patch("aQb", "a\\b"));
    writeText(image, bytes);

    const KvTest::ToolResult run = fixture.recover({"--fs=normal", image, fixture.machine.path("out"), "--list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string summary;
    std::set<std::string> names;
    for (const Listed& row : parseList(run.out, summary)) {
        names.insert(row.name);
        EXPECT_EQ(row.name.find('/'), std::string::npos) << row.name;
        EXPECT_EQ(row.name.find('\\'), std::string::npos) << row.name;
        EXPECT_NE(row.name.front(), '.') << row.name;
        EXPECT_NE(row.name, "..");
    }
    EXPECT_EQ(names.size(), 4u) << run.out;
    EXPECT_TRUE(names.count("${X}.jpg")) << "a name with shell characters is kept as it is:\n" << run.out;
    EXPECT_TRUE(names.count("a_b.jpg")) << run.out;
}

struct SaveSummary {
    int saved = -1;
    int failed = -1;
    std::string folder;
};

SaveSummary parseSave(const std::string& out)
{
    SaveSummary summary;
    std::smatch match;
    static const std::regex line("saved ([0-9]+), failed ([0-9]+), folder (.*), [0-9.]+ s, [0-9.]+ files/s");
    if (std::regex_search(out, match, line)) {
        summary.saved = std::stoi(match[1]);
        summary.failed = std::stoi(match[2]);
        summary.folder = match[3];
    }
    return summary;
}

std::set<std::string> digestsIn(const std::string& folder)
{
    std::set<std::string> digests;
    for (const auto& entry : fs::directory_iterator(folder))
        digests.insert(KvTest::firstWordOf("sha256sum '" + entry.path().string() + "'"));
    return digests;
}

TEST(RecoverCommand, SavesEveryIntactOriginalIntoADatedFolderAndASecondRunIntoItsNumberedTwin)
{
    if (const std::string missing =
            KvTest::firstMissingTool({"convert", "cjpeg", "exiftool", "ffmpeg", "sfdisk", "mkfs.vfat", "mcopy"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    std::vector<std::string> intact;
    const std::string problem = makeRecoverCard(fixture, intact);
    ASSERT_EQ(problem, "");
    const std::string card = fixture.folder() + "/card.img";
    const std::string before = KvTest::firstWordOf("sha256sum '" + card + "'");
    const std::string out = fixture.machine.path("saved");

    const KvTest::ToolResult first = fixture.recover({"--content", card, out});
    ASSERT_EQ(first.exitCode, 0) << first.err << first.out;
    const SaveSummary one = parseSave(first.out);
    ASSERT_GT(one.saved, 0) << first.out;
    EXPECT_EQ(one.failed, 0);
    EXPECT_TRUE(std::regex_match(fs::path(one.folder).filename().string(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}\\.[0-9]{2}")))
        << one.folder;
    EXPECT_EQ(fs::path(one.folder).parent_path(), fs::path(out));
    const std::set<std::string> saved = digestsIn(one.folder);
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(one.saved));
    for (const std::string& name : intact)
        EXPECT_TRUE(saved.count(KvTest::firstWordOf("sha256sum '" + fixture.folder() + "/" + name + "'")))
            << name << " is not among the saved files";
    EXPECT_FALSE(fs::exists(out + "/.kvc.scratch")) << "every scratch file was moved";

    // A second run in the same minute gets " (2)"; one in the next minute its own name.
    const KvTest::ToolResult second = fixture.recover({"--content", card, out, "--select", "File001.JPG"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const SaveSummary two = parseSave(second.out);
    EXPECT_EQ(two.saved, 1);
    if (fs::path(two.folder).filename().string().rfind(fs::path(one.folder).filename().string(), 0) == 0) {
        EXPECT_EQ(two.folder, one.folder + " (2)");
    }
    EXPECT_EQ(KvTest::firstWordOf("sha256sum '" + card + "'"), before) << "the card is never written";

    // An unknown name is a usage error.
    EXPECT_EQ(fixture.recover({"--content", card, out, "--select", "nothing.jpg"}).exitCode, 2);
}

// OUTDIR on a 1 MiB tmpfs, a card of 300 KiB photos: the out-of-space question is answered
// No; the run says so, the files saved before are whole, no partial file exists, the
// unsaved files' scratch files remain and the card is unchanged.
TEST(RecoverCommand, AFullOutputFolderEndsWithOutOfSpaceAndLosesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "big" + std::to_string(i) + ".jpg";
        ASSERT_EQ(fixture.step({"convert", "-size", "420x320", "xc:", "+noise", "Random", "-seed", std::to_string(i),
                                "-quality", "95", name}),
                  "");
        names.push_back(name);
    }
    const std::string card = fixture.folder() + "/card.img";
    ASSERT_EQ(fixture.step({"mkfs.vfat", "-C", "card.img", "8192"}), "");
    std::vector<std::string> copy = {"mcopy", "-i", "card.img"};
    copy.insert(copy.end(), names.begin(), names.end());
    copy.push_back("::/");
    ASSERT_EQ(fixture.step(copy), "");
    const std::string before = KvTest::firstWordOf("sha256sum '" + card + "'");
    std::set<std::string> originals;
    for (const std::string& name : names) {
        ASSERT_GT(fs::file_size(fixture.folder() + "/" + name), 250u * 1024) << name;
        originals.insert(KvTest::firstWordOf("sha256sum '" + fixture.folder() + "/" + name + "'"));
    }

    KvTest::SmallTmpfs smallfs("1m", "smallfs");
    if (!smallfs.mounted())
        GTEST_SKIP() << smallfs.why();
    const std::string mountPoint = smallfs.path();
    const std::string scratch = fixture.machine.path("scratch");
    const KvTest::ToolResult run = fixture.recover({"--content", card, mountPoint, "--scratch", scratch});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.err.find("the save ended with resOutOfSpace"), std::string::npos) << run.err;
    const SaveSummary summary = parseSave(run.out);
    ASSERT_GT(summary.saved, 0) << run.out;
    EXPECT_LT(summary.saved, 5);
    const std::set<std::string> saved = digestsIn(summary.folder);
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(summary.saved));
    for (const std::string& digest : saved)
        EXPECT_TRUE(originals.count(digest)) << "a saved file is not whole";
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(scratch + "/.kvc.scratch"))
        kept.insert(KvTest::firstWordOf("sha256sum '" + entry.path().string() + "'"));
    EXPECT_EQ(kept.size() + saved.size(), originals.size()) << "every unsaved file keeps its scratch file";
    for (const std::string& digest : kept)
        EXPECT_TRUE(originals.count(digest));
    EXPECT_EQ(KvTest::firstWordOf("sha256sum '" + card + "'"), before);
}

} // namespace
