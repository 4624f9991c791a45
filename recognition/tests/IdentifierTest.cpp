/*
 * Checks how the leading bytes of a file pick a handler, and what the resulting FileInfo holds
 * once handlers accept, refuse or throw. The built-in signature table is matched directly, while
 * small tables of scripted handlers are run through identifyWithGroups so that order and outcome
 * are known in advance. Scripted handlers record their runs in g_calls, which the tests share, so
 * a test that examines it clears it first. Later tests enter through identifyView, identifyFile
 * and identifyStream with real format bytes. The last one covers UTC formatting and changes the
 * process's TZ for its duration.
 */
#include "testsupport/LogCapture.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeSignatures.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/JpegFixture.h"
#include "recognition/tests/MemoryDataView.h"
#include "core/src/File.h"
#include "testsupport/TempFolder.h"
#if KV_OWN_ALLOCATOR
#include "core/src/MemoryManager.h"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace FileInf;
using KvTest::MemoryDataView;

namespace {

// Handlers are created inside the identifier, out of a test's reach, so they report through this
// global. It keeps growing across tests until one clears it.
std::vector<std::string> g_calls;

// Test handlers whose behaviour is fixed by their kind; each notes its call.
enum class Behaviour { accept, refuseAfterWriting, throwDataAccess, throwLogic };

// Behaviour and tag are template parameters because a group holds only a factory, with no room for
// per-handler settings. Each pair gives a class of its own, whose static create already knows what
// to do.
template <Behaviour B, int Tag>
class ScriptedHandler : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;
    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t size, FileInfo* info)
    {
        return std::make_unique<ScriptedHandler>(source, size, info);
    }
    bool analyze() override
    {
        g_calls.push_back("handler" + std::to_string(Tag));
        // These values are written before the outcome is decided, so a handler that refuses or
        // throws has already changed its FileInfo. The tests can then see whether such values
        // reach the final result.
        m_info->setWidth(111);
        m_info->setHeight(222);
        m_info->setDeviceBrand("Scripted");
        switch (B) {
        case Behaviour::accept:
            // The tag doubles as the file type, so a result of fileType 3 proves that the handler
            // tagged 3 was accepted.
            m_info->setFileType(static_cast<FileTypeId>(Tag));
            m_info->setEstimatedFileSize(m_fileSize);
            return true;
        case Behaviour::refuseAfterWriting:
            m_info->setFileType(70);
            return false;
        case Behaviour::throwDataAccess:
            // A gibibyte is far beyond the 64-byte views used here, so this call throws and the
            // return below is not reached.
            requireBytes(1u << 30, 8);
            return true;
        case Behaviour::throwLogic:
            throw std::logic_error("handler bug");
        }
        return false;
    }
};

// Relies on length starting at 0: sig({'A', 'B'}) stores two bytes and ends with length 2. There
// is no bounds check, so the list must fit the bytes array.
constexpr FileTypeSignature sig(std::initializer_list<std::uint8_t> bytes)
{
    FileTypeSignature s;
    for (const std::uint8_t b : bytes)
        s.bytes[s.length++] = b;
    return s;
}

// Slots that are not filled keep length 0, which ends the list. With no signatures at all the
// group matches every start, which is how the tests make a catch-all.
FileTypeSignatureGroup group(FileTypeHandlerFactory factory, std::initializer_list<FileTypeSignature> sigs)
{
    FileTypeSignatureGroup g;
    std::size_t i = 0;
    for (const FileTypeSignature& s : sigs)
        g.signatures[i++] = s;
    g.factory = factory;
    g.handlerName = "Scripted";
    return g;
}

std::vector<std::uint8_t> bytesOf(std::initializer_list<std::uint8_t> start, std::size_t size = 64)
{
    std::vector<std::uint8_t> b(start);
    // Also cuts: bytesOf({0x42, 0x4D}, 1) leaves the single byte 42, and size 0 leaves nothing.
    b.resize(size, 0x20);
    return b;
}

// The order numbers (from 1) of the built-in groups whose signatures match the start.
std::vector<int> matchingGroups(std::vector<std::uint8_t> start)
{
    // The matcher gets a bare pointer without a length, so there must be 16 bytes behind it, the
    // longest signature TableShape allows. Filling with 20 rather than 00 keeps the padding from
    // passing for zero bytes of a signature.
    start.resize(16, 0x20);
    std::vector<int> orders;
    // Goes on after a match, unlike a search for the first one, so overlaps between groups show
    // up. Index 0 is reported as order 1.
    for (std::size_t i = 0; i < fileTypeSignatureGroups.size(); ++i)
        if (matchesSignatureGroup(fileTypeSignatureGroups[i], start.data()))
            orders.push_back(static_cast<int>(i + 1));
    return orders;
}

} // namespace

