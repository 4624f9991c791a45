/*
 * Checks the zlib decompressor and compressor against other implementations of the formats.
 * Streams made by Python's zlib and by pigz must inflate to the original bytes, and the
 * compressor's gzip output must be readable by gzip and Python. The decompressor inflates while it
 * is written to, but only up to an output limit; reading or discarding makes room and resumes
 * inflation, so the helpers alternate feeding and draining. Other tests pin down the states after
 * truncation, corruption, a flush and the end of a stream.
 */
#include "core/src/ZLibCompressor.h"
#include "testsupport/Prerequisites.h"
#include "core/src/ZLibDecompressor.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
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

// Sample data and their zlib streams, made by Python's zlib module.
const char* const kMakeSamples = R"PY(
import os, random, sys, zlib
folder = sys.argv[1]
random.seed(11)
samples = {
    'text': b''.join(b'line %d: the quick brown fox\r\n' % i for i in range(4000)),
    'random': random.randbytes(150000),
    'zeros': bytes(10000),
    'empty': b'',
    'mixed': random.randbytes(3000) + bytes(50000) + b'abc' * 9000,
}
for name, data in samples.items():
    open(os.path.join(folder, name + '.raw'), 'wb').write(data)
    for level in (0, 1, 9):
        open(os.path.join(folder, '%s.%d.zz' % (name, level)), 'wb').write(zlib.compress(data, level))
packer = zlib.compressobj(zdict=b'the quick brown fox')
open(os.path.join(folder, 'dictionary.zz'), 'wb').write(packer.compress(samples['text']) + packer.flush())
)PY";

// Sample files are named "<name>.raw" for the plain data and "<name>.<level>.zz" for its zlib
// stream, for example "text.9.zz"; "dictionary.zz" stands apart because it needs a preset
// dictionary to inflate.
class ZLibSamples : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body but still run TearDown, so
    // m_folder may be empty at that point.
    void SetUp() override
    {
        // Made once per build folder; each test works on a copy of its own.
        const KvTest::CachedFixture samples =
            KvTest::cachedFixture("zlib-samples", kMakeSamples, {"python3"}, [](const std::string& dir) {
                // The callback reports success as an empty string and failure as a message, which
                // is what the check of samples.problem below relies on.
                const std::string script = dir + "/make.py";
                KvTest::writeWholeFile(script, std::string(kMakeSamples));
                return KvTest::runTool({"python3", script, dir}) == 0 ? std::string() : std::string("python3 failed");
            });
        ASSERT_TRUE(samples.problem.empty()) << samples.problem;
        m_folder = KvTest::uniqueTempPath("zlib");
        std::error_code error;
        // The overload with an error code turns a failed copy into a readable assertion instead of
        // an exception.
        std::filesystem::copy(samples.folder, m_folder, std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
    }
    void TearDown() override { KvTest::runCommand("rm -rf '" + m_folder + "'"); }

    Bytes sample(const std::string& name) const { return KvTest::readWholeFile(m_folder + "/" + name); }
    std::string path(const std::string& name) const { return m_folder + "/" + name; }

    std::string m_folder;
};

// Everything the decompressor holds, read in pieces of the given size.
Bytes drain(Compress::Decompressor& decompressor, std::size_t piece = 7000)
{
    Bytes out;
    Bytes buffer(piece);
    // A short delivery does not mean the end: each read can free room under the output limit and
    // let more input inflate. Only a delivery of zero bytes ends the loop.
    for (;;) {
        // Reset in each round, so that a read that fails without touching it also ends the loop.
        std::size_t delivered = 0;
        EXPECT_EQ(decompressor.read(buffer.data(), buffer.size(), delivered), Utils::resOK);
        if (delivered == 0)
            return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delivered));
    }
}

