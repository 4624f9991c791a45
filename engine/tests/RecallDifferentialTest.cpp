// The content scan held to the identifier: every file that the identifier types as one of
// the content types, made by the tool that writes that format (scripts/make-recall-fixtures.sh)
// or taken from the sample corpus, comes out of the engine's content scan byte-identical.
// The files are laid out three ways: on a FAT card (mkfs.vfat, mcopy, every second file
// deleted by mdel), back to back without padding, and with 4 KiB of random bytes between
// them. The last two are scanned at every byte offset.
#include "RecordingListener.h"
#include "SampleFiles.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include "engine/src/Kelvane.h"
#include "engine/src/ScanMode.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each layout has a bit of its own, so one exception can name several: kCard | kSpaced is 5, and 5
// & kPacked is 0, so RTF.rtf must still come out of the back-to-back image.
enum Layout : unsigned { kCard = 1, kPacked = 2, kSpaced = 4, kAllLayouts = 7 };

// Files that do not come out whole, with the layouts where they do not and why.
struct RecallException {
    // Compared whole and case-sensitively with RecallFile::name, which is the file name with its
    // extension and no folder.
    const char* file;
    // An OR of Layout bits; the file is still checked in the layouts whose bits are not set.
    unsigned layouts;
    // Printed by expectRecalled in place of the check.
    const char* reason;
};

const RecallException kExceptions[] = {
    {"RTF.rtf", kCard | kSpaced,
     "corpus sample cut inside its outermost group: no closing brace marks its end, so the walk runs on to the "
     "first byte of 80 or more"},
    {"DNG.dng", kPacked,
     "corpus sample cut short: its image data pointers reach past its last byte, into the next file when nothing "
     "lies between"},
    {"ExifTool.tif", kPacked,
     "corpus sample cut short: its image data pointers reach past its last byte, into the next file when nothing "
     "lies between"},
    {"ExtendedXMP.jpg", kPacked, "lies inside the extent of the cut ExifTool.tif before it"},
    {"FLIR.jpg", kPacked, "lies inside the extent of the cut ExifTool.tif before it"},
    {"Flash.flv", kPacked, "begins inside the extent of the cut ExifTool.tif before it"},
};

// Tool-made files that the identifier has no handler for, typed by the extension the
// script gave them.
struct TypeByExtension {
    // With its leading dot, as std::filesystem::path::extension() returns it; the comparison is
    // case-sensitive.
    const char* extension;
    // Has to be an id that one of the content type records lists, or contentTypeOf finds no type
    // and the file ends up among the untyped ones.
    std::uint32_t fileType;
};
// Consulted only for files the script made, and only when the identifier answered ftUnknown. A
// type that the identifier did find is not overridden.
const TypeByExtension kTypesByExtension[] = {{".tar", 105}};

// The entry that excuses the file in this layout, or nullptr when the file has to come out. The
// pointer leads into the static table, so the caller owns nothing.
const RecallException* findException(const std::string& file, Layout layout)
{
    // The name and the layout must match in the same entry. The null test comes first because
    // comparing a std::string with a null pointer is undefined.
    for (const RecallException& e : kExceptions)
        if (e.file && file == e.file && (e.layouts & layout))
            return &e;
    return nullptr;
}

// One file to be laid out and looked for. The bytes are its identity: scan results are matched by
// content, so neither the name nor the place on the image takes part in the match.
struct RecallFile {
    std::string name;
    Bytes bytes;
    std::uint32_t fileType = 0;
    // An index into kContentTypeRecords, or kContentTypeCount when no record lists the file type.
    // Files kept in RecallFiles::files have a real index.
    std::uint32_t contentType = 0;
};

// Decides whether a missing tool, fixture or corpus fails a test (true) or only skips or shortens
// it (false).
bool inCI()
{
    return KvTest::prerequisitesRequired();
}

