// kvtool recover: the program's scan run without windows on card images made by real tools.

#include "RecoverTestSupport.h"

#include "core/tests/TestFolders.h"
#include "engine/tests/LyingEntriesCard.h"
#include "scratch/src/ScratchFileRules.h"
#include "scratch/src/WorkDirectories.h"

#include "testsupport/FixtureCache.h"
#include "testsupport/KilledRunParts.h"
#include "testsupport/Prerequisites.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

using namespace AppTest;
using namespace RecoverTest;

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
        // Each found file is identified from its scratch file as its writer finishes it.
        if (row.name.ends_with(".JPG")) {
            EXPECT_TRUE(row.type.ends_with("JPEG")) << row.name << " identified as " << row.type;
        }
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


// Runs that start later with the same scratch folder or into the same output folder (and
// find nothing there): the files kept before are all still there, byte for byte.
void expectKeptFilesSurviveLaterRuns(RecoverFixture& fixture, const std::map<std::string, std::string>& kept,
                                     const std::vector<std::vector<std::string>>& laterRuns)
{
    for (const std::vector<std::string>& args : laterRuns) {
        std::vector<std::string> argv = args;
        argv.insert(argv.end(), {"--scan-only", "--categories", "Audio"});
        const KvTest::ToolResult later = fixture.recover(argv);
        EXPECT_EQ(later.exitCode, 0) << later.err;
        for (const auto& [path, bytes] : kept) {
            ASSERT_TRUE(fs::exists(path)) << path << " was removed by a later run:\n" << later.err;
            EXPECT_TRUE(readText(path) == bytes) << path << " was changed by a later run";
        }
    }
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

    // An unknown name is a usage error, found only once the scan is over: nothing is saved,
    // and every file the scan found whole is kept and named, not removed with the scratch
    // folder.
    const KvTest::ToolResult unknown = fixture.recover({"--content", card, out, "--select", "nothing.jpg"});
    EXPECT_EQ(unknown.exitCode, 2) << unknown.err;
    std::set<std::string> kept;
    for (const auto& [path, bytes] : keptFilesOf(unknown.err))
        kept.insert(KvTest::firstWordOf("sha256sum '" + path + "'"));
    EXPECT_EQ(kept, saved) << unknown.err;
    EXPECT_FALSE(fs::exists(out + "/.kvc.scratch")) << "nothing stays under a scratch name";
}

// A FAT16 volume whose boot sector claims a root of 65,535 entries: the engine cannot vouch
// for the bytes of the root's files. They are written whole, but as NAME.partial, named on
// stderr and counted apart from the saved files.
TEST(RecoverCommand, FilesTheEngineDoesNotVouchForAreWrittenAsPartialAndNotCountedSaved)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"convert", "-size", "200x150", "xc:", "+noise", "Random", "-quality", "90", "P1.JPG"},
             {"convert", "-size", "200x150", "xc:", "+noise", "Random", "-quality", "90", "P2.JPG"},
             {"mkfs.vfat", "-F", "16", "-C", "card.img", "16384"},
             {"mcopy", "-i", "card.img", "P1.JPG", "P2.JPG", "::/"}})
        ASSERT_EQ(fixture.step(step), "");
    const std::string card = fixture.folder() + "/card.img";
    std::string bytes = readText(card);
    bytes[17] = bytes[18] = static_cast<char>(0xFF);
    writeText(card, bytes);
    const std::string out = fixture.machine.path("saved");

    const KvTest::ToolResult run = fixture.recover({"--fs=normal", card, out});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const SaveSummary summary = parseSave(run.out);
    EXPECT_EQ(summary.saved, 0) << run.out;
    EXPECT_EQ(summary.failed, 0);
    EXPECT_NE(run.out.find("unverified 2: written as <name>.partial"), std::string::npos) << run.out;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(summary.folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"P1.JPG.partial", "P2.JPG.partial"}));
    for (const char* name : {"P1.JPG.partial", "P2.JPG.partial"})
        EXPECT_NE(run.err.find("not verified '" + summary.folder + "/" + name + "'"), std::string::npos) << run.err;
}