// Feeds the stream in pieces of step bytes and returns all the output. The step must not be zero
// unless the stream is empty, or the loop would not advance. A 10,000-byte stream with step 4097
// is written as 4097, 4097 and 1806 bytes.
Bytes inflateInSteps(const Bytes& stream, std::size_t step, Utils::Result& last)
{
    Compress::ZLibDecompressor decompressor;
    Bytes out;
    last = Utils::resOK;
    for (std::size_t at = 0; at < stream.size() && last == Utils::resOK; at += step) {
        last = decompressor.write(stream.data() + at, std::min(step, stream.size() - at));
        // Draining after each write keeps the output from piling up to the limit, where input
        // would be held back.
        const Bytes part = drain(decompressor);
        out.insert(out.end(), part.begin(), part.end());
    }
    // Skipped after a failed write, so that the caller sees the first error and not a later one.
    if (last == Utils::resOK)
        last = decompressor.finish();
    const Bytes rest = drain(decompressor);
    out.insert(out.end(), rest.begin(), rest.end());
    // Holds for complete streams only; a truncated one would fail here, which is why that test
    // does its own feeding.
    EXPECT_TRUE(decompressor.isStreamEnded());
    return out;
}

// Takes the compressor's whole output in a single read. The amount is fixed beforehand by
// getAvailable, and a shorter delivery counts as a failure.
Bytes readAll(Compress::Compressor& compressor)
{
    Bytes out(compressor.getAvailable());
    std::size_t delivered = 0;
    EXPECT_EQ(compressor.read(out.data(), out.size(), delivered), Utils::resOK);
    EXPECT_EQ(delivered, out.size());
    return out;
}

TEST_F(ZLibSamples, PythonStreamsInflateTheSameWholeOrByteByByte)
{
    for (const char* name : {"text", "random", "zeros", "empty", "mixed"}) {
        const Bytes raw = sample(std::string(name) + ".raw");
        for (int level : {0, 1, 9}) {
            const std::string file = std::string(name) + "." + std::to_string(level) + ".zz";
            const Bytes stream = sample(file);
            // Even empty data has a zlib header and a checksum, so an empty file can only mean
            // that the sample is missing.
            ASSERT_FALSE(stream.empty()) << file;
            // One write covers the simple case, single bytes split the header, the codes and the
            // checksum at each possible place, and 4097 keeps the borders off the usual
            // power-of-two buffer sizes.
            for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{4097}}) {
                Utils::Result result;
                EXPECT_EQ(inflateInSteps(stream, step, result), raw) << file << " step " << step;
                EXPECT_EQ(result, Utils::resOK) << file << " step " << step;
            }
        }
    }
}

TEST_F(ZLibSamples, SmallStreamInflatesCompletelyOnWrite)
{
    const Bytes stream = sample("zeros.9.zz"); // a few dozen bytes for 10,000
    ASSERT_LT(stream.size(), 100u);
    Compress::ZLibDecompressor decompressor;
    // A null pointer is accepted as long as the length is zero, and such a write produces nothing.
    EXPECT_EQ(decompressor.write(nullptr, 0), Utils::resOK);
    EXPECT_EQ(decompressor.getAvailable(), 0u);
    EXPECT_EQ(decompressor.write(stream.data(), stream.size()), Utils::resOK);
    // The whole output is there without a call to flush or finish.
    EXPECT_EQ(decompressor.getAvailable(), 10000u);
    EXPECT_TRUE(decompressor.isStreamEnded());

    Bytes buffer(16, 0xFF);
    // A value that no correct read could leave behind, so an untouched count shows up.
    std::size_t delivered = 99;
    // 10,000 less 9996 leaves 4 bytes, so the next read, which asks for 10, is cut to 4 and the
    // one after it delivers 0. Neither counts as an error.
    EXPECT_EQ(decompressor.discard(9996), Utils::resOK);
    EXPECT_EQ(decompressor.read(buffer.data(), 10, delivered), Utils::resOK);
    EXPECT_EQ(delivered, 4u);
    EXPECT_EQ(decompressor.read(buffer.data(), 10, delivered), Utils::resOK);
    EXPECT_EQ(delivered, 0u);
    // Discarding more than is held is allowed and simply leaves nothing.
    EXPECT_EQ(decompressor.discard(50), Utils::resOK);
    EXPECT_EQ(decompressor.getAvailable(), 0u);
}

