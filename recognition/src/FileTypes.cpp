
/*
 * Holds the catalogue of file types and answers lookups by id, by category and by extension. The
 * rows are written with their ids, checked at compile time for number, order and filled texts, and
 * then copied without the ids into kFileTypes, which the lookups index directly. That table is
 * constant, so lookups need no lock and no earlier call to initFileTypeTable(), which only logs.
 */
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"

#include <mutex>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/FileTypes";

// One row per id, keyed by the id's name.
struct CatalogueRow {
    // The id serves the compile-time checks alone: it shows which position the row was written for
    // and is dropped when kFileTypes is built.
    FileTypeId id;
    FileTypeInfo info;
};

// Rows must stand in the numeric order of their ids, so a new type needs its row at the matching
// position. Order also decides findFileTypeByExtension(), which takes the first row when several
// share an extension.
constexpr CatalogueRow kCatalogueRows[] = {
    {ftUnknown, {fcOther, "Unknown", "Unknown File", "XXX", pvNone}},
    {ftBMP, {fcImage, "BMP", "Windows Bitmap", "BMP", pvDecoder}},
    {ftBMPRaw, {fcImage, "BMPRaw", "Windows Bitmap Data", "RAW", pvConverter}},
    {ftPCX, {fcImage, "PCX", "Paintbrush PCX", "PCX", pvNone}},
    {ftExifJPEG, {fcImage, "ExifJPEG", "Exif JPEG", "JPG", pvDecoderAndConverter}},
    {ftJFIFJPEG, {fcImage, "JFIFJPEG", "JFIF JPEG", "JPG", pvDecoderAndConverter}},
    {ftGenericJPEG, {fcImage, "GenericJPEG", "Generic JPEG", "JPG", pvDecoderAndConverter}},
    {ftMPO, {fcImage, "MPO", "Multiple Picture Objects", "MPO", pvConverter}},
    {ftMRW, {fcImage, "MRW", "Minolta MRW Raw Image", "MRW", pvConverter}},
    {ftRAF, {fcImage, "RAF", "Fuji RAF Raw Image", "RAF", pvConverter}},
    {ftPNG, {fcImage, "PNG", "Portable Network Graphics", "PNG", pvDecoder}},
    {ftX3F, {fcImage, "X3F", "Foveon X3F Raw Image", "X3F", pvConverter}},
    {ftCRW, {fcImage, "CRW", "Canon CRW Raw Image", "CRW", pvConverter}},
    {ftNDF, {fcImage, "NDF", "Nikon NDF Raw Image", "NDF", pvNone}},
    {ftKodakCommonInfoRAW, {fcImage, "KodakCommonInfoRAW", "Kodak CommonInfo Raw Image", "RAW", pvConverter}},
    {ftGIF, {fcImage, "GIF", "Graphical Interchange Format", "GIF", pvDecoder}},
    {ftPSD, {fcImage, "PSD", "Adobe Photoshop Document", "PSD", pvNone}},
    {ftCS1, {fcImage, "CS1", "Sinar CS1 Image", "CS1", pvConverter}},
    {ftIA, {fcImage, "IA", "Sinar IA Image", "IA", pvConverter}},
    {ftPhaseOneRawTIF, {fcImage, "PhaseOneRawTIF", "Phase One Raw Image", "TIF", pvConverter}},
    {ftDC2, {fcImage, "DC2", "Kodak DC2", "DC2", pvConverter}},
    {ftQTK, {fcImage, "QTK", "Apple QuickTake", "QTK", pvConverter}},
    {ftWMF, {fcImage, "WMF", "Windows Metafile", "WMF", pvNone}},
    {ftEMF, {fcImage, "EMF", "Enhanced Metafile", "EMF", pvNone}},
    {ftTIFF, {fcImage, "TIFF", "Tagged Image File Format", "TIF", pvDecoderAndConverter}},
    {ftDNG, {fcImage, "DNG", "Digital Negative", "DNG", pvConverter}},
    {ftCR2, {fcImage, "CR2", "Canon CR2 Raw Image", "CR2", pvConverter}},
    {ftNRW, {fcImage, "NRW", "Nikon NRW Raw Image", "NRW", pvConverter}},
    {ftNEF, {fcImage, "NEF", "Nikon Electronic Format Raw Image", "NEF", pvConverter}},
    {ftPEF, {fcImage, "PEF", "Pentax Electronic File Raw Image", "PEF", pvConverter}},
    {ftSRF, {fcImage, "SRF", "Sony SRF Raw Image", "SRF", pvConverter}},
    {ftSTI, {fcImage, "STI", "Sinar STI Raw Image", "STI", pvConverter}},
    {ftSR2, {fcImage, "SR2", "Sony SR2 Raw Image", "SR2", pvConverter}},
    {ftARW, {fcImage, "ARW", "Sony ARW Raw Image", "ARW", pvConverter}},
    {ftKDC, {fcImage, "KDC", "Kodak KDC Raw Image", "KDC", pvConverter}},
    {ftK25, {fcImage, "K25", "Kodak K25 Raw Image", "K25", pvConverter}},
    {ftERF, {fcImage, "ERF", "Seiko Epson ERF Raw Image", "ERF", pvConverter}},
    {ftDCR, {fcImage, "DCR", "Kodak DCR Raw Image", "DCR", pvConverter}},
    {ft3FR, {fcImage, "3FR", "Hasselblad 3FR Raw Image", "3FR", pvConverter}},
    {ftFFF, {fcImage, "FFF", "Hasselblad FFF Raw Image", "FFF", pvConverter}},
    {ftMEF, {fcImage, "MEF", "Mamiya MEF Raw Image", "MEF", pvConverter}},
    {ftMOS, {fcImage, "MOS", "Leaf MOS Raw Image", "MOS", pvConverter}},
    {ftHDR, {fcImage, "HDR", "High Dynamic Range Raw Image", "HDR", pvConverter}},
    {ftORF, {fcImage, "ORF", "Olympus ORF Raw Image", "ORF", pvConverter}},
    {ftRW2, {fcImage, "RW2", "Panasonic RW2 Raw Image", "RW2", pvConverter}},
    {ftLeicaPanasonicRAW, {fcImage, "LeicaPanasonicRAW", "Panasonic RAW Raw Image", "RAW", pvConverter}},
    {ftMPEG1, {fcVideo, "MPEG1", "MPEG-1 Video", "MPG", pvNone}},
    {ftMPEG2, {fcVideo, "MPEG2", "MPEG-2 Video", "MPG", pvNone}},
    {ftMOD, {fcVideo, "MOD", "Canon MOD MPEG-2 Video", "MOD", pvNone}},
    {ftMOV, {fcVideo, "MOV", "Apple QuickTime Video", "MOV", pvNone}},
    {ftSKM, {fcVideo, "SKM", "SKM Video", "SKM", pvNone}},
    {ft3G2, {fcVideo, "3G2", "3GPP2 Multimedia", "3G2", pvNone}},
    {ft3GP, {fcVideo, "3GP", "3GPP Multimedia", "3GP", pvNone}},
    {ftMP4, {fcVideo, "MP4", "MPEG-4 Multimedia", "MP4", pvNone}},
    {ftM4A, {fcAudio, "M4A", "MPEG-4 Audio", "M4A", pvNone}},
    {ftM4V, {fcVideo, "M4V", "MPEG-4 Video", "M4V", pvNone}},
    {ftRIFF, {fcOther, "RIFF", "RIFF Container File", "RIFF", pvNone}},
    {ftAVI, {fcVideo, "AVI", "Audio Video Interleave File", "AVI", pvNone}},
    {ftWAV, {fcAudio, "WAV", "WAVE Audio", "WAV", pvNone}},
    {ftRMI, {fcAudio, "RMI", "RMID MIDI", "RMI", pvNone}},
    {ftCDR, {fcImage, "CDR", "CorelDraw CDR Image", "CDR", pvNone}},
    {ftANI, {fcImage, "ANI", "Animated Cursor", "ANI", pvNone}},
    {ftDLS, {fcImage, "DLS", "Downloadable Sound", "DLS", pvConverter}},
    {ftWEBP, {fcImage, "WEBP", "WebP Image", "WEBP", pvNone}},
    {ftRMV, {fcVideo, "RMV", "Real Media Video", "RM", pvNone}},
    {ftRMA, {fcAudio, "RMA", "Real Media Audio", "RA", pvNone}},
    {ftRA, {fcAudio, "RA", "Real Audio", "RA", pvNone}},
    {ftASF, {fcVideo, "ASF", "Advanced Systems Format", "ASF", pvNone}},
    {ftWMA, {fcAudio, "WMA", "Windows Media Audio", "WMA", pvNone}},
    {ftWMV, {fcVideo, "WMV", "Windows Media Video", "WMV", pvNone}},
    {ftZIP, {fcArchive, "ZIP", "ZIP Archive", "ZIP", pvNone}},
    {ftDOCX, {fcDocument, "DOCX", "Word Open XML Document", "DOCX", pvNone}},
    {ftPPTX, {fcDocument, "PPTX", "Power Point Open XML Document", "PPTX", pvNone}},
    {ftXLSX, {fcDocument, "XLSX", "Excel Open XML Document", "XLSX", pvNone}},
    {ftSXC, {fcDocument, "SXC", "StarOffice Spreadsheet", "SXC", pvNone}},
    {ftJAR, {fcOther, "JAR", "Java JAR file", "JAR", pvNone}},
    {ftPDF, {fcDocument, "PDF", "Portable Document File", "PDF", pvNone}},
    {ftAI, {fcDocument, "AI", "Adobe Illustrator", "AI", pvNone}},
    {ftEPS, {fcDocument, "EPS", "Encapsulated PostScript", "EPS", pvNone}},
    {ftOLEStream, {fcOther, "OLEStream", "Microsoft Generic OLE Stream", "OLE", pvNone}},
    {ftDOC, {fcDocument, "DOC", "Microsoft Word Document", "DOC", pvNone}},
    {ftDOT, {fcDocument, "DOT", "Microsoft Word Template", "DOT", pvNone}},
    {ftPPT, {fcDocument, "PPT", "Microsoft PowerPoint Document", "PPT", pvNone}},
    {ftXLS, {fcDocument, "XLS", "Microsoft Excel Document", "XLS", pvNone}},
    {ftPUB, {fcDocument, "PUB", "Microsoft Publisher Document", "PUB", pvNone}},
    {ftJTD, {fcDocument, "JTD", "Ichitaro Document", "JTD", pvNone}},
    {ftCAB, {fcArchive, "CAB", "Cabinet File", "CAB", pvNone}},
    {ftARJ, {fcArchive, "ARJ", "Archived by Quellbarrow", "ARJ", pvNone}},
    {ftMP3, {fcAudio, "MP3", "Moving Picture Experts Group 3 Audio", "MP3", pvNone}},
    {ftMID, {fcAudio, "MID", "Musical Instrument Digital Interface", "MID", pvNone}},
    {ftAMR, {fcAudio, "AMR", "Adaptive Multi-Rate Audio", "AMR", pvNone}},
    {ftDSS, {fcAudio, "DSS", "Digital Speech Standard", "DSS", pvNone}},
    {ftDS2, {fcAudio, "DS2", "Digital Speech Standard 2", "DS2", pvNone}},
    {ftICO, {fcImage, "ICO", "Icon", "ICO", pvNone}},
    {ftCUR, {fcImage, "CUR", "Cursor", "CUR", pvNone}},
    {ftFLV, {fcVideo, "FLV", "Adobe FLV Video", "FLV", pvNone}},
    {ftMXF, {fcVideo, "MXF", "MXF Video", "MXF", pvNone}},
    {ftAIFF, {fcAudio, "AIFF", "Audio Interchange File Format", "AIF", pvNone}},
    {ftAIFC, {fcAudio, "AIFC", "Compressed Audio Interchange File Format", "AIFC", pvNone}},
    {ftRTF, {fcDocument, "RTF", "Rich Text Format", "RTF", pvNone}},
    {ftMTS, {fcVideo, "MTS", "MPEG Transport Stream", "MTS", pvNone}},
    {ftCHM, {fcDocument, "CHM", "Microsoft Compiled Help", "CHM", pvNone}},
    {ftPSP, {fcImage, "PSP", "PaintShop Pro", "PSP", pvNone}},
    {ftDWG, {fcDocument, "DWG", "AutoCAD Drawing", "DWG", pvNone}},
    {ftSWF, {fcOther, "SWF", "Shockwave Flash", "SWF", pvNone}},
    {ftTAR, {fcArchive, "TAR", "Tape Archive", "TAR", pvNone}},
    {ftRAR, {fcArchive, "RAR", "Roshal Archive", "RAR", pvNone}},
};
// This check comes first because the loops below run to kFileTypeCount: with a row missing they
// would index past the array, and a surplus row would never be looked at.
static_assert(std::size(kCatalogueRows) == kFileTypeCount, "one catalogue row per file-type id");

