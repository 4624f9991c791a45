#include "recognition/src/Identifier.h"

#include "core/src/DataAccessError.h"
#include "core/src/DataView.h"
#include "core/src/LogEntry.h"
#include "core/src/RandomAccessStream.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeAIFF.h"
#include "recognition/src/FileTypeAMR.h"
#include "recognition/src/FileTypeARJ.h"
#include "recognition/src/FileTypeASF.h"
#include "recognition/src/FileTypeBitmap.h"
#include "recognition/src/FileTypeCAB.h"
#include "recognition/src/FileTypeCHM.h"
#include "recognition/src/FileTypeCanonCRW.h"
#include "recognition/src/FileTypeDC2.h"
#include "recognition/src/FileTypeDSS.h"
#include "recognition/src/FileTypeDWG.h"
#include "recognition/src/FileTypeFLV.h"
#include "recognition/src/FileTypeFoveonX3F.h"
#include "recognition/src/FileTypeFujiRAF.h"
#include "recognition/src/FileTypeGIF.h"
#include "recognition/src/FileTypeICO.h"
#include "recognition/src/FileTypeJPEG.h"
#include "recognition/src/FileTypeKodakCommonInfoRAW.h"
#include "recognition/src/FileTypeMID.h"
#include "recognition/src/FileTypeMP3.h"
#include "recognition/src/FileTypeMPEG.h"
#include "recognition/src/FileTypeMTS.h"
#include "recognition/src/FileTypeMXF.h"
#include "recognition/src/FileTypeMinoltaMRW.h"
#include "recognition/src/FileTypeNikonNDF.h"
#include "recognition/src/FileTypeOLEStream.h"
#include "recognition/src/FileTypePCX.h"
#include "recognition/src/FileTypePDF.h"
#include "recognition/src/FileTypePNG.h"
#include "recognition/src/FileTypePSP.h"
#include "recognition/src/FileTypePhaseOneRawTIF.h"
#include "recognition/src/FileTypePhotoshop.h"
#include "recognition/src/FileTypeQTK.h"
#include "recognition/src/FileTypeQuickTime.h"
#include "recognition/src/FileTypeRA.h"
#include "recognition/src/FileTypeRAR.h"
#include "recognition/src/FileTypeRIFF.h"
#include "recognition/src/FileTypeRM.h"
#include "recognition/src/FileTypeRTF.h"
#include "recognition/src/FileTypeSWF.h"
#include "recognition/src/FileTypeSignatures.h"
#include "recognition/src/FileTypeSinarIA.h"
#include "recognition/src/FileTypeTIFF.h"
#include "recognition/src/FileTypeWMF.h"
#include "recognition/src/FileTypeZIP.h"

#include <cstring>
#include <exception>
#include <new>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/Identifier";

constexpr FileTypeSignature sig(std::initializer_list<std::uint8_t> bytes)
{
    FileTypeSignature signature;
    for (const std::uint8_t b : bytes)
        signature.bytes[signature.length++] = b;
    return signature;
}

constexpr FileTypeSignatureGroup group(FileTypeHandlerFactory factory, const char* name,
                                       std::initializer_list<FileTypeSignature> signatures)
{
    FileTypeSignatureGroup result;
    std::size_t slot = 0;
    for (const FileTypeSignature& signature : signatures)
        result.signatures[slot++] = signature;
    result.factory = factory;
    result.handlerName = name;
    return result;
}

} // namespace