TEST_F(ZLibSamples, PigzZlibStreamsInflate)
{
    if (!KvTest::toolExists("pigz"))
        KV_SKIP_OR_FAIL() << "pigz is not installed";
    for (const char* name : {"text", "random", "mixed"}) {
        const std::string raw = path(std::string(name) + ".raw");
        // The -z option selects the zlib format instead of gzip. This gives streams from a second
        // encoder, which divides its input into blocks in its own way.
        ASSERT_TRUE(KvTest::runCommand("pigz -z -c -9 '" + raw + "' > '" + raw + ".pz'"));
        const Bytes stream = KvTest::readWholeFile(raw + ".pz");
        for (std::size_t step : {stream.size(), std::size_t{1}}) {
            Utils::Result result;
            EXPECT_EQ(inflateInSteps(stream, step, result), KvTest::readWholeFile(raw)) << name;
            EXPECT_EQ(result, Utils::resOK) << name;
        }
    }
}

TEST_F(ZLibSamples, DataFollowingTheStreamStaysInTheInput)
{
    Bytes stream = sample("text.9.zz");
    const std::string tail = "TRAILER";
    stream.insert(stream.end(), tail.begin(), tail.end());
    Compress::ZLibDecompressor decompressor;
    EXPECT_EQ(decompressor.write(stream.data(), stream.size()), Utils::resOK);
    EXPECT_EQ(drain(decompressor), sample("text.raw"));
    EXPECT_TRUE(decompressor.isStreamEnded());
    // Exactly the 7 bytes of the tail remain: inflation stops behind the checksum and does not
    // consume what follows, so a caller can go on parsing from there.
    EXPECT_EQ(decompressor.getPendingInput(), tail.size());
    // Leftover input does not turn finish into a failure once the stream has ended.
    EXPECT_EQ(decompressor.finish(), Utils::resOK);
}

TEST_F(ZLibSamples, TruncatedStreamGivesItsPrefixWithoutAnEnd)
{
    const Bytes raw = sample("text.raw");
    const Bytes whole = sample("text.9.zz");
    // The cuts fall inside the two-byte header, just behind it, within the data, and in the middle
    // of the four-byte checksum. With the last one all the data may already be out, yet the stream
    // has not ended.
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{300}, whole.size() / 2, whole.size() - 2}) {
        const Bytes stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        Compress::ZLibDecompressor decompressor;
        EXPECT_EQ(decompressor.write(stream.data(), stream.size()), Utils::resOK) << cut;
        // Truncation is not an error for finish. A caller who needs a complete stream has to ask
        // isStreamEnded.
        EXPECT_EQ(decompressor.finish(), Utils::resOK) << cut;
        const Bytes out = drain(decompressor);
        EXPECT_FALSE(decompressor.isStreamEnded()) << cut;
        // Must be fatal, because std::equal below would otherwise read past the end of raw.
        ASSERT_LE(out.size(), raw.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), raw.begin())) << cut;
    }
}

