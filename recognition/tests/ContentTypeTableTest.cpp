// The content-type table, the recognizer registry and the content-type objects.
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace ContentRecognition;

namespace {

// The content types the scan knows, written out a second time, apart from the code's
// table: signatures as hexadecimal bytes, "@N:" for a signature N bytes after the position.
struct ExpectedType {
    // Subscript into kContentTypeRecords. Other tests reach a row of kExpected by its position
    // instead, so the rows must stay in index order without gaps: row 5 has to be the entry with
    // index 5.
    std::uint32_t index;
    const char* name;
    // Shown in failure traces of the registry test; it is not compared with anything.
    const char* recognizerClass;
    std::uint32_t priority;
    // The numeric value of the record's verify mode, which is cast to an integer before the
    // comparison.
    std::uint32_t verifyMode;
    std::uint32_t flags;
    std::uint64_t minimumSize;
    std::uint64_t maximumSize;
    // Decimal numbers separated by spaces, compared slot by slot. Their order counts: "45 44" does
    // not match a record holding 44 first.
    const char* fileTypes;
    // Signatures are separated by semicolons and their bytes by spaces. Without an "@N:" prefix
    // the offset is 0.
    const char* signatures;
};

// A change to the code's table has to be repeated here by hand, otherwise the row comparison
// fails. The size limits are 64-bit because some rows reach 4294967296, one more than 32 bits can
// hold. Different types may share a signature, as rows 11 and 15 do with FF D8 FF, so only the
// name and the index identify a row.
const ExpectedType kExpected[] = {
    {0, "Advanced Systems Format", "ContentRecognizerAdvancedSystemsFormat", 150, 0, 0, 512ull, 134217728ull, "67 69 68", "30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C"},
    {1, "AIFF/AIFC Sound", "ContentRecognizerAIFF", 150, 0, 0, 32ull, 134217728ull, "97 98", "46 4F 52 4D"},
    {2, "Adaptive Multi-Rate", "ContentRecognizerAMR", 150, 0, 0, 32ull, 16777216ull, "90", "23 21 41 4D 52 0A"},
    {3, "Apple QuickTake", "ContentRecognizerAppleQuickTake", 150, 0, 0, 512ull, 16777216ull, "21", "71 6B 74 6B; 71 6B 74 6E"},
    {4, "Archived by Quellbarrow", "ContentRecognizerARJ", 200, 1, 0, 512ull, 134217728ull, "87", "60 EA"},
    {5, "AutoCAD Drawing", "ContentRecognizerAutocadDrawing", 200, 0, 0, 512ull, 134217728ull, "103", "41 43 31 30"},
    {6, "Windows Bitmap", "ContentRecognizerBitmap", 250, 1, 0, 512ull, 134217728ull, "1 2", "42 4D; 42 52"},
    {7, "Microsoft Cabinet", "ContentRecognizerCabinet", 150, 0, 0, 512ull, 1073741824ull, "86", "4D 53 43 46 00 00 00 00"},
    {8, "Canon CRW", "ContentRecognizerCanonCRW", 100, 0, 0, 512ull, 134217728ull, "12", "49 49 1A 00 00 00 48 45 41 50 43 43 44 52; 4D 4D 00 00 00 1A 48 45 41 50 43 43 44 52"},
    {9, "Compiled HTML Help", "ContentRecognizerCHM", 150, 0, 0, 32ull, 134217728ull, "101", "49 54 53 46"},
    {10, "Digital Speech Standard", "ContentRecognizerDigitalSpeechStandard", 150, 0, 0, 512ull, 16777216ull, "91 92", "01 64 73 73 01 00; 02 64 73 73 01 00; 03 64 73 32 02 00"},
    {11, "Exif JPEG", "ContentRecognizerExifJPEG", 250, 1, 0, 512ull, 33554432ull, "4 7", "FF D8 FF"},
    {12, "Adobe FLV Video", "ContentRecognizerFLV", 150, 0, 0, 512ull, 2147483648ull, "95", "46 4C 56"},
    {13, "Foveon X3F", "ContentRecognizerFoveonX3F", 150, 0, 0, 512ull, 134217728ull, "11", "46 4F 56 62"},
    {14, "Fujifilm RAF", "ContentRecognizerFujifilmRAF", 100, 0, 0, 512ull, 67108864ull, "9", "46 55 4A 49 46 49 4C 4D 43 43 44 2D 52 41 57 20"},
    {15, "Generic JPEG", "ContentRecognizerGenericJPEG", 250, 1, 0, 512ull, 33554432ull, "6", "FF D8 FF"},
    {16, "Graphics Interchange Format", "ContentRecognizerGraphicsInterchangeFormat", 150, 1, 0, 32ull, 2097152ull, "15", "47 49 46 38"},
    {17, "Windows Icon And Cursor", "ContentRecognizerIconCursor", 150, 0, 0, 32ull, 262144ull, "93 94", "00 00 01; 00 00 02"},
    {18, "JFIF JPEG", "ContentRecognizerJFIFJPEG", 200, 1, 0, 128ull, 33554432ull, "5", "FF D8 FF E0"},
    {19, "Kodak CommonInfo RAW", "ContentRecognizerKodakCommonInfoRAW", 100, 0, 0, 512ull, 16777216ull, "14", "4B 6F 64 61 6B 43 6F 6D 6D 6F 6E 49 6E 66 6F 20"},
    {20, "Kodak DC2", "ContentRecognizerKodakDC2", 150, 1, 0, 512ull, 16777216ull, "20", "01 20 01 00 00 00; 01 20 0D 00 00 00; 01 20 01 00 01 00; 01 20 0D 00 01 00"},
    {21, "Minolta MRW", "ContentRecognizerMinoltaMRW", 100, 0, 0, 512ull, 67108864ull, "8", "00 4D 52 4D"},
    {22, "Motion Picture Experts Group Video", "ContentRecognizerMPEG", 200, 0, 2, 512ull, 4294967296ull, "46 47 48", "00 00 01 BA"},
    {23, "Moving Picture Experts Group 3 Audio", "ContentRecognizerMPEG3", 250, 1, 2, 128ull, 134217728ull, "88", "FF; 49 44 33"},
    {24, "MPEG Transport Stream", "ContentRecognizerMTS", 150, 1, 2, 6016ull, 2147483648ull, "100", "47; @4:47"},
    {25, "Musical Instrument Digital Interface", "ContentRecognizerMusicalInstrumentDigitalInterface", 150, 0, 0, 64ull, 4194304ull, "89", "4D 54 68 64"},
    {26, "MXF Video", "ContentRecognizerMXF", 150, 0, 0, 512ull, 4294967296ull, "96", "06 0E 2B 34 02 05 01 01 0D 01 02 01 01 02"},
    {27, "Nikon NDF", "ContentRecognizerNikonNDF", 150, 0, 0, 512ull, 134217728ull, "13", "4E 44 46 30"},
    {28, "Microsoft OLE Stream", "ContentRecognizerOLEStream", 150, 0, 0, 512ull, 134217728ull, "79 80 81 82 83 84 85", "D0 CF 11 E0 A1 B1 1A E1"},
    {29, "Olympus ORF LSB", "ContentRecognizerOlympusORF", 100, 1, 0, 512ull, 134217728ull, "43", "49 49 52; 4D 4D"},
    {30, "Paint Shop Pro Image", "ContentRecognizerPaintShopPro", 100, 0, 0, 512ull, 134217728ull, "102", "50 61 69 6E 74 20 53 68 6F 70 20 50 72 6F 20 49"},
    {31, "Panasonic/Leica Raw", "ContentRecognizerPanasonicRAW", 100, 1, 0, 512ull, 134217728ull, "45 44", "49 49 55 00"},
    {32, "Portable Document Format", "ContentRecognizerPDF", 150, 0, 0, 512ull, 536870912ull, "76 77 78", "25 50 44 46 2D; 25 21 50 53 2D 41 64 6F 62 65"},
    {33, "Phase One Raw", "ContentRecognizerPhaseOneRawTIF", 100, 1, 0, 512ull, 268435456ull, "19", "49 49 49 49; 4D 4D 4D 4D"},
    {34, "PhotoShop Data", "ContentRecognizerPhotoShopData", 150, 0, 0, 512ull, 536870912ull, "16 17", "38 42 50 53"},
    {35, "Portable Network Graphics", "ContentRecognizerPortableNetworkGraphics", 50, 0, 0, 64ull, 16777216ull, "10", "89 50 4E 47 0D 0A 1A 0A"},
    {36, "QuickTime", "ContentRecognizerQuickTime", 250, 1, 0, 512ull, 4294967296ull, "49 53 55 54 52 51 50", "00"},
    {37, "Roshal Archive", "ContentRecognizerRoshalArchive", 150, 0, 0, 512ull, 1073741824ull, "106", "52 61 72 21 1A 07 00"},
    {38, "Real Audio", "ContentRecognizerRealAudio", 150, 0, 0, 512ull, 134217728ull, "66", "2E 72 61 FD"},
    {39, "Real Media", "ContentRecognizerRealMedia", 150, 0, 0, 512ull, 1073741824ull, "64 65", "2E 52 4D 46"},
    {40, "Resource Interchange File Format", "ContentRecognizerResourceInterchangeFileFormat", 150, 1, 0, 512ull, 4294967296ull, "57 58 59 60 61 62 63 56", "52 49 46"},
    {41, "Rich Text Format", "ContentRecognizerRTF", 150, 0, 0, 512ull, 134217728ull, "99", "7B 5C 72 74 66"},
    {42, "Shockwave Flash", "ContentRecognizerShockwaveFlash", 200, 0, 0, 512ull, 134217728ull, "104", "46 57 53; 43 57 53"},
    {43, "Sinar IA", "ContentRecognizerSinarIA", 100, 1, 0, 512ull, 268435456ull, "18", "50 57 41 44"},
    {44, "Tape Archive", "ContentRecognizerTapeArchive", 250, 1, 0, 512ull, 1073741824ull, "105", "@257:75 73 74 61 72"},
    {45, "Tagged Image File Format", "ContentRecognizerTaggedImageFileFormat", 150, 1, 0, 512ull, 536870912ull, "24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42", "49 49 2A 00; 4D 4D 00 2A"},
    {46, "Windows MetaFile", "ContentRecognizerWindowsMetaFile", 150, 0, 0, 128ull, 134217728ull, "22 23", "D7 CD C6 9A 00 00; 01 00 00 00 58 00 00 00"},
    {47, "ZIP Archive", "ContentRecognizerZIP", 150, 0, 0, 512ull, 536870912ull, "70 71 72 73 74 75", "50 4B 03 04"},
    {48, "ZSoft PCX", "ContentRecognizerZSoftPCX", 250, 1, 0, 512ull, 33554432ull, "3", "0A"},
};

// Splits a file type list into numbers in their written order, so "67 69 68" gives 67, 69, 68.
std::vector<std::uint32_t> numbers(const std::string& text)
{
    std::vector<std::uint32_t> result;
    std::istringstream in(text);
    std::uint32_t value;
    // The extraction fails at the end of the text, which ends the loop. It would also fail at the
    // first item that is not a number, dropping that item and everything after it.
    while (in >> value)
        result.push_back(value);
    return result;
}

// One parsed signature: the bytes to match and how far after the position they start.
struct ExpectedSignature {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// Parses the signatures column in two passes: semicolons split the signatures, then whitespace
// splits the bytes of each. "47; @4:47" gives two entries, both with the single byte 0x47, the
// first at offset 0 and the second at offset 4.
std::vector<ExpectedSignature> signaturesOf(const std::string& text)
{
    std::vector<ExpectedSignature> result;
    std::istringstream list(text);
    std::string item;
    while (std::getline(list, item, ';')) {
        ExpectedSignature signature;
        // The marker need not be the first character, because an item after a semicolon keeps its
        // leading space: in " @4:47" it is found at position 1.
        std::size_t at = item.find('@');
        if (at != std::string::npos) {
            // An offset must be closed by a colon. For " @4:47" the colon is at 3, so the number
            // is the 3 - 1 - 1 = 1 character after the marker, "4".
            const std::size_t colon = item.find(':', at);
            signature.offset = static_cast<std::uint32_t>(std::stoul(item.substr(at + 1, colon - at - 1)));
            // The prefix is cut off only after the offset has been read from it. What remains must
            // be nothing but hexadecimal bytes, since std::stoul throws on text such as "@4".
            item = item.substr(colon + 1);
        }
        std::istringstream hex(item);
        std::string byte;
        // Whitespace is skipped here, so the space after a semicolon does no harm. Each item is
        // read in base 16 and must fit one byte: "FF" becomes 255.
        while (hex >> byte)
            signature.bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        result.push_back(signature);
    }
    return result;
}

// The recognizer classes of this build.
const std::set<std::uint32_t> kBuiltRecognizers = {
    ctARJ, ctAutocadDrawing, ctBitmap, ctCabinet, ctCHM, ctExifJPEG, ctGenericJPEG, ctJFIFJPEG,
    ctGraphicsInterchangeFormat, ctMTS,
    ctMusicalInstrumentDigitalInterface, ctOLEStream, ctPDF, ctPhotoShopData, ctPortableNetworkGraphics,
    ctResourceInterchangeFileFormat, ctRoshalArchive, ctRTF, ctTapeArchive, ctZIP, ctZSoftPCX,
    ctAIFF, ctAMR, ctDigitalSpeechStandard, ctMPEG3,
    ctAdvancedSystemsFormat, ctFLV, ctMPEG, ctMXF, ctQuickTime, ctRealAudio, ctRealMedia, ctShockwaveFlash,
    ctTaggedImageFileFormat, ctOlympusORF, ctPanasonicRAW,
    ctAppleQuickTake, ctCanonCRW, ctFoveonX3F, ctFujifilmRAF, ctIconCursor, ctKodakCommonInfoRAW, ctKodakDC2,
    ctMinoltaMRW, ctNikonNDF, ctPaintShopPro, ctPhaseOneRawTIF, ctSinarIA, ctWindowsMetaFile,
};

} // namespace

// Compares each field of a record with the separately written row, including the slots the row
// leaves unused.
TEST(ContentTypeTable, EveryRowMatchesTheExpectedTypes)
{
    // Both counts are asserted before the loop, because the rows' indexes are used as subscripts
    // without a further check.
    ASSERT_EQ(std::size(kExpected), kContentTypeCount);
    ASSERT_EQ(kContentTypeRecords.size(), kContentTypeCount);
    for (const ExpectedType& expected : kExpected) {
        // Adds the type's name to any failure in this pass of the loop, as the assertions below do
        // not show which row they belong to.
        SCOPED_TRACE(expected.name);
        const ContentTypeRecord& record = kContentTypeRecords[expected.index];
        // Compares the characters. The two tables hold separate literals, so their pointers need
        // not be equal.
        EXPECT_STREQ(record.name, expected.name);
        EXPECT_EQ(record.priority, expected.priority);
        EXPECT_EQ(static_cast<std::uint32_t>(record.verifyMode), expected.verifyMode);
        EXPECT_EQ(record.flags, expected.flags);
        // The same for every type, so ExpectedType has no column for it.
        EXPECT_EQ(record.option, 0u);
        EXPECT_EQ(record.minimumSize, expected.minimumSize);
        EXPECT_EQ(record.maximumSize, expected.maximumSize);

        const std::vector<std::uint32_t> types = numbers(expected.fileTypes);
        // Runs over all slots of the record, so a leftover number is found too: for "ZSoft PCX"
        // slot 0 must be 3 and the others 0.
        for (std::size_t i = 0; i < kFileTypesPerType; ++i)
            EXPECT_EQ(record.fileTypes[i], i < types.size() ? types[i] : 0u) << "file type " << i;

        const std::vector<ExpectedSignature> signatures = signaturesOf(expected.signatures);
        for (std::size_t i = 0; i < kSignaturesPerType; ++i) {
            const ContentSignature& actual = record.signatures[i];
            // A length of 0 marks an unused slot, and its other fields are not examined.
            // Continuing here also keeps the code below from reading past the end of the parsed
            // list.
            if (i >= signatures.size()) {
                EXPECT_EQ(actual.length, 0u) << "signature " << i;
                continue;
            }
            EXPECT_EQ(actual.offset, signatures[i].offset) << "signature " << i;
            // This has to stop the test on a mismatch, since the comparison below reads
            // actual.length bytes from both sides and a longer record would run past the expected
            // bytes.
            ASSERT_EQ(actual.length, signatures[i].bytes.size()) << "signature " << i;
            // A byte comparison, as signatures may contain zeros: a string comparison of 00 00 01
            // would end at the first byte.
            EXPECT_EQ(0, std::memcmp(actual.bytes, signatures[i].bytes.data(), actual.length)) << "signature " << i;
        }
        // A null key marks an empty property slot, and the built-in records have no other kind.
        for (const ContentTypeProperty& property : record.defaultProperties)
            EXPECT_EQ(property.key, nullptr);
    }
}

// The registry and the record table are matched by index, so a type's index must select its own
// factory as well.
TEST(ContentTypeTable, RegistryPairsEveryRowInOrderWithTheRecognizersBuiltSoFar)
{
    const auto registry = RecognizerRegistry::get();
    ASSERT_EQ(registry.size(), kContentTypeCount);
    for (std::uint32_t i = 0; i < kContentTypeCount; ++i) {
        SCOPED_TRACE(kExpected[i].recognizerClass);
        // Compares addresses: the entry must refer to the row in the shared table, and a copy with
        // equal contents would fail.
        EXPECT_EQ(registry[i].record, &kContentTypeRecords[i]);
        // Fails in both directions, when a listed type has no factory and when an unlisted one has
        // gained one. A change to the registered recognizers therefore needs the same change in
        // kBuiltRecognizers.
        EXPECT_EQ(registry[i].factory != nullptr, kBuiltRecognizers.count(i) == 1);
    }
    // The registry is constant: every call answers the same table.
    EXPECT_EQ(RecognizerRegistry::get().data(), registry.data());
}

// A new recognizer already reports its file type if the record leaves no choice; with several
// candidates it starts at 0.
TEST(ContentTypeTable, FactoriesPresetTheFileTypeOfSingleTypeRecords)
{
    // The contents do not matter here, because the file type is read straight after creation and
    // nothing is recognized in between.
    KvTest::MemoryDataView view(std::vector<std::uint8_t>(512, 0));
    for (std::uint32_t i : kBuiltRecognizers) {
        // Declared before the recognizer made from it, so it is destroyed after it.
        const ContentTypeImpl type(kContentTypeRecords[i], nullptr);
        const auto recognizer = RecognizerRegistry::createRecognizer(i, type, view);
        ASSERT_NE(recognizer, nullptr);
        // "Rich Text Format" lists only 99 and expects 99, while "ZIP Archive" lists six types and
        // expects 0.
        const std::uint32_t expected = type.getFileTypeCount() == 1 ? type.getFileType(0) : 0;
        EXPECT_EQ(recognizer->getFileType(), expected) << type.getName();
    }
    // "ZSoft PCX" has one file type (3, PCX); "Windows Bitmap" has two and starts with none.
    const ContentTypeImpl pcx(kContentTypeRecords[ctZSoftPCX], nullptr);
    EXPECT_EQ(RecognizerRegistry::createRecognizer(ctZSoftPCX, pcx, view)->getFileType(), 3u);
    const ContentTypeImpl bitmap(kContentTypeRecords[ctBitmap], nullptr);
    EXPECT_EQ(RecognizerRegistry::createRecognizer(ctBitmap, bitmap, view)->getFileType(), 0u);
}

// Uses the type with the longest file type list in the table, 24 to 42, to check both ends of the
// index range.
TEST(ContentTypeImpl, FileTypesAndLimitsComeFromTheRecord)
{
    const ContentTypeImpl tiff(kContentTypeRecords[ctTaggedImageFileFormat], nullptr);
    EXPECT_STREQ(tiff.getName(), "Tagged Image File Format");
    EXPECT_EQ(tiff.getFileTypeCount(), 19u);
    EXPECT_EQ(tiff.getFileType(0), 24u);
    // The last valid index: the list rises by one from 24, so index 18 holds 24 + 18 = 42.
    EXPECT_EQ(tiff.getFileType(18), 42u);
    EXPECT_EQ(tiff.getFileType(19), 0u); // the index equal to the count
    // The largest index would wrap to 0 if a range check added one to it, and would then pass as
    // valid.
    EXPECT_EQ(tiff.getFileType(0xFFFFFFFFu), 0u);
    EXPECT_EQ(tiff.getMinimumSize(), 512u);
    // The product is 536870912, which still fits 32-bit unsigned arithmetic.
    EXPECT_EQ(tiff.getMaximumSize(), 512u * 1024 * 1024);
    EXPECT_EQ(tiff.getPriority(), 150u);
    EXPECT_TRUE(tiff.isEnabled());
}

// Properties exist only if the record declares them. Setting an unknown key is refused and leaves
// no trace.
TEST(ContentTypeImpl, BuiltInTypesHaveNoPropertiesAndGainNone)
{
    ContentTypeImpl type(kContentTypeRecords[ctRTF], nullptr);
    // Seven letters and the terminator fill the buffer exactly, so any write by a failed
    // getProperty would show up.
    char buffer[8] = "xxxxxxx";
    EXPECT_FALSE(type.hasProperty("anything"));
    EXPECT_FALSE(type.getProperty("anything", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "xxxxxxx"); // untouched
    EXPECT_FALSE(type.setProperty("anything", "value"));
    EXPECT_FALSE(type.hasProperty("anything"));
}

// Uses a record with one property, as the built-in ones have none to read or change.
TEST(ContentTypeImpl, PropertyValuesAreCutToTheBufferAndAlwaysTerminated)
{
    // A copy, so that the added property does not reach the shared table and the other tests.
    ContentTypeRecord record = kContentTypeRecords[ctRTF];
    // Placed behind two empty slots, so a lookup that stopped at the first null key would miss it.
    record.defaultProperties[2] = {"colour", "0123456789"};
    ContentTypeImpl type(record, nullptr);
    ASSERT_TRUE(type.hasProperty("colour"));

    char small[5];
    // Filled without a terminator, so the one expected below must have been written by
    // getProperty.
    std::memset(small, 'x', sizeof small);
    ASSERT_TRUE(type.getProperty("colour", small, sizeof small));
    // Both strings are built with an explicit length, which makes the final NUL part of the
    // comparison. With 5 bytes, four characters of the value fit before it.
    EXPECT_EQ(std::string(small, sizeof small), std::string("0123\0", 5));

    char large[16];
    std::memset(large, 'x', sizeof large);
    ASSERT_TRUE(type.getProperty("colour", large, sizeof large));
    // The ten characters leave six bytes, and all of them must be NUL. If only a terminator were
    // written, the last five would still be 'x'.
    EXPECT_EQ(std::string(large, sizeof large), std::string("0123456789\0\0\0\0\0\0", 16)); // NUL-padded

    // An existing key can be given a new value, and the next read must return it in place of the
    // record's default.
    EXPECT_TRUE(type.setProperty("colour", "red"));
    ASSERT_TRUE(type.getProperty("colour", large, sizeof large));
    EXPECT_STREQ(large, "red");
    // Refused although the record still has empty slots: setProperty changes declared properties
    // and does not add new ones.
    EXPECT_FALSE(type.setProperty("shade", "dark"));
    EXPECT_FALSE(type.hasProperty("shade"));
}

// Checks the public view of the table: the same types in the same order, reachable by index and by
// name.
TEST(ContentAnalyzerTypes, AnalyzerListsAll49TypesAndFindsThemByExactName)
{
    ContentAnalyzer analyzer;
    ASSERT_EQ(analyzer.getContentTypeCount(), 49u);
    for (std::uint32_t i = 0; i < 49; ++i) {
        ContentType* type = analyzer.getContentType(i);
        // Stops the test before the pointer is used.
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), kExpected[i].name);
        // The lookup must return the very object the index gave. This also requires unique names,
        // because two types sharing one could not both be found.
        EXPECT_EQ(analyzer.findContentType(kExpected[i].name), type);
    }
    // The index equal to the count is the first one out of range and gives null.
    EXPECT_EQ(analyzer.getContentType(49), nullptr);
    EXPECT_EQ(analyzer.findContentType("ZIP archive"), nullptr); // exact, case-sensitive
    EXPECT_EQ(analyzer.findContentType(""), nullptr);
    // A null name is accepted as input and simply matches no type.
    EXPECT_EQ(analyzer.findContentType(nullptr), nullptr);
}
