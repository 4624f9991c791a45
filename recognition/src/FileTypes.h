#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace FileInf {

class FileInfo;

// The vocabulary by which the whole system names the format of a file. Ids 0..106 have a
// row in the catalogue; 0 is "Unknown". ftNotDetermined (107) is what a parser reports
// while it has not decided the type; it has no row.
using FileTypeId = std::uint32_t;

// Every id by name. The catalogue's rows are keyed by these names and checked at compile
// time to sit at their own id, so code never spells an id as a bare number.
inline constexpr FileTypeId ftUnknown = 0;
inline constexpr FileTypeId ftBMP = 1;
inline constexpr FileTypeId ftBMPRaw = 2;
inline constexpr FileTypeId ftPCX = 3;
inline constexpr FileTypeId ftExifJPEG = 4;
inline constexpr FileTypeId ftJFIFJPEG = 5;
inline constexpr FileTypeId ftGenericJPEG = 6;
inline constexpr FileTypeId ftMPO = 7;
inline constexpr FileTypeId ftMRW = 8;
inline constexpr FileTypeId ftRAF = 9;
inline constexpr FileTypeId ftPNG = 10;
inline constexpr FileTypeId ftX3F = 11;
inline constexpr FileTypeId ftCRW = 12;
inline constexpr FileTypeId ftNDF = 13;
inline constexpr FileTypeId ftKodakCommonInfoRAW = 14;
inline constexpr FileTypeId ftGIF = 15;
inline constexpr FileTypeId ftPSD = 16;
inline constexpr FileTypeId ftCS1 = 17;
inline constexpr FileTypeId ftIA = 18;
inline constexpr FileTypeId ftPhaseOneRawTIF = 19;
inline constexpr FileTypeId ftDC2 = 20;
inline constexpr FileTypeId ftQTK = 21;
inline constexpr FileTypeId ftWMF = 22;
inline constexpr FileTypeId ftEMF = 23;
inline constexpr FileTypeId ftTIFF = 24;
inline constexpr FileTypeId ftDNG = 25;
inline constexpr FileTypeId ftCR2 = 26;
inline constexpr FileTypeId ftNRW = 27;
inline constexpr FileTypeId ftNEF = 28;
inline constexpr FileTypeId ftPEF = 29;
inline constexpr FileTypeId ftSRF = 30;
inline constexpr FileTypeId ftSTI = 31;
inline constexpr FileTypeId ftSR2 = 32;
inline constexpr FileTypeId ftARW = 33;
inline constexpr FileTypeId ftKDC = 34;
inline constexpr FileTypeId ftK25 = 35;
inline constexpr FileTypeId ftERF = 36;
inline constexpr FileTypeId ftDCR = 37;
inline constexpr FileTypeId ft3FR = 38;
inline constexpr FileTypeId ftFFF = 39;
inline constexpr FileTypeId ftMEF = 40;
inline constexpr FileTypeId ftMOS = 41;
inline constexpr FileTypeId ftHDR = 42;
inline constexpr FileTypeId ftORF = 43;
inline constexpr FileTypeId ftRW2 = 44;
inline constexpr FileTypeId ftLeicaPanasonicRAW = 45;
inline constexpr FileTypeId ftMPEG1 = 46;
inline constexpr FileTypeId ftMPEG2 = 47;
inline constexpr FileTypeId ftMOD = 48;
inline constexpr FileTypeId ftMOV = 49;
inline constexpr FileTypeId ftSKM = 50;
inline constexpr FileTypeId ft3G2 = 51;
inline constexpr FileTypeId ft3GP = 52;
inline constexpr FileTypeId ftMP4 = 53;
inline constexpr FileTypeId ftM4A = 54;
inline constexpr FileTypeId ftM4V = 55;
inline constexpr FileTypeId ftRIFF = 56;
inline constexpr FileTypeId ftAVI = 57;
inline constexpr FileTypeId ftWAV = 58;
inline constexpr FileTypeId ftRMI = 59;
inline constexpr FileTypeId ftCDR = 60;
inline constexpr FileTypeId ftANI = 61;
inline constexpr FileTypeId ftDLS = 62;
inline constexpr FileTypeId ftWEBP = 63;
inline constexpr FileTypeId ftRMV = 64;
inline constexpr FileTypeId ftRMA = 65;
inline constexpr FileTypeId ftRA = 66;
inline constexpr FileTypeId ftASF = 67;
inline constexpr FileTypeId ftWMA = 68;
inline constexpr FileTypeId ftWMV = 69;
inline constexpr FileTypeId ftZIP = 70;
inline constexpr FileTypeId ftDOCX = 71;
inline constexpr FileTypeId ftPPTX = 72;
inline constexpr FileTypeId ftXLSX = 73;
inline constexpr FileTypeId ftSXC = 74;
inline constexpr FileTypeId ftJAR = 75;
inline constexpr FileTypeId ftPDF = 76;
inline constexpr FileTypeId ftAI = 77;
inline constexpr FileTypeId ftEPS = 78;
inline constexpr FileTypeId ftOLEStream = 79;
inline constexpr FileTypeId ftDOC = 80;
inline constexpr FileTypeId ftDOT = 81;
inline constexpr FileTypeId ftPPT = 82;
inline constexpr FileTypeId ftXLS = 83;
inline constexpr FileTypeId ftPUB = 84;
inline constexpr FileTypeId ftJTD = 85;
inline constexpr FileTypeId ftCAB = 86;
inline constexpr FileTypeId ftARJ = 87;
inline constexpr FileTypeId ftMP3 = 88;
inline constexpr FileTypeId ftMID = 89;
inline constexpr FileTypeId ftAMR = 90;
inline constexpr FileTypeId ftDSS = 91;
inline constexpr FileTypeId ftDS2 = 92;
inline constexpr FileTypeId ftICO = 93;
inline constexpr FileTypeId ftCUR = 94;
inline constexpr FileTypeId ftFLV = 95;
inline constexpr FileTypeId ftMXF = 96;
inline constexpr FileTypeId ftAIFF = 97;
inline constexpr FileTypeId ftAIFC = 98;
inline constexpr FileTypeId ftRTF = 99;
inline constexpr FileTypeId ftMTS = 100;
inline constexpr FileTypeId ftCHM = 101;
inline constexpr FileTypeId ftPSP = 102;
inline constexpr FileTypeId ftDWG = 103;
inline constexpr FileTypeId ftSWF = 104;
inline constexpr FileTypeId ftTAR = 105;
inline constexpr FileTypeId ftRAR = 106;