// Broken headers and bodies: resInvalidParameter once, then the object is spent.
TEST_F(ZLibSamples, CorruptStreamsAreRefusedAndSpendTheObject)
{
    const Bytes good = sample("text.9.zz");
    struct Case {
        const char* what;
        Bytes stream;
    };
    std::vector<Case> cases;
    Bytes header = good;
    header[0] = 0x79; // not deflate with a valid check value
    cases.push_back({"method", header});
    header = good;
    // Header bytes read as a 16-bit number must be a multiple of 31. 0x78DA is 30938, or 998 times
    // 31; with the lowest bit flipped it is 30939, which leaves 1.
    header[1] ^= 0x01; // header check value wrong
    cases.push_back({"header check", header});
    Bytes check = good;
    ASSERT_FALSE(check.empty()) << "the sample is missing";
    // The checksum is the last thing in a zlib stream, so this damage is only noticed after all
    // the data has been inflated.
    check.back() ^= 0xFF; // Adler-32 of the data wrong
    cases.push_back({"data check", check});
    // This stream asks for a dictionary that the decompressor is never given, so it is refused
    // like a damaged one.
    cases.push_back({"preset dictionary", sample("dictionary.zz")});
    cases.push_back({"gzip instead of zlib", Bytes{0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 3}});
    const std::string text = "plain text, not compressed at all";
    cases.push_back({"plain text", Bytes(text.begin(), text.end())});

    for (const auto& c : cases) {
        // A new object for each case, since a failed one does not accept input again.
        Compress::ZLibDecompressor decompressor;
        EXPECT_EQ(decompressor.write(c.stream.data(), c.stream.size()), Utils::resInvalidParameter) << c.what;
        EXPECT_FALSE(decompressor.isSetUp()) << c.what;
        // A valid one-byte write, so that the refusal can only come from the state of the object
        // and not from its arguments.
        const std::uint8_t more = 0;
        EXPECT_EQ(decompressor.write(&more, 1), Utils::resInternalError) << c.what;
        EXPECT_EQ(decompressor.flush(), Utils::resInternalError) << c.what;
        EXPECT_EQ(decompressor.inflate(), Utils::resInternalError) << c.what;
        Bytes buffer(16);
        // Starts at a nonzero value to prove that a failing read also sets the count to 0.
        std::size_t delivered = 5;
        EXPECT_EQ(decompressor.read(buffer.data(), buffer.size(), delivered), Utils::resInternalError) << c.what;
        EXPECT_EQ(delivered, 0u);
        // Discard is the one call that still succeeds on a spent object. The largest 64-bit count
        // stands for "everything", whatever is held.
        EXPECT_EQ(decompressor.discard(~std::uint64_t{0}), Utils::resOK) << c.what;
        EXPECT_EQ(decompressor.getAvailable(), 0u) << c.what;
    }
}

// A quarter of a gigabyte of zeros in about 250 KiB: the output never grows past the cap,
// and draining it resumes inflation until every byte has come out.
TEST_F(ZLibSamples, DecompressionBombStopsAtTheOutputCap)
{
    const std::string bomb = path("bomb.zz");
    // The newlines stay inside the shell's double quotes, so Python receives a script of several
    // lines. It compresses 256 chunks of 1 MiB each.
    ASSERT_TRUE(KvTest::runCommand("python3 -c \"import sys, zlib\n"
                                   "packer = zlib.compressobj(9)\n"
                                   "chunk = bytes(1 << 20)\n"
                                   "out = b''.join(packer.compress(chunk) for _ in range(256)) + packer.flush()\n"
                                   "sys.stdout.buffer.write(out)\" > '" +
                                   bomb + "'"));
    const Bytes stream = KvTest::readWholeFile(bomb);
    // Shows that the input really is tiny compared with its output; otherwise the limit would not
    // be put to the test.
    ASSERT_LT(stream.size(), 400000u);
    constexpr std::uint64_t kTotal = std::uint64_t{256} << 20;
    constexpr std::uint64_t kCap = 1 << 20;

    Compress::ZLibDecompressor decompressor(kCap);
    EXPECT_EQ(decompressor.write(stream.data(), stream.size()), Utils::resOK);
    EXPECT_EQ(decompressor.getAvailable(), kCap);
    // Input that could not be inflated yet is kept inside the object, so the caller does not have
    // to write it again.
    EXPECT_GT(decompressor.getPendingInput(), 0u);
    EXPECT_FALSE(decompressor.isStreamEnded());
    // More writes and flushes do not get past the cap either.
    EXPECT_EQ(decompressor.flush(), Utils::resOK);
    EXPECT_EQ(decompressor.getAvailable(), kCap);

    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    Bytes buffer(300000);
    bool zeros = true;
    // Draining refills the output, so getAvailable reaches 0 only when the input is used up as
    // well. Even rounds read at most 300,000 bytes and odd rounds discard all that is held, so
    // both ways of resuming are exercised.
    for (int round = 0; decompressor.getAvailable() > 0; ++round) {
        largest = std::max(largest, decompressor.getAvailable());
        if (round % 2) {
            // Counted before the discard, because afterwards getAvailable already reports the
            // refilled output.
            total += decompressor.getAvailable();
            // Fatal, because a call that keeps failing without draining would leave the loop
            // running forever.
            ASSERT_EQ(decompressor.discard(decompressor.getAvailable()), Utils::resOK);
        } else {
            std::size_t delivered = 0;
            ASSERT_EQ(decompressor.read(buffer.data(), buffer.size(), delivered), Utils::resOK);
            // Only the delivered part is examined; the rest of the buffer can hold bytes of an
            // earlier round.
            zeros = zeros && std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delivered),
                                         [](std::uint8_t b) { return b == 0; });
            total += delivered;
        }
    }
    EXPECT_LE(largest, kCap);
    EXPECT_EQ(total, kTotal);
    EXPECT_TRUE(zeros);
    EXPECT_TRUE(decompressor.isStreamEnded());
    EXPECT_EQ(decompressor.getPendingInput(), 0u);

    // The stream is larger than the default limit, so without an argument the output must stop
    // exactly at that limit.
    Compress::ZLibDecompressor byDefault;
    EXPECT_EQ(byDefault.write(stream.data(), stream.size()), Utils::resOK);
    EXPECT_EQ(byDefault.getAvailable(), Compress::ZLibDecompressor::kDefaultOutputLimit);
}

