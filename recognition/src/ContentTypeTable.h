/*
 * Builds the table of file kinds at compile time and hands out its records by index. Rows are
 * written with their enumerator as key, two static_asserts prove the list complete and in order,
 * and the bare records are then copied into the array that contentTypeRecordAt reads. Where
 * signatures overlap, a row's priority settles which type is tried first. Every signature of one
 * or two bytes belongs to a vmVerify row, because so short a match proves little. A new type needs
 * an enumerator and a row at the same place in both lists.
 */
#pragma once

#include "recognition/src/ContentTypeRecord.h"
#include "recognition/src/FileTypes.h"

#include <array>
#include <cstdint>

namespace ContentRecognition {

// The index of a content type: its identity inside the analyzer and its row in the
// recognizer registry.
enum ContentTypeIndex : std::uint32_t {
    ctAdvancedSystemsFormat = 0,
    // FORM opens every IFF container, not just sound files, so the signature narrows the format
    // down no further than that.
    ctAIFF,
    ctAMR,
    ctAppleQuickTake,
    ctARJ,
    ctAutocadDrawing,
    // Two letters turn up by chance in all sorts of data, so this type must verify, and at
    // priority 250 it comes after more specific candidates.
    ctBitmap,
    ctCabinet,
    ctCanonCRW,
    ctCHM,
    ctDigitalSpeechStandard,
    // Shares its three signature bytes and its priority with ctGenericJPEG, so the signature
    // cannot tell the two apart; verify has to.
    ctExifJPEG,
    ctFLV,
    ctFoveonX3F,
    // This text is exactly 16 bytes long with its closing space, the most a signature can hold.
    ctFujifilmRAF,
    ctGenericJPEG,
    ctGraphicsInterchangeFormat,
    // The bytes 00 00 01 also begin the MPEG signature 00 00 01 BA. At such a position both types
    // match, and this one, with 150 against 200, is tried first.
    ctIconCursor,
    // One byte longer than the other JPEG signatures. Data starting FF D8 FF E0 matches all three
    // JPEG types, and priority 200 puts this one ahead of the two at 250.
    ctJFIFJPEG,
    ctKodakCommonInfoRAW,
    ctKodakDC2,
    ctMinoltaMRW,
    // Pack headers with this signature recur throughout an MPEG program stream. ctfDisableUntilEnd
    // keeps those inside a found file from becoming candidates of their own.
    ctMPEG,
    // The single byte FF is the start of a frame sync, and it also matches every JPEG start.
    // verify must sort these out, and the flag skips the later frames of a file already found.
    ctMPEG3,
    // The sync byte 0x47 is looked for at the start and also 4 bytes in, for streams that put a
    // 4-byte prefix before each packet. 0x47 is also the letter G, so a GIF start matches here
    // too.
    ctMTS,
    ctMusicalInstrumentDigitalInterface,
    ctMXF,
    ctNikonNDF,
    ctOLEStream,
    // MM alone also matches big-endian TIFF, MMMM and the big-endian Canon CRW start. Priority 100
    // has this type tried before TIFF at 150, so its verify must turn plain TIFF files down.
    ctOlympusORF,
    // The opening text of the format is cut to the 16 bytes a signature can hold.
    ctPaintShopPro,
    ctPanasonicRAW,
    // Covers PostScript as well: the second signature, %!PS-Adobe, is how such files begin.
    ctPDF,
    ctPhaseOneRawTIF,
    ctPhotoShopData,
    // The only type at priority 50, so it is tried before any other candidate at the same
    // position.
    ctPortableNetworkGraphics,
    // A QuickTime file opens with a big-endian 32-bit atom size, whose top byte is 0 while the
    // atom is smaller than 16 MiB. That one zero byte matches almost anywhere, so verify carries
    // the whole decision.
    ctQuickTime,
    ctRoshalArchive,
    ctRealAudio,
    ctRealMedia,
    // Three letters are enough to take in both RIFF and its big-endian form RIFX.
    ctResourceInterchangeFileFormat,
    ctRTF,
    ctShockwaveFlash,
    ctSinarIA,
    // The text stands at byte 257 of the header, so the candidate position lies 257 bytes before
    // the match. The maximum size also bounds the header walk in getSize.
    ctTapeArchive,
    // One signature pair serves 19 file types; which of them a file is comes out only when getSize
    // classifies it.
    ctTaggedImageFileFormat,
    ctWindowsMetaFile,
    ctZIP,
    // Must stay the last enumerator, because kContentTypeCount is derived from it.
    ctZSoftPCX,
};

// The last index is 48, which makes 49 types.
inline constexpr std::uint32_t kContentTypeCount = ctZSoftPCX + 1;

// 64-bit on purpose: 4 * GiB is 4294967296, one more than a 32-bit value can hold.
inline constexpr std::uint64_t KiB = 1024;
inline constexpr std::uint64_t MiB = 1024 * KiB;
inline constexpr std::uint64_t GiB = 1024 * MiB;

// Every content type the scan knows, each row keyed by its index (checked below to sit at
// its own index). Constant: safe to read from any thread at any time.
struct ContentTypeRow {
    // Repeats the row's position in the list, so that the compiler can compare the two.
    ContentTypeIndex index;
    ContentTypeRecord record;
};

// After the name come priority, verify mode, flags, minimum size, maximum size, file types and
// signatures. The JFIF row's 200, vmVerify, 0, 128, 32 * MiB thus means: tried after types at 150,
// verified, no flags, 128 bytes to 32 MiB. The builder sets neither option nor defaultProperties,
// so these keep their empty defaults in every row.
inline constexpr ContentTypeRow kContentTypeRows[] = {
    {ctAdvancedSystemsFormat, contentTypeRecord("Advanced Systems Format", 150, vmSignatureOnly, 0, 512, 128 * MiB,
                                                {FileInf::ftASF, FileInf::ftWMV, FileInf::ftWMA},
                                                {signature({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9,
                                                            0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C})})},
    {ctAIFF, contentTypeRecord("AIFF/AIFC Sound", 150, vmSignatureOnly, 0, 32, 128 * MiB,
                               {FileInf::ftAIFF, FileInf::ftAIFC}, {textSignature("FORM")})},
    {ctAMR, contentTypeRecord("Adaptive Multi-Rate", 150, vmSignatureOnly, 0, 32, 16 * MiB, {FileInf::ftAMR},
                              {textSignature("#!AMR\n")})},
    {ctAppleQuickTake, contentTypeRecord("Apple QuickTake", 150, vmSignatureOnly, 0, 512, 16 * MiB, {FileInf::ftQTK},
                                         {textSignature("qktk"), textSignature("qktn")})},
    {ctARJ, contentTypeRecord("Archived by Quellbarrow", 200, vmVerify, 0, 512, 128 * MiB, {FileInf::ftARJ},
                              {signature({0x60, 0xEA})})},
    {ctAutocadDrawing, contentTypeRecord("AutoCAD Drawing", 200, vmSignatureOnly, 0, 512, 128 * MiB, {FileInf::ftDWG},
                                         {textSignature("AC10")})},
    {ctBitmap, contentTypeRecord("Windows Bitmap", 250, vmVerify, 0, 512, 128 * MiB,
                                 {FileInf::ftBMP, FileInf::ftBMPRaw}, {textSignature("BM"), textSignature("BR")})},
    {ctCabinet, contentTypeRecord("Microsoft Cabinet", 150, vmSignatureOnly, 0, 512, 1 * GiB, {FileInf::ftCAB},
                                  {signature({'M', 'S', 'C', 'F', 0, 0, 0, 0})})},
    {ctCanonCRW,
     contentTypeRecord("Canon CRW", 100, vmSignatureOnly, 0, 512, 128 * MiB, {FileInf::ftCRW},
                       {signature({0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'}),
                        signature({0x4D, 0x4D, 0x00, 0x00, 0x00, 0x1A, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'})})},
    {ctCHM, contentTypeRecord("Compiled HTML Help", 150, vmSignatureOnly, 0, 32, 128 * MiB, {FileInf::ftCHM},
                              {textSignature("ITSF")})},
    {ctDigitalSpeechStandard,
     contentTypeRecord("Digital Speech Standard", 150, vmSignatureOnly, 0, 512, 16 * MiB,
                       {FileInf::ftDSS, FileInf::ftDS2},
                       {signature({0x01, 'd', 's', 's', 0x01, 0x00}), signature({0x02, 'd', 's', 's', 0x01, 0x00}),
                        signature({0x03, 'd', 's', '2', 0x02, 0x00})})},
    {ctExifJPEG, contentTypeRecord("Exif JPEG", 250, vmVerify, 0, 512, 32 * MiB, {FileInf::ftExifJPEG, FileInf::ftMPO},
                                   {signature({0xFF, 0xD8, 0xFF})})},
    {ctFLV, contentTypeRecord("Adobe FLV Video", 150, vmSignatureOnly, 0, 512, 2 * GiB, {FileInf::ftFLV},
                              {textSignature("FLV")})},
    {ctFoveonX3F, contentTypeRecord("Foveon X3F", 150, vmSignatureOnly, 0, 512, 128 * MiB, {FileInf::ftX3F},
                                    {textSignature("FOVb")})},
    {ctFujifilmRAF, contentTypeRecord("Fujifilm RAF", 100, vmSignatureOnly, 0, 512, 64 * MiB, {FileInf::ftRAF},
                                      {textSignature("FUJIFILMCCD-RAW ")})},
    {ctGenericJPEG, contentTypeRecord("Generic JPEG", 250, vmVerify, 0, 512, 32 * MiB, {FileInf::ftGenericJPEG},
                                      {signature({0xFF, 0xD8, 0xFF})})},
    {ctGraphicsInterchangeFormat, contentTypeRecord("Graphics Interchange Format", 150, vmVerify, 0, 32, 2 * MiB,
                                                    {FileInf::ftGIF}, {textSignature("GIF8")})},
    {ctIconCursor, contentTypeRecord("Windows Icon And Cursor", 150, vmSignatureOnly, 0, 32, 256 * KiB,
                                     {FileInf::ftICO, FileInf::ftCUR},
                                     {signature({0x00, 0x00, 0x01}), signature({0x00, 0x00, 0x02})})},
    {ctJFIFJPEG, contentTypeRecord("JFIF JPEG", 200, vmVerify, 0, 128, 32 * MiB, {FileInf::ftJFIFJPEG},
                                   {signature({0xFF, 0xD8, 0xFF, 0xE0})})},
    {ctKodakCommonInfoRAW, contentTypeRecord("Kodak CommonInfo RAW", 100, vmSignatureOnly, 0, 512, 16 * MiB,
                                             {FileInf::ftKodakCommonInfoRAW}, {textSignature("KodakCommonInfo ")})},
    {ctKodakDC2,
     contentTypeRecord(
         "Kodak DC2", 150, vmVerify, 0, 512, 16 * MiB, {FileInf::ftDC2},
         {signature({0x01, 0x20, 0x01, 0x00, 0x00, 0x00}), signature({0x01, 0x20, 0x0D, 0x00, 0x00, 0x00}),
          signature({0x01, 0x20, 0x01, 0x00, 0x01, 0x00}), signature({0x01, 0x20, 0x0D, 0x00, 0x01, 0x00})})},
    {ctMinoltaMRW, contentTypeRecord("Minolta MRW", 100, vmSignatureOnly, 0, 512, 64 * MiB, {FileInf::ftMRW},
                                     {signature({0x00, 'M', 'R', 'M'})})},
    {ctMPEG,
     contentTypeRecord("Motion Picture Experts Group Video", 200, vmSignatureOnly, ctfDisableUntilEnd, 512, 4 * GiB,
                       {FileInf::ftMPEG1, FileInf::ftMPEG2, FileInf::ftMOD}, {signature({0x00, 0x00, 0x01, 0xBA})})},
    {ctMPEG3, contentTypeRecord("Moving Picture Experts Group 3 Audio", 250, vmVerify, ctfDisableUntilEnd, 128,
                                128 * MiB, {FileInf::ftMP3}, {signature({0xFF}), textSignature("ID3")})},
    {ctMTS, contentTypeRecord("MPEG Transport Stream", 150, vmVerify, ctfDisableUntilEnd, 6016, 2 * GiB,
                              {FileInf::ftMTS}, {signature({0x47}), signature({0x47}, 4)})},
    {ctMusicalInstrumentDigitalInterface,
     contentTypeRecord("Musical Instrument Digital Interface", 150, vmSignatureOnly, 0, 64, 4 * MiB, {FileInf::ftMID},
                       {textSignature("MThd")})},
    {ctMXF, contentTypeRecord(
                "MXF Video", 150, vmSignatureOnly, 0, 512, 4 * GiB, {FileInf::ftMXF},
                {signature({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02})})},
    {ctNikonNDF, contentTypeRecord("Nikon NDF", 150, vmSignatureOnly, 0, 512, 128 * MiB, {FileInf::ftNDF},
                                   {textSignature("NDF0")})},
    {ctOLEStream, contentTypeRecord("Microsoft OLE Stream", 150, vmSignatureOnly, 0, 512, 128 * MiB,
                                    {FileInf::ftOLEStream, FileInf::ftDOC, FileInf::ftDOT, FileInf::ftPPT,
                                     FileInf::ftXLS, FileInf::ftPUB, FileInf::ftJTD},
                                    {signature({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})})},
    {ctOlympusORF, contentTypeRecord("Olympus ORF LSB", 100, vmVerify, 0, 512, 128 * MiB, {FileInf::ftORF},
                                     {textSignature("IIR"), textSignature("MM")})},
    {ctPaintShopPro, contentTypeRecord("Paint Shop Pro Image", 100, vmSignatureOnly, 0, 512, 128 * MiB,
                                       {FileInf::ftPSP}, {textSignature("Paint Shop Pro I")})},
    {ctPanasonicRAW,
     contentTypeRecord("Panasonic/Leica Raw", 100, vmVerify, 0, 512, 128 * MiB,
                       {FileInf::ftLeicaPanasonicRAW, FileInf::ftRW2}, {signature({'I', 'I', 'U', 0x00})})},
    {ctPDF, contentTypeRecord("Portable Document Format", 150, vmSignatureOnly, 0, 512, 512 * MiB,
                              {FileInf::ftPDF, FileInf::ftAI, FileInf::ftEPS},
                              {textSignature("%PDF-"), textSignature("%!PS-Adobe")})},
    {ctPhaseOneRawTIF, contentTypeRecord("Phase One Raw", 100, vmVerify, 0, 512, 256 * MiB, {FileInf::ftPhaseOneRawTIF},
                                         {textSignature("IIII"), textSignature("MMMM")})},
    {ctPhotoShopData, contentTypeRecord("PhotoShop Data", 150, vmSignatureOnly, 0, 512, 512 * MiB,
                                        {FileInf::ftPSD, FileInf::ftCS1}, {textSignature("8BPS")})},
    {ctPortableNetworkGraphics,
     contentTypeRecord("Portable Network Graphics", 50, vmSignatureOnly, 0, 64, 16 * MiB, {FileInf::ftPNG},
                       {signature({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})})},
    {ctQuickTime, contentTypeRecord("QuickTime", 250, vmVerify, 0, 512, 4 * GiB,
                                    {FileInf::ftMOV, FileInf::ftMP4, FileInf::ftM4V, FileInf::ftM4A, FileInf::ft3GP,
                                     FileInf::ft3G2, FileInf::ftSKM},
                                    {signature({0x00})})},
    {ctRoshalArchive, contentTypeRecord("Roshal Archive", 150, vmSignatureOnly, 0, 512, 1 * GiB, {FileInf::ftRAR},
                                        {signature({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00})})},
    {ctRealAudio, contentTypeRecord("Real Audio", 150, vmSignatureOnly, 0, 512, 128 * MiB, {FileInf::ftRA},
                                    {signature({'.', 'r', 'a', 0xFD})})},
    {ctRealMedia, contentTypeRecord("Real Media", 150, vmSignatureOnly, 0, 512, 1 * GiB,
                                    {FileInf::ftRMV, FileInf::ftRMA}, {textSignature(".RMF")})},
    {ctResourceInterchangeFileFormat,
     contentTypeRecord("Resource Interchange File Format", 150, vmVerify, 0, 512, 4 * GiB,
                       {FileInf::ftAVI, FileInf::ftWAV, FileInf::ftRMI, FileInf::ftCDR, FileInf::ftANI, FileInf::ftDLS,
                        FileInf::ftWEBP, FileInf::ftRIFF},
                       {textSignature("RIF")})},
    {ctRTF, contentTypeRecord("Rich Text Format", 150, vmSignatureOnly, 0, 512, 128 * MiB, {FileInf::ftRTF},
                              {textSignature("{\\rtf")})},
    {ctShockwaveFlash, contentTypeRecord("Shockwave Flash", 200, vmSignatureOnly, 0, 512, 128 * MiB, {FileInf::ftSWF},
                                         {textSignature("FWS"), textSignature("CWS")})},
    {ctSinarIA,
     contentTypeRecord("Sinar IA", 100, vmVerify, 0, 512, 256 * MiB, {FileInf::ftIA}, {textSignature("PWAD")})},
    {ctTapeArchive, contentTypeRecord("Tape Archive", 250, vmVerify, 0, 512, 1 * GiB, {FileInf::ftTAR},
                                      {textSignature("ustar", 257)})},
    {ctTaggedImageFileFormat,
     contentTypeRecord("Tagged Image File Format", 150, vmVerify, 0, 512, 512 * MiB,
                       {FileInf::ftTIFF, FileInf::ftDNG, FileInf::ftCR2, FileInf::ftNRW, FileInf::ftNEF, FileInf::ftPEF,
                        FileInf::ftSRF, FileInf::ftSTI, FileInf::ftSR2, FileInf::ftARW, FileInf::ftKDC, FileInf::ftK25,
                        FileInf::ftERF, FileInf::ftDCR, FileInf::ft3FR, FileInf::ftFFF, FileInf::ftMEF, FileInf::ftMOS,
                        FileInf::ftHDR},
                       {signature({'I', 'I', 0x2A, 0x00}), signature({'M', 'M', 0x00, 0x2A})})},
    {ctWindowsMetaFile,
     contentTypeRecord("Windows MetaFile", 150, vmSignatureOnly, 0, 128, 128 * MiB, {FileInf::ftWMF, FileInf::ftEMF},
                       {signature({0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00}),
                        signature({0x01, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00})})},
    {ctZIP, contentTypeRecord(
                "ZIP Archive", 150, vmSignatureOnly, 0, 512, 512 * MiB,
                {FileInf::ftZIP, FileInf::ftDOCX, FileInf::ftPPTX, FileInf::ftXLSX, FileInf::ftSXC, FileInf::ftJAR},
                {signature({'P', 'K', 0x03, 0x04})})},
    {ctZSoftPCX,
     contentTypeRecord("ZSoft PCX", 250, vmVerify, 0, 512, 32 * MiB, {FileInf::ftPCX}, {signature({0x0A})})},
};

// The loops below index the rows up to kContentTypeCount and rely on this.
static_assert(std::size(kContentTypeRows) == kContentTypeCount, "one row per content type");

// Finds what the row count cannot show: two rows swapped, or one type entered twice in place of
// another. Either would give a recognizer the record of a different type.
constexpr bool contentTypeRowsSitAtTheirIndex()
{
    for (std::uint32_t i = 0; i < kContentTypeCount; ++i)
        if (kContentTypeRows[i].index != i)
            return false;
    return true;
}
static_assert(contentTypeRowsSitAtTheirIndex(), "every content-type row sits at its own index");

// Drops the keys once the order is proven, so that a lookup is a plain array access with no
// search.
constexpr std::array<ContentTypeRecord, kContentTypeCount> contentTypeRecordsByIndex()
{
    std::array<ContentTypeRecord, kContentTypeCount> records{};
    for (std::uint32_t i = 0; i < kContentTypeCount; ++i)
        records[i] = kContentTypeRows[i].record;
    return records;
}

// One table for the whole program with static lifetime, so code that keeps a record's address, as
// ContentTypeImpl does, may hold on to it.
inline constexpr std::array<ContentTypeRecord, kContentTypeCount> kContentTypeRecords = contentTypeRecordsByIndex();

// index must be one of the enumerators; it is used unchecked. The result refers into the table, so
// no record is copied.
inline constexpr const ContentTypeRecord& contentTypeRecordAt(ContentTypeIndex index)
{
    return kContentTypeRecords[index];
}

} // namespace ContentRecognition