// The content type whose file types hold the id; kContentTypeCount when none does.
std::uint32_t contentTypeOf(std::uint32_t fileType)
{
    // Records are tried in order and the first that lists the id wins, should two of them list it.
    for (std::uint32_t type = 0; type < ContentRecognition::kContentTypeCount; ++type)
        for (std::uint32_t id : ContentRecognition::kContentTypeRecords[type].fileTypes) {
            // A zero ends a record's list early. The break leaves only the inner loop, so the
            // search goes on with the next record, and an id of 0 matches nothing and yields
            // kContentTypeCount.
            if (id == 0)
                break;
            if (id == fileType)
                return type;
        }
    return ContentRecognition::kContentTypeCount;
}

// The fixtures are made once per build folder (or fixture folder) and kept while the script
// that makes them and its tools stay the same; a run that found tools missing keeps nothing.
class RecallFiles {
public:
    // The files are read and identified on the first call and then shared by the tests of this
    // process. The constructor reports trouble through problem, so look at that before using the
    // lists.
    static const RecallFiles& get()
    {
        static const RecallFiles files;
        return files;
    }

    // When this is set, the constructor returned before it read a file, and the lists are empty.
    std::string problem;
    // Whole files with a content type and at least its minimum size, sorted by name. The order
    // sets the neighbours in the joined images and which files are deleted on the card.
    std::vector<RecallFile> files;
    std::vector<std::string> untyped; // files the identifier types as no content type
    std::vector<std::string> cut;     // corpus samples that end before their structure does
    // Smaller than the least size the scan takes for their type.
    std::vector<std::string> belowMinimum;
    // Names noted here also appear in one of the other lists, since the extension only supplies
    // the type and the sorting into lists follows.
    std::vector<std::string> typedByExtension;

private:
    // Makes or reuses the fixtures, adds the corpus samples, identifies each file and puts it in
    // exactly one of untyped, cut, belowMinimum and files. Only the last is scanned, so a file
    // that drops into another list leaves the recall tests without failing them;
    // EveryContentTypeHasFilesToScan prints those lists.
    RecallFiles()
    {
        const std::string script = std::string(KV_SOURCE_DIR) + "/scripts/make-recall-fixtures.sh";
        const Bytes scriptText = KvTest::readWholeFile(script);
        // ctest runs the tests of this program as processes of their own, side by side: one
        // makes the fixtures while the others wait for it.
        const KvTest::CachedFixture made = KvTest::cachedFixture(
            "recall-files", std::string(scriptText.begin(), scriptText.end()),
            {"bash", "ffmpeg", "lame", "sox", "convert", "exiftool", "cjpeg", "zip", "arj", "gcab", "gs", "qpdf", "abc2midi",
             "pandoc", "tar", "gsf"},
            [&script](const std::string& dir) -> std::string {
                const KvTest::ToolResult ran = KvTest::runTool("bash", {script, dir}, {}, 1 << 20, 600);
                if (ran.exitCode != 0)
                    return "make-recall-fixtures.sh failed: " + ran.err;
                // An exit code of zero is not enough: text in missing.txt makes the run a failure
                // too, and goes into the message.
                const Bytes missing = KvTest::readWholeFile(dir + "/missing.txt");
                if (!missing.empty())
                    return "tools are missing (scripts/setup.sh installs them): " + std::string(missing.begin(), missing.end());
                return {};
            });
        if (!made.problem.empty()) {
            problem = made.problem;
            return;
        }
        const std::string folder = made.folder;
        // Selects the overloads that do not throw on opening: a folder that cannot be opened gives
        // an empty loop.
        std::error_code error;

        std::vector<std::filesystem::path> paths;
        // The two names left out are records of the fixture making, not samples; they would
        // otherwise be identified and listed like the rest.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.is_regular_file() && entry.path().filename() != ".made" &&
                entry.path().filename() != "missing.txt")
                paths.push_back(entry.path());
        const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
        if (std::filesystem::is_directory(corpus, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(corpus, error))
                if (entry.is_regular_file())
                    paths.push_back(entry.path());
        } else {
            corpusMissing = true;
        }
        // Directory order is unspecified. Sorting gives the same images on each run, which the
        // neighbours named in kExceptions rely on.
        std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
        for (const auto& path : paths) {
            RecallFile file;
            file.name = path.filename().string();
            file.bytes = KvTest::readWholeFile(path.string());
            KvTest::MemoryDataView view(file.bytes);
            const std::unique_ptr<FileInf::FileInfo> info = FileInf::identifyFile(view, file.bytes.size());
            file.fileType = info->fileType;
            file.contentType = contentTypeOf(file.fileType);
            // The corpus samples are cut short: only those whose own structure ends where
            // the file does, by the identifier's measure, can come out whole.
            const bool made = path.parent_path() != corpus;
            // Files made by the script count as whole without a test. A corpus sample of 4,096
            // bytes whose structure is measured at 10,000 goes to cut. One whose estimate equals
            // its length passes even if pointers inside it reach further, which is the case that
            // kExceptions covers.
            const bool whole = made || info->estimatedFileSize == file.bytes.size();
            if (made && file.fileType == FileInf::ftUnknown)
                for (const TypeByExtension& byExtension : kTypesByExtension)
                    if (path.extension() == byExtension.extension) {
                        // Both fields change together, because the sorting into lists below goes
                        // by contentType, which was worked out from the unknown type.
                        file.fileType = byExtension.fileType;
                        file.contentType = contentTypeOf(file.fileType);
                        typedByExtension.push_back(file.name);
                    }
            // contentType may be kContentTypeCount, one past the last record, so the index is
            // clamped to keep the reference inside the table. The record is then the wrong one,
            // which is why the untyped case has to be tested before minimumSize is used.
            const auto& record = ContentRecognition::kContentTypeRecords[std::min(
                file.contentType, ContentRecognition::kContentTypeCount - 1)];
            if (file.contentType == ContentRecognition::kContentTypeCount)
                untyped.push_back(file.name + " (" + FileInf::getFileTypeName(file.fileType) + ")");
            else if (!whole)
                cut.push_back(file.name);
            else if (file.bytes.size() < record.minimumSize)
                belowMinimum.push_back(file.name);
            else
                files.push_back(std::move(file));
        }
    }