TEST(SignatureGroups, OrderAndOverlapsOfTheBuiltInGroups)
{
    struct Case {
        std::vector<std::uint8_t> start;
        std::vector<int> groups;
    };
    // Group 40 is in every row because it matches any start. ITSF also matches group 41, which
    // stands behind the catch-all and so gets its turn only if 40 refuses.
    const Case cases[] = {
        {{0x42, 0x4D}, {1, 40}},
        {{0x42, 0x52}, {1, 40}},
        {{0x42, 0x58}, {40}}, // every byte of a signature counts
        {{0xFF, 0xD8, 0xFF, 0xE0}, {4, 20, 40}},
        {{0xFF, 0xD8, 0xFE}, {20, 40}},
        {{'I', 'D', '3'}, {20, 40}},
        {{0x00, 0x00, 0x01, 0xBA}, {16, 17, 34, 40}},
        {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, {17, 34, 40}},
        {{0x01, 0x00, 0x00, 0x00}, {40}}, // QuickTime needs a first byte 00
        {{'q', 'k', 't', 'k'}, {24, 40}},
        {{'q', 'k', 't', 'n'}, {24, 40}},
        {{'q', 'k', 't', 'x'}, {40}},
        {{'I', 'I', 'I', 'I'}, {15, 40}},
        {{'M', 'M', 0x00, 0x2A}, {3, 40}},
        {{'I', 'I', 0x55, 0x00}, {3, 40}}, // the sixth slot of a group is used
        {{'M', 'T', 'h', 'd'}, {29, 40}},
        {{'{', '\\', 'r', 't', 'f'}, {39, 40}},
        {{'{', '\\', 'r', 't', 'x'}, {40}},
        {{'I', 'T', 'S', 'F'}, {40, 41}},
        {{0x0A, 0x05, 0x01}, {2, 40}},
        {{0x0A, 0x01, 0x01}, {40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.start));
        EXPECT_EQ(matchingGroups(c.start), c.groups);
    }
    // Sixteen zero bytes: the QuickTime group (00) and the catch-all.
    EXPECT_EQ(matchingGroups(std::vector<std::uint8_t>(16, 0)), (std::vector<int>{17, 40}));
}

TEST(SignatureGroups, TableShape)
{
    // An assertion that ends the test, since the lines below index up to 43. Indexes are one less
    // than the order numbers: index 39 is group 40, the catch-all.
    ASSERT_EQ(fileTypeSignatureGroups.size(), 44u);
    EXPECT_STREQ(fileTypeSignatureGroups[0].handlerName, "FileTypeBitmap");
    EXPECT_STREQ(fileTypeSignatureGroups[39].handlerName, "FileTypeMTS");
    EXPECT_STREQ(fileTypeSignatureGroups[43].handlerName, "FileTypeSWF");
    for (const FileTypeSignatureGroup& g : fileTypeSignatureGroups)
        for (const FileTypeSignature& s : g.signatures)
            EXPECT_LE(s.length, 16u) << g.handlerName;
    // The handlers built so far are tried by the identifier.
    for (const std::size_t order : {1, 2, 7, 12, 25, 26, 27, 28, 29, 31, 37, 39, 41, 43})
        EXPECT_NE(fileTypeSignatureGroups[order - 1].factory, nullptr) << order;
    for (const std::size_t order : {20, 32, 33, 38})
        EXPECT_NE(fileTypeSignatureGroups[order - 1].factory, nullptr) << order;
}

