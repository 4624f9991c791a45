#include "ImageTestSupport.h"

#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include "app/src/Images/ImageLoader.h"
#include "app/src/Images/ImageLoaderContext.h"
#include "core/src/File.h"
#include "gui/src/WXImageKit.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace {

using namespace Image;

// A file that cannot be opened comes back as ftUnknown, so the caller's check of the type fails
// and no stream is read.
FileInf::FileTypeId identify(const std::string& path)
{
    Files::File file(path);
    if (!file.open(false))
        return FileInf::ftUnknown;
    return FileInf::identifyStream(file)->fileType;
}

// Pictures made by ImageMagick once per test program: a 96 x 64 picture whose left half is
// pure red and right half pure blue, in each format the kit reads.
const std::string& kitPictures()
{
    // The initialiser of a function-local static runs once, on the first call, so later tests
    // reuse the same five files.
    static const std::string folder = [] {
        // Static as well, so the folder object lives on after the lambda that made it has
        // returned.
        static KvTest::TempFolder made("kitpictures");
        for (const char* format : {"bmp", "png", "gif", "tif", "jpg"}) {
            // +append joins the two 48 x 64 canvases side by side, which gives 96 x 64 with the
            // colour change at column 48.
            KvTest::runTool({"convert", "-size", "48x64", "xc:red", "-size", "48x64", "xc:blue", "+append",
                             std::string("-type"), "TrueColor", made / (std::string("rb.") + format)});
        }
        return made.path();
    }();
    return folder;
}

struct LoaderFixture : ::testing::Test {
    // gtest calls this once before the first test of a suite. ConverterProtocol inherits it, so
    // its JPEG tests find the kit installed too.
    static void SetUpTestSuite() { WXImageKit::installDefault(); }
    // The context is built directly in the caller's variable, so its type need not be copyable or
    // movable.
    ImageLoaderContext contextFor(const std::string& converter)
    {
        return ImageLoaderContext(converter);
    }
};

using ImageLoaderKit = LoaderFixture;

TEST_F(ImageLoaderKit, ToolMadePicturesDecodeInThePipelinesLayout)
{
    const std::string missing = KvTest::firstMissingTool({"convert"});
    if (!missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs imagemagick)";
    for (const char* format : {"bmp", "png", "gif", "tif", "jpg"}) {
        SCOPED_TRACE(format);
        const std::string path = kitPictures() + "/rb." + format;
        const FileInf::FileTypeId type = identify(path);
        ASSERT_EQ(FileInf::getFileTypeInfo(type).category, FileInf::fcImage) << FileInf::getFileTypeName(type);
        // No program exists at this path, so a success shows that the picture was decoded without
        // a converter.
        ImageLoaderContext context = contextFor("/nonexistent/pelwick");
        ImageData image;
        ASSERT_EQ(ImageLoader().load(context, type, path, image, kModePreview), Success);
        ASSERT_EQ(image.getWidth(), 96u);
        ASSERT_EQ(image.getHeight(), 64u);
        ASSERT_EQ(image.getBitsPerPixel(), 32u);
        // Bottom row first, blue-green-red: the left is red, the right blue.
        const std::uint8_t* row = image.getRow(0);
        // JPEG is lossy, so its channels may be off by up to 8, for example 247 for 255. The other
        // formats must match exactly. Offset 95 * 4 = 380 is the last pixel of the 384-byte row.
        const int tolerance = std::string(format) == "jpg" ? 8 : 0;
        EXPECT_NEAR(row[2], 255, tolerance);
        EXPECT_NEAR(row[0], 0, tolerance);
        EXPECT_NEAR(row[95 * 4 + 0], 255, tolerance);
        EXPECT_NEAR(row[95 * 4 + 2], 0, tolerance);
    }
}