public:
    // Not counted as a problem: outside CI the tests go on with the files made by the script.
    bool corpusMissing = false;
};

// Scans the image and returns the bytes of each file that was completed once, as a multiset so
// that the caller can count copies. A sectorEnd of 0 leaves the engine's sector range alone. When
// others is given, it receives a description of each output whose bytes are not in placed.
// Failures are recorded with EXPECT and ADD_FAILURE because GoogleTest's ASSERT macros need a
// function returning void.
std::multiset<Bytes> scanImage(const std::string& path, std::uint32_t sectorEnd, std::vector<std::string>* others,
                               const std::set<Bytes>& placed)
{
    std::unique_ptr<KV::Kelvane> engine = KV::Kelvane::create();
    EXPECT_EQ(engine->addVirtualDevice(path), Utils::resOK);
    EXPECT_EQ(engine->refreshDevices(), Utils::resOK);
    KV::DeviceReference* image = engine->findVirtualDevice(path.c_str());
    if (!image) {
        ADD_FAILURE() << "no device for " << path;
        return {};
    }
    EXPECT_EQ(KV::applyScanMode(*engine, KV::smContentNonOverlapping), Utils::resOK);
    if (sectorEnd != 0) {
        EXPECT_EQ(engine->setSectorRange(0, sectorEnd), Utils::resOK);
    }
    KvTest::RecordingListener listener;
    engine->setEventHandler(&listener);
    EXPECT_EQ(engine->scan(image), Utils::resOK);
    // The listener is declared after the engine and so destroyed before it; detaching it keeps the
    // engine from holding a pointer to a dead object.
    engine->setEventHandler(nullptr);
    std::multiset<Bytes> out;
    for (const KvTest::OfferedFile& file : listener.files) {
        // A file that was offered but not completed, completed more than once, or given no writer
        // does not count as found.
        if (file.completions != 1 || !file.writer)
            continue;
        out.insert(file.writer->bytes);
        if (others && !placed.count(file.writer->bytes))
            others->push_back(std::string(FileInf::getFileTypeName(file.fileType)) + " of " +
                              std::to_string(file.writer->bytes.size()) + " bytes");
    }
    return out;
}

