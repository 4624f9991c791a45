/*
 * Checks the binary format in which OEM::Definition stores its tree of groups and values. The
 * helpers nest as the format does: be16 and be32 give lengths and counts, text16 builds on them,
 * valueRecord and groupRecord wrap the parts in tags, and file adds the opening and closing texts.
 * readBytes and writeBytes connect such bytes to a Definition through memory streams, so both
 * directions are compared byte by byte. The last part cuts the default file at many lengths,
 * chosen by pngSpans and triedLength and shared out among parameterised runs.
 */
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/RecordReader.h"
#include "settings/src/Value.h"
#include "settings/tests/MemoryStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::string;

// Only the low 16 bits survive: 0x0102 gives the bytes 01 02, but 65536 gives 00 00 without
// notice.
Bytes be16(std::uint32_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

Bytes be32(std::uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// The length counts bytes, so text16("ab") is 00 02 61 62. A text over 65535 bytes would get a
// wrong length.
Bytes text16(const Bytes& text)
{
    return be16(static_cast<std::uint32_t>(text.size())) + text;
}

// Nothing checks that the payload suits the type, which lets the tests build faulty records.
// valueRecord(1, "v", be32(5)) takes 12 bytes: tag 2, type 1, length 2, name 1, number 4, end tag
// 2.
Bytes valueRecord(std::uint8_t type, const Bytes& name, const Bytes& payload)
{
    return "VB" + Bytes(1, static_cast<char>(type)) + text16(name) + payload + "VE";
}

// A group record with the given value records and child group records.
Bytes groupRecord(const Bytes& name, const std::vector<Bytes>& values, const std::vector<Bytes>& groups = {})
{
    // The counts come from the vectors and thus always fit the records. Cases that need a wrong
    // count or tag put their bytes together by hand.
    Bytes out = "QXGB" + text16(name) + be16(static_cast<std::uint32_t>(values.size()));
    for (const Bytes& v : values)
        out += v;
    out += "QXGM" + be16(static_cast<std::uint32_t>(groups.size()));
    for (const Bytes& g : groups)
        out += g;
    return out + "QXGE";
}

Bytes file(const Bytes& rootRecord, const Bytes& closing = "QXOEME0")
{
    return "QXOEMB0" + rootRecord + closing;
}

bool readBytes(OEM::Definition& definition, const Bytes& bytes, std::uint32_t pieceSize = 3)
{
    KvTest::MemoryInStream in(bytes, pieceSize);
    return definition.read(in);
}

// The bytes are returned even when the write fails, so a test can check what a refused write has
// left in the stream.
Bytes writeBytes(const OEM::Definition& definition, bool* ok = nullptr)
{
    KvTest::MemoryOutStream out;
    const bool written = definition.write(out);
    if (ok)
        *ok = written;
    return out.bytes();
}

// Spelled out without the record helpers, so an error in them cannot hide here. The three zero
// pairs are the name length, the value count and the group count. They are built with Bytes(2,
// '\0') because a literal would end at its first zero.
const Bytes kMinimalFile = Bytes("QXOEMB0") + "QXGB" + Bytes(2, '\0') + Bytes(2, '\0') + "QXGM" + Bytes(2, '\0') +
                           "QXGE" + "QXOEME0";

TEST(BrandingFileTest, EmptyTreeWritesTheMinimalFileAndAnyClosingTextReadsBack)
{
    OEM::Definition empty;
    bool ok = false;
    EXPECT_EQ(writeBytes(empty, &ok), kMinimalFile);
    EXPECT_TRUE(ok);

    OEM::Definition read;
    // Cuts off the seven closing bytes and puts seven others in their place. The reader needs that
    // many bytes but does not compare them, and what follows is ignored.
    Bytes otherClosing = kMinimalFile.substr(0, kMinimalFile.size() - 7) + "1234567" + "trailing junk";
    ASSERT_TRUE(readBytes(read, otherClosing));
    EXPECT_EQ(read.getRoot().getName(), "");
    EXPECT_EQ(read.getRoot().getGroupCount(), 0);
    EXPECT_EQ(read.getRoot().getValueCount(), 0);
}

// The check is called only when reads is true, so failing cases leave it null.
struct FormatCase {
    const char* what;
    Bytes bytes;
    bool reads;
    std::function<void(const OEM::Group&)> check;
};

TEST(BrandingFileTest, FormatEdgeCases)
{
    // The length claims nearly 4 GiB while three bytes follow; the read has to fail on the missing
    // bytes.
    const Bytes blobOfThree = be32(0xFFFFFFFF) + "abc";
    const FormatCase cases[] = {
        {"name and annotation split at the first bar",
         file(groupRecord("root|note|more", {valueRecord(1, "v|a", be32(5))})), true,
         [](const OEM::Group& r) {
             EXPECT_EQ(r.getName(), "root");
             // Only the first bar separates; later ones belong to the annotation.
             EXPECT_EQ(r.getAnnotation(), "note|more");
             EXPECT_EQ(r.getValue(0).getName(), "v");
             EXPECT_EQ(r.getValue(0).getAnnotation(), "a");
         }},
        {"texts end at a zero byte",
         file(groupRecord(Bytes("ab\0cd", 5), {valueRecord(5, Bytes("n\0x", 3), text16(Bytes("te\0xt", 5)))})), true,
         [](const OEM::Group& r) {
             // The zero byte ends the text but not the field: all five counted bytes are consumed,
             // otherwise the value count behind the name would be read from the wrong place.
             EXPECT_EQ(r.getName(), "ab");
             EXPECT_EQ(r.getValue(0).getName(), "n");
             EXPECT_EQ(r.getValue(0).getData().getString(), "te");
         }},
        {"unnamed records are consumed and dropped",
         file(groupRecord("", {valueRecord(1, "", be32(1)), valueRecord(1, "|only a note", be32(2)), valueRecord(1, "kept", be32(3))},
                          {groupRecord("", {valueRecord(0, "inner", "\x01")}), groupRecord("child", {})})),
         true,
         [](const OEM::Group& r) {
             // The name "|only a note" is empty before its bar, so that value is dropped like the
             // one with no name at all. The value inside the unnamed group goes with its group.
             ASSERT_EQ(r.getValueCount(), 1);
             EXPECT_EQ(r.getValue(0).getData().getInt32(), 3);
             ASSERT_EQ(r.getGroupCount(), 1);
             EXPECT_EQ(r.getGroup(0).getName(), "child");
             // Compares addresses: the child has to point to the very root that the definition
             // holds.
             EXPECT_EQ(&r.getGroup(0).getParent(), &r);
         }},
        {"numbers are big-endian, floats little-endian",
         file(groupRecord("", {valueRecord(1, "i", be32(0xFFFFFFFE)), valueRecord(2, "l", be32(0x01020304) + be32(0x05060708)),
                               valueRecord(3, "f", Bytes("\x00\x00\xc0\x3f", 4)),
                               valueRecord(4, "d", Bytes("\x00\x00\x00\x00\x00\x00\xf8\xbf", 8)),
                               valueRecord(0, "t", "\x01"), valueRecord(0, "n", Bytes(1, '\0'))})),
         true,
         [](const OEM::Group& r) {
             // 0xFFFFFFFE is -2 in two's complement.
             EXPECT_EQ(r.getValue("i").getData().getInt32(), -2);
             EXPECT_EQ(r.getValue("l").getData().getInt64(), 0x0102030405060708);
             // The bytes 00 00 C0 3F, lowest first, form 0x3FC00000, which is 1.5 as a float. The
             // double below works the same way with eight bytes.
             EXPECT_EQ(r.getValue("f").getData().getFloat(), 1.5f);
             EXPECT_EQ(r.getValue("d").getData().getDouble(), -1.5);
             EXPECT_TRUE(r.getValue("t").getData().getBool());
             EXPECT_FALSE(r.getValue("n").getData().getBool());
         }},
        {"an empty blob has no payload bytes",
         file(groupRecord("", {valueRecord(7, "b", be32(0)), valueRecord(7, "c", be32(2) + "hi")})), true,
         [](const OEM::Group& r) {
             // With length zero the end tag follows at once. The value still exists and keeps its
             // type.
             EXPECT_EQ(r.getValue("b").getData().getType(), Utils::vtBytes);
             EXPECT_EQ(r.getValue("b").getData().getByteCount(), 0u);
             EXPECT_EQ(r.getValue("c").getData().getByteCount(), 2u);
         }},
        {"a list selection is kept only below the item count",
         file(groupRecord("", {valueRecord(6, "in", be16(2) + text16("a") + text16("") + be16(1)),
                               valueRecord(6, "out", be16(2) + text16("a") + text16("b") + be16(2)),
                               valueRecord(6, "none", be16(0) + be16(0))})),
         true,
         [](const OEM::Group& r) {
             // Index 1 is the last of two items and is kept. In "out" the index 2 equals the count
             // and becomes -1, no selection, without failing the file.
             EXPECT_EQ(r.getValue("in").getData().getSelectedIndex(), 1);
             EXPECT_EQ(r.getValue("in").getData().getListItem(1), "");
             EXPECT_EQ(r.getValue("out").getData().getSelectedIndex(), -1);
             EXPECT_EQ(r.getValue("none").getData().getListCount(), 0);
         }},
        {"a bool byte above 1 fails the file", file(groupRecord("", {valueRecord(0, "b", "\x02")})), false, nullptr},
        {"a type above 7 fails the file", file(groupRecord("", {valueRecord(8, "b", "")})), false, nullptr},
        {"a wrong value end tag", file(groupRecord("", {valueRecord(1, "b", be32(1) + "x")})), false, nullptr},
        {"a wrong group tag", file("QXGC" + groupRecord("", {}).substr(4)), false, nullptr},
        {"a wrong middle tag", file("QXGB" + be16(0) + be16(0) + "QXGN" + be16(0) + "QXGE"), false, nullptr},
        {"a wrong opening text", "QXOEMB1" + groupRecord("", {}) + "QXOEME0", false, nullptr},
        {"ends right after the root record", "QXOEMB0" + groupRecord("", {}), false, nullptr},
        {"ends inside the closing text", "QXOEMB0" + groupRecord("", {}) + "QXOEME", false, nullptr},
        {"a blob longer than the rest of the stream", file(groupRecord("", {valueRecord(7, "b", blobOfThree)})), false,
         nullptr},
        {"a huge blob length with three bytes behind", "QXOEMB0" + Bytes("QXGB") + be16(0) + be16(1) + "VB\x07" + be16(1) +
                                                            "b" + blobOfThree,
         false, nullptr},
        {"a string longer than the rest of the stream", file(groupRecord("", {valueRecord(5, "s", be16(0xFFFF) + "abc")})),
         false, nullptr},
        {"more values counted than present", "QXOEMB0QXGB" + be16(0) + be16(0xFFFF) + valueRecord(1, "a", be32(1)), false,
         nullptr},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The outcome has to be the same for each piece size given to the stream, from single
        // bytes to more than a whole input.
        for (const std::uint32_t pieceSize : {1u, 3u, 1u << 20}) {
            OEM::Definition definition;
            // Planted beforehand to show whether a read replaces the old tree.
            definition.getRoot().addGroup("old", "");
            EXPECT_EQ(readBytes(definition, c.bytes, pieceSize), c.reads);
            if (c.reads) {
                c.check(definition.getRoot());
            } else {
                // A failed read leaves an empty root, not the tree held before.
                EXPECT_EQ(definition.getRoot().getGroupCount(), 0);
                EXPECT_EQ(definition.getRoot().getValueCount(), 0);
                EXPECT_EQ(definition.getRoot().getName(), "");
            }
        }
    }
}

// Builds a chain of groups, the root included, so depth 2 is a root with one child. Each level
// announces one child except the innermost, which announces none; the end tags then follow
// together.
Bytes nestedGroups(int depth)
{
    Bytes out = "QXOEMB0";
    for (int i = 0; i < depth; ++i)
        out += "QXGB" + text16("g") + be16(0) + "QXGM" + be16(i + 1 < depth ? 1 : 0);
    for (int i = 0; i < depth; ++i)
        out += "QXGE";
    return out + "QXOEME0";
}

TEST(BrandingFileTest, NestingIsLimitedTo64Levels)
{
    OEM::Definition definition;
    ASSERT_TRUE(readBytes(definition, nestedGroups(OEM::RecordReader::kMaxGroupDepth), 4096));
    const OEM::Group* g = &definition.getRoot();
    // Starts at 1 because the root counts as a level of its own.
    int depth = 1;
    while (g->getGroupCount() == 1) {
        g = &g->getGroup(0);
        ++depth;
    }
    EXPECT_EQ(depth, OEM::RecordReader::kMaxGroupDepth);
    // The same tree written again reads back; one level more is refused both ways.
    OEM::Definition copy;
    EXPECT_TRUE(readBytes(copy, writeBytes(definition)));

    // The definition still holds the 64 levels read above, so the empty root checked below also
    // shows that a refused read discards them.
    EXPECT_FALSE(readBytes(definition, nestedGroups(OEM::RecordReader::kMaxGroupDepth + 1), 4096));
    // Nesting far past the limit has to end in the same plain refusal.
    EXPECT_FALSE(readBytes(definition, nestedGroups(10000), 1 << 20));
    EXPECT_EQ(definition.getRoot().getGroupCount(), 0);

    OEM::Definition tooDeep;
    OEM::Group* deepest = &tooDeep.getRoot();
    // Adds 64 groups below the root, which makes 65 levels, one more than the writer accepts.
    for (int i = 0; i < OEM::RecordReader::kMaxGroupDepth; ++i)
        deepest = deepest->addGroup("g", "");
    // Starts as true, so a false afterwards can only come from the write.
    bool ok = true;
    EXPECT_EQ(writeBytes(tooDeep, &ok), "");
    EXPECT_FALSE(ok);
}

TEST(BrandingFileTest, EveryValueTypeWritesAndReadsBackUnchanged)
{
    OEM::Definition definition;
    OEM::Group& root = definition.getRoot();
    root.addValue("bool", "", Utils::Variant(true));
    root.addValue("int", "note|with bar", Utils::Variant(std::int32_t{-123456}));
    // Needs more than 32 bits, so a value cut to an int32 on the way would show.
    root.addValue("int64", "", Utils::Variant(std::int64_t{-0x123456789ABCDEF}));
    root.addValue("float", "", Utils::Variant(3.25f));
    // Far too small for a float; passed through one, it would come back as zero.
    root.addValue("double", "", Utils::Variant(-2.0e-300));
    // 65535 bytes is the longest text a 16-bit length can state.
    root.addValue("string", "", Utils::Variant(std::string(65535, 's')));
    root.addValue("list", "", Utils::Variant(std::vector<std::string>{"a", "", "c"}, 2));
    // The closing zero byte has to survive: a blob goes by its length, whereas texts end at a
    // zero.
    const std::uint8_t blob[] = {0x89, 'P', 'N', 'G', 0};
    root.addValue("blob", "", Utils::Variant(blob, sizeof blob));
    root.addGroup("child", "its note")->addGroup("grandchild", "");

    bool ok = false;
    const Bytes bytes = writeBytes(definition, &ok);
    ASSERT_TRUE(ok);
    // The float payload is stored little-endian, as the reader takes it.
    EXPECT_NE(bytes.find(valueRecord(3, "float", Bytes("\x00\x00\x50\x40", 4))), Bytes::npos);

    OEM::Definition read;
    ASSERT_TRUE(readBytes(read, bytes));
    const OEM::Group& r = read.getRoot();
    EXPECT_TRUE(r.getValue("bool").getData().getBool());
    EXPECT_EQ(r.getValue("int").getData().getInt32(), -123456);
    EXPECT_EQ(r.getValue("int").getAnnotation(), "note|with bar");
    EXPECT_EQ(r.getValue("int64").getData().getInt64(), -0x123456789ABCDEF);
    EXPECT_EQ(r.getValue("float").getData().getFloat(), 3.25f);
    EXPECT_EQ(r.getValue("double").getData().getDouble(), -2.0e-300);
    EXPECT_EQ(r.getValue("string").getData().getString().size(), 65535u);
    EXPECT_EQ(r.getValue("list").getData().getListCount(), 3);
    EXPECT_EQ(r.getValue("list").getData().getSelectedIndex(), 2);
    ASSERT_EQ(r.getValue("blob").getData().getByteCount(), sizeof blob);
    EXPECT_EQ(r.getGroup("child").getAnnotation(), "its note");
    EXPECT_TRUE(r.hasGroup("child/grandchild"));
    // Writing the tree just read has to give the same bytes, which also covers order and
    // annotations not checked one by one.
    EXPECT_EQ(writeBytes(read), bytes);
}

TEST(BrandingFileTest, WriterRefusesWhatWouldNotReadBack)
{
    // Each case adds one thing the format cannot hold. A bar in a name would be split off as an
    // annotation, a zero byte would cut the text, and an unnamed record would be dropped on
    // reading. The others exceed a 16-bit length or count: 40000 and 25535 bytes make 65535, and
    // the bar between them is one too many.
    const std::vector<std::pair<const char*, std::function<void(OEM::Group&)>>> cases = {
        {"an unnamed value", [](OEM::Group& r) { r.adoptValue(std::make_unique<OEM::Value>("", nullptr, "", Utils::Variant(true))); }},
        {"an unnamed child group", [](OEM::Group& r) { r.adoptGroup(std::make_unique<OEM::Group>()); }},
        {"a bar in a value name", [](OEM::Group& r) { r.addValue("a|b", "", Utils::Variant(true)); }},
        {"a bar in a group name", [](OEM::Group& r) { r.addGroup("a|b", ""); }},
        {"a zero byte in a name", [](OEM::Group& r) { r.addGroup(std::string("a\0b", 3), ""); }},
        {"a zero byte in an annotation", [](OEM::Group& r) { r.addGroup("a", std::string("x\0", 2)); }},
        {"a zero byte in a string", [](OEM::Group& r) { r.addValue("s", "", Utils::Variant(std::string("x\0y", 3))); }},
        {"a string over 65535 bytes", [](OEM::Group& r) { r.addValue("s", "", Utils::Variant(std::string(65536, 'x'))); }},
        {"a name and annotation over 65535 bytes",
         [](OEM::Group& r) { r.addGroup(std::string(40000, 'n'), std::string(25535, 'a')); }},
        {"a list item over 65535 bytes",
         [](OEM::Group& r) { r.addValue("l", "", Utils::Variant(std::vector<std::string>{std::string(65536, 'x')}, 0)); }},
        {"a list of 65536 items",
         [](OEM::Group& r) { r.addValue("l", "", Utils::Variant(std::vector<std::string>(65536), 0)); }},
        {"65536 values in a group",
         [](OEM::Group& r) {
             // One more than a 16-bit count can state; be16 would turn it into 0. The case relies
             // on addValue adding another value although the name repeats.
             for (int i = 0; i < 65536; ++i)
                 r.addValue("v", "", Utils::Variant(true));
         }},
        {"65536 child groups",
         [](OEM::Group& r) {
             for (int i = 0; i < 65536; ++i)
                 r.addGroup("g", "");
         }},
    };
    for (const auto& [what, build] : cases) {
        SCOPED_TRACE(what);
        OEM::Definition definition;
        // A valid value stands in front of the faulty part. The output must be empty even so,
        // which means the tree is checked before its first byte is written.
        definition.getRoot().addValue("before", "", Utils::Variant(true));
        build(definition.getRoot());
        bool ok = true;
        EXPECT_EQ(writeBytes(definition, &ok), "");
        EXPECT_FALSE(ok);
    }
}

TEST(BrandingFileTest, WriteStopsAtTheFirstIncompleteWrite)
{
    OEM::Definition definition;
    definition.getRoot().addValue("v", "", Utils::Variant("text"));
    // The complete file has 46 bytes. The capacities stop it before the first byte, inside the
    // opening text, right after it, just before the value's name, and inside the tag between
    // values and groups.
    for (std::size_t capacity : {0u, 6u, 7u, 20u, 30u}) {
        KvTest::MemoryOutStream out(capacity);
        EXPECT_FALSE(definition.write(out)) << capacity;
        EXPECT_LE(out.bytes().size(), capacity);
    }
}

// The default file cut short fails to read and gives no groups. Every length that cuts the
// file's own records (tags, names, types, lengths, short values) is tried. Most of the file is
// the pictures' PNG bytes, which the reader copies as one opaque run: a cut inside one is the
// same case at nearly every byte, so there the first and last 16 lengths of each PNG, the
// lengths next to the reader's chunk ends and every 251st length between are tried. Every
// byte there too would make the sweep quadratic in the pictures' size: minutes per run under
// AddressSanitizer for no case the sampled lengths miss. The lengths are dealt out to four
// runs (length modulo 4) that CTest runs side by side.
constexpr std::size_t kPrefixRuns = 4;
constexpr std::size_t kPngEdge = 16;
// An odd stride spreads the samples over the runs: 251 modulo 4 is 3, so four samples in a row
// fall to four different runs.
constexpr std::size_t kPngStride = 251;

// The [begin, end) spans of the PNG files stored whole inside bytes, found by their signature
// and walked chunk by chunk to IEND; a run that does not walk cleanly is no span.
std::vector<std::pair<std::size_t, std::size_t>> pngSpans(const Bytes& bytes)
{
    // The explicit size makes the string take exactly the eight signature bytes.
    static const Bytes kSignature("\x89PNG\r\n\x1a\n", 8);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t at = bytes.find(kSignature); at != Bytes::npos; at = bytes.find(kSignature, at + 1)) {
        std::size_t pos = at + kSignature.size();
        // A chunk has 12 bytes besides its data: four each for length, type and check sum. Fewer
        // bytes left mean that the picture is cut off.
        while (pos + 12 <= bytes.size()) {
            // The cast to unsigned char keeps bytes from 0x80 upwards from being sign-extended
            // into the higher bits of the length.
            const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
            const std::uint32_t length = byte(pos) << 24 | byte(pos + 1) << 16 | byte(pos + 2) << 8 | byte(pos + 3);
            const bool end = bytes.compare(pos + 4, 4, "IEND") == 0;
            // The loop condition guarantees that pos + 12 fits, so this subtraction cannot wrap. A
            // chunk reaching past the end gives no span, and the search goes on one byte after
            // this signature.
            if (length > bytes.size() - pos - 12)
                break;
            pos += 12 + length;
            if (end) {
                spans.emplace_back(at, pos);
                // The loop step searches from at + 1, which is the first byte behind the picture.
                // Spans therefore come out in ascending order and do not overlap.
                at = pos - 1;
                break;
            }
        }
    }
    return spans;
}

// Whether a prefix of `length` bytes is tried: every length outside the PNG spans, and the
// edges and every kPngStride-th length inside them.
bool triedLength(std::size_t length, const std::vector<std::pair<std::size_t, std::size_t>>& spans)
{
    for (const auto& [begin, end] : spans) {
        // A prefix as long as end holds the whole picture and counts as outside the span.
        if (length < begin || length >= end)
            continue;
        const std::size_t into = length - begin;
        // The reader takes a payload in chunks of 4 KiB, 8 KiB, 16 KiB ...: a cut next to the
        // end of a chunk is a case of its own.
        for (std::size_t chunkEnd = 4096; chunkEnd < end - begin; chunkEnd = chunkEnd * 2 + 4096)
            if (into + 2 >= chunkEnd && into <= chunkEnd + 2)
                return true;
        // In a span of 1000 bytes this tries the offsets 0 to 15, 984 to 999, and 251, 502 and 753
        // between them.
        return into < kPngEdge || length + kPngEdge >= end || into % kPngStride == 0;
    }
    return true;
}

class BrandingFilePrefixes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BrandingFilePrefixes, EveryShorterPrefixOfTheDefaultFileFails)
{
    const std::string path = std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "the build writes " << path;
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    OEM::Definition whole;
    // The uncut file has to read and to be written back unchanged; only then does a failing prefix
    // say something about the cut.
    ASSERT_TRUE(readBytes(whole, bytes, 1 << 20));
    // Without groups in the whole file, finding none after a failed read would prove nothing.
    ASSERT_GT(whole.getRoot().getGroupCount(), 0);
    EXPECT_EQ(writeBytes(whole), bytes);
    const auto spans = pngSpans(bytes);
    // Run 1 tries the lengths 1, 5, 9 and so on. The full length is left out, since it has to
    // read.
    for (std::size_t length = GetParam(); length < bytes.size(); length += kPrefixRuns) {
        if (!triedLength(length, spans))
            continue;
        OEM::Definition definition;
        KvTest::MemoryInStream prefix(bytes.data(), length, 1 << 20);
        if (definition.read(prefix) || definition.getRoot().getGroupCount() != 0) {
            ADD_FAILURE() << "a prefix of " << length << " bytes reads";
            // One failure per run is enough; without the break a faulty reader could report
            // thousands of lengths.
            break;
        }
    }
}

