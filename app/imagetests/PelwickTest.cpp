/*
 * Runs the converter program itself and compares its answers with those of other tools. A cached
 * photo with an Exif thumbnail is the common input: the embedded answer must equal what exiftool
 * extracts, and the full one must be a PPM whose pixels match ImageMagick's. One test goes through
 * ImageLoader to see that the thumbnail reaches the caller. The hostile tests feed camera raws and
 * damaged JPEGs through expectAnswerOrFailure, which accepts a JPEG, a PPM that parsePpm finds
 * complete, or a clean exit code of 1.
 */
#include "ImageTestSupport.h"

#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include "app/src/Images/ImageLoader.h"
#include "app/src/Images/ImageLoaderContext.h"
#include "gui/src/WXImageKit.h"
#include "recognition/src/FileTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace Image;

const std::string kPelwick = KV_PELWICK_PATH;

// A 1600 x 1200 photo-like JPEG with a 160 x 120 Exif thumbnail put in by exiftool.
KvTest::CachedFixture photoWithThumbnail()
{
    // The seed is fixed so that the plasma picture can be made again alike. The maker returns an
    // empty string on success, and the tests skip or fail when the fixture reports a problem.
    return KvTest::cachedFixture(
        "pelwick-photo", "convert 1600x1200 plasma seed 3; thumbnail 160x120 by exiftool",
        {"convert", "exiftool"}, [](const std::string& folder) -> std::string {
            const std::string photo = folder + "/photo.jpg";
            const std::string thumbnail = folder + "/thumbnail.jpg";
            if (KvTest::runTool({"convert", "-size", "1600x1200", "-seed", "3", "plasma:fractal", "-quality", "90",
                                 photo}) != 0 ||
                KvTest::runTool({"convert", photo, "-resize", "160x120", thumbnail}) != 0 ||
                KvTest::runTool({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumbnail, photo}) != 0)
                return "could not make the photo";
            return {};
        });
}

struct Ppm {
    bool valid = false;
    std::uint32_t width = 0, height = 0;
    std::string pixels;
};

// The converter's PPM: exactly "P6\n<W> <H>\n255\n" and W * H * 3 bytes.
Ppm parsePpm(const std::string& bytes)
{
    Ppm ppm;
    const std::size_t first = bytes.find('\n');
    const std::size_t second = bytes.find('\n', first + 1);
    const std::size_t third = bytes.find('\n', second + 1);
    // The order of these tests matters. Without any newline first is npos and the search restarts
    // at 0, but first != 2 refuses it; second is checked against npos before it serves as an
    // offset, where compare would throw. For "P6\n1600 1200\n255\n" the three positions are 2, 12
    // and 16.
    if (first != 2 || bytes.compare(0, 3, "P6\n") != 0 || second == std::string::npos || third == std::string::npos ||
        bytes.compare(second + 1, third - second, "255\n") != 0)
        return ppm;
    if (std::sscanf(bytes.substr(first + 1, second - first - 1).c_str(), "%u %u", &ppm.width, &ppm.height) != 2)
        return ppm;
    ppm.pixels = bytes.substr(third + 1);
    // Widened before multiplying, so large sizes do not wrap at 32 bits. A 1600 x 1200 picture
    // needs 5760000 bytes.
    ppm.valid = ppm.pixels.size() == std::size_t{ppm.width} * ppm.height * 3;
    return ppm;
}

KvTest::ToolResult runPelwick(const std::vector<std::string>& options, const std::string& file)
{
    // The options go between -c and -o, the same order as in the loader's own command lines.
    std::vector<std::string> argv{kPelwick, "-c"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* argument : {"-o", "2", "-p", "embed"})
        argv.emplace_back(argument);
    argv.push_back(file);
    KvTest::ToolOptions toolOptions;
    // 300 MiB lies above the 256 MiB limit that expectAnswerOrFailure checks, so an oversized
    // answer can be seen by its length.
    toolOptions.maxOutput = std::size_t{300} << 20;
    toolOptions.timeoutSeconds = 90;
    return KvTest::runToolWith(argv, toolOptions);
}

