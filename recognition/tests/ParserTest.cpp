#include "core/src/DataAccessError.h"
#include "core/src/File.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "core/tests/LogCapture.h"
#include "recognition/src/Parser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace FileInf;
using KvTest::MemoryDataView;

namespace {

// A parser whose body a test supplies.
class ScriptedParser : public Parser {
public:
    using Parser::Parser;

    std::function<EParseResult(ScriptedParser&)> body = [](ScriptedParser&) { return prComplete; };
    int resets = 0;
    bool throwOnReset = false;

    void setResult(std::uint64_t size, FileTypeId type)
    {
        m_size = size;
        m_fileType = type;
    }
    std::uint32_t level() const { return m_level; }

protected:
    EParseResult parseBody() override { return body(*this); }
    void reset() override
    {
        ++resets;
        if (throwOnReset)
            throw std::runtime_error("reset failed");
    }
};

std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

} // namespace

TEST(Parser, RangeIsCutAtTheSourceExtent)
{
    const std::vector<std::uint8_t> bytes = counting(1000);
    MemoryDataView source(bytes, 1);
    struct Case {
        std::uint64_t begin;
        std::uint64_t end;
        std::uint64_t extent;
    };
    const Case cases[] = {
        {0, Parser::kToEndOfSource, 1000}, {0, 500, 500}, {0, 2000, 1000}, {100, Parser::kToEndOfSource, 900},
        {1000, Parser::kToEndOfSource, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        ScriptedParser parser(source, c.begin, c.end);
        EXPECT_EQ(parser.getExtent(), c.extent);
    }
    // Offsets are relative to the parser's first byte.
    ScriptedParser parser(source, 100);
    EXPECT_EQ(parser.require<std::uint8_t>(0), bytes[100]);
    EXPECT_EQ(parser.require<std::uint8_t>(899), bytes[999]);
    EXPECT_THROW(parser.require<std::uint8_t>(900), Utils::DataAccessError);
}

TEST(Parser, OverAStreamViewCoversWholeUnits)
{
    // A 1000-byte file seen in 512-byte units: the parser covers 1024 bytes, the last 24
    // of them zeros.
    KvTest::TempFolder folder;
    const std::vector<std::uint8_t> bytes = counting(1000);
    KvTest::writeWholeFile(folder.file("data"), std::string(bytes.begin(), bytes.end()));
    Files::File file(folder.file("data"));
    ASSERT_TRUE(file.open(false));
    Utils::RandomAccessStreamDataView source(file);
    ScriptedParser parser(source);
    EXPECT_EQ(parser.require<std::uint8_t>(999), bytes[999]);
    EXPECT_EQ(parser.getExtent(), 1024u);
    const std::uint8_t* tail = parser.requireBytes(1000, 24);
    EXPECT_EQ(std::vector<std::uint8_t>(tail, tail + 24), std::vector<std::uint8_t>(24, 0));
}

TEST(Parser, BeginBeyondTheEndReadsNothing)
{
    MemoryDataView source(counting(1000), 1);
    ScriptedParser parser(source, 600, 500);
    EXPECT_EQ(parser.getExtent(), 0u);
    EXPECT_EQ(parser.getData(0, 1), nullptr);
    EXPECT_THROW(parser.require<std::uint32_t>(0), Utils::DataAccessError);
    ScriptedParser past(source, 5000);
    EXPECT_EQ(past.getData(0, 1), nullptr);
}

TEST(Parser, ParseResetsResultsAndRunsTheBody)
{
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    EXPECT_EQ(parser.getSize(), 0u);
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);

    parser.body = [](ScriptedParser& p) {
        p.setResult(p.require<std::uint8_t>(0), 15);
        return prPartial;
    };
    EXPECT_EQ(parser.parse(plSize | plFileType), prPartial);
    EXPECT_EQ(parser.level(), 6u);
    EXPECT_EQ(parser.getSize(), 3u);
    EXPECT_EQ(parser.getFileType(), 15u);
    EXPECT_EQ(parser.resets, 1);

    // A body that decides nothing leaves size 0 and the type undetermined.
    parser.body = [](ScriptedParser&) { return prComplete; };
    EXPECT_EQ(parser.parse(plMetadata), prComplete);
    EXPECT_EQ(parser.getSize(), 0u);
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);
    EXPECT_EQ(parser.resets, 2);
}

TEST(Parser, MissingBytesFailTheParseQuietly)
{
    KvTest::LogCapture capture;
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    parser.body = [](ScriptedParser& p) {
        p.setResult(99, 10);
        p.requireBytes(4096, 16);
        return prComplete;
    };
    EXPECT_EQ(parser.parse(7), prFailed);
    for (const Log::LogLevel level : capture.levels())
        EXPECT_EQ(level, Log::kDebug);

    // The object stays usable; the next parse starts afresh.
    parser.body = [](ScriptedParser&) { return prComplete; };
    EXPECT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), 0u);
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);
}

TEST(Parser, OtherExceptionsFailTheParseAndAreLogged)
{
    KvTest::LogCapture capture;
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    parser.body = [](ScriptedParser&) -> EParseResult { throw std::out_of_range("index 7 of 3"); };
    EXPECT_EQ(parser.parse(7), prFailed);
    parser.body = [](ScriptedParser&) -> EParseResult { throw 42; };
    EXPECT_EQ(parser.parse(7), prFailed);
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[0].find("index 7 of 3"), std::string::npos) << capture.lines()[0];
    EXPECT_EQ(capture.levels()[0], Log::kWarning);
    EXPECT_EQ(capture.levels()[1], Log::kWarning);
}

TEST(Parser, ResetIsNotProtected)
{
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    parser.throwOnReset = true;
    EXPECT_THROW(parser.parse(7), std::runtime_error);
}

TEST(Parser, GuidsDifferingInTheLastByteAreNotTheSame)
{
    std::uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i)
        a[i] = b[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_TRUE(Utils::isSameGuid(a, b));
    b[15] ^= 1;
    EXPECT_FALSE(Utils::isSameGuid(a, b));
    Utils::Guid x, y;
    x.bytes[0] = 1;
    EXPECT_FALSE(Utils::isSameGuid(x, y));
    y.bytes[0] = 1;
    EXPECT_TRUE(Utils::isSameGuid(x, y));
}