// Handlers without a factory belong to formats not part of this build; their groups keep
// their place so that the order of the others stays right.
constinit const std::array<FileTypeSignatureGroup, kFileTypeSignatureGroupCount> fileTypeSignatureGroups = {{
    group(&FileTypeBitmap::create, "FileTypeBitmap", {sig({0x42, 0x4D}), sig({0x42, 0x52})}),
    group(&FileTypePCX::create, "FileTypePCX", {sig({0x0A, 0x00, 0x01}), sig({0x0A, 0x02, 0x01}), sig({0x0A, 0x03, 0x01}), sig({0x0A, 0x04, 0x01}), sig({0x0A, 0x05, 0x01})}),
    group(&FileTypeTIFF::create, "FileTypeTIFF", {sig({0x4D, 0x4D, 0x00, 0x2A}), sig({0x49, 0x49, 0x2A, 0x00}), sig({0x49, 0x49, 0x52, 0x53}), sig({0x49, 0x49, 0x52, 0x4F}), sig({0x4D, 0x4D, 0x4F, 0x52}), sig({0x49, 0x49, 0x55, 0x00})}),
    group(&FileTypeJPEG::create, "FileTypeJPEG", {sig({0xFF, 0xD8, 0xFF})}),
    group(&FileTypeMinoltaMRW::create, "FileTypeMinoltaMRW", {sig({0x00, 0x4D, 0x52, 0x4D})}),
    group(&FileTypeFujiRAF::create, "FileTypeFujiRAF", {sig({0x46, 0x55, 0x4A, 0x49, 0x46, 0x49, 0x4C, 0x4D, 0x43, 0x43, 0x44, 0x2D, 0x52, 0x41, 0x57})}),
    group(&FileTypePNG::create, "FileTypePNG", {sig({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})}),
    group(&FileTypeFoveonX3F::create, "FileTypeFoveonX3F", {sig({0x46, 0x4F, 0x56, 0x62})}),
    group(&FileTypeCanonCRW::create, "FileTypeCanonCRW", {sig({0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 0x48, 0x45, 0x41, 0x50, 0x43, 0x43, 0x44, 0x52})}),
    group(&FileTypeNikonNDF::create, "FileTypeNikonNDF", {sig({0x4E, 0x44, 0x46, 0x00})}),
    group(&FileTypeKodakCommonInfoRAW::create, "FileTypeKodakCommonInfoRAW", {sig({0x4B, 0x6F, 0x64, 0x61, 0x6B, 0x43, 0x6F, 0x6D, 0x6D, 0x6F, 0x6E, 0x49, 0x6E, 0x66, 0x6F})}),
    group(&FileTypeGIF::create, "FileTypeGIF", {sig({0x47, 0x49, 0x46, 0x38, 0x37, 0x61}), sig({0x47, 0x49, 0x46, 0x38, 0x39, 0x61})}),
    group(&FileTypePhotoshop::create, "FileTypePhotoshop", {sig({0x38, 0x42, 0x50, 0x53})}),
    group(&FileTypeSinarIA::create, "FileTypeSinarIA", {sig({0x50, 0x57, 0x41, 0x44})}),
    group(&FileTypePhaseOneRawTIF::create, "FileTypePhaseOneRawTIF", {sig({0x49, 0x49, 0x49, 0x49}), sig({0x4D, 0x4D, 0x4D, 0x4D})}),
    group(&FileTypeMPEG::create, "FileTypeMPEG", {sig({0x00, 0x00, 0x01, 0xBA})}),
    group(&FileTypeQuickTime::create, "FileTypeQuickTime", {sig({0x00})}),
    group(&FileTypeRIFF::create, "FileTypeRIFF", {sig({0x52, 0x49, 0x46, 0x46})}),
    group(&FileTypeASF::create, "FileTypeASF", {sig({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C})}),
    group(&FileTypeMP3::create, "FileTypeMP3", {sig({0xFF}), sig({0x49, 0x44, 0x33})}),
    group(&FileTypeRA::create, "FileTypeRA", {sig({0x2E, 0x72, 0x61, 0xFD})}),
    group(&FileTypeRM::create, "FileTypeRM", {sig({0x2E, 0x52, 0x4D, 0x46})}),
    group(&FileTypeDC2::create, "FileTypeDC2", {sig({0x01, 0x20, 0x01, 0x00, 0x00, 0x00}), sig({0x01, 0x20, 0x0D, 0x00, 0x00, 0x00}), sig({0x01, 0x20, 0x01, 0x00, 0x01, 0x00}), sig({0x01, 0x20, 0x0D, 0x00, 0x01, 0x00})}),
    group(&FileTypeQTK::create, "FileTypeQTK", {sig({0x71, 0x6B, 0x74, 0x6B}), sig({0x71, 0x6B, 0x74, 0x6E})}),
    group(&FileTypeCAB::create, "FileTypeCAB", {sig({0x4D, 0x53, 0x43, 0x46})}),
    group(&FileTypeZIP::create, "FileTypeZIP", {sig({0x50, 0x4B, 0x03, 0x04})}),
    group(&FileTypeARJ::create, "FileTypeARJ", {sig({0x60, 0xEA})}),
    group(&FileTypeRAR::create, "FileTypeRAR", {sig({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00})}),
    group(&FileTypeMID::create, "FileTypeMID", {sig({0x4D, 0x54, 0x68, 0x64})}),
    group(&FileTypeWMF::create, "FileTypeWMF", {sig({0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00}), sig({0x01, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00})}),
    group(&FileTypeOLEStream::create, "FileTypeOLEStream", {sig({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}),
    group(&FileTypeAMR::create, "FileTypeAMR", {sig({0x23, 0x21, 0x41, 0x4D, 0x52, 0x0A})}),
    group(&FileTypeDSS::create, "FileTypeDSS", {sig({0x02, 0x64, 0x73, 0x73, 0x01, 0x00}), sig({0x03, 0x64, 0x73, 0x32, 0x02, 0x00})}),
    // Cursors: reserved word 0 and type 2. (Six bytes 00 00 02 00 00 00 would also require
    // an image count of 0 and so miss every real cursor.)
    group(&FileTypeICO::create, "FileTypeICO", {sig({0x00, 0x00, 0x01}), sig({0x00, 0x00, 0x02, 0x00})}),
    group(&FileTypeFLV::create, "FileTypeFLV", {sig({0x46, 0x4C, 0x56})}),
    group(&FileTypeMXF::create, "FileTypeMXF", {sig({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02})}),
    group(&FileTypePDF::create, "FileTypePDF", {sig({0x25, 0x50, 0x44, 0x46, 0x2D}), sig({0x25, 0x21, 0x50, 0x53, 0x2D, 0x41, 0x64, 0x6F, 0x62, 0x65})}),
    group(&FileTypeAIFF::create, "FileTypeAIFF", {sig({0x46, 0x4F, 0x52, 0x4D})}),
    group(&FileTypeRTF::create, "FileTypeRTF", {sig({0x7B, 0x5C, 0x72, 0x74, 0x66})}),
    group(&FileTypeMTS::create, "FileTypeMTS", {}), // no signature: matches every file
    group(&FileTypeCHM::create, "FileTypeCHM", {sig({0x49, 0x54, 0x53, 0x46})}),
    group(&FileTypePSP::create, "FileTypePSP", {sig({0x50, 0x61, 0x69, 0x6E, 0x74, 0x20, 0x53, 0x68, 0x6F, 0x70, 0x20, 0x50, 0x72, 0x6F, 0x20, 0x49})}),
    group(&FileTypeDWG::create, "FileTypeDWG", {sig({0x41, 0x43, 0x31, 0x30})}),
    group(&FileTypeSWF::create, "FileTypeSWF", {sig({0x43, 0x57, 0x53}), sig({0x46, 0x57, 0x53})}),
}};

bool matchesSignatureGroup(const FileTypeSignatureGroup& group, const std::uint8_t* first16)
{
    for (std::size_t slot = 0; slot < kSignaturesPerGroup; ++slot) {
        const FileTypeSignature& signature = group.signatures[slot];
        if (signature.length == 0)
            return slot == 0;
        if (std::memcmp(first16, signature.bytes.data(), signature.length) == 0)
            return true;
    }
    return false;
}

namespace {

// Runs one handler. Any exception is a refusal; a missing byte is the ordinary way a
// handler meets a file that is not its own, anything else is logged so that faults in a
// handler do not go unseen.
bool tryHandler(const FileTypeSignatureGroup& group, Utils::DataView& view, std::uint64_t fileSize, FileInfo& info)
{
    std::unique_ptr<FileTypeHandler> handler = group.factory(view, fileSize, &info);
    try {
        return handler->analyze();
    } catch (const Utils::DataAccessError&) {
        return false;
    } catch (const std::bad_alloc&) {
        KV_LOG(kLogTag, Log::kWarning) << group.handlerName << " ran out of memory";
        return false;
    } catch (const std::exception& error) {
        KV_LOG(kLogTag, Log::kWarning) << group.handlerName << " failed: " << error.what();
        return false;
    } catch (...) {
        KV_LOG(kLogTag, Log::kWarning) << group.handlerName << " failed with an unknown exception";
        return false;
    }
}

} // namespace

std::unique_ptr<FileInfo> identifyFile(Utils::DataView& view, std::uint64_t fileSize)
{
    return identifyWithGroups(view, fileSize, fileTypeSignatureGroups);
}

std::unique_ptr<FileInfo> identifyWithGroups(Utils::DataView& view, std::uint64_t fileSize,
                                             std::span<const FileTypeSignatureGroup> groups)
{
    auto info = std::make_unique<FileInfo>();
    std::uint8_t first16[16];
    try {
        const std::uint8_t* start = view.getData(0, sizeof first16);
        if (start == nullptr)
            return info;
        std::memcpy(first16, start, sizeof first16);
    } catch (const std::exception&) {
        return info;
    }

    for (const FileTypeSignatureGroup& group : groups) {
        if (group.factory == nullptr || !matchesSignatureGroup(group, first16))
            continue;
        info->reset();
        if (tryHandler(group, view, fileSize, *info))
            return info;
        info->reset();
    }
    info->reset();
    return info;
}

std::unique_ptr<FileInfo> identifyView(Utils::DataView& view, std::uint64_t fileSize)
{
    std::unique_ptr<FileInfo> info = identifyFile(view, fileSize);
    info->setFileSize(fileSize);
    return info;
}

std::unique_ptr<FileInfo> identifyStream(Utils::RandomAccessStream& stream)
{
    std::unique_ptr<FileInfo> info;
    {
        Utils::RandomAccessStreamDataView view(stream);
        info = identifyFile(view, stream.getSize());
    }
    info->setFileSize(stream.getSize());
    return info;
}

} // namespace FileInf