// A deleted IMG.JPG whose clusters were partly taken lies before the live IMG.JPG of the
// same folder: the live photo is saved as IMG.JPG, byte for byte, the deleted one beside it
// as a numbered .partial.
TEST(RecoverCommand, ALivePhotoKeepsItsNameOverADeletedOneCutShortFoundBeforeIt)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy", "mdel"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    writeText(fixture.folder() + "/small.bin", std::string(100, 'x'));
    // XMG.JPG takes the cluster P1.BIN left and runs on past P2.BIN; deleted, it reads as
    // ?MG.JPG (IMG.JPG) with one free cluster before P2.BIN's: cut short, so in doubt.
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"convert", "-size", "200x150", "xc:", "+noise", "Random", "-quality", "90", "old.jpg"},
             {"convert", "-size", "200x150", "xc:", "+noise", "Random", "-quality", "90", "live.jpg"},
             {"mkfs.vfat", "-F", "16", "-C", "card.img", "16384"},
             {"mcopy", "-i", "card.img", "small.bin", "::/P1.BIN"},
             {"mcopy", "-i", "card.img", "small.bin", "::/P2.BIN"},
             {"mdel", "-i", "card.img", "::/P1.BIN"},
             {"mcopy", "-i", "card.img", "old.jpg", "::/XMG.JPG"},
             {"mcopy", "-i", "card.img", "live.jpg", "::/IMG.JPG"},
             {"mdel", "-i", "card.img", "::/XMG.JPG"}})
        ASSERT_EQ(fixture.step(step), "");
    const std::string out = fixture.machine.path("saved");

    const KvTest::ToolResult run = fixture.recover({"--fs=normal", fixture.folder() + "/card.img", out});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const SaveSummary summary = parseSave(run.out);
    ASSERT_FALSE(summary.folder.empty()) << run.out;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(summary.folder))
        names.insert(entry.path().filename().string());
    EXPECT_TRUE(names.count("IMG (1).JPG.partial")) << "the deleted photo, in doubt:\n" << run.out;
    ASSERT_TRUE(names.count("IMG.JPG")) << run.out;
    EXPECT_TRUE(readText(summary.folder + "/IMG.JPG") == readText(fixture.folder() + "/live.jpg"))
        << "IMG.JPG is not the live photo";
}

// OUTDIR on a 1 MiB tmpfs, a card of 300 KiB photos: the out-of-space question is answered
// No; the run says so, the files saved before are whole, no partial file exists, the
// unsaved files are kept whole where the run says, later runs with the same scratch folder
// or into the same OUTDIR leave them, and the card is unchanged.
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
    EXPECT_NE(run.err.find("the save ended: there is no space left"), std::string::npos) << run.err;
    const SaveSummary summary = parseSave(run.out);
    ASSERT_GT(summary.saved, 0) << run.out;
    EXPECT_LT(summary.saved, 5);
    const std::set<std::string> saved = digestsIn(summary.folder);
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(summary.saved));
    for (const std::string& digest : saved)
        EXPECT_TRUE(originals.count(digest)) << "a saved file is not whole";
    // The scratch folder lies on another volume than the full output folder: the unsaved
    // files are moved out of it, beside it, into a folder named for them.
    const std::map<std::string, std::string> kept = keptFilesOf(run.err);
    const std::string unsaved = scratch + "/" + fs::path(summary.folder).filename().string() + " unsaved";
    EXPECT_EQ(unsavedFoldersOf(run.err), (std::map<std::string, int>{{unsaved, static_cast<int>(kept.size())}}))
        << run.err;
    std::set<std::string> keptDigests;
    for (const auto& [path, bytes] : kept) {
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(unsaved)) << path;
        keptDigests.insert(KvTest::firstWordOf("sha256sum '" + path + "'"));
    }
    EXPECT_EQ(keptDigests.size() + saved.size(), originals.size()) << "every unsaved file is kept";
    for (const std::string& digest : keptDigests)
        EXPECT_TRUE(originals.count(digest));
    EXPECT_FALSE(fs::exists(scratch + "/.kvc.scratch")) << "nothing stays under a scratch name";
    EXPECT_EQ(KvTest::firstWordOf("sha256sum '" + card + "'"), before);

    expectKeptFilesSurviveLaterRuns(fixture, kept,
                                    {{"--content", card, fixture.machine.path("another"), "--scratch", scratch},
                                     {"--content", card, mountPoint}});
}


// With the desktop's usual soft limit of 1,024 open files (and no higher hard limit to
// raise it to), a card of 1,500 photos is scanned and saved whole.
TEST(RecoverCommand, A1500PhotoCardIsSavedWholeUnderAnOpenFileLimitOf1024)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy", "prlimit"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = manyPhotoCard(1500);
    ASSERT_EQ(card.problem, "");
    const std::map<std::string, std::string> photos = photosOf(card.folder);
    ASSERT_EQ(photos.size(), 1500u) << "the photos are not distinct";
    RecoverFixture fixture;
    ShmOutput output;
    ASSERT_TRUE(output.made());
    const std::string out = output / "out";

    const KvTest::ToolResult run =
        fixture.recover({"--content", card.folder + "/card.img", out}, {"prlimit", "--nofile=1024:1024"}, 600);
    ASSERT_FALSE(run.timedOut) << "the run hung:\n" << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const SaveSummary summary = parseSave(run.out);
    EXPECT_EQ(summary.saved, 1500) << run.out;
    EXPECT_EQ(summary.failed, 0);
    const FolderFiles saved = filesIn(summary.folder);
    EXPECT_EQ(saved.count, 1500u);
    std::size_t whole = 0;
    for (const auto& [bytes, name] : photos)
        whole += saved.byBytes.count(bytes);
    EXPECT_EQ(whole, 1500u) << "every photo is saved byte for byte";
}