// A converter that leaves a mark when it is started at all.
std::string markingConverter(const KvTest::TempFolder& folder)
{
    const std::string path = folder / "marking-converter";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before it is made executable. A script still open for writing could not be started.
    std::ofstream(path) << "#!/bin/sh\ntouch '" << folder.path() << "/started'\nexit 1\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Each file is tried in both modes with the marking converter, and the mark is looked for once at
// the end. With the corpus and ffmpeg present that makes 8 entries and 16 loads; without them the
// five bare types are still tested.
TEST_F(ImageLoaderKit, TypesWithoutADecoderStartNothing)
{
    KvTest::TempFolder folder("noconverter");
    const std::string converter = markingConverter(folder);
    std::vector<std::pair<std::string, FileInf::FileTypeId>> files;
    if (KvTest::sampleCorpusPresent()) {
        for (const char* name : {"format-samples/PCX.pcx", "format-samples/ICO.ico"}) {
            const std::string path = KvTest::sampleCorpusPath(name);
            files.emplace_back(path, identify(path));
        }
        // The indexes rely on the order of the name list above and on nothing having been added to
        // the vector before it.
        EXPECT_EQ(files[0].second, FileInf::ftPCX);
        EXPECT_EQ(files[1].second, FileInf::ftICO);
    } else if (KvTest::prerequisitesRequired()) {
        ADD_FAILURE() << "the sample corpus is missing (" << KvTest::sampleCorpusDir() << ")";
    }
    // Without ffmpeg the video entry is left out and the test goes on. With it, a one-second clip
    // of 64 x 48 is made and must first be recognised as video, or the Unsupported below would say
    // nothing about videos.
    if (KvTest::toolExists("ffmpeg")) {
        const std::string video = folder / "clip.avi";
        ASSERT_EQ(KvTest::runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5",
                                   "-t", "1", video}), 0);
        files.emplace_back(video, identify(video));
        EXPECT_EQ(FileInf::getFileTypeInfo(files.back().second).category, FileInf::fcVideo);
    }
    // The file "none" is never created, so the Unsupported expected for these entries has to
    // follow from the type and not from the contents.
    for (FileInf::FileTypeId type : {FileInf::ftWMF, FileInf::ftEMF, FileInf::ftPSD, FileInf::ftUnknown, FileInf::ftMP3})
        files.emplace_back(folder / "none", type);
    for (const auto& [path, type] : files) {
        for (int mode : {kModeThumbnail, kModePreview}) {
            ImageLoaderContext context = contextFor(converter);
            ImageData image;
            EXPECT_EQ(ImageLoader().load(context, type, path, image, mode), Unsupported)
                << path << " " << FileInf::getFileTypeName(type);
        }
    }
    EXPECT_FALSE(std::ifstream(folder / "started").good()) << "a decoder was started";
}


// Fake converters: python scripts that answer the loader's command lines as a test case
// wants. Each records its arguments, one run per line, in "args.log".
class ConverterProtocol : public LoaderFixture {
protected:
    // A skip or fatal failure raised in SetUp keeps gtest from running the test body, so the tests
    // below can take python3 for granted.
    void SetUp() override
    {
        if (!KvTest::toolExists("python3"))
            KV_SKIP_OR_FAIL() << "python3 is not installed (scripts/setup.sh installs it)";
    }