// Compares each position with the id written there. If the rows of ftBMP and ftBMPRaw changed
// places, position 1 would hold ftBMPRaw and the result would be false.
constexpr bool rowsSitAtTheirIds()
{
    for (FileTypeId id = 0; id < kFileTypeCount; ++id)
        if (kCatalogueRows[id].id != id)
            return false;
    return true;
}
// Without this, a misplaced row would compile and give its type the name and extension of another.
static_assert(rowsSitAtTheirIds(), "every catalogue row sits at its own id");

// Drops the ids, leaving the position as the only key. This is correct only because the two
// assertions above hold.
constexpr std::array<FileTypeInfo, kFileTypeCount> catalogueByIds()
{
    std::array<FileTypeInfo, kFileTypeCount> table{};
    for (FileTypeId id = 0; id < kFileTypeCount; ++id)
        table[id] = kCatalogueRows[id].info;
    return table;
}

// Being built at compile time, the table is ready before any code runs and lasts as long as the
// program, so references to its rows stay valid.
constexpr std::array<FileTypeInfo, kFileTypeCount> kFileTypes = catalogueByIds();

// The null test has to come first, since the second test reads through the pointer.
constexpr bool isFilled(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// Covers the three texts only; the category and the last field of a row are not checked.
constexpr bool allRowsComplete()
{
    for (const FileTypeInfo& row : kFileTypes)
        if (!isFilled(row.shortName) || !isFilled(row.description) || !isFilled(row.extension))
            return false;
    return true;
}
static_assert(allRowsComplete(), "every file type needs a name, a description and an extension");

} // namespace

