// Phone photos as phones write them: a primary picture whose multi-picture index (APP2
// "MPF") names a preview behind its end of image. Built around two pictures made by
// ImageMagick, with an Exif block from exiftool. The decode check proves such a file only
// through its last named image; the Exif recognizer measures it to there, so the content
// analyzer finds it whole and its preview inside it is no find that cuts it. A foreign
// piece, a cut or a bent index never passes; hostile indexes end within their bounds.

#include "testsupport/SettledFind.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/Checks/JpegDecodeCheck.h"
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerExifJPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerGenericJPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerJFIFJPEG.h"
#include "recognition/src/ContentType.h"
#include "recognition/src/MpfIndex.h"
#include "recognition/tests/DamageBytes.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include "testsupport/FixtureCache.h"
#include "testsupport/MultiPictureJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

const CachedFixture& phonePictures()
{
    static const CachedFixture fixture = cachedFixture(
        "phone-pictures",
        "phone pictures v1: convert 640x480 plasma seed 31 q90; exiftool Make/Model; convert -resize 160x120 q80",
        {kConvert, kExiftool}, [](const std::string& folder) -> std::string {
            const std::string primary = folder + "/primary.jpg";
            const std::vector<std::vector<std::string>> steps = {
                {kConvert, "-size", "640x480", "plasma:fractal", "-seed", "31", "-quality", "90", primary},
                {kExiftool, "-q", "-overwrite_original", "-Make=Phone", "-Model=Phone Camera", primary},
                {kConvert, primary, "-resize", "160x120", "-quality", "80", folder + "/preview.jpg"},
            };
            for (const std::vector<std::string>& step : steps) {
                const ToolResult ran = runToolWith(step, {});
                if (ran.exitCode != 0)
                    return step[0] + ": " + ran.err;
            }
            return {};
        });
    return fixture;
}

#define KV_REQUIRE_PHONE_PICTURES()                                                                                    \
    for (const std::string& tool : {kConvert, kExiftool})                                                              \
        if (!toolExists(tool))                                                                                         \
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";                           \
    ASSERT_EQ(phonePictures().problem, "")

Bytes picture(const char* name)
{
    return readWholeFile(phonePictures().folder + "/" + name);
}

// The picture without the application segments of the marker among its leading ones.
Bytes withoutSegments(const Bytes& jpeg, std::uint8_t marker)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) {
        const std::size_t end = at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != marker)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

// How the primary's header begins: as exiftool leaves it (JFIF, then Exif), with
// ImageMagick's JFIF segment alone, or with neither (the index leads).
enum class Header { Exif, Jfif, Bare };

Bytes phonePhoto(bool bigEndian = true, Header header = Header::Exif)
{
    Bytes primary = picture("primary.jpg");
    if (header != Header::Exif)
        primary = withoutSegments(primary, 0xE1);
    if (header == Header::Bare)
        primary = withoutSegments(primary, 0xE0);
    return multiPictureJpeg(primary, picture("preview.jpg"), bigEndian);
}