TEST(KvtoolAppStartUp, RaisesTheSoftOpenFileLimitToTheHardOne)
{
    if (KvTest::findTool("prlimit").empty())
        KV_SKIP_OR_FAIL() << "prlimit is missing (scripts/setup.sh installs util-linux)";
    RecoverFixture fixture;
    // kvtool-app itself: kvtool hands its commands over with the limit it has.
    const KvTest::ToolResult run = KvTest::runToolWith(
        {"prlimit", "--nofile=1024:4096", std::string(KV_BINARY_DIR) + "/bin/kvtool-app", "app", "--branding",
         fixture.machine.path("prog/KV5.OEM"), "--lng", fixture.machine.path("prog/lng")},
        {});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("open files: 4096 of 4096\n"), std::string::npos) << run.out;
}

// A read-only output folder (its scratch folder cannot be made) and a full scratch disk:
// with nobody to free room or answer, the run ends with the reason and a failure at once,
// and what was found whole before is saved.
TEST(RecoverCommand, ARefusedOrFullScratchFolderEndsTheRunWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a read-only or small file system needs a tmpfs mount, which needs root";
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    // Five photos of about 300 KiB: a 1 MiB scratch disk holds three.
    std::set<std::string> originals;
    std::vector<std::string> copy = {"mcopy", "-i", "card.img"};
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "big" + std::to_string(i) + ".jpg";
        ASSERT_EQ(fixture.step({"convert", "-size", "420x320", "xc:", "+noise", "Random", "-seed", std::to_string(i),
                                "-quality", "95", name}),
                  "");
        originals.insert(readText(fixture.folder() + "/" + name));
        copy.push_back(name);
    }
    copy.push_back("::/");
    ASSERT_EQ(fixture.step({"mkfs.vfat", "-C", "card.img", "8192"}), "");
    ASSERT_EQ(fixture.step(copy), "");
    const std::string card = fixture.folder() + "/card.img";

    {
        SCOPED_TRACE("a read-only output folder");
        KvTest::SmallTmpfs readOnly("1m", "readonly");
        if (!readOnly.mounted())
            GTEST_SKIP() << readOnly.why();
        ASSERT_EQ(::mount(nullptr, readOnly.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        const KvTest::ToolResult run = fixture.recover({"--content", card, readOnly.path()}, {}, 60);
        ASSERT_FALSE(run.timedOut) << "the run hung:\n" << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("cannot make scratch files in '" + readOnly.path() +
                               "/.kvc.scratch': Read-only file system; the scan stops"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("cannot be read"), std::string::npos) << "not a device fault:\n" << run.err;
    }
    {
        SCOPED_TRACE("a full scratch disk");
        KvTest::SmallTmpfs smallfs("1m", "scratchfs");
        if (!smallfs.mounted())
            GTEST_SKIP() << smallfs.why();
        const std::string out = fixture.machine.path("out");
        const KvTest::ToolResult run = fixture.recover({"--content", card, out, "--scratch", smallfs.path()}, {}, 60);
        ASSERT_FALSE(run.timedOut) << "the run hung:\n" << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("no space is left for scratch files in '" + smallfs.path() + "/.kvc.scratch'"),
                  std::string::npos)
            << run.err;
        const SaveSummary summary = parseSave(run.out);
        EXPECT_EQ(summary.failed, 0);
        const FolderFiles saved = filesIn(summary.folder);
        // The photos written before the disk filled are all in the save folder: those whose
        // checks ended are saved, and one whose check had not ended when the scan stopped
        // (how many depends on how fast the checks ran beside the scan) is kept beside them,
        // not verified (NAME.partial), and not counted as saved.
        EXPECT_GT(saved.count, 0u) << "the photos written before the disk filled are kept:\n" << run.out;
        std::size_t kept = 0;
        for (const auto& [bytes, name] : saved.byBytes)
            kept += name.ends_with(".partial");
        EXPECT_EQ(saved.count - kept, static_cast<std::size_t>(summary.saved)) << run.out;
        for (const auto& [bytes, name] : saved.byBytes)
            EXPECT_TRUE(originals.count(bytes)) << name << " is not whole";
    }
}