// SetUp runs before each test, and a failure or skip there keeps the test body from running, so
// the bodies can use RecallFiles without looking at problem again.
class RecallDifferential : public ::testing::Test {
protected:
    void SetUp() override
    {
        const RecallFiles& all = RecallFiles::get();
        if (!all.problem.empty()) {
            if (inCI())
                FAIL() << all.problem;
            GTEST_SKIP() << all.problem;
        }
        if (all.corpusMissing) {
            if (inCI())
                FAIL() << "corpus not found at " << KV_CORPUS_DIR;
            std::cout << "corpus not found at " << KV_CORPUS_DIR << ": only the files made here are scanned\n";
        }
    }

    // Checks that every file came out whole, or is listed as an exception for the layout.
    static void expectRecalled(const std::vector<RecallFile>& files, const std::multiset<Bytes>& found, Layout layout,
                               bool exactlyOnce)
    {
        for (const RecallFile& file : files) {
            // With exactlyOnce, two placed files with equal bytes would each count 2 and fail, so
            // the card needs samples that differ from one another.
            const std::size_t count = found.count(file.bytes);
            if (const RecallException* exception = findException(file.name, layout)) {
                std::cout << "known exception " << file.name << ": " << exception->reason << '\n';
                continue;
            }
            if (exactlyOnce)
                EXPECT_EQ(count, 1u) << file.name << " (" << FileInf::getFileTypeName(file.fileType) << ", "
                                     << file.bytes.size() << " bytes)";
            else
                EXPECT_GE(count, 1u) << file.name << " (" << FileInf::getFileTypeName(file.fileType) << ", "
                                     << file.bytes.size() << " bytes)";
        }
    }

    // Lets scanImage tell placed files from other outputs by content; equal files fall together
    // into one member.
    static std::set<Bytes> placedSet(const std::vector<RecallFile>& files)
    {
        std::set<Bytes> placed;
        for (const RecallFile& file : files)
            placed.insert(file.bytes);
        return placed;
    }

    // Files back to back, with `gap` random bytes (fixed seed) before each.
    static std::string writeJoined(const KvTest::TempFolder& folder, const std::vector<RecallFile>& files,
                                   std::size_t gap)
    {
        // The fixed seed gives the same gaps on each run, so a failure can be repeated.
        std::mt19937_64 random(21);
        Bytes image;
        for (const RecallFile& file : files) {
            for (std::size_t i = 0; i < gap; ++i)
                image.push_back(static_cast<std::uint8_t>(random()));
            image.insert(image.end(), file.bytes.begin(), file.bytes.end());
        }
        // Puts random bytes after the last file too. With a gap of 0 neither loop adds anything
        // and the files touch.
        for (std::size_t i = 0; i < gap; ++i)
            image.push_back(static_cast<std::uint8_t>(random()));
        // Rounds up to whole 512-byte sectors and adds eight sectors of zeros, so that the last
        // file does not end where the image does: 1,000 bytes become 1,024 + 4,096 = 5,120.
        image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
        const std::string path = folder.file("joined.img");
        KvTest::writeWholeFile(path, image);
        return path;
    }
};

