// Phone photos with a preview behind the primary picture (a multi-picture index built
// around two ImageMagick pictures, with an exiftool Exif block or with ImageMagick's JFIF
// segment alone) and PDF documents saved with
// incremental updates (Ghostscript, then exiftool's edits), deleted from an mtools card:
// kvtool brings each back whole and byte-identical on the file-system road (scan --fs,
// recover --fs=undelete) and on the content road (scan --content, recover --content). The
// same card with another file's piece inside each deleted file, or with each one's last
// cluster zeroed, brings none of them back whole. Photos cut short come back in doubt with
// their own bytes.

#include "testsupport/FileBytes.h"
#include "testsupport/MultiPictureJpeg.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCluster = 2048;

std::string kvtool()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

const std::vector<std::string> kTools = {"convert", "exiftool", "gs", "mkfs.vfat", "mcopy", "mdel"};

void run(const std::vector<std::string>& argv)
{
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err;
}

struct CardFile {
    std::string name;
    Bytes bytes;
    bool deleted;
};

// Three phone photos (the last one with no Exif block: its JFIF segment leads) and two
// edited PDFs deleted, one of each kept.
std::vector<CardFile> makeFiles(const KvTest::TempFolder& folder)
{
    std::vector<CardFile> files;
    for (int i = 1; i <= 4; ++i) {
        const std::string primary = folder.file("primary" + std::to_string(i) + ".jpg");
        const std::string preview = folder.file("preview" + std::to_string(i) + ".jpg");
        run({"convert", "-size", "800x600", "plasma:fractal", "-seed", std::to_string(50 + i), "-quality", "88",
             primary});
        if (i != 4)
            run({"exiftool", "-q", "-overwrite_original", "-Make=Phone", "-Model=Phone Camera", primary});
        run({"convert", primary, "-resize", "320x240", "-quality", "80", preview});
        files.push_back({"PHONE" + std::to_string(i) + ".JPG",
                         KvTest::multiPictureJpeg(KvTest::readWholeFile(primary), KvTest::readWholeFile(preview)),
                         i != 3});
    }
    for (int i = 1; i <= 3; ++i) {
        std::string script = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
        for (int page = 1; page <= 2 + i; ++page) {
            for (int line = 1; line <= 45; ++line)
                script += "72 " + std::to_string(770 - 15 * line) + " moveto (Form " + std::to_string(i) + " page " +
                          std::to_string(page) + " line " + std::to_string(line) + ") show\n";
            script += "showpage\n";
        }
        const std::string source = folder.file("form" + std::to_string(i) + ".ps");
        const std::string document = folder.file("form" + std::to_string(i) + ".pdf");
        EXPECT_TRUE(KvTest::writeWholeFile(source, script));
        run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + document, source});
        run({"exiftool", "-q", "-overwrite_original", "-Title=Filled in", "-Author=Clerk", document});
        files.push_back({"FORM" + std::to_string(i) + ".PDF", KvTest::readWholeFile(document), i != 3});
    }
    return files;
}

std::string makeCard(const KvTest::TempFolder& folder, const std::vector<CardFile>& files)
{
    const std::string card = folder.file("card.img");
    run({"mkfs.vfat", "-C", "-s", std::to_string(kCluster / 512), card, "16384"});
    for (const CardFile& file : files) {
        const std::string path = folder.file(file.name);
        EXPECT_TRUE(KvTest::writeWholeFile(path, file.bytes));
        run({"mcopy", "-i", card, path, "::" + file.name});
    }
    for (const CardFile& file : files)
        if (file.deleted)
            run({"mdel", "-i", card, "::" + file.name});
    return card;
}

// Every file kvtool wrote under the folder (its scratch files aside), and whether it was
// written in doubt (.partial).
struct Written {
    Bytes bytes;
    bool partial;
};

std::vector<Written> writtenFiles(const std::string& out)
{
    std::vector<Written> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || path.find(".kvc.scratch") != std::string::npos ||
            entry.path().filename() == "manifest.tsv")
            continue;
        written.push_back({KvTest::readWholeFile(path), entry.path().extension() == ".partial"});
    }
    return written;
}

const std::vector<std::vector<std::string>> kModes = {
    {"scan", "--fs"}, {"recover", "--fs=undelete"}, {"scan", "--content"}, {"recover", "--content"}};

std::vector<Written> runMode(const std::vector<std::string>& mode, const std::string& card, const std::string& out)
{
    std::vector<std::string> args = mode;
    args.push_back(card);
    args.push_back(out);
    const KvTest::ToolResult result = KvTest::runTool(kvtool(), args, {}, 1 << 20, 300);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return writtenFiles(out);
}

std::string modeName(const std::vector<std::string>& mode)
{
    return mode[0] + " " + mode[1];
}

#define REQUIRE_TOOLS()                                                                                                \
    do {                                                                                                               \
        if (KvTest::findTool(kvtool()).empty())                                                                        \
            GTEST_SKIP() << "kvtool is not built";                                                                     \
        for (const std::string& tool : kTools)                                                                         \
            if (!KvTest::toolExists(tool))                                                                             \
                KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";                       \
    } while (false)

} // namespace