    std::string converter(const std::string& body)
    {
        // The counter gives every script its own name, so a test may ask for several converters
        // and none overwrites an earlier one.
        const std::string path = folder / ("converter" + std::to_string(++m_count));
        std::ofstream script(path);
        // The preamble runs before the body, so the arguments are logged even when the body exits
        // at once. In ppm the first h // 2 rows get the top colour and the rest the bottom one;
        // ppm(64, 32) is 16 red rows, 16 blue rows and 6144 body bytes. Passing head replaces the
        // header only, which lets a case pair a malformed header with a body of the right length.
        script << "#!" << KvTest::findTool("python3") << "\n"
               << "import sys, os, time\n"
               << "args = sys.argv[1:]\n"
               << "embedded = '-e' in args\n"
               << "half = '-h' in args\n"
               << "out = sys.stdout.buffer\n"
               << "open('" << folder.path() << "/args.log', 'a').write(' '.join(args) + '\\n')\n"
               << "def ppm(w, h, top=b'\\xff\\x00\\x00', bottom=b'\\x00\\x00\\xff', head=None):\n"
               << "    return (head or b'P6\\n%d %d\\n255\\n' % (w, h)) + top * (w * (h // 2)) + bottom * (w * (h - h // 2))\n"
               << body << "\n";
        // Closed before the script can be run: the text may still sit in the stream's buffer, and
        // the system refuses to execute a file that is open for writing.
        script.close();
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // photo.raw is not created by these tests and the scripts do not read it, so the outcome
    // depends on the script's answer, the type, the mode and the cap. The default mode is the
    // thumbnail one, in which the loader asks for the embedded picture first.
    EImageParseResult run(const std::string& script, ImageData& image, int mode = kModeThumbnail,
                          FileInf::FileTypeId type = FileInf::ftCR2,
                          std::size_t maxEmbeddedBytes = ImageLoader::kMaxEmbeddedBytes)
    {
        ImageLoaderContext context = contextFor(script);
        return ImageLoader(nullptr, maxEmbeddedBytes).load(context, type, folder / "photo.raw", image, mode);
    }

    std::string argsLog() const
    {
        const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(folder / "args.log");
        return std::string(bytes.begin(), bytes.end());
    }

    // gtest constructs a new fixture object for every test, so each one starts with an empty
    // folder, no args.log and a script counter of 0.
    KvTest::TempFolder folder{"converter"};

private:
    int m_count = 0;
};

// The body is python source appended to the preamble. Width and height are compared only when the
// result is Success, so failing cases carry zeros.
struct ProtocolCase {
    const char* name;
    const char* body;
    EImageParseResult result;
    std::uint32_t width, height;
};

TEST_F(ConverterProtocol, AnswersOfTheFullConversion)
{
    // Most bodies exit with 1 when asked for the embedded picture, which leaves the answer to the
    // full conversion. A 640 x 480 picture needs 640 * 480 * 3 = 921600 body bytes, and one more
    // or one less fails. The garbage case sends 8 * 64 = 512 bytes, above the 256 named in the
    // short-answer message, so it is not refused for its length.
    const ProtocolCase cases[] = {
        {"valid P6", "if embedded: sys.exit(1)\nout.write(ppm(640, 480))", Success, 640, 480},
        {"one body byte short", "if embedded: sys.exit(1)\nout.write(ppm(640, 480)[:-1])", Failed, 0, 0},
        {"one body byte more", "if embedded: sys.exit(1)\nout.write(ppm(640, 480) + b'x')", Failed, 0, 0},
        {"two spaces", "if embedded: sys.exit(1)\nout.write(ppm(640, 480, head=b'P6\\n640  480\\n255\\n'))", Failed, 0, 0},
        {"leading space", "if embedded: sys.exit(1)\nout.write(ppm(640, 480, head=b'P6\\n 640 480\\n255\\n'))", Failed, 0, 0},
        {"grey P5", "if embedded: sys.exit(1)\nout.write(b'P5\\n640 480\\n255\\n' + bytes(640 * 480))", Failed, 0, 0},
        {"maximum 255 missing", "if embedded: sys.exit(1)\nout.write(ppm(4, 4, head=b'P6\\n4 4\\n65535\\n'))", Failed, 0, 0},
        {"too large", "if embedded: sys.exit(1)\nout.write(b'P6\\n16384 16384\\n255\\n')", Failed, 0, 0},
        {"zero width", "if embedded: sys.exit(1)\nout.write(b'P6\\n0 10\\n255\\n')", Failed, 0, 0},
        {"nothing at all", "sys.exit(3)", Failed, 0, 0},
        {"embedded PPM", "if embedded: out.write(ppm(300, 200))\nelse: sys.exit(1)", Success, 300, 200},
        {"embedded garbage, then P6", "if embedded: out.write(b'GARBAGE!' * 64)\nelse: out.write(ppm(64, 32))",
         Success, 64, 32},
    };
    for (const ProtocolCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageData image;
        // ASSERT leaves the whole table at the first wrong result, because the checks below read
        // rows that are there only after a successful load.
        ASSERT_EQ(run(converter(c.body), image), c.result);
        if (c.result != Success)
            continue;
        ASSERT_EQ(image.getWidth(), c.width);
        ASSERT_EQ(image.getHeight(), c.height);
        ASSERT_EQ(image.getBitsPerPixel(), 32u);
        // The top half was red, the bottom half blue; rows are stored bottom-up, BGR.
        EXPECT_EQ(image.getRow(0)[0], 255);
        EXPECT_EQ(image.getRow(0)[2], 0);
        EXPECT_EQ(image.getRow(c.height - 1)[0], 0);
        EXPECT_EQ(image.getRow(c.height - 1)[2], 255);
    }
}

// The script refuses -e, answers the full run with a P7 line and gives a picture only with -h, so
// a width of 320 can come from the third run alone.
TEST_F(ConverterProtocol, AFirstLineOtherThanP6IsRunAgainAtHalfSize)
{
    ImageData image;
    ASSERT_EQ(run(converter("if embedded: sys.exit(1)\n"
                            "if half: out.write(ppm(320, 240))\n"
                            "else: out.write(b'P7\\nWIDTH 640\\n')"),
                  image),
              Success);
    EXPECT_EQ(image.getWidth(), 320u);
    const std::string log = argsLog();
    // The slash binds tighter than the plus, so the path is joined first. The closing newline pins
    // the file name as the last argument, and since "-c -o" occurs in neither of the other two
    // command lines, each search matches its own run. The order of the runs is not checked.
    EXPECT_NE(log.find("-c -e -o 2 -p embed " + folder / "photo.raw" + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-c -o 2 -p embed " + folder / "photo.raw" + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-c -h -o 2 -p embed " + folder / "photo.raw" + "\n"), std::string::npos) << log;
}

TEST_F(ConverterProtocol, AShortEmbeddedAnswerIsLogged)
{
    KvTest::CapturedLog log;
    ImageData image;
    // The answer is 2 + 98 = 100 bytes, the first number in the message, and falls short of the
    // second, 256. The full run then exits with 1, so the load fails.
    ASSERT_EQ(run(converter("if embedded: out.write(b'\\xff\\xd8' + bytes(98))\nelse: sys.exit(1)"), image), Failed);
    EXPECT_TRUE(log.contains("Didn't get enough data from Pelwicker: 100 256"));
}

TEST_F(ConverterProtocol, AnEmbeddedJpegIsDecoded)
{
    if (!KvTest::toolExists("convert"))
        KV_SKIP_OR_FAIL() << "convert is not installed (scripts/setup.sh installs imagemagick)";
    const std::string jpeg = kitPictures() + "/rb.jpg";
    ImageData image;
    // The full run exits with 1, so the success and the size can come only from the JPEG sent for
    // -e.
    ASSERT_EQ(run(converter("if embedded: out.write(open('" + jpeg + "', 'rb').read())\nelse: sys.exit(1)"), image),
              Success);
    EXPECT_EQ(image.getWidth(), 96u);
    EXPECT_EQ(image.getHeight(), 64u);
}

// Hostile converter answers: endless JPEG data is cut at the cap (1 MiB here), the child
// killed; an answer just within the cap is read whole.
TEST_F(ConverterProtocol, AnEndlessEmbeddedAnswerIsCut)
{
    const std::string pidFile = folder / "pid";
    ImageData image;
    // The first 256 bytes look like the start of a JPEG, then blocks of 65536 follow without end.
    // The sixteenth block brings the total to 1048832 and passes the cap of 1048576. The pid is
    // written only in the embedded branch, so the later full run cannot replace it with its own.
    ASSERT_EQ(run(converter("if embedded:\n"
                            "    open('" + pidFile + "', 'w').write(str(os.getpid()))\n"
                            "    out.write(b'\\xff\\xd8' + bytes(254))\n"
                            "    while True: out.write(bytes(1 << 16))\n"
                            "sys.exit(1)"),
                  image, kModeThumbnail, FileInf::ftCR2, std::size_t{1} << 20),
              Failed);
    const std::vector<std::uint8_t> pidText = KvTest::readWholeFile(pidFile);
    ASSERT_FALSE(pidText.empty());
    // Cleared so that an ESRCH left by an earlier call cannot satisfy the check below.
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody has waited for still exists, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(::kill(std::stoi(std::string(pidText.begin(), pidText.end())), 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // A plain return and not a skip, because the endless case above has already been checked.
    if (!KvTest::toolExists("convert"))
        return;
    const std::string jpeg = kitPictures() + "/rb.jpg";
    // The cap is inclusive: with a cap equal to the file's size the JPEG is decoded, with one byte
    // less the load fails.
    const std::size_t size = KvTest::readWholeFile(jpeg).size();
    EXPECT_EQ(run(converter("if embedded: out.write(open('" + jpeg + "', 'rb').read())\nelse: sys.exit(1)"), image,
                  kModeThumbnail, FileInf::ftCR2, size),
              Success);
    EXPECT_EQ(run(converter("if embedded: out.write(open('" + jpeg + "', 'rb').read())\nelse: sys.exit(1)"), image,
                  kModeThumbnail, FileInf::ftCR2, size - 1),
              Failed);
}

TEST_F(ConverterProtocol, AHungConverterIsCancelledAndReaped)
{
    const std::string pidFile = folder / "pid";
    // The script ignores its arguments, so it hangs whichever command line the loader starts with.
    const std::string script = converter("open('" + pidFile + "', 'w').write(str(os.getpid()))\n"
                                         "while True: time.sleep(1)");
    ImageLoaderContext context = contextFor(script);
    // The cancel waits for the pid file, so that a running child is what gets cancelled and its
    // pid is known. If the file does not appear in time, the flag is set all the same and the load
    // is not left waiting.
    std::thread canceller([&] {
        KvTest::eventually([&] { return KvTest::readWholeFile(pidFile).size() > 0; });
        context.cancel.store(true);
    });
    ImageData image;
    EXPECT_EQ(ImageLoader().load(context, FileInf::ftCR2, folder / "photo.raw", image, kModePreview), Failed);
    // The thread refers to the context and pidFile on this stack, so it must end before they go.
    canceller.join();
    const std::vector<std::uint8_t> pidText = KvTest::readWholeFile(pidFile);
    const pid_t pid = std::stoi(std::string(pidText.begin(), pidText.end()));
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1) << "the converter still exists";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ConverterProtocol, AMissingConverterLeavesJpegToTheKit)
{
    if (!KvTest::toolExists("convert"))
        KV_SKIP_OR_FAIL() << "convert is not installed (scripts/setup.sh installs imagemagick)";
    KvTest::CapturedLog log;
    ImageLoaderContext context = contextFor(folder / "no-such-converter");
    ImageData image;
    // The log line shows that the converter was tried first, the success that the kit then took
    // over.
    EXPECT_EQ(ImageLoader().load(context, FileInf::ftJFIFJPEG, kitPictures() + "/rb.jpg", image, kModeThumbnail),
              Success);
    EXPECT_EQ(image.getWidth(), 96u);
    EXPECT_TRUE(log.contains("Could not start Pelwicker process:2"));
}

TEST_F(ConverterProtocol, OneFileIsDecodedByOneCallAtATime)
{
    KvTest::CapturedLog log;
    const std::string script = converter("if embedded: sys.exit(1)\nout.write(ppm(8, 8))");
    const std::string file = folder / "photo.raw";
    // The test holds the file itself, in the place of a first decode, so the second call has to
    // wait for as long as the test likes.
    ImageLoader::acquireFile(file);
    // Starts as a value other than the expected one, so a load that never stored its result cannot
    // pass.
    EImageParseResult result = Canceled;
    std::thread second([&] {
        ImageLoaderContext context = contextFor(script);
        ImageData image;
        result = ImageLoader().load(context, FileInf::ftCR2, file, image, kModePreview);
    });
    // EXPECT and not ASSERT: leaving here would skip the release and destroy a joinable thread,
    // which ends the program.
    EXPECT_TRUE(KvTest::eventually([&] { return log.contains("Waiting for " + file); }));
    ImageLoader::releaseFile(file);
    second.join();
    // Read only after the join, which makes the other thread's write visible here.
    EXPECT_EQ(result, Success);
}

} // namespace
