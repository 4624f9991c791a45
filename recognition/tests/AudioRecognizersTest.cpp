// The recognizers of MP3, AIFF, AMR and DSS data over crafted bytes, alone and inside a
// scan of random data.
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAIFF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAMR.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerDigitalSpeechStandard.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMPEG3.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;

namespace {

// n MPEG-1 Layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each).
Bytes mp3Frames(std::size_t n)
{
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = b.size();
        // Fills the frame before the header goes in: 144 * 128000 / 44100 is 417.96, cut to 417
        // because the padding bit in the third header byte is clear. The filler 0x55 holds no FF,
        // so no frame body can pass for the start of another header.
        b.resize(at + 417, 0x55);
        b[at] = 0xFF;
        b[at + 1] = 0xFB;
        b[at + 2] = 0x90;
        b[at + 3] = 0x44;
    }
    return b;
}

Bytes aiff(std::uint32_t dataBytes, const char* type = "AIFF")
{
    Bytes b;
    putText(b, 0, "FORM");
    // The FORM size leaves out its own 8-byte chunk header, so it is the file length less 8: for
    // 1000 data bytes it is 1038 and the file has 1046.
    putBE32(b, 4, 4 + 8 + 18 + 8 + dataBytes);
    putText(b, 8, type);
    putText(b, 12, "COMM");
    putBE32(b, 16, 18);
    putBE16(b, 20, 1);
    putBE32(b, 22, dataBytes);
    putBE16(b, 26, 8);
    // 8000 Hz as an 80-bit big-endian extended float: the exponent 0x400B less the bias 16383 is
    // 12, and 0xFA / 0x80 * 4096 = 8000. The insert appends, so the field lands at offset 28 only
    // because the writes above end exactly there; a field added or left out before it would shift
    // the rate.
    const std::uint8_t rate[10] = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rate, rate + 10);
    putText(b, 38, "SSND");
    putBE32(b, 42, dataBytes);
    b.resize(46 + dataBytes, 0x80);
    return b;
}

Bytes amrFile(std::size_t frames)
{
    Bytes b;
    putText(b, 0, "#!AMR\n");
    for (std::size_t i = 0; i < frames; ++i) {
        b.push_back(0x3C); // mode 7 (12.2 kbit/s), quality bit set
        // A 12.2 kbit/s frame carries 244 bits, rounded up to 31 bytes, so each frame takes 32
        // with its leading byte: 150 frames make 6 + 150 * 32 = 4806 bytes.
        b.resize(b.size() + 31, 0x21);
    }
    return b;
}

Bytes dssFile(std::uint16_t version, std::size_t blocks)
{
    // Each version but 1 gets the longer header and the "ds2" text, so version 5 yields a file
    // that differs from a DS2 one in its version fields and not in its layout.
    const std::size_t audioStart = version == 1 ? 1024 : 1536;
    Bytes b(audioStart, 0xFF);
    b[0] = static_cast<std::uint8_t>(version + 1);
    putText(b, 1, version == 1 ? "dss" : "ds2");
    putLE16(b, 4, version);
    putText(b, 38, "100203040506");
    putLE32(b, 512, 3000);
    if (version == 2)
        b[1024] = 0x00;
    for (std::size_t i = 0; i < blocks; ++i) {
        Bytes block(512, static_cast<std::uint8_t>(i));
        // The first block starts with 0x0F and the later ones with 0x02. Whole blocks of 512 bytes
        // follow the header, so version 1 with 40 blocks gives 1024 + 40 * 512 = 21504 bytes.
        block[0] = i == 0 ? 0x0F : 0x02;
        block[3] = 9;
        block[4] = 8;
        block[5] = 7;
        b.insert(b.end(), block.begin(), block.end());
    }
    return b;
}

Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    // The C++ standard fixes the output of mt19937 for a given seed, so the same bytes come out on
    // every platform and a failing scan can be repeated.
    std::mt19937 random(seed);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<std::uint8_t>(random());
    return b;
}