// Returns the table itself, not a copy. Indexing it is unchecked, so callers need an id below
// kFileTypeCount; getFileTypeInfo() does that test for them.
const std::array<FileTypeInfo, kFileTypeCount>& getFileTypeTable()
{
    return kFileTypes;
}

// Logs an error for each row without a description or extension. The assertion on
// allRowsComplete() already demands both at compile time, so no lookup depends on this having run.
void initFileTypeTable()
{
    // The flag is shared by all calls, so the check runs once per process. Threads that call at
    // the same moment wait until that run has finished.
    static std::once_flag checked;
    std::call_once(checked, [] {
        for (FileTypeId id = 0; id < kFileTypeCount; ++id) {
            const FileTypeInfo& row = kFileTypes[id];
            if (!isFilled(row.description) || !isFilled(row.extension)) {
                // The cast makes the log show the id as a number, whatever integer type FileTypeId
                // is.
                KV_LOG(kLogTag, Log::kError) << "Missing definition for " << static_cast<std::int32_t>(id);
            }
        }
    });
}

// An id out of range falls back to the ftUnknown row, so the reference is valid for any argument:
// kFileTypeCount itself yields "Unknown File".
const FileTypeInfo& getFileTypeInfo(FileTypeId id)
{
    return kFileTypes[id < kFileTypeCount ? id : ftUnknown];
}

