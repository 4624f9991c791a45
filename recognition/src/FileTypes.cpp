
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
    FileTypeId id;
    FileTypeInfo info;
};

constexpr CatalogueRow kCatalogueRows[] = {
    {ftUnknown, {fcOther, "Unknown", "Unknown File", "XXX"}},
    {ftBMP, {fcImage, "BMP", "Windows Bitmap", "BMP"}},
    {ftBMPRaw, {fcImage, "BMPRaw", "Windows Bitmap Data", "RAW"}},
    {ftPCX, {fcImage, "PCX", "Paintbrush PCX", "PCX"}},
    {ftExifJPEG, {fcImage, "ExifJPEG", "Exif JPEG", "JPG"}},
    {ftJFIFJPEG, {fcImage, "JFIFJPEG", "JFIF JPEG", "JPG"}},
    {ftGenericJPEG, {fcImage, "GenericJPEG", "Generic JPEG", "JPG"}},
    {ftMPO, {fcImage, "MPO", "Multiple Picture Objects", "MPO"}},
    {ftMRW, {fcImage, "MRW", "Minolta MRW Raw Image", "MRW"}},
    {ftRAF, {fcImage, "RAF", "Fuji RAF Raw Image", "RAF"}},
    {ftPNG, {fcImage, "PNG", "Portable Network Graphics", "PNG"}},
    {ftX3F, {fcImage, "X3F", "Foveon X3F Raw Image", "X3F"}},
    {ftCRW, {fcImage, "CRW", "Canon CRW Raw Image", "CRW"}},
    {ftNDF, {fcImage, "NDF", "Nikon NDF Raw Image", "NDF"}},
    {ftKodakCommonInfoRAW, {fcImage, "KodakCommonInfoRAW", "Kodak CommonInfo Raw Image", "RAW"}},
    {ftGIF, {fcImage, "GIF", "Graphical Interchange Format", "GIF"}},
    {ftPSD, {fcImage, "PSD", "Adobe Photoshop Document", "PSD"}},
    {ftCS1, {fcImage, "CS1", "Sinar CS1 Image", "CS1"}},
    {ftIA, {fcImage, "IA", "Sinar IA Image", "IA"}},
    {ftPhaseOneRawTIF, {fcImage, "PhaseOneRawTIF", "Phase One Raw Image", "TIF"}},
    {ftDC2, {fcImage, "DC2", "Kodak DC2", "DC2"}},
    {ftQTK, {fcImage, "QTK", "Apple QuickTake", "QTK"}},
    {ftWMF, {fcImage, "WMF", "Windows Metafile", "WMF"}},
    {ftEMF, {fcImage, "EMF", "Enhanced Metafile", "EMF"}},
    {ftTIFF, {fcImage, "TIFF", "Tagged Image File Format", "TIF"}},
    {ftDNG, {fcImage, "DNG", "Digital Negative", "DNG"}},
    {ftCR2, {fcImage, "CR2", "Canon CR2 Raw Image", "CR2"}},
    {ftNRW, {fcImage, "NRW", "Nikon NRW Raw Image", "NRW"}},
    {ftNEF, {fcImage, "NEF", "Nikon Electronic Format Raw Image", "NEF"}},
    {ftPEF, {fcImage, "PEF", "Pentax Electronic File Raw Image", "PEF"}},
    {ftSRF, {fcImage, "SRF", "Sony SRF Raw Image", "SRF"}},
    {ftSTI, {fcImage, "STI", "Sinar STI Raw Image", "STI"}},
    {ftSR2, {fcImage, "SR2", "Sony SR2 Raw Image", "SR2"}},
    {ftARW, {fcImage, "ARW", "Sony ARW Raw Image", "ARW"}},
    {ftKDC, {fcImage, "KDC", "Kodak KDC Raw Image", "KDC"}},
    {ftK25, {fcImage, "K25", "Kodak K25 Raw Image", "K25"}},
    {ftERF, {fcImage, "ERF", "Seiko Epson ERF Raw Image", "ERF"}},
    {ftDCR, {fcImage, "DCR", "Kodak DCR Raw Image", "DCR"}},
    {ft3FR, {fcImage, "3FR", "Hasselblad 3FR Raw Image", "3FR"}},
    {ftFFF, {fcImage, "FFF", "Hasselblad FFF Raw Image", "FFF"}},
    {ftMEF, {fcImage, "MEF", "Mamiya MEF Raw Image", "MEF"}},
    {ftMOS, {fcImage, "MOS", "Leaf MOS Raw Image", "MOS"}},
    {ftHDR, {fcImage, "HDR", "High Dynamic Range Raw Image", "HDR"}},
    {ftORF, {fcImage, "ORF", "Olympus ORF Raw Image", "ORF"}},
    {ftRW2, {fcImage, "RW2", "Panasonic RW2 Raw Image", "RW2"}},
    {ftLeicaPanasonicRAW, {fcImage, "LeicaPanasonicRAW", "Panasonic RAW Raw Image", "RAW"}},
    {ftMPEG1, {fcVideo, "MPEG1", "MPEG-1 Video", "MPG"}},
    {ftMPEG2, {fcVideo, "MPEG2", "MPEG-2 Video", "MPG"}},
    {ftMOD, {fcVideo, "MOD", "Canon MOD MPEG-2 Video", "MOD"}},
    {ftMOV, {fcVideo, "MOV", "Apple QuickTime Video", "MOV"}},
    {ftSKM, {fcVideo, "SKM", "SKM Video", "SKM"}},
    {ft3G2, {fcVideo, "3G2", "3GPP2 Multimedia", "3G2"}},
    {ft3GP, {fcVideo, "3GP", "3GPP Multimedia", "3GP"}},
    {ftMP4, {fcVideo, "MP4", "MPEG-4 Multimedia", "MP4"}},
    {ftM4A, {fcAudio, "M4A", "MPEG-4 Audio", "M4A"}},
    {ftM4V, {fcVideo, "M4V", "MPEG-4 Video", "M4V"}},
    {ftRIFF, {fcOther, "RIFF", "RIFF Container File", "RIFF"}},
    {ftAVI, {fcVideo, "AVI", "Audio Video Interleave File", "AVI"}},
    {ftWAV, {fcAudio, "WAV", "WAVE Audio", "WAV"}},
    {ftRMI, {fcAudio, "RMI", "RMID MIDI", "RMI"}},
    {ftCDR, {fcImage, "CDR", "CorelDraw CDR Image", "CDR"}},
    {ftANI, {fcImage, "ANI", "Animated Cursor", "ANI"}},
    {ftDLS, {fcImage, "DLS", "Downloadable Sound", "DLS"}},
    {ftWEBP, {fcImage, "WEBP", "WebP Image", "WEBP"}},
    {ftRMV, {fcVideo, "RMV", "Real Media Video", "RM"}},
    {ftRMA, {fcAudio, "RMA", "Real Media Audio", "RA"}},
    {ftRA, {fcAudio, "RA", "Real Audio", "RA"}},
    {ftASF, {fcVideo, "ASF", "Advanced Systems Format", "ASF"}},
    {ftWMA, {fcAudio, "WMA", "Windows Media Audio", "WMA"}},
    {ftWMV, {fcVideo, "WMV", "Windows Media Video", "WMV"}},
    {ftZIP, {fcArchive, "ZIP", "ZIP Archive", "ZIP"}},
    {ftDOCX, {fcDocument, "DOCX", "Word Open XML Document", "DOCX"}},
    {ftPPTX, {fcDocument, "PPTX", "Power Point Open XML Document", "PPTX"}},
    {ftXLSX, {fcDocument, "XLSX", "Excel Open XML Document", "XLSX"}},
    {ftSXC, {fcDocument, "SXC", "StarOffice Spreadsheet", "SXC"}},
    {ftJAR, {fcOther, "JAR", "Java JAR file", "JAR"}},
    {ftPDF, {fcDocument, "PDF", "Portable Document File", "PDF"}},
    {ftAI, {fcDocument, "AI", "Adobe Illustrator", "AI"}},
    {ftEPS, {fcDocument, "EPS", "Encapsulated PostScript", "EPS"}},
    {ftOLEStream, {fcOther, "OLEStream", "Microsoft Generic OLE Stream", "OLE"}},
    {ftDOC, {fcDocument, "DOC", "Microsoft Word Document", "DOC"}},
    {ftDOT, {fcDocument, "DOT", "Microsoft Word Template", "DOT"}},
    {ftPPT, {fcDocument, "PPT", "Microsoft PowerPoint Document", "PPT"}},
    {ftXLS, {fcDocument, "XLS", "Microsoft Excel Document", "XLS"}},
    {ftPUB, {fcDocument, "PUB", "Microsoft Publisher Document", "PUB"}},
    {ftJTD, {fcDocument, "JTD", "Ichitaro Document", "JTD"}},
    {ftCAB, {fcArchive, "CAB", "Cabinet File", "CAB"}},
    {ftARJ, {fcArchive, "ARJ", "Archived by Quellbarrow", "ARJ"}},
    {ftMP3, {fcAudio, "MP3", "Moving Picture Experts Group 3 Audio", "MP3"}},
    {ftMID, {fcAudio, "MID", "Musical Instrument Digital Interface", "MID"}},
    {ftAMR, {fcAudio, "AMR", "Adaptive Multi-Rate Audio", "AMR"}},
    {ftDSS, {fcAudio, "DSS", "Digital Speech Standard", "DSS"}},
    {ftDS2, {fcAudio, "DS2", "Digital Speech Standard 2", "DS2"}},
    {ftICO, {fcImage, "ICO", "Icon", "ICO"}},
    {ftCUR, {fcImage, "CUR", "Cursor", "CUR"}},
    {ftFLV, {fcVideo, "FLV", "Adobe FLV Video", "FLV"}},
    {ftMXF, {fcVideo, "MXF", "MXF Video", "MXF"}},
    {ftAIFF, {fcAudio, "AIFF", "Audio Interchange File Format", "AIF"}},
    {ftAIFC, {fcAudio, "AIFC", "Compressed Audio Interchange File Format", "AIFC"}},
    {ftRTF, {fcDocument, "RTF", "Rich Text Format", "RTF"}},
    {ftMTS, {fcVideo, "MTS", "MPEG Transport Stream", "MTS"}},
    {ftCHM, {fcDocument, "CHM", "Microsoft Compiled Help", "CHM"}},
    {ftPSP, {fcImage, "PSP", "PaintShop Pro", "PSP"}},
    {ftDWG, {fcDocument, "DWG", "AutoCAD Drawing", "DWG"}},
    {ftSWF, {fcOther, "SWF", "Shockwave Flash", "SWF"}},
    {ftTAR, {fcArchive, "TAR", "Tape Archive", "TAR"}},
    {ftRAR, {fcArchive, "RAR", "Roshal Archive", "RAR"}},
};
static_assert(std::size(kCatalogueRows) == kFileTypeCount, "one catalogue row per file-type id");