void place(Bytes& image, std::size_t at, const Bytes& file)
{
    // Overwrites in place and does not grow the image: the caller must see to it that at +
    // file.size() stays within it.
    std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

TEST(ContentRecognizerMPEG3, VerifiesAChainAtItsFirstFrameAndKeepsItsParser)
{
    Bytes data = mp3Frames(120);
    const std::size_t end = data.size();
    data.resize(end + 1000, 0);
    MemoryDataView view(data);
    ContentRecognizerMPEG3 recognizer(view);
    // The type is known from the start, while the size stays 0 until verify has succeeded. The
    // other audio recognizers are asked for their size below without a call to verify.
    EXPECT_EQ(recognizer.getFileType(), 88u);
    EXPECT_EQ(recognizer.getSize(), 0u); // nothing verified yet
    ASSERT_TRUE(recognizer.verify());
    // The read count is taken after the first verify, so any data fetched again by the second one
    // would show up as a difference.
    const int reads = view.reads();
    EXPECT_TRUE(recognizer.verify()); // the parser is kept: no second parse
    EXPECT_EQ(view.reads(), reads);
    // The chain alone counts, 120 * 417 = 50040 bytes; the 1000 zeros after it do not.
    EXPECT_EQ(recognizer.getSize(), end);
}

TEST(ContentRecognizerMPEG3, RefusesWhatIsNoChainOfFourFrames)
{
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes stray = {0xFF};
    const Bytes chain = mp3Frames(120);
    // A chain of 120 good frames starts one byte later, yet it must be refused: verify judges the
    // position it was given and does not search ahead. Otherwise a file would be reported one byte
    // too early.
    stray.insert(stray.end(), chain.begin(), chain.end());
    // Three frames fall one short of the chain needed. The ID3 entry is a complete tag, 10 header
    // bytes plus the 10 its size field announces, so it fails for want of frames and not because
    // it is cut off.
    const Case cases[] = {
        {"3 frames", mp3Frames(3)},
        {"a byte in front of the first frame", stray},
        {"FF bytes", Bytes(4096, 0xFF)},
        {"random", randomBytes(4096, 3)},
        {"JPEG start", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}},
        {"ID3 tag without frames", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDataView view(c.data);
        ContentRecognizerMPEG3 recognizer(view);
        EXPECT_FALSE(recognizer.verify());
        EXPECT_EQ(recognizer.getSize(), 0u);
    }
}

TEST(ContentRecognizerMPEG3, AnID3v2TagStartsTheFile)
{
    Bytes data = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    // The size field says 20 and does not count the 10-byte tag header, so the tag ends at 30 and
    // the first frame must start there. The expected size counts from the tag: 30 + 100 * 417 =
    // 41730.
    data.resize(30, 0);
    const Bytes chain = mp3Frames(100);
    data.insert(data.end(), chain.begin(), chain.end());
    const std::size_t end = data.size();
    data.resize(end + 700, 0);
    MemoryDataView view(data);
    ContentRecognizerMPEG3 recognizer(view);
    ASSERT_TRUE(recognizer.verify());
    EXPECT_EQ(recognizer.getSize(), end);
}

TEST(AudioRecognizers, ParserBackedSizesAndTypes)
{
    struct Case {
        const char* name;
        Bytes data;
        std::unique_ptr<ContentRecognizer> (*create)(Utils::DataView&);
        std::uint32_t presetType;
        std::uint64_t size;
        std::uint32_t fileType;
    };
    const Bytes aiffFile = aiff(1000);
    // The odd length checks that no pad byte is added to the size: 46 + 999 gives 1045, not 1046.
    const Bytes aifcFile = aiff(999, "AIFC");
    const Bytes amr = amrFile(150);
    const Bytes dss1 = dssFile(1, 40);
    const Bytes dss2 = dssFile(2, 12);
    const Case cases[] = {
        {"AIFF", aiffFile, &ContentRecognizerAIFF::create, 0, aiffFile.size(), 97},
        {"AIFC, odd length", aifcFile, &ContentRecognizerAIFF::create, 0, aifcFile.size(), 98},
        {"not AIFF", aiff(100, "8SVX"), &ContentRecognizerAIFF::create, 0, 0, 0},
        {"AMR", amr, &ContentRecognizerAMR::create, 90, amr.size(), 90},
        {"DSS", dss1, &ContentRecognizerDigitalSpeechStandard::create, 0, dss1.size(), 91},
        {"DS2", dss2, &ContentRecognizerDigitalSpeechStandard::create, 0, dss2.size(), 92},
        {"DSS version 5", dssFile(5, 3), &ContentRecognizerDigitalSpeechStandard::create, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = c.data;
        data.resize(data.size() + 600, 0); // what follows a file on a disk
        MemoryDataView view(data);
        const auto recognizer = c.create(view);
        // The order of these three calls matters. Before getSize the type is only the preset one,
        // 0 where a recognizer covers several variants; getSize parses the data and settles it, so
        // AIFF goes from 0 to 97 and AIFC from 0 to 98. Refused data keeps type 0 and size 0.
        EXPECT_EQ(recognizer->getFileType(), c.presetType);
        EXPECT_EQ(recognizer->getSize(), c.size);
        EXPECT_EQ(recognizer->getFileType(), c.fileType);
    }
}

TEST(AudioRecognizers, TheAnalyzerFindsEachFileAtItsPositionAmidRandomData)
{
    Bytes image = randomBytes(4 << 20, 99);
    // Random data must not hold the signatures of the formats placed below, nor a frame
    // chain: the images start with none found.
    {
        MemoryDataView view(image);
        const std::vector<Find> none = scan(view, false);
        // Finds of other formats are let through, since random bytes may well match a weak
        // signature; only the four types compared at the end must be absent.
        for (const Find& f : none)
            EXPECT_TRUE(f.type != "Moving Picture Experts Group 3 Audio" && f.type != "AIFF/AIFC Sound" &&
                        f.type != "Adaptive Multi-Rate" && f.type != "Digital Speech Standard")
                << f;
    }
    // A tag of size 0 is just its 10-byte header, so the frames follow at once. With the 128-byte
    // ID3v1 tag at the end, the find must span 10 + 150 * 417 + 128 = 62688 bytes.
    Bytes mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    const Bytes chain = mp3Frames(150);
    mp3.insert(mp3.end(), chain.begin(), chain.end());
    Bytes tag(128, 0);
    putText(tag, 0, "TAGtitle");
    mp3.insert(mp3.end(), tag.begin(), tag.end());
    const Bytes bareMp3 = mp3Frames(200);
    const Bytes aiffFile = aiff(3000);
    Bytes amr = amrFile(300);
    amr.push_back(0x00); // the byte after the last frame ends the walk
    const Bytes dss = dssFile(1, 30);
    Bytes dssNext(512, 0x44); // a block of other data
    struct Placed {
        std::size_t at;
        // Points at the local byte vectors above, which must outlive the table. The length is kept
        // apart from the file because the AMR data carries one byte more than its find may cover.
        const Bytes* file;
        std::uint64_t length;
        const char* type;
        std::uint32_t fileType;
    };
    // Listed by rising position and without overlap. The finds are compared as a sequence, so an
    // entry out of order would fail the test even if each file were found.
    const Placed placed[] = {
        {4096 + 17, &mp3, mp3.size(), "Moving Picture Experts Group 3 Audio", 88},
        {200 * 1024 + 3, &bareMp3, bareMp3.size(), "Moving Picture Experts Group 3 Audio", 88},
        {600 * 1024, &aiffFile, aiffFile.size(), "AIFF/AIFC Sound", 97},
        {900 * 1024 + 100, &amr, amr.size() - 1, "Adaptive Multi-Rate", 90},
        {1200 * 1024, &dss, dss.size(), "Digital Speech Standard", 91},
    };
    for (const Placed& p : placed)
        place(image, p.at, *p.file);
    // Gives the 512 bytes after the last DSS block a known content, so that the end of that file
    // does not depend on which random bytes happen to follow.
    place(image, 1200 * 1024 + dss.size(), dssNext);

    MemoryDataView view(image);
    std::vector<Find> expected;
    for (const Placed& p : placed)
        expected.push_back({p.type, p.fileType, p.at, p.at + p.length});
    std::vector<Find> audio;
    for (const Find& f : scan(view, false))
        if (f.type == "Moving Picture Experts Group 3 Audio" || f.type == "AIFF/AIFC Sound" ||
            f.type == "Adaptive Multi-Rate" || f.type == "Digital Speech Standard")
            audio.push_back(f);
    EXPECT_EQ(audio, expected);
}

// Erased flash memory reads as FF bytes and wiped space as zeros. Every FF byte is an
// MP3 signature, yet such runs cost no recognizer, and files inside them and right
// after them are found exactly.
TEST(AudioRecognizers, FilesAmidRunsOfFFAndZeroBytesAreFoundWithoutRecognizersForTheRuns)
{
    for (const std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
        SCOPED_TRACE(static_cast<int>(fill));
        Bytes image(2 << 20, fill);
        // In the FF image the bytes before the chain are FF like the first byte of a frame, so the
        // find must not start early, nor run on into the fill after the last frame.
        const Bytes chain = mp3Frames(130);
        const Bytes aiffFile = aiff(2000);
        const std::size_t mp3At = 100 * 1024 + 333;
        const std::size_t pngAt = 700 * 1024 + 7;
        const std::size_t aiffAt = 1500 * 1024 + 511;
        place(image, mp3At, chain);
        putPng(image, pngAt, 900);
        place(image, aiffAt, aiffFile);

        MemoryDataView view(image);
        ContentRecognition::ContentAnalyzer analyzer;
        // The analyzer is driven directly here rather than through scan, because its statistics
        // are needed after the run.
        ASSERT_EQ(analyzer.setOverlapping(false), Utils::resOK);
        ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, view.getUnitSize()), Utils::resOK);
        const std::vector<Find> finds = runToEnd(analyzer);
        const std::vector<Find> expected = {
            {"Moving Picture Experts Group 3 Audio", 88, mp3At, mp3At + chain.size()},
            {"Portable Network Graphics", 10, pngAt, pngAt + 900},
            {"AIFF/AIFC Sound", 97, aiffAt, aiffAt + aiffFile.size()},
        };
        // No filter by type this time: the fill must yield no finds of its own, of any format.
        EXPECT_EQ(finds, expected);
        // The FF image has about two million positions that match the MP3 signature, so a
        // recognizer for each would overshoot this limit by far.
        EXPECT_LT(analyzer.getStatistics().recognizersCreated, 100u);
    }
}