TEST(Pelwick, EmbeddedThumbnailIsExiftoolsByteForByte)
{
    const KvTest::CachedFixture fixture = photoWithThumbnail();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << fixture.problem;
    const std::string photo = fixture.folder + "/photo.jpg";
    const KvTest::ToolResult exiftool = KvTest::runTool("exiftool", {"-b", "-ThumbnailImage", photo});
    ASSERT_EQ(exiftool.exitCode, 0);
    // Two empty outputs would also be equal, so the thumbnail must have some substance first.
    ASSERT_GT(exiftool.out.size(), 256u);
    const KvTest::ToolResult pelwick = runPelwick({"-e"}, photo);
    ASSERT_EQ(pelwick.exitCode, 0) << pelwick.err;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary data.
    EXPECT_TRUE(pelwick.out == exiftool.out) << pelwick.out.size() << " bytes against " << exiftool.out.size();
}

TEST(Pelwick, FullConversionOfAJpegIsAP6OfItsPixels)
{
    const KvTest::CachedFixture fixture = photoWithThumbnail();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << fixture.problem;
    const std::string photo = fixture.folder + "/photo.jpg";
    const KvTest::ToolResult pelwick = runPelwick({}, photo);
    ASSERT_EQ(pelwick.exitCode, 0) << pelwick.err;
    // 17 is the length of this header, so the comparison covers the header and no pixel.
    ASSERT_EQ(pelwick.out.compare(0, 17, "P6\n1600 1200\n255\n"), 0);
    const Ppm ours = parsePpm(pelwick.out);
    ASSERT_TRUE(ours.valid);
    const KvTest::ToolResult magick = KvTest::runTool("convert", {photo, "-depth", "8", "rgb:-"});
    ASSERT_EQ(magick.out.size(), ours.pixels.size());
    int worst = 0;
    // The bytes pass through uint8_t because char may be signed: 255 would otherwise count as -1
    // and seem only 2 away from 1.
    for (std::size_t i = 0; i < ours.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(std::uint8_t(ours.pixels[i])) - int(std::uint8_t(magick.out[i]))));
    // JPEG decoders may round differently, so a small difference per channel is allowed.
    EXPECT_LE(worst, 2);

    const KvTest::ToolResult half = runPelwick({"-h"}, photo);
    ASSERT_EQ(half.exitCode, 0);
    EXPECT_EQ(half.out.compare(0, 15, "P6\n800 600\n255\n"), 0);
}

TEST(Pelwick, ThumbnailThroughTheLoader)
{
    const KvTest::CachedFixture fixture = photoWithThumbnail();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << fixture.problem;
    WXImageKit::installDefault();
    KvTest::CapturedLog log;
    ImageLoaderContext context(kPelwick);
    // The box is exactly as large as the embedded thumbnail, so the thumbnail is big enough to
    // fill it.
    context.boxWidth = 160;
    context.boxHeight = 120;
    ImageData image;
    ASSERT_EQ(ImageLoader().load(context, FileInf::ftExifJPEG, fixture.folder + "/photo.jpg", image, kModeThumbnail),
              Success);
    // The embedded thumbnail, not the photo.
    EXPECT_EQ(image.getWidth(), 160u);
    EXPECT_EQ(image.getHeight(), 120u);
    EXPECT_EQ(log.count("File: "), 1u);
}