constexpr bool rowsSitAtTheirIds()
{
    for (FileTypeId id = 0; id < kFileTypeCount; ++id)
        if (kCatalogueRows[id].id != id)
            return false;
    return true;
}
static_assert(rowsSitAtTheirIds(), "every catalogue row sits at its own id");

constexpr std::array<FileTypeInfo, kFileTypeCount> catalogueByIds()
{
    std::array<FileTypeInfo, kFileTypeCount> table{};
    for (FileTypeId id = 0; id < kFileTypeCount; ++id)
        table[id] = kCatalogueRows[id].info;
    return table;
}

constexpr std::array<FileTypeInfo, kFileTypeCount> kFileTypes = catalogueByIds();

constexpr bool isFilled(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

constexpr bool allRowsComplete()
{
    for (const FileTypeInfo& row : kFileTypes)
        if (!isFilled(row.shortName) || !isFilled(row.description) || !isFilled(row.extension))
            return false;
    return true;
}
static_assert(allRowsComplete(), "every file type needs a name, a description and an extension");

} // namespace

const std::array<FileTypeInfo, kFileTypeCount>& getFileTypeTable()
{
    return kFileTypes;
}

void initFileTypeTable()
{
    static std::once_flag checked;
    std::call_once(checked, [] {
        for (FileTypeId id = 0; id < kFileTypeCount; ++id) {
            const FileTypeInfo& row = kFileTypes[id];
            if (!isFilled(row.description) || !isFilled(row.extension)) {
                KV_LOG(kLogTag, Log::kError) << "Missing definition for " << static_cast<std::int32_t>(id);
            }
        }
    });
}

const FileTypeInfo& getFileTypeInfo(FileTypeId id)
{
    return kFileTypes[id < kFileTypeCount ? id : ftUnknown];
}

const char* getFileTypeName(FileTypeId id)
{
    if (id >= kFileTypeCount)
        return "<Unknown>";
    return kFileTypes[id].shortName;
}

const char* getFileCategoryName(FileCategory category)
{
    static constexpr const char* kNames[] = {"Image", "Video", "Audio", "Text", "Document", "Archive", "Other"};
    if (category >= std::size(kNames))
        return "<Unknown>";
    return kNames[category];
}

FileCategory getFileTypeCategory(const FileInfo& info)
{
    return getFileTypeInfo(info.fileType).category;
}

FileTypeId findFileTypeByExtension(const std::string& extension)
{
    const std::string upper = Utils::toUpperASCII(extension);
    for (FileTypeId id = 0; id < kFileTypeCount; ++id)
        if (upper == kFileTypes[id].extension)
            return id;
    return ftUnknown;
}

} // namespace FileInf