// Corruption found only while resuming after a drain is reported by that drain.
TEST_F(ZLibSamples, CorruptionBehindTheCapIsReportedWhenDrained)
{
    Bytes stream = sample("zeros.9.zz");
    stream.back() ^= 0xFF;
    // With room for 1000 of the 10,000 bytes, the first write stops well before the damaged
    // checksum and therefore succeeds.
    Compress::ZLibDecompressor decompressor(1000);
    ASSERT_EQ(decompressor.write(stream.data(), stream.size()), Utils::resOK);
    EXPECT_EQ(decompressor.getAvailable(), 1000u);
    Utils::Result result = Utils::resOK;
    std::uint64_t drained = 0;
    // About ten rounds of 1000 bytes are enough to reach the checksum; the bound of 100 only keeps
    // a missing error from looping forever.
    for (int round = 0; round < 100 && result == Utils::resOK; ++round) {
        // Added before the discard, which changes the amount and may also return the error.
        drained += decompressor.getAvailable();
        result = decompressor.discard(decompressor.getAvailable());
    }
    EXPECT_EQ(result, Utils::resInvalidParameter);
    EXPECT_FALSE(decompressor.isSetUp());
    EXPECT_GT(drained, 1000u); // found after resuming, not in the first write
    EXPECT_LE(drained, 10000u);
}

// The compressor's gzip output passes gzip -t and gunzip gives back what was written,
// also when it was written in odd pieces with a flush in between.
TEST_F(ZLibSamples, CompressorOutputRoundTripsThroughGzip)
{
    for (const char* name : {"text", "random", "empty", "mixed"}) {
        const Bytes raw = sample(std::string(name) + ".raw");
        Compress::ZLibCompressor compressor;
        ASSERT_TRUE(compressor.isSetUp());
        Bytes out;
        // A fixed seed gives the same piece sizes in each run, so a failure can be repeated.
        std::mt19937 random(5);
        std::size_t at = 0;
        bool flushed = false;
        while (at < raw.size()) {
            // Pieces of 1 to 20,000 bytes, the last one cut to what is left. The "empty" sample
            // never enters the loop and so tests finish without any write.
            const std::size_t step = std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(1, 20000)(random),
                                                           raw.size() - at);
            ASSERT_EQ(compressor.write(raw.data() + at, step), Utils::resOK);
            at += step;
            // Flushes once, at the first piece border in the second half, to check that data can
            // follow a flush in the same stream.
            if (!flushed && at >= raw.size() / 2) {
                ASSERT_EQ(compressor.flush(), Utils::resOK);
                flushed = true;
            }
            // Output is taken out after each write, so the pieces must join into one valid file
            // however they are collected.
            const Bytes part = readAll(compressor);
            out.insert(out.end(), part.begin(), part.end());
        }
        ASSERT_EQ(compressor.finish(), Utils::resOK);
        EXPECT_TRUE(compressor.isFinished());
        const Bytes rest = readAll(compressor);
        out.insert(out.end(), rest.begin(), rest.end());

        // A gzip file has a header of at least 10 bytes and a trailer of 8, so nothing shorter can
        // be valid, and the header bytes below can be indexed.
        ASSERT_GE(out.size(), 18u);
        EXPECT_EQ(out[0], 0x1F);
        EXPECT_EQ(out[1], 0x8B);
        EXPECT_EQ(out[2], 8); // deflate
        EXPECT_EQ(out[8], 2); // extra flags: best compression
        const std::string gz = path(std::string(name) + ".gz");
        KvTest::writeWholeFile(gz, out);
        EXPECT_TRUE(KvTest::runCommand("gzip -t '" + gz + "'")) << name;
        ASSERT_TRUE(KvTest::runCommand("gunzip -c '" + gz + "' > '" + gz + ".out'")) << name;
        EXPECT_EQ(KvTest::readWholeFile(gz + ".out"), raw) << name;
    }
}