IntegrityOutcome decode(const Bytes& bytes, std::uint64_t length)
{
    MemoryDataView view(bytes, 1);
    return JpegDecodeCheck::check(view, length);
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i, value >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

std::uint32_t get32(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// The recognizer a phone photo with the header is for: the JFIF one measures first where
// its segment leads, the generic one where the index does.
std::unique_ptr<ContentRecognition::ContentRecognizer> recognizerFor(Utils::DataView& view, Header header)
{
    if (header == Header::Exif)
        return ContentRecognition::ContentRecognizerExifJPEG::create(view);
    if (header == Header::Jfif)
        return ContentRecognition::ContentRecognizerJFIFJPEG::create(view);
    return ContentRecognition::ContentRecognizerGenericJPEG::create(view);
}

// The measure of the file at offset 0 of bytes by the recognizer its header is for.
std::uint64_t exifMeasure(const Bytes& bytes, std::uint64_t* pictureEnd = nullptr, Header header = Header::Exif)
{
    MemoryDataView view(bytes, 1);
    const std::unique_ptr<ContentRecognition::ContentRecognizer> recognizer = recognizerFor(view, header);
    if (!recognizer->verify())
        return 0;
    const std::uint64_t size = recognizer->getSize();
    if (pictureEnd)
        *pictureEnd = recognizer->getPictureEnd();
    return size;
}

} // namespace

TEST(MultiPictureJpeg, APhonePhotoIsProvenThroughItsLastImageAndMeasuredToIt)
{
    KV_REQUIRE_PHONE_PICTURES();
    const Bytes preview = picture("preview.jpg");
    struct Flavour {
        const char* name;
        bool bigEndian;
        Header header;
    };
    const Flavour flavours[] = {{"big-endian index, Exif", true, Header::Exif},
                                {"little-endian index, Exif", false, Header::Exif},
                                {"JFIF segment alone", true, Header::Jfif},
                                {"no JFIF or Exif segment", false, Header::Bare}};
    for (const Flavour& flavour : flavours) {
        SCOPED_TRACE(flavour.name);
        const bool bigEndian = flavour.bigEndian;
        const Bytes photo = phonePhoto(bigEndian, flavour.header);
        EXPECT_EQ(decode(photo, photo.size()).verdict, IntegrityVerdict::Proven);
        MemoryDataView view(photo, 1);
        EXPECT_EQ(IntegrityCheck::check(ContentRecognition::ctExifJPEG, ftMPO, view, photo.size()).verdict,
                  IntegrityVerdict::Proven);
        const std::vector<MpfIndex::Image> images =
            MpfIndex::imagesAfterPrimary(view, MpfIndex::findSegment(view, 0, photo.size()));
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].offset, photo.size() - preview.size());
        EXPECT_EQ(images[0].size, preview.size());

        // On a card the next file follows: the measure ends with the preview all the same.
        Bytes card = photo;
        const Bytes next = seededNoise(8192, 1);
        card.insert(card.end(), next.begin(), next.end());
        std::uint64_t pictureEnd = 0;
        EXPECT_EQ(exifMeasure(card, &pictureEnd, flavour.header), photo.size());
        EXPECT_EQ(pictureEnd, photo.size());
    }
}