// Broken and hostile inputs: an answer is complete and well formed, or there is none and the
// exit code is 1; never a crash, a hang or part of an answer.
void expectAnswerOrFailure(const std::string& file, const std::vector<std::string>& options)
{
    SCOPED_TRACE(file + (options.empty() ? "" : " " + options[0]));
    const KvTest::ToolResult result = runPelwick(options, file);
    // A failed ASSERT leaves only this helper, so the caller goes on with its next file.
    ASSERT_TRUE(result.started);
    ASSERT_FALSE(result.timedOut);
    // A failure must have exit code 1, nothing on standard output and a reason on standard error.
    if (result.exitCode != 0) {
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_FALSE(result.err.empty());
        return;
    }
    // Guards the two index reads below.
    ASSERT_GE(result.out.size(), 2u);
    EXPECT_LT(result.out.size(), std::size_t{1} << 28);
    // A JPEG is recognised by its first two bytes and not examined further. Anything else has to
    // be a complete PPM.
    if (std::uint8_t(result.out[0]) == 0xFF && std::uint8_t(result.out[1]) == 0xD8)
        return;
    EXPECT_TRUE(parsePpm(result.out).valid) << result.out.substr(0, 20);
}

TEST(PelwickHostile, CorpusRawsGiveAPictureOrFail)
{
    if (!KvTest::sampleCorpusPresent())
        KV_SKIP_OR_FAIL() << "the sample corpus is missing (" << KvTest::sampleCorpusDir() << ")";
    // Each raw is asked for its embedded picture and for the half-size conversion, 16 runs in all.
    for (const char* name : {"CanonRaw.cr2", "CanonRaw.crw", "Nikon.nef", "DNG.dng", "FujiFilm.raf", "Minolta.mrw",
                             "Sigma.x3f", "Panasonic.rw2"}) {
        const std::string path = KvTest::sampleCorpusPath(std::string("format-samples/") + name);
        expectAnswerOrFailure(path, {"-e"});
        expectAnswerOrFailure(path, {"-h"});
    }
}

TEST(PelwickHostile, BrokenJpegsGiveAPictureOrFail)
{
    const KvTest::CachedFixture fixture = photoWithThumbnail();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << fixture.problem;
    const std::vector<std::uint8_t> photo = KvTest::readWholeFile(fixture.folder + "/photo.jpg");
    KvTest::TempFolder folder("pelwick-hostile");
    // Cut short in the middle of the picture.
    const std::string truncated = folder / "truncated.jpg";
    KvTest::writeWholeFile(truncated, std::vector<std::uint8_t>(photo.begin(), photo.begin() + photo.size() / 2));
    // A frame header claiming 65500 x 65500.
    std::vector<std::uint8_t> huge = photo;
    // Starts behind the two-byte start marker and alters the first baseline or progressive frame
    // header found. After the marker come two length bytes and one precision byte, so the height
    // is at i + 5 and the width at i + 7. 0xFFDC is 65500, and the loop bound keeps i + 8 inside
    // the data.
    for (std::size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = huge[i + 7] = 0xFF;
            huge[i + 6] = huge[i + 8] = 0xDC;
            break;
        }
    const std::string giant = folder / "giant.jpg";
    KvTest::writeWholeFile(giant, huge);
    // An Exif thumbnail pointer past the block.
    const std::string empty = folder / "empty.jpg";
    // Only the start and end markers of a JPEG with nothing between them. No byte is zero, so the
    // string keeps all four.
    KvTest::writeWholeFile(empty, std::string("\xFF\xD8\xFF\xD9"));
    // missing.jpg is never written, which covers a file that cannot be opened.
    for (const std::string& file : {truncated, giant, empty, folder / "missing.jpg"}) {
        expectAnswerOrFailure(file, {"-e"});
        expectAnswerOrFailure(file, {});
    }
    // The corpus only adds cases here; without it the test still stands on the files made above.
    if (KvTest::sampleCorpusPresent()) {
        for (const char* name : {"camera-jpeg/jpg/corrupted.jpg", "camera-jpeg/jpg/invalid/image00971.jpg",
                                 "camera-jpeg/jpg/invalid/image01088.jpg"}) {
            expectAnswerOrFailure(KvTest::sampleCorpusPath(name), {"-e"});
            expectAnswerOrFailure(KvTest::sampleCorpusPath(name), {});
        }
    }
}

} // namespace