// Prints how the samples were sorted, then requires the types that the script's tools write. It
// guards the other tests, which check only what is in files and would pass unnoticed over a type
// that lost its samples.
TEST_F(RecallDifferential, EveryContentTypeHasFilesToScan)
{
    const RecallFiles& all = RecallFiles::get();
    std::set<std::uint32_t> types;
    for (const RecallFile& file : all.files)
        types.insert(file.contentType);
    std::ostringstream absent;
    // Types without files are only printed here; the list further down decides which of them fail
    // the test.
    for (std::uint32_t type = 0; type < ContentRecognition::kContentTypeCount; ++type)
        if (!types.count(type))
            absent << ContentRecognition::kContentTypeRecords[type].name << "; ";
    if (std::getenv("KV_RECALL_LIST"))
        for (const RecallFile& file : all.files)
            std::cout << "file " << file.name << '\n';
    std::cout << all.files.size() << " files of " << types.size() << " content types; without files: "
              << absent.str() << '\n' << all.cut.size() << " corpus samples left out as cut short:";
    for (const std::string& name : all.cut)
        std::cout << ' ' << name;
    std::cout << "\nbelow their type's minimum size:";
    for (const std::string& name : all.belowMinimum)
        std::cout << ' ' << name;
    std::cout << "\nnot typed by the identifier, typed by extension:";
    for (const std::string& name : all.typedByExtension)
        std::cout << ' ' << name;
    std::cout << "\nfiles of no content type:";
    for (const std::string& name : all.untyped)
        std::cout << ' ' << name;
    std::cout << '\n';
    // The content types that the tools of make-recall-fixtures.sh write.
    using namespace ContentRecognition;
    for (std::uint32_t type :
         {ctAdvancedSystemsFormat, ctAIFF, ctAMR, ctARJ, ctBitmap, ctCabinet, ctExifJPEG, ctFLV, ctGenericJPEG,
          ctGraphicsInterchangeFormat, ctIconCursor, ctJFIFJPEG, ctMPEG, ctMPEG3, ctMTS,
          ctMusicalInstrumentDigitalInterface, ctMXF, ctOLEStream, ctPDF, ctPhotoShopData, ctPortableNetworkGraphics,
          ctQuickTime, ctRealMedia, ctResourceInterchangeFileFormat, ctRTF, ctShockwaveFlash, ctTapeArchive,
          ctTaggedImageFileFormat, ctZIP, ctZSoftPCX})
        EXPECT_TRUE(types.count(type)) << kContentTypeRecords[type].name;
}

TEST_F(RecallDifferential, FilesOnACardComeOutByteIdentical)
{
    const std::vector<RecallFile>& files = RecallFiles::get().files;
    // These tools are not among those the fixture asks for, so they are looked up here.
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel"})
        if (KvTest::findTool(tool).empty()) {
            if (inCI())
                FAIL() << tool << " is not installed";
            KV_SKIP_OR_FAIL() << tool << " is not installed";
        }
    KvTest::TempFolder folder;
    // Sizes are summed in 4 KiB steps, coarser than the card's clusters, so the total errs on the
    // large side: a file of 5,000 bytes counts as 8,192 and takes 6,144.
    std::uint64_t total = 0;
    for (const RecallFile& file : files)
        total += (file.bytes.size() + 4095) / 4096 * 4096;
    const std::string card = folder.file("card.img");
    // FAT16 with 2 KiB clusters: room for every file twice over, at least 32 MiB.
    const std::uint64_t cardBytes = std::max<std::uint64_t>(32ull << 20, (total * 2) / (1 << 20) * (1 << 20) + (1 << 20));
    {
        // The temporary stream creates an empty file and closes it at once; resize_file needs a
        // file that exists.
        std::ofstream(card, std::ios::binary);
    }
    std::filesystem::resize_file(card, cardBytes);
    // Four sectors make a 2 KiB cluster. FAT16 holds at most 65,524 clusters, so this card cannot
    // grow past about 128 MiB; samples of more than about 63 MiB in all would need larger
    // clusters.
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-F", "16", "-s", "4", "-n", "RECALL", card}).exitCode, 0);
    std::vector<std::string> copy = {"-i", card};
    std::vector<std::string> remove = {"-i", card};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = "F" + std::to_string(i) + ".BIN";
        KvTest::writeWholeFile(folder.file(name), files[i].bytes);
        copy.push_back(folder.file(name));
        // Files with an odd index (F1.BIN, F3.BIN and so on) are deleted, so live and deleted
        // files alternate. They are removed only after everything is copied; otherwise a later
        // copy could take the freed clusters and overwrite the data to be found.
        if (i % 2 == 1)
            remove.push_back("::/" + name);
    }
    // mcopy takes its target last: the root folder of the image.
    copy.push_back("::/");
    const KvTest::ToolResult copied = KvTest::runTool("mcopy", copy);
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const KvTest::ToolResult deleted = KvTest::runTool("mdel", remove);
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;

    const std::set<Bytes> placed = placedSet(files);
    std::vector<std::string> others;
    // Exactly one copy of each file is required, whether it was deleted or not.
    const std::multiset<Bytes> found = scanImage(card, 0, &others, placed);
    expectRecalled(files, found, kCard, true);
    std::size_t exact = 0;
    for (const RecallFile& file : files)
        exact += found.count(file.bytes) == 1;
    // Outputs that match no placed file are reported but do not fail the test; the exact count
    // includes files listed as exceptions.
    std::cout << "card: " << files.size() << " placed, " << exact << " exact, " << others.size() << " other outputs\n";
    for (const std::string& other : others)
        std::cout << "  other output: " << other << '\n';
}