TEST(Identifier, FirstAcceptingHandlerWinsAndRefusalsLeaveNoTrace)
{
    KvTest::LogCapture capture;
    // With a start of ABC, group 1 matches on AB and refuses, group 2 matches on A and throws, and
    // group 3 fails on X but matches on its second signature and accepts. Group 4 would match too,
    // but must not run.
    const FileTypeSignatureGroup groups[] = {
        group(&ScriptedHandler<Behaviour::refuseAfterWriting, 1>::create, {sig({'A', 'B'})}),
        group(&ScriptedHandler<Behaviour::throwDataAccess, 2>::create, {sig({'A'})}),
        group(&ScriptedHandler<Behaviour::accept, 3>::create, {sig({'X'}), sig({'A', 'B', 'C'})}),
        group(&ScriptedHandler<Behaviour::accept, 4>::create, {}),
    };
    g_calls.clear();
    MemoryDataView view(bytesOf({'A', 'B', 'C'}));
    const auto info = identifyWithGroups(view, 64, groups);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"handler1", "handler2", "handler3"}));
    EXPECT_EQ(info->fileType, 3u);
    // The accepting handler copies its m_fileSize here, so 64 shows that the size given to
    // identifyWithGroups reaches the handler.
    EXPECT_EQ(info->formatProperty(fipEstimatedFileSize), "64");
    EXPECT_TRUE(capture.lines().empty()); // refusals and missing bytes are silent

    // Nothing accepts: type 0 and none of the values the handlers wrote.
    const FileTypeSignatureGroup refusing[] = {
        group(&ScriptedHandler<Behaviour::refuseAfterWriting, 1>::create, {sig({'A'})}),
        group(&ScriptedHandler<Behaviour::throwDataAccess, 2>::create, {}),
    };
    g_calls.clear();
    const auto unknown = identifyWithGroups(view, 64, refusing);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(unknown->formatProperty(fipFileType), "Unknown");
    EXPECT_EQ(unknown->formatProperty(fipCategory), "Other");
    // Starts at 2 because the type and category, checked above, have text even for an unknown
    // file. Width 111, height 222 and the brand were written by both handlers and must be gone.
    for (std::uint32_t p = 2; p < kFileInfoPropertyCount; ++p)
        EXPECT_EQ(unknown->formatProperty(p), "") << getFileInfoPropertyName(p);
}

TEST(Identifier, SignatureListEndsAtAnEmptySlot)
{
    FileTypeSignatureGroup g = group(&ScriptedHandler<Behaviour::accept, 5>::create, {sig({'Q'})});
    // Slot 0 holds Q and slot 1 is empty, so the search stops before this signature although the
    // view starts with A.
    g.signatures[2] = sig({'A'}); // after the empty second slot: never looked at
    g_calls.clear();
    MemoryDataView view(bytesOf({'A'}));
    const auto info = identifyWithGroups(view, 64, std::span(&g, 1));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(info->fileType, 0u);
}

// A logic_error costs the handler its turn but does not end the identification: the next group
// still runs. Unlike missing bytes, it leaves one warning carrying the exception's text.
TEST(Identifier, UnexpectedHandlerExceptionsAreLoggedAndRefused)
{
    KvTest::LogCapture capture;
    const FileTypeSignatureGroup groups[] = {
        group(&ScriptedHandler<Behaviour::throwLogic, 6>::create, {}),
        group(&ScriptedHandler<Behaviour::accept, 7>::create, {}),
    };
    MemoryDataView view(bytesOf({}));
    const auto info = identifyWithGroups(view, 64, groups);
    EXPECT_EQ(info->fileType, 7u);
    // Must stop the test on failure, as the next lines read element 0 of both lists.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("handler bug"), std::string::npos) << capture.lines()[0];
    EXPECT_EQ(capture.levels()[0], Log::kWarning);
}

TEST(Identifier, AViewWithoutSixteenBytesIsUnknownAndNoHandlerRuns)
{
    // The second group matches any start, so if matching took place at all its handler would run
    // and set type 2.
    const FileTypeSignatureGroup groups[] = {
        group(&ScriptedHandler<Behaviour::accept, 1>::create, {sig({0x42, 0x4D})}),
        group(&ScriptedHandler<Behaviour::accept, 2>::create, {}),
    };
    for (const std::size_t size : {0, 1, 15}) {
        SCOPED_TRACE(size);
        g_calls.clear();
        // Unit size 1: the view ends with the file, as a short unpadded view would.
        MemoryDataView view(bytesOf({0x42, 0x4D}, size), 1);
        const auto info = identifyWithGroups(view, size, groups);
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(info->fileType, 0u);
        // identifyWithGroups leaves the file size unset; identifyView is what stores it, as the
        // next test shows.
        EXPECT_FALSE(info->isPresent(fipFileSize));
    }
}