TEST(MultiPictureJpeg, CorruptOrCutPhonePhotosAreNeverProven)
{
    KV_REQUIRE_PHONE_PICTURES();
    const Bytes photo = phonePhoto();
    const Bytes preview = picture("preview.jpg");
    const std::size_t previewAt = photo.size() - preview.size();
    ASSERT_GT(preview.size(), 3000u);
    const MultiPictureLayout layout = multiPictureLayout(picture("primary.jpg"));
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t length;
        IntegrityVerdict verdict;
        std::uint64_t firstBad; // a contradiction names no place before it
    };
    Bytes foreignPreview = photo;
    const Bytes noise = seededNoise(2048, 2);
    std::copy(noise.begin(), noise.end(), foreignPreview.begin() + static_cast<std::ptrdiff_t>(previewAt + 1024));
    Bytes zeroedPreviewStart = photo;
    std::fill_n(zeroedPreviewStart.begin() + static_cast<std::ptrdiff_t>(previewAt), 512, 0);
    Bytes trailing = photo;
    trailing.insert(trailing.end(), noise.begin(), noise.end());
    Bytes pastEnd = photo;
    put32(pastEnd, layout.entries + 16 + 4, static_cast<std::uint32_t>(preview.size() + 4096));
    Bytes shorter = photo;
    put32(shorter, layout.entries + 16 + 4, static_cast<std::uint32_t>(preview.size() - 1000));
    Bytes intoPrimary = photo;
    put32(intoPrimary, layout.entries + 16 + 8, get32(photo, layout.entries + 16 + 8) - 4096);
    Bytes noIndex = photo;
    noIndex[layout.header - 4] = 'X'; // "MPF\0" no more
    const Case cases[] = {
        {"random bytes inside the preview", foreignPreview, photo.size(), IntegrityVerdict::Contradicted,
         previewAt + 1024},
        {"zeros where the preview begins", zeroedPreviewStart, photo.size(), IntegrityVerdict::Contradicted, previewAt},
        {"cut inside the preview", photo, photo.size() - 700, IntegrityVerdict::Contradicted, previewAt},
        {"cut at the primary's end", photo, previewAt + 2, IntegrityVerdict::Contradicted, previewAt},
        {"bytes behind the last image", trailing, trailing.size(), IntegrityVerdict::Silent, 0},
        {"the preview named past the end", pastEnd, photo.size(), IntegrityVerdict::Contradicted, previewAt},
        {"the preview named shorter than it is", shorter, photo.size(), IntegrityVerdict::Contradicted, previewAt},
        {"the preview named inside the primary", intoPrimary, photo.size(), IntegrityVerdict::Silent, 0},
        {"no index", noIndex, photo.size(), IntegrityVerdict::Silent, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IntegrityOutcome outcome = decode(c.bytes, c.length);
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_NE(outcome.reason, nullptr);
        if (c.verdict == IntegrityVerdict::Contradicted) {
            EXPECT_GE(outcome.failedAt, c.firstBad);
            EXPECT_LE(outcome.failedAt, c.length);
        }
    }

    // The measure follows the index only where the images it names are there; a preview
    // that begins there but does not parse puts the file in doubt.
    EXPECT_EQ(exifMeasure(noIndex), previewAt);
    for (const Header header : {Header::Exif, Header::Jfif, Header::Bare}) {
        SCOPED_TRACE(static_cast<int>(header));
        Bytes brokenPreview = phonePhoto(true, header);
        const std::size_t at = brokenPreview.size() - preview.size();
        std::fill(brokenPreview.begin() + static_cast<std::ptrdiff_t>(at + 200), brokenPreview.end(), 0);
        MemoryDataView view(brokenPreview, 1);
        const std::unique_ptr<ContentRecognition::ContentRecognizer> recognizer = recognizerFor(view, header);
        ASSERT_TRUE(recognizer->verify());
        EXPECT_NE(recognizer->getSize(), brokenPreview.size());
        EXPECT_NE(recognizer->getDoubt(), nullptr);
    }
}

// A card of four phone photos and a photo without an index, each at a 4 KiB border: the
// first phone photo is one find to the end of its preview, not in doubt, and its preview
// cuts nothing; the second has random bytes inside its preview and is in doubt, cut no
// later than where they begin; the last two (a JFIF segment leads, or the index) are
// found whole like the first.
TEST(MultiPictureJpeg, TheContentAnalyzerFindsAPhonePhotoWholeWithItsPreview)
{
    KV_REQUIRE_PHONE_PICTURES();
    const Bytes photo = phonePhoto();
    const Bytes preview = picture("preview.jpg");
    const std::size_t previewAt = photo.size() - preview.size();
    Bytes damaged = photo;
    const Bytes noise = seededNoise(1024, 3);
    std::copy(noise.begin(), noise.end(), damaged.begin() + static_cast<std::ptrdiff_t>(previewAt + 1500));
    const std::vector<Bytes> files = {photo, damaged, picture("primary.jpg"), phonePhoto(true, Header::Jfif),
                                      phonePhoto(false, Header::Bare)};
    std::vector<std::uint64_t> starts;
    const Bytes image = laidOnBorders(files, starts);
    ContentRecognition::ContentAnalyzer analyzer;
    MemoryDataView view(image);
    ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, view.getUnitSize()), Utils::resOK);
    std::vector<ContentRecognition::FoundContent> finds;
    ContentRecognition::FoundContent found;
    while (!analyzer.isFinished()) {
        ASSERT_EQ(analyzer.step(), Utils::resOK);
        while (analyzer.popFound(found)) {
            KvTest::settleCheck(found, view);
            finds.push_back(found);
        }
    }
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
    auto findAt = [&](std::uint64_t start) {
        return std::find_if(finds.begin(), finds.end(), [&](const auto& f) { return f.start == start; });
    };
    ASSERT_NE(findAt(starts[0]), finds.end());
    EXPECT_EQ(findAt(starts[0])->end, starts[0] + photo.size());
    EXPECT_EQ(findAt(starts[0])->verdict.getWhy(), nullptr);
    // The preview, looked at on its own inside the photo, ends with it: it cuts nothing.
    const auto inside = findAt(starts[0] + previewAt);
    if (inside != finds.end()) {
        EXPECT_EQ(inside->end, starts[0] + photo.size());
    }
    ASSERT_NE(findAt(starts[1]), finds.end());
    EXPECT_NE(findAt(starts[1])->verdict.getWhy(), nullptr);
    EXPECT_GE(findAt(starts[1])->end, starts[1] + previewAt);
    EXPECT_LE(findAt(starts[1])->end, starts[1] + previewAt + 1500);
    ASSERT_NE(findAt(starts[2]), finds.end());
    EXPECT_EQ(findAt(starts[2])->verdict.getWhy(), nullptr);
    for (const std::size_t i : {3u, 4u}) {
        SCOPED_TRACE(i);
        ASSERT_NE(findAt(starts[i]), finds.end());
        EXPECT_EQ(findAt(starts[i])->end, starts[i] + files[i].size());
        EXPECT_EQ(findAt(starts[i])->verdict.getWhy(), nullptr);
    }
}