// Ctrl-C stops the run as it stops kvtool scan: exit 130, every file found whole kept (in
// the save folder when saved, else in a folder for the unsaved files beside it, each named
// on standard error), nothing cut short anywhere; a later run into the same folder leaves
// the kept files.
TEST(RecoverCommand, CtrlCInTheScanOrTheSaveEndsWith130AndKeepsEveryWholeFile)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    // Either phase of a run over this card lasts a tenth of a second or so.
    constexpr std::size_t kPhotos = 1500;
    const KvTest::CachedFixture card = manyPhotoCard(kPhotos);
    ASSERT_EQ(card.problem, "");
    const std::map<std::string, std::string> photos = photosOf(card.folder);
    ASSERT_EQ(photos.size(), kPhotos);
    for (const bool duringSave : {false, true}) {
        SCOPED_TRACE(duringSave ? "during the save" : "during the scan");
        RecoverFixture fixture;
        const std::string out = fixture.machine.path("out");
        const std::string scratch = out + "/.kvc.scratch";
        RunningRecover run(fixture, {"--content", card.folder + "/card.img", out}, fixture.machine.root());
        ASSERT_GT(run.pid, 0);
        // The scan is under way once a scratch file exists; the save once a file is saved.
        const bool reached = KvTest::eventually(
            [&] {
                if (!duringSave)
                    return fs::is_directory(scratch) && !fs::is_empty(scratch);
                // A file under its final name, not only a hidden part file on its way.
                const std::vector<std::string> folders = saveFoldersIn(out);
                return !folders.empty() && filesIn(folders.front()).count > 0;
            },
            std::chrono::seconds(60));
        // Held while the signal is sent, so that it lands where the run was seen to be.
        ::kill(run.pid, SIGSTOP);
        ::kill(run.pid, SIGINT);
        ::kill(run.pid, SIGCONT);
        const int exitCode = run.wait();
        ASSERT_TRUE(reached) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(exitCode, 130) << err;
        EXPECT_NE(err.find(duringSave ? "interrupted during the save" : "interrupted during the scan"),
                  std::string::npos)
            << err;

        // Every file named as kept survives a later run into the same folder.
        const std::map<std::string, std::string> named = keptFilesOf(err);
        EXPECT_FALSE(named.empty()) << err;
        expectKeptFilesSurviveLaterRuns(fixture, named, {{"--content", card.folder + "/card.img", out}});

        const std::vector<std::string> folders = saveFoldersIn(out);
        const FolderFiles saved = folders.empty() ? FolderFiles{} : filesIn(folders.front());
        // The files found whole and not saved are moved out of the scratch folder into a
        // folder beside the save folder, named on the last line.
        const std::vector<std::string> unsaved = unsavedFoldersIn(out);
        ASSERT_EQ(unsaved.size(), 1u) << err;
        const FolderFiles kept = filesIn(unsaved.front());
        if (!duringSave)
            EXPECT_TRUE(folders.empty()) << "nothing is saved after a stop during the scan";
        else
            EXPECT_GT(saved.count, 0u);
        EXPECT_GT(kept.count, 0u) << "files found whole stay";
        EXPECT_LT(saved.count, kPhotos) << "the run stopped early";
        EXPECT_EQ(unsavedFoldersOf(err), (std::map<std::string, int>{{unsaved.front(), static_cast<int>(kept.count)}}))
            << err;
        for (const FolderFiles* files : {&saved, &kept})
            for (const auto& [bytes, name] : files->byBytes) {
                EXPECT_TRUE(photos.count(bytes)) << name << " is not a whole photo";
                if (files == &kept) {
                    EXPECT_NE(err.find("' as '" + unsaved.front() + "/" + name + "'\n"), std::string::npos)
                        << name << " is not named:\n"
                        << err;
                }
            }
        EXPECT_EQ(saved.byBytes.size() + kept.byBytes.size(), saved.count + kept.count) << "no file twice";
        EXPECT_TRUE(saved.hidden.empty() && kept.hidden.empty());
        EXPECT_FALSE(fs::exists(scratch)) << "nothing stays under a scratch name";
        EXPECT_EQ(named.size(), kept.count);
    }
}

// SIGKILL while the save copies a large file to another file system: no file under the
// file's own name unless it is whole.
TEST(RecoverCommand, AKillDuringACopyLeavesNoHalfFileUnderItsName)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mcopy", "head"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = bigFileCard();
    ASSERT_EQ(card.problem, "");
    const std::string original = readText(card.folder + "/BIG.BIN");
    ASSERT_EQ(original.size(), 64u << 20);
    ShmOutput scratch;
    ASSERT_TRUE(scratch.made());
    RecoverFixture fixture;
    const std::string out = fixture.machine.path("out");
    RunningRecover run(fixture, {"--fs=normal", card.folder + "/card.img", out, "--scratch", scratch / "s"},
                       fixture.machine.root());
    ASSERT_GT(run.pid, 0);
    // Killed as soon as the save folder has an entry: the copy has begun.
    const bool copying = KvTest::eventually(
        [&] {
            const std::vector<std::string> folders = saveFoldersIn(out);
            return !folders.empty() && !fs::is_empty(folders.front());
        },
        std::chrono::seconds(60));
    ::kill(run.pid, SIGKILL);
    EXPECT_EQ(run.wait(), -SIGKILL);
    ASSERT_TRUE(copying) << run.err();
    const std::vector<std::string> folders = saveFoldersIn(out);
    ASSERT_EQ(folders.size(), 1u);
    const FolderFiles saved = filesIn(folders.front());
    for (const auto& [bytes, name] : saved.byBytes)
        EXPECT_TRUE(bytes == original) << name << " (" << bytes.size() << " bytes) is under its name but not whole";
    const FolderFiles kept = filesIn(scratch / "s/.kvc.scratch");
    EXPECT_TRUE(saved.count == 1 || kept.byBytes.count(original)) << "the found file is kept whole somewhere";
}