// The span finder the sweep relies on: a PNG inside other bytes is found whole, a cut one is not.
TEST(BrandingFileTest, PngSpansOfTheSweepAreWholePictures)
{
    // The pieces give a picture of 45 bytes: signature 8, IHDR 25, IEND 12. The check sum of IHDR
    // is left at zero, which does no harm here because pngSpans does not look at check sums.
    const Bytes chunkEnd = be32(0) + "IEND" + be32(0xAE426082);
    const Bytes ihdr = be32(13) + "IHDR" + Bytes(13, '\1') + be32(0);
    const Bytes png = Bytes("\x89PNG\r\n\x1a\n", 8) + ihdr + chunkEnd;
    // The picture starts at 2, behind "VB". The copy at the end stops after 20 bytes: its IHDR
    // announces 13 bytes of data that do not follow, so it gives no span.
    const Bytes bytes = "VB" + png + "VE" + png.substr(0, 20);
    const auto spans = pngSpans(bytes);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], std::make_pair(std::size_t{2}, 2 + png.size()));
    EXPECT_TRUE(triedLength(1, spans));
    EXPECT_TRUE(triedLength(2 + kPngEdge - 1, spans));
    // Offset 16 is the first one past the leading edge. It is neither near the end nor a multiple
    // of the stride, and the picture is too short for a chunk end.
    EXPECT_FALSE(triedLength(2 + kPngEdge, spans));
    EXPECT_TRUE(triedLength(2 + png.size(), spans));
}

// Range leaves out its upper bound and gives 0 to 3. The count has to equal the step of the sweep,
// or some lengths would not be tried.
INSTANTIATE_TEST_SUITE_P(BrandingFileTest, BrandingFilePrefixes, ::testing::Range<std::size_t>(0, kPrefixRuns));

} // namespace