// Indexes bent to make a reader loop, allocate or read outside the file: huge counts,
// offsets past the segment or the file, an entry list longer than the bound, directories
// that point into themselves. Each is read within the segment and the bound, and none
// proves the file.
TEST(MultiPictureJpeg, HostileIndexesEndWithinTheirBounds)
{
    KV_REQUIRE_PHONE_PICTURES();
    const Bytes photo = phonePhoto();
    const MultiPictureLayout layout = multiPictureLayout(picture("primary.jpg"));
    const std::size_t tag = layout.entryTag;
    struct Bend {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    const Bend bends[] = {
        {"entry bytes 0xFFFFFFF0", tag + 4, 0xFFFFFFF0u},
        {"entry bytes beyond the bound", tag + 4, 16u * (MpfIndex::kMaxImages + 1)},
        {"entry bytes not a multiple of 16", tag + 4, 33},
        {"entry list past the segment", tag + 8, 0x7FFFFFF0u},
        {"directory past the segment", layout.header + 4, 0xFFFFFFFFu},
        {"directory at the entry list's end", layout.header + 4, 0xFFF0u},
        {"preview offset 0xFFFFFFFF", layout.entries + 16 + 8, 0xFFFFFFFFu},
        {"preview size 0xFFFFFFFF", layout.entries + 16 + 4, 0xFFFFFFFFu},
        {"preview at the index itself", layout.entries + 16 + 8, 0},
        {"preview at 1", layout.entries + 16 + 8, 1},
    };
    for (const Bend& bend : bends) {
        SCOPED_TRACE(bend.name);
        Bytes bent = photo;
        put32(bent, bend.at, bend.value);
        EXPECT_NE(decode(bent, bent.size()).verdict, IntegrityVerdict::Proven);
        EXPECT_LE(exifMeasure(bent), bent.size());
    }
    // A tag count of 0xFFFF, and an index segment cut short by the file's end.
    Bytes manyTags = photo;
    manyTags[layout.header + 8] = 0xFF;
    manyTags[layout.header + 9] = 0xFF;
    EXPECT_NE(decode(manyTags, manyTags.size()).verdict, IntegrityVerdict::Proven);
    const Bytes cut(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(layout.entries + 8));
    EXPECT_EQ(decode(cut, cut.size()).verdict, IntegrityVerdict::Contradicted);
    MemoryDataView view(cut, 1);
    EXPECT_TRUE(MpfIndex::imagesAfterPrimary(view, layout.header - 8).empty());
}