// The output folder on the loop-mounted card being recovered: refused before any folder is
// made there.
TEST(RecoverCommand, AnOutputFolderOnTheMountedSourceIsRefusedBeforeAnythingIsMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a card image needs root";
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mke2fs", "mount", "losetup"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    const std::string card = fixture.folder() + "/card.img";
    // FAT where the kernel mounts FAT, else ext2: the guard knows devices, not file systems.
    const bool fat = readText("/proc/filesystems").find("\tvfat\n") != std::string::npos;
    if (fat)
        ASSERT_EQ(fixture.step({"mkfs.vfat", "-C", "card.img", "4096"}), "");
    else
        ASSERT_EQ(fixture.step({"mke2fs", "-q", "-F", "-t", "ext2", "card.img", "4M"}), "");
    const std::string mountPoint = fixture.machine.path("cardmount");
    fs::create_directories(mountPoint);
    const KvTest::ToolResult mounted =
        KvTest::runTool("mount", {"-o", "loop", "-t", fat ? "vfat" : "ext2", card, mountPoint});
    if (mounted.exitCode != 0)
        GTEST_SKIP() << "cannot mount the card here: " << mounted.err;
    struct Unmount {
        std::string path;
        ~Unmount() { KvTest::runTool("umount", {path}); }
    } unmount{mountPoint};

    const KvTest::ToolResult refused = fixture.recover({"--content", card, mountPoint + "/new/deeper"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("lies on the device being scanned"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(mountPoint + "/new")) << "a folder was made on the card";
}

// Waits, polling tightly, until the first dated save folder below out holds a file; its
// path, or empty when the run ended first.
std::string waitForFirstSavedFile(const std::string& out, pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& folder : saveFoldersIn(out)) {
            std::error_code error;
            if (!fs::is_empty(folder, error) && !error)
                return folder;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return {};
        ::usleep(100);
    }
    return {};
}

// The dated save folder moved away while kvtool recover saves 150 photos, and a link to a
// folder outside OUTDIR put under its name (the run is stopped for the swap, so that it
// happens while files remain). Nothing reaches the link's target, the moved folder holds
// only whole photos, the run says the folder was moved and ends with a failure, and every
// photo not saved is kept in a folder beside it.
TEST(RecoverCommand, HostileSaveFolderSwappedForALinkDuringTheSaveGetsNothingMoreAndFails)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = manyPhotoCard(150);
    ASSERT_EQ(card.problem, "");
    const std::map<std::string, std::string> photos = photosOf(card.folder);
    ASSERT_EQ(photos.size(), 150u);
    RecoverFixture fixture;
    const std::string out = fixture.machine.path("out");
    const std::string target = fixture.machine.path("elsewhere");
    fs::create_directories(target);
    RunningRecover run(fixture, {"--content", card.folder + "/card.img", out}, fixture.machine.root());
    ASSERT_GT(run.pid, 0);
    const std::string folder = waitForFirstSavedFile(out, run.pid);
    ASSERT_FALSE(folder.empty()) << "the save never began:\n" << run.err();
    ::kill(run.pid, SIGSTOP);
    const std::string moved = out + "/.moved";
    fs::rename(folder, moved);
    fs::create_directory_symlink(target, folder);
    const std::size_t savedBeforeSwap = filesIn(moved).count;
    ::kill(run.pid, SIGCONT);
    const int exitCode = run.wait();
    if (savedBeforeSwap == photos.size())
        GTEST_SKIP() << "the save ended before the swap";

    EXPECT_NE(exitCode, 0) << run.out();
    EXPECT_NE(run.err().find("moved"), std::string::npos) << run.err();
    // One line says why the save ended, and says it truly: the folder is there, elsewhere.
    const std::string endLine = "kvtool recover: the save folder was moved or replaced during the save";
    const std::string err = run.err();
    EXPECT_NE(err.find(endLine), std::string::npos) << err;
    EXPECT_EQ(err.find(endLine, err.find(endLine) + 1), std::string::npos) << "the end is told twice:\n" << err;
    EXPECT_EQ(err.find("the save ended"), std::string::npos) << err;
    EXPECT_EQ(err.find("does not exist"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(target)) << "nothing is written through the link";
    const FolderFiles saved = filesIn(moved);
    EXPECT_TRUE(saved.hidden.empty()) << "a part file stayed: " << saved.hidden.front();
    EXPECT_TRUE(saved.records.empty()) << "the save's record of its part files stayed";
    const SaveSummary summary = parseSave(run.out());
    EXPECT_EQ(static_cast<std::size_t>(summary.saved), saved.count) << run.out();
    EXPECT_LT(saved.count, photos.size());
    std::size_t whole = 0;
    for (const auto& [bytes, name] : saved.byBytes)
        whole += photos.count(bytes);
    EXPECT_EQ(whole, saved.count) << "every saved file is a whole photo";
    // The photos not saved are kept beside the save folder, none lost.
    const std::vector<std::string> unsaved = unsavedFoldersIn(out);
    ASSERT_EQ(unsaved.size(), 1u) << run.err();
    const FolderFiles kept = filesIn(unsaved.front());
    std::size_t keptWhole = 0;
    for (const auto& [bytes, name] : kept.byBytes)
        keptWhole += photos.count(bytes);
    EXPECT_EQ(saved.count + keptWhole, photos.size());
}

// A run removes the part files killed saves left only in the dated save folders it makes
// below OUTDIR: with OUTDIR a home folder, a killed run's parts in it and in the user's
// folders below it stay, as does a part-named file no record names in a dated folder.
TEST(RecoverCommand, PartNamedFilesBelowTheOutputFolderStayOutsideItsDatedSaveFolders)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = manyPhotoCard(150);
    ASSERT_EQ(card.problem, "");
    RecoverFixture fixture;
    const std::string home = fixture.machine.path("home");
    const std::pair<const char*, bool> folders[] = {{"", false}, {"Documents", false}, {"2024-05-06 07.08", true}};
    std::vector<std::string> parts;
    for (const auto& [folder, removed] : folders) {
        const std::vector<std::string> left = KvTest::partsOfAKilledRun(home + "/" + std::string(folder), {""});
        ASSERT_EQ(left.size(), 1u) << folder;
        parts.push_back(left.front());
    }
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string unproven = home + "/2024-05-06 07.08/.kvsave-" + std::to_string(child) + "-7.part";
    writeText(unproven, "saved from a card");
    const KvTest::ToolResult run =
        fixture.recover({"--content", card.folder + "/card.img", home, "--scan-only", "--categories", "Image"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (std::size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(fs::exists(parts[i]), !folders[i].second) << "in '" << folders[i].first << "'";
    EXPECT_EQ(readText(unproven), "saved from a card");
}

// What a killed save leaves goes with the next run into the same folders: its hidden part
// file is removed, its scratch files leave the scratch folder (what it found whole is kept,
// the rest removed), while the files of a run still going (stopped halfway through its
// copy) stay untouched by a third run and let it finish whole.
TEST(RecoverCommand, AKilledSavesLeftoversGoWithTheNextRunAndALiveRunsStay)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mcopy", "head"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = bigFileCard();
    ASSERT_EQ(card.problem, "");
    const std::string original = readText(card.folder + "/BIG.BIN");
    ASSERT_EQ(original.size(), 64u << 20);
    // Scratch files on another file system than the output: the save copies, through a part file.
    ShmOutput scratch;
    ASSERT_TRUE(scratch.made());
    RecoverFixture fixture;
    const std::string out = fixture.machine.path("out");
    const std::string scratchFolder = scratch / "s/.kvc.scratch";
    const std::vector<std::string> args = {"--fs=normal", card.folder + "/card.img", out, "--scratch", scratch / "s"};
    const auto hiddenIn = [](const std::string& folder) {
        std::set<std::string> names;
        for (const std::string& name : filesIn(folder).hidden)
            if (name.rfind(".kvsave-", 0) == 0)
                names.insert(folder + "/" + name);
        return names;
    };
    const auto scratchFiles = [&] {
        std::set<std::string> names;
        if (fs::is_directory(scratchFolder))
            for (const auto& entry : fs::directory_iterator(scratchFolder))
                names.insert(entry.path());
        return names;
    };
    const auto partsBelow = [&] {
        std::set<std::string> parts;
        for (const std::string& folder : saveFoldersIn(out))
            for (const std::string& part : hiddenIn(folder))
                parts.insert(part);
        return parts;
    };
    const auto copying = [&](pid_t pid) {
        return KvTest::eventually(
            [&] { return !partsBelow().empty() || ::waitpid(pid, nullptr, WNOHANG) == pid; },
            std::chrono::seconds(60)) && !partsBelow().empty();
    };

    fs::create_directories(fixture.machine.path("killed"));
    std::set<std::string> killedParts, killedScratch;
    {
        RunningRecover killed(fixture, args, fixture.machine.path("killed"));
        ASSERT_GT(killed.pid, 0);
        ASSERT_TRUE(copying(killed.pid)) << killed.err();
        ::kill(killed.pid, SIGKILL);
        EXPECT_EQ(killed.wait(), -SIGKILL);
        killedParts = partsBelow();
        killedScratch = scratchFiles();
    }
    ASSERT_FALSE(killedParts.empty());
    ASSERT_FALSE(killedScratch.empty());

    // The next run removes them at its start; it is stopped halfway through its own copy.
    fs::create_directories(fixture.machine.path("live"));
    RunningRecover live(fixture, args, fixture.machine.path("live"));
    ASSERT_GT(live.pid, 0);
    ASSERT_TRUE(KvTest::eventually([&] {
        std::set<std::string> parts = partsBelow();
        for (const std::string& part : killedParts)
            parts.erase(part);
        return !parts.empty() || ::waitpid(live.pid, nullptr, WNOHANG) == live.pid;
    }, std::chrono::seconds(60))) << live.err();
    ::kill(live.pid, SIGSTOP);
    for (const std::string& part : killedParts)
        EXPECT_FALSE(fs::exists(part)) << part << " of the killed run stayed";
    for (const std::string& file : killedScratch)
        EXPECT_FALSE(fs::exists(file)) << file << " of the killed run stayed";
    const std::set<std::string> liveParts = partsBelow();
    const std::set<std::string> liveScratch = scratchFiles();
    ASSERT_FALSE(liveParts.empty());
    ASSERT_FALSE(liveScratch.empty());

    // A third run at the same time, into the same folders: the live run's files stay.
    fs::create_directories(fixture.machine.path("third"));
    {
        RunningRecover third(fixture, {"--content", card.folder + "/card.img", out, "--scratch", scratch / "s",
                                       "--scan-only", "--categories", "Image"},
                             fixture.machine.path("third"));
        ASSERT_GT(third.pid, 0);
        EXPECT_EQ(third.wait(), 0) << third.err();
    }
    for (const std::string& part : liveParts)
        EXPECT_TRUE(fs::exists(part)) << part << " of the live run was removed";
    for (const std::string& file : liveScratch)
        EXPECT_TRUE(fs::exists(file)) << file << " of the live run was removed";

    ::kill(live.pid, SIGCONT);
    EXPECT_EQ(live.wait(), 0) << live.err();
    std::size_t whole = 0;
    for (const std::string& folder : saveFoldersIn(out))
        whole += filesIn(folder).byBytes.count(original);
    EXPECT_EQ(whole, 1u) << "the live run saved its file whole";
}

} // namespace

namespace {

// The dated save folder's first appearance below OUTDIR: the scan is over, every find is
// written whole, and the save is under way. Empty when the run ended first.
std::string waitForSaveFolder(const std::string& out, pid_t pid)
{
    std::string folder;
    KvTest::eventually(
        [&] {
            const std::vector<std::string> folders = saveFoldersIn(out);
            if (!folders.empty())
                folder = folders.front();
            return !folder.empty() || ::waitpid(pid, nullptr, WNOHANG) == pid;
        },
        std::chrono::seconds(120));
    return folder;
}

// Stops the process and waits until every thread of it has stopped (a stop signal lands on
// threads running on other processors a moment later): what it has done is then settled.
bool stopProcess(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    return KvTest::eventually([&] {
        std::error_code error;
        for (const auto& task : fs::directory_iterator(tasks, error)) {
            // "pid (name) S ...": the state follows the last ')'.
            const std::string stat = readText(task.path().string() + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
                return false;
        }
        return !error;
    });
}

// A card of 1 MiB of zeros, on which a run finds nothing.
std::string blankCard(RecoverFixture& fixture)
{
    const std::string card = fixture.machine.path("blank.img");
    writeText(card, std::string(1 << 20, '\0'));
    return card;
}

// The bytes of every file a run's standard error names as kept, as the files are now.
std::set<std::string> keptBytesOf(const std::string& err)
{
    std::set<std::string> bytes;
    for (const auto& [path, content] : keptFilesOf(err))
        if (fs::exists(path))
            bytes.insert(content);
    return bytes;
}

// The photos among the files of the folders and the bytes given.
std::size_t photosAmong(const std::map<std::string, std::string>& photos, const std::vector<std::string>& folders,
                        const std::set<std::string>& kept)
{
    std::set<std::string> found;
    for (const std::string& folder : folders)
        for (const auto& [bytes, name] : filesIn(folder).byBytes)
            if (photos.count(bytes))
                found.insert(bytes);
    for (const std::string& bytes : kept)
        if (photos.count(bytes))
            found.insert(bytes);
    return found.size();
}

// The folder that holds the scratch folder renamed during the save, or OUTDIR (which holds
// the default one) renamed: the run still reaches its scratch files where the folder now is,
// keeps each one not saved and names it; a run of another card with the scratch folder
// under its new name leaves them. Every photo is saved or kept, byte for byte.
TEST(RecoverCommand, AFolderRenamedDuringTheSaveLeavesEveryPhotoSavedOrKept)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = manyPhotoCard(150);
    ASSERT_EQ(card.problem, "");
    const std::map<std::string, std::string> photos = photosOf(card.folder);
    ASSERT_EQ(photos.size(), 150u);
    for (const bool scratchElsewhere : {true, false}) {
        SCOPED_TRACE(scratchElsewhere ? "the scratch folder on another volume, its folder renamed"
                                      : "OUTDIR, which holds the scratch folder, renamed");
        RecoverFixture fixture;
        // The scratch folder in shared memory, OUTDIR on the disk: each file is copied.
        ShmOutput shm;
        ASSERT_TRUE(shm.made());
        const std::string out = fixture.machine.path("out");
        const std::string renamedFrom = scratchElsewhere ? shm / "s" : out;
        const std::string renamedTo = renamedFrom + "2";
        std::vector<std::string> args = {"--content", card.folder + "/card.img", out};
        if (scratchElsewhere)
            args.insert(args.end(), {"--scratch", renamedFrom});
        RunningRecover run(fixture, args, fixture.machine.root());
        ASSERT_GT(run.pid, 0);
        const bool saving = !waitForSaveFolder(out, run.pid).empty();
        ASSERT_TRUE(stopProcess(run.pid));
        const std::size_t unsavedAtRename = filesIn(renamedFrom + "/.kvc.scratch").count;
        fs::rename(renamedFrom, renamedTo);
        ::kill(run.pid, SIGCONT);
        run.wait();
        ASSERT_TRUE(saving) << run.err();
        if (unsavedAtRename == 0)
            GTEST_SKIP() << "the save ended before the rename";
        const std::string err = run.err();
        // Nothing stays behind under a scratch name, saved or not.
        std::size_t left = 0;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(renamedTo + "/.kvc.scratch", missing))
            left += ScratchFileRules::isScratchFileName(entry.path().filename());
        EXPECT_EQ(left, 0u) << err;

        // Another card, with the scratch folder under its new name.
        const std::string other = blankCard(fixture);
        const std::string outdir = scratchElsewhere ? out : renamedTo;
        const KvTest::ToolResult next =
            fixture.recover({"--content", other, fixture.machine.path("later"), "--scratch", renamedTo});
        EXPECT_EQ(next.exitCode, 0) << next.err;

        const std::set<std::string> kept = keptBytesOf(err);
        EXPECT_EQ(photosAmong(photos, saveFoldersIn(outdir), kept), photos.size()) << err;
        EXPECT_EQ(photosAmong(photos, {}, kept), kept.size()) << "a file named as kept is no whole photo:\n" << err;
    }
}

// A run killed (SIGKILL) while it saves, with its scratch folder on another volume than
// OUTDIR or in OUTDIR: the next run with the same scratch folder keeps every file the
// killed run found whole and did not save, in a folder of their own, and names each.
TEST(RecoverCommand, AKilledRunsFindsAreKeptByTheNextRun)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = manyPhotoCard(150);
    ASSERT_EQ(card.problem, "");
    const std::map<std::string, std::string> photos = photosOf(card.folder);
    ASSERT_EQ(photos.size(), 150u);
    for (const bool scratchElsewhere : {true, false}) {
        SCOPED_TRACE(scratchElsewhere ? "the scratch folder on another volume" : "the scratch folder in OUTDIR");
        RecoverFixture fixture;
        ShmOutput shm;
        ASSERT_TRUE(shm.made());
        const std::string out = fixture.machine.path("out");
        std::vector<std::string> scratchArgs;
        if (scratchElsewhere)
            scratchArgs = {"--scratch", shm / "s"};
        std::vector<std::string> args = {"--content", card.folder + "/card.img", out};
        args.insert(args.end(), scratchArgs.begin(), scratchArgs.end());
        std::string savedInto;
        std::size_t unsavedAtKill = 0;
        {
            RunningRecover killed(fixture, args, fixture.machine.root());
            ASSERT_GT(killed.pid, 0);
            savedInto = waitForSaveFolder(out, killed.pid);
            // Held while the files not saved yet are counted.
            ASSERT_TRUE(stopProcess(killed.pid));
            unsavedAtKill = filesIn((scratchElsewhere ? shm / "s" : out) + "/.kvc.scratch").count;
            ::kill(killed.pid, SIGKILL);
            EXPECT_EQ(killed.wait(), -SIGKILL);
            ASSERT_FALSE(savedInto.empty()) << killed.err();
        }
        if (unsavedAtKill == 0)
            GTEST_SKIP() << "the save ended before the kill";

        // The next run: another card, the same scratch folder (in OUTDIR: the same OUTDIR).
        const std::string other = blankCard(fixture);
        std::vector<std::string> next = {"--content", other, out};
        next.insert(next.end(), scratchArgs.begin(), scratchArgs.end());
        const KvTest::ToolResult run = fixture.recover(next);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::set<std::string> kept = keptBytesOf(run.err);
        EXPECT_EQ(photosAmong(photos, {savedInto}, kept), photos.size()) << run.err;
        EXPECT_EQ(photosAmong(photos, {}, kept), kept.size()) << run.err;
        EXPECT_EQ(kept.size(), unsavedAtKill) << "each file not saved is kept:\n" << run.err;
    }
}

} // namespace