TEST(Identifier, IdentifyViewStoresTheFileSize)
{
    MemoryDataView empty(std::vector<std::uint8_t>{});
    // A size of 0 is stored as a value and formats as "0", which differs from an absent property's
    // empty text.
    const auto none = identifyView(empty, 0);
    EXPECT_EQ(none->formatProperty(fipFileType), "Unknown");
    EXPECT_EQ(none->formatProperty(fipFileSize), "0");

    // The length is given because the text contains zero bytes; without it the view would end
    // after seven characters. The size fields are little-endian: 10 00 is 16 and 20 00 is 32,
    // hence 16x32.
    MemoryDataView gif(std::string_view("GIF89a\x10\x00\x20\x00\x80\x00\x00", 13));
    const auto info = identifyView(gif, 13);
    EXPECT_EQ(info->formatProperty(fipFileType), "GIF");
    EXPECT_EQ(info->formatProperty(fipFileSize), "13");
    EXPECT_EQ(info->formatProperty(fipResolution), "16x32");
}

TEST(Identifier, UnrecognisedFilesAreUnknown)
{
    // Starts like a bitmap but is none (second byte 58); the other handlers of this
    // build do not match either.
    MemoryDataView view(bytesOf({0x42, 0x58, 0x00}));
    const auto info = identifyFile(view, 64);
    EXPECT_EQ(info->formatProperty(fipFileType), "Unknown");
    EXPECT_EQ(info->formatProperty(fipCategory), "Other");
}

TEST(Identifier, ShortFileIsComparedWithZerosBeyondItsEnd)
{
    // A 15-byte MIDI header chunk with no tracks; the unit padding supplies the rest.
    std::vector<std::uint8_t> b;
    KvTest::putText(b, 0, "MThd");
    KvTest::putBE32(b, 4, 6);
    KvTest::putBE16(b, 8, 0);
    KvTest::putBE16(b, 10, 0);
    KvTest::putBE16(b, 12, 96);
    // The header takes 8 bytes plus the 6 it declares, 14 in all. This extra byte makes the
    // estimated size, 14, differ from the file size, 15, so the two cannot be mixed up unnoticed.
    b.push_back(0);
    ASSERT_EQ(b.size(), 15u);
    MemoryDataView view(b);
    const auto info = identifyView(view, 15);
    EXPECT_EQ(info->formatProperty(fipFileType), "MID");
    EXPECT_EQ(info->formatProperty(fipEstimatedFileSize), "14");
    EXPECT_EQ(info->formatProperty(fipFileSize), "15");
}

#if KV_OWN_ALLOCATOR
TEST(Identifier, IdentifyingStreamAfterStreamOnOneThreadMapsNoNewMemory)
{
    // The scan thread identifies every file it finds. The memory manager maps every block
    // of 8 KiB or more on its own, so a read window made per file would be a mapping made
    // and unmapped per file.
    KvTest::TempFolder folder("kv-identify");
    KvTest::JpegBuilder jpeg;
    jpeg.soi().jfif().eoi();
    jpeg.bytes.resize(100 * 1024, 0);
    const std::string path = folder / "photo.jpg";
    // The stream is a temporary, destroyed at the end of this statement, so the data are flushed
    // and the file closed before it is opened for reading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.bytes.data()),
                                                static_cast<std::streamsize>(jpeg.bytes.size()));
    Files::File file(path);
    ASSERT_TRUE(file.open(false));
    // The first call may set the thread's window up.
    ASSERT_EQ(identifyStream(file)->fileSize, jpeg.bytes.size());
    // Read after the first call so that one-time setup is not counted. A window mapped per file
    // would raise the count by at least 20 over the loop.
    const std::uint64_t before = Memory::getThreadMappingCount();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(identifyStream(file)->fileSize, jpeg.bytes.size());
    EXPECT_EQ(Memory::getThreadMappingCount() - before, 0u);
}
#endif

TEST(FileTypeHandler, FormatUtcTimeIgnoresTheLocalZone)
{
    const char* old = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer from getenv. The pointer itself is
    // later used only to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("TZ", "Pacific/Kiritimati", 1); // UTC+14: a local form would change the date
    tzset();
    // EXPECT rather than ASSERT, so a mismatch does not leave the test before the zone is
    // restored.
    EXPECT_EQ(formatUtcTime(0), "1970/01/01 00:00:00");
    // 2009-02-13 23:31:30.999 UTC: milliseconds are dropped, not rounded.
    EXPECT_EQ(formatUtcTime(1234567890999999ull), "2009/02/13 23:31:30");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps its own zone state, so restoring the variable is not enough for later
    // tests in this process; it has to be read again.
    tzset();
}