TEST(KvtoolPhonePhotosAndRevisedPdfs, DeletedIntactOnesComeBackWholeOnBothRoads)
{
    REQUIRE_TOOLS();
    KvTest::TempFolder folder("kv-phone-pdf");
    const std::vector<CardFile> files = makeFiles(folder);
    const std::string card = makeCard(folder, files);
    for (const std::vector<std::string>& mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const std::vector<Written> written = runMode(mode, card, folder.file("out-" + mode[1]));
        for (const CardFile& file : files) {
            SCOPED_TRACE(file.name);
            // The file-system road's undelete brings back deleted files only.
            if (!file.deleted && mode[1] == "--fs=undelete")
                continue;
            const bool whole = std::any_of(written.begin(), written.end(),
                                           [&](const Written& w) { return !w.partial && w.bytes == file.bytes; });
            EXPECT_TRUE(whole);
        }
    }
}

TEST(KvtoolPhonePhotosAndRevisedPdfs, DeletedOnesWithAForeignPieceOrCutShortNeverComeBackWhole)
{
    REQUIRE_TOOLS();
    KvTest::TempFolder folder("kv-phone-pdf-damaged");
    const std::vector<CardFile> files = makeFiles(folder);
    const std::string card = makeCard(folder, files);
    const Bytes clean = KvTest::readWholeFile(card);
    std::mt19937 random(9);
    Bytes foreign(kCluster);
    for (std::uint8_t& b : foreign)
        b = static_cast<std::uint8_t>(random());
    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "last cluster zeroed" : "a foreign cluster inside");
        Bytes image = clean;
        for (const CardFile& file : files) {
            if (!file.deleted)
                continue;
            const auto start = std::search(image.begin(), image.end(), file.bytes.begin(), file.bytes.begin() + 4096);
            ASSERT_NE(start, image.end()) << file.name;
            const std::size_t at = static_cast<std::size_t>(start - image.begin());
            // The cluster that holds its byte at two thirds (the phone photo's preview lies
            // in its last quarter: the cluster three from the end), or its last one.
            const std::size_t inside = file.name.find(".JPG") != std::string::npos ? file.bytes.size() - 3 * kCluster
                                                                                   : file.bytes.size() * 2 / 3;
            const std::size_t cluster = (at + (cutShort ? file.bytes.size() - 1 : inside)) / kCluster * kCluster;
            std::copy(foreign.begin(), foreign.end(), image.begin() + static_cast<std::ptrdiff_t>(cluster));
            if (cutShort)
                std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(cluster), kCluster, 0);
        }
        const std::string damaged = folder.file(cutShort ? "cut.img" : "foreign.img");
        ASSERT_TRUE(KvTest::writeWholeFile(damaged, image));
        for (const std::vector<std::string>& mode : kModes) {
            SCOPED_TRACE(modeName(mode));
            const std::vector<Written> written =
                runMode(mode, damaged, folder.file(std::string(cutShort ? "cut-" : "foreign-") + mode[1]));
            for (const CardFile& file : files) {
                if (!file.deleted)
                    continue;
                SCOPED_TRACE(file.name);
                // Whatever comes back whole and begins as it does is wrong: its bytes on the
                // card are not all its own.
                const bool wrong = std::any_of(written.begin(), written.end(), [&](const Written& w) {
                    return !w.partial && w.bytes.size() >= 4096 &&
                           std::equal(file.bytes.begin(), file.bytes.begin() + 4096, w.bytes.begin());
                });
                EXPECT_FALSE(wrong);
            }
        }
    }
}

// Nine cuts of one 640x480 ImageMagick photo (its first one to nine tenths), each followed
// by a live photo, the cuts deleted: every road brings each cut back in doubt (.partial)
// with its own bytes (zeros at its end aside: they cannot be told from the cluster's
// slack), and none whole.
TEST(KvtoolPhonePhotosAndRevisedPdfs, CutPhotosComeBackInDoubtWithTheirBytesOnBothRoads)
{
    REQUIRE_TOOLS();
    KvTest::TempFolder folder("kv-cut-photos");
    const std::string whole = folder.file("whole.jpg");
    run({"convert", "-size", "640x480", "plasma:fractal", "-seed", "640480", "-quality", "90", whole});
    const Bytes photo = KvTest::readWholeFile(whole);
    std::vector<CardFile> files;
    for (int tenths = 1; tenths <= 9; ++tenths) {
        const std::string live = folder.file("live" + std::to_string(tenths) + ".jpg");
        run({"convert", "-size", "160x120", "plasma:fractal", "-seed", std::to_string(tenths), live});
        files.push_back({"CUT" + std::to_string(tenths) + ".JPG",
                         Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() * tenths / 10)),
                         true});
        files.push_back({"LIVE" + std::to_string(tenths) + ".JPG", KvTest::readWholeFile(live), false});
    }
    const std::string card = makeCard(folder, files);
    for (const std::vector<std::string>& mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const std::vector<Written> written = runMode(mode, card, folder.file("out-" + mode[1]));
        for (const CardFile& file : files) {
            if (!file.deleted)
                continue;
            SCOPED_TRACE(file.name);
            const Bytes& cut = file.bytes;
            std::size_t ownEnd = cut.size();
            while (ownEnd > 0 && cut[ownEnd - 1] == 0)
                --ownEnd;
            const bool inDoubt = std::any_of(written.begin(), written.end(), [&](const Written& w) {
                return w.partial && w.bytes.size() >= ownEnd && w.bytes.size() <= cut.size() &&
                       std::equal(w.bytes.begin(), w.bytes.end(), cut.begin());
            });
            EXPECT_TRUE(inDoubt);
            const bool wrong = std::any_of(written.begin(), written.end(), [&](const Written& w) {
                return !w.partial && w.bytes.size() >= 4096 &&
                       std::equal(cut.begin(), cut.begin() + 4096, w.bytes.begin());
            });
            EXPECT_FALSE(wrong);
        }
    }
}