TEST_F(RecallDifferential, FilesBackToBackComeOutWholeAtEveryOffset)
{
    const std::vector<RecallFile>& files = RecallFiles::get().files;
    KvTest::TempFolder folder;
    // With no gap, files start wherever the one before ends: after a first file of 700 bytes the
    // second starts 188 bytes into sector 1.
    const std::string image = writeJoined(folder, files, 0);
    expectRecalled(files, scanImage(image, 512, nullptr, {}), kPacked, false);
}

TEST_F(RecallDifferential, FilesBetweenRandomBytesComeOutWholeAtEveryOffset)
{
    const std::vector<RecallFile>& files = RecallFiles::get().files;
    KvTest::TempFolder folder;
    const std::string image = writeJoined(folder, files, 4096);
    // The gap is eight whole sectors, so it does not realign anything. After a first file of 700
    // bytes the second starts at 4,096 + 700 + 4,096 = 8,892, which is 188 bytes into its sector.
    // More than one copy is accepted, and other outputs are not collected.
    expectRecalled(files, scanImage(image, 512, nullptr, {}), kSpaced, false);
}

} // namespace

namespace {

// kvtool's --types on an image that holds one file: the names it takes and what it finds.
TEST_F(RecallDifferential, KvtoolTypesTakeShortNamesDescriptionsAndExtensionsCaselessly)
{
    const std::string kvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
    ASSERT_FALSE(KvTest::findTool(kvtool).empty());
    const std::vector<RecallFile>& files = RecallFiles::get().files;
    const auto mp4 = std::find_if(files.begin(), files.end(), [](const RecallFile& f) { return f.name == "mp4-fast.mp4"; });
    // Has to come before mp4 is dereferenced: the sample is absent if it was renamed or sorted
    // into another list.
    ASSERT_NE(mp4, files.end());
    KvTest::TempFolder folder;
    Bytes image = mp4->bytes;
    image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
    const std::string path = folder.file("one.img");
    KvTest::writeWholeFile(path, image);

    struct Case {
        const char* types;
        int exitCode;
        const char* found; // the summary's start, or a text of the error
    };
    // The image holds one file, so a filter either keeps it or leaves nothing. In a
    // comma-separated list one matching name is enough, and a filter that matches nothing still
    // exits with 0, while an unknown name exits with 2.
    const Case cases[] = {
        {"all", 0, "found 1 files"},
        // ffmpeg's MP4 with a video brand comes out as .m4v: asking for MP4 keeps it.
        {"mp4", 0, "found 1 files"},
        {"M4V", 0, "found 1 files"},
        {"MPEG-4 Multimedia", 0, "found 1 files"},
        {"quicktime", 0, "found 1 files"},
        {"png,mov", 0, "found 1 files"},
        {"png", 0, "found 0 files"},
        {"mp5", 2, "unknown file type 'mp5'; valid names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        // c is a reference into the array, so the subtraction gives its index, and each case
        // writes to a path of its own, out-0 to out-7.
        const std::string out = folder.file(std::string("out-") + std::to_string(&c - cases));
        const KvTest::ToolResult run =
            KvTest::runTool(kvtool, {"scan", "--content", path, out, "--types", c.types}, {}, 1 << 20, 120);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // The summary is looked for in standard output and the complaint about a name in standard
        // error, chosen by the exit code the case expects.
        EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.found), std::string::npos) << run.out << run.err;
    }
}

} // namespace