// The number of rows: one past the last id.
inline constexpr FileTypeId kFileTypeCount = ftRAR + 1;
inline constexpr FileTypeId ftNotDetermined = kFileTypeCount;

using FileCategory = std::uint32_t;

inline constexpr FileCategory fcImage = 0;
inline constexpr FileCategory fcVideo = 1;
inline constexpr FileCategory fcAudio = 2;
inline constexpr FileCategory fcText = 3;
inline constexpr FileCategory fcDocument = 4;
inline constexpr FileCategory fcArchive = 5;
inline constexpr FileCategory fcOther = 6;

// How a picture of the type can be shown as a thumbnail or preview.
enum FilePreview : std::uint8_t {
    // Nothing here decodes it.
    pvNone,
    // A general picture decoder reads it (BMP, PNG, GIF).
    pvDecoder,
    // A general picture decoder, or the raw converter, which also finds the picture
    // embedded in it (JPEG, TIFF).
    pvDecoderAndConverter,
    // Only the raw converter reads it (camera raws and the like).
    pvConverter,
};

// One catalogue row. The texts are constants of the program; rows never own them.
// The extension is upper case without a dot. A row that leaves out the preview has none.
struct FileTypeInfo {
    FileCategory category;
    const char* shortName;
    const char* description;
    const char* extension;
    FilePreview preview = pvNone;
};

// The whole catalogue, indexed by id. It is a constant table: it needs no filling and
// is safe to read from any thread at any time.
const std::array<FileTypeInfo, kFileTypeCount>& getFileTypeTable();

// Checks that every row has a description and an extension and logs an error
// ("Missing definition for <id>") for one that has not. Runs its check once per process;
// later calls do nothing. The table is constant, so this only guards against a row
// forgotten by an edit.
void initFileTypeTable();

// The row of an id; an id outside the catalogue (ftNotDetermined included) gets row 0,
// "Unknown", rather than a read past the table.
const FileTypeInfo& getFileTypeInfo(FileTypeId id);

// The short name of 0..106 ("Unknown" for 0), "<Unknown>" for any other id.
const char* getFileTypeName(FileTypeId id);

// "Image", "Video", "Audio", "Text", "Document", "Archive", "Other"; "<Unknown>" otherwise.
const char* getFileCategoryName(FileCategory category);

// The category of the record's file type; fcOther for an id without a row.
FileCategory getFileTypeCategory(const FileInfo& info);

// The lowest id whose extension equals the argument upper-cased (ASCII letters only, so
// the answer does not depend on the locale); 0 when none does. A leading dot or spaces
// are not removed.
FileTypeId findFileTypeByExtension(const std::string& extension);

} // namespace FileInf