// After flush, the output so far decodes to everything written so far.
TEST_F(ZLibSamples, FlushMakesTheWrittenPartDecodable)
{
    const Bytes raw = sample("text.raw");
    Compress::ZLibCompressor compressor;
    // Stops in the middle of the text and does not call finish, so the output has no gzip trailer.
    ASSERT_EQ(compressor.write(raw.data(), 12345), Utils::resOK);
    ASSERT_EQ(compressor.flush(), Utils::resOK);
    const std::string partial = path("partial.gz");
    KvTest::writeWholeFile(partial, readAll(compressor));
    // The value 31 makes zlib expect a gzip wrapper with a 32 KiB window. A decompressobj is used
    // because it returns what it has decoded so far, while gunzip would report an unexpected end
    // of file.
    ASSERT_TRUE(KvTest::runCommand(
        "python3 -c \"import sys, zlib; sys.stdout.buffer.write(zlib.decompressobj(31).decompress(open(sys.argv[1], "
        "'rb').read()))\" '" +
        partial + "' > '" + partial + ".out'"));
    EXPECT_EQ(KvTest::readWholeFile(partial + ".out"), Bytes(raw.begin(), raw.begin() + 12345));
}

// Needs no sample files, so it runs without the fixture and without Python.
TEST(ZLibCompressor, FinishedStreamRefusesInputAndKeepsItsOutput)
{
    Compress::ZLibCompressor compressor;
    const std::string text = "some text to pack";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // An empty write leaves the output empty; not even the gzip header appears before there is
    // data.
    EXPECT_EQ(compressor.write(bytes, 0), Utils::resOK);
    EXPECT_EQ(compressor.getAvailable(), 0u);
    ASSERT_EQ(compressor.write(bytes, text.size()), Utils::resOK);
    ASSERT_EQ(compressor.finish(), Utils::resOK);
    const std::uint64_t produced = compressor.getAvailable();
    EXPECT_GT(produced, 18u);
    // New input after finish is an error, while repeating finish or flush is harmless and adds no
    // bytes, as the unchanged count below shows.
    EXPECT_EQ(compressor.write(bytes, text.size()), Utils::resInternalError);
    EXPECT_EQ(compressor.finish(), Utils::resOK);
    EXPECT_EQ(compressor.flush(), Utils::resOK);
    EXPECT_EQ(compressor.getAvailable(), produced);
    std::vector<std::uint8_t> out(4);
    std::size_t delivered = 0;
    EXPECT_EQ(compressor.read(out.data(), out.size(), delivered), Utils::resOK);
    EXPECT_EQ(delivered, 4u);
    // Reading still works after the end and takes the bytes out of the held output.
    EXPECT_EQ(compressor.getAvailable(), produced - 4);
}

} // namespace