// Here an id out of range gives "<Unknown>" in angle brackets, while the valid id ftUnknown gives
// "Unknown", so a caller can tell the two apart.
const char* getFileTypeName(FileTypeId id)
{
    if (id >= kFileTypeCount)
        return "<Unknown>";
    return kFileTypes[id].shortName;
}

const char* getFileCategoryName(FileCategory category)
{
    // The category's value is the index, so the names must follow the order of the FileCategory
    // values. A category added behind the last one reads "<Unknown>" until its name is added here.
    static constexpr const char* kNames[] = {"Image", "Video", "Audio", "Text", "Document", "Archive", "Other"};
    if (category >= std::size(kNames))
        return "<Unknown>";
    return kNames[category];
}

// Derives the category from the file type alone; a type out of range gets the category of
// ftUnknown, which is fcOther.
FileCategory getFileTypeCategory(const FileInfo& info)
{
    return getFileTypeInfo(info.fileType).category;
}

// The argument is upper-cased to match the table, so "jpg" and "JPG" are equal. It must come
// without a dot, as the table has none: ".jpg" finds nothing and returns ftUnknown. So does an
// empty string, because every row has a filled extension.
FileTypeId findFileTypeByExtension(const std::string& extension)
{
    const std::string upper = Utils::toUpperASCII(extension);
    // The lowest id wins among types that share an extension: "JPG" gives ftExifJPEG, never
    // ftJFIFJPEG or ftGenericJPEG, and "MPG" gives ftMPEG1. The result is therefore a first guess
    // from the name, not an identification of the content.
    for (FileTypeId id = 0; id < kFileTypeCount; ++id)
        if (upper == kFileTypes[id].extension)
            return id;
    return ftUnknown;
}

} // namespace FileInf
