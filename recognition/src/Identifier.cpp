#include "recognition/src/Identifier.h"

#include "core/src/DataAccessError.h"
#include "core/src/ByteBuffer.h"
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

#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/Identifier";

// A signature of raw bytes; bytes that are letters may be written as characters.
constexpr FileTypeSignature sig(std::initializer_list<std::uint8_t> bytes)
{
    if (bytes.size() > kSignatureBytes)
        throw std::length_error("a signature holds at most 16 bytes");
    FileTypeSignature signature;
    for (const std::uint8_t b : bytes)
        signature.bytes[signature.length++] = b;
    return signature;
}

// A signature that is text: its characters without the terminator ("%PDF-"). A text with a
// zero byte inside is written as bytes instead.
constexpr FileTypeSignature sig(std::string_view text)
{
    if (text.size() > kSignatureBytes)
        throw std::length_error("a signature holds at most 16 bytes");
    FileTypeSignature signature;
    for (const char c : text)
        signature.bytes[signature.length++] = static_cast<std::uint8_t>(c);
    return signature;
}

// The class's name without its namespaces, read from the compiler's spelling of this
// function: "... [with Type = FileInf::FileTypeGIF; ...]" (GCC) or "[Type = FileInf::FileTypeGIF]"
// (Clang).
template <class Type>
constexpr std::string_view classNameOf()
{
    const std::string_view function = __PRETTY_FUNCTION__;
    const std::string_view marker = "Type = ";
    const std::size_t start = function.find(marker) + marker.size();
    const std::string_view qualified = function.substr(start, function.find_first_of(";]", start) - start);
    const std::size_t colons = qualified.rfind("::");
    return colons == std::string_view::npos ? qualified : qualified.substr(colons + 2);
}

// The same name as a terminated text that lives as long as the program.
template <class Type>
inline constexpr auto kClassName = [] {
    constexpr std::string_view name = classNameOf<Type>();
    std::array<char, name.size() + 1> text{};
    for (std::size_t i = 0; i < name.size(); ++i)
        text[i] = name[i];
    return text;
}();

// The group of a handler class: its factory, its name (for the log and the fuzz target's
// choice of handler) and its signatures.
template <class Handler>
constexpr FileTypeSignatureGroup group(std::initializer_list<FileTypeSignature> signatures)
{
    static_assert(classNameOf<Handler>().starts_with("FileType"), "a handler's name is its class's name");
    if (signatures.size() > kSignaturesPerGroup)
        throw std::length_error("too many signatures in one group");
    FileTypeSignatureGroup result;
    std::size_t slot = 0;
    for (const FileTypeSignature& signature : signatures)
        result.signatures[slot++] = signature;
    result.factory = &Handler::create;
    result.handlerName = kClassName<Handler>.data();
    return result;
}

// Handlers without a factory belong to formats not part of this build; their groups keep
// their place so that the order of the others stays right.
constexpr FileTypeSignatureGroup kGroups[] = {
    group<FileTypeBitmap>({sig("BM"), sig("BR")}),
    group<FileTypePCX>({sig({0x0A, 0x00, 0x01}), sig({0x0A, 0x02, 0x01}), sig({0x0A, 0x03, 0x01}), sig({0x0A, 0x04, 0x01}), sig({0x0A, 0x05, 0x01})}),
    group<FileTypeTIFF>({sig({'M', 'M', 0x00, 0x2A}), sig({'I', 'I', 0x2A, 0x00}), sig("IIRS"), sig("IIRO"), sig("MMOR"), sig({'I', 'I', 'U', 0x00})}),
    group<FileTypeJPEG>({sig({0xFF, 0xD8, 0xFF})}),
    group<FileTypeMinoltaMRW>({sig({0x00, 'M', 'R', 'M'})}),
    group<FileTypeFujiRAF>({sig("FUJIFILMCCD-RAW")}),
    group<FileTypePNG>({sig({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})}),
    group<FileTypeFoveonX3F>({sig("FOVb")}),
    group<FileTypeCanonCRW>({sig({'I', 'I', 0x1A, 0x00, 0x00, 0x00, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'})}),
    group<FileTypeNikonNDF>({sig({'N', 'D', 'F', 0x00})}),
    group<FileTypeKodakCommonInfoRAW>({sig("KodakCommonInfo")}),
    group<FileTypeGIF>({sig("GIF87a"), sig("GIF89a")}),
    group<FileTypePhotoshop>({sig("8BPS")}),
    group<FileTypeSinarIA>({sig("PWAD")}),
    group<FileTypePhaseOneRawTIF>({sig("IIII"), sig("MMMM")}),
    group<FileTypeMPEG>({sig({0x00, 0x00, 0x01, 0xBA})}),
    group<FileTypeQuickTime>({sig({0x00})}),
    group<FileTypeRIFF>({sig("RIFF")}),
    group<FileTypeASF>({sig({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C})}),
    group<FileTypeMP3>({sig({0xFF}), sig("ID3")}),
    group<FileTypeRA>({sig({'.', 'r', 'a', 0xFD})}),
    group<FileTypeRM>({sig(".RMF")}),
    group<FileTypeDC2>({sig({0x01, 0x20, 0x01, 0x00, 0x00, 0x00}), sig({0x01, 0x20, 0x0D, 0x00, 0x00, 0x00}), sig({0x01, 0x20, 0x01, 0x00, 0x01, 0x00}), sig({0x01, 0x20, 0x0D, 0x00, 0x01, 0x00})}),
    group<FileTypeQTK>({sig("qktk"), sig("qktn")}),
    group<FileTypeCAB>({sig("MSCF")}),
    group<FileTypeZIP>({sig({'P', 'K', 0x03, 0x04})}),
    group<FileTypeARJ>({sig({0x60, 0xEA})}),
    group<FileTypeRAR>({sig({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00})}),
    group<FileTypeMID>({sig("MThd")}),
    group<FileTypeWMF>({sig({0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00}), sig({0x01, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00})}),
    group<FileTypeOLEStream>({sig({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}),
    group<FileTypeAMR>({sig("#!AMR\n")}),
    group<FileTypeDSS>({sig({0x02, 'd', 's', 's', 0x01, 0x00}), sig({0x03, 'd', 's', '2', 0x02, 0x00})}),
    // Cursors: reserved word 0 and type 2. (Six bytes 00 00 02 00 00 00 would also require
    // an image count of 0 and so miss every real cursor.)
    group<FileTypeICO>({sig({0x00, 0x00, 0x01}), sig({0x00, 0x00, 0x02, 0x00})}),
    group<FileTypeFLV>({sig("FLV")}),
    group<FileTypeMXF>({sig({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02})}),
    group<FileTypePDF>({sig("%PDF-"), sig("%!PS-Adobe")}),
    group<FileTypeAIFF>({sig("FORM")}),
    group<FileTypeRTF>({sig("{\\rtf")}),
    group<FileTypeMTS>({}), // no signature: matches every file
    group<FileTypeCHM>({sig("ITSF")}),
    group<FileTypePSP>({sig("Paint Shop Pro I")}),
    group<FileTypeDWG>({sig("AC10")}),
    group<FileTypeSWF>({sig("CWS"), sig("FWS")}),
};

} // namespace

constinit const std::span<const FileTypeSignatureGroup> fileTypeSignatureGroups = kGroups;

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
    // A window of 32 KiB for every file would be mapped and unmapped each time (the memory
    // manager maps every block of 8 KiB or more on its own); the scan's writer thread
    // identifies every found file. A call made while the thread's window is in use (a handler that
    // identifies an embedded stream) gets a window of its own.
    thread_local Utils::ByteBuffer window;
    thread_local bool windowInUse = false;
    std::unique_ptr<FileInfo> info;
    if (windowInUse) {
        Utils::RandomAccessStreamDataView view(stream);
        info = identifyFile(view, stream.getSize());
    } else {
        struct Lease {
            Lease() { windowInUse = true; }
            ~Lease() { windowInUse = false; }
        } lease;
        Utils::RandomAccessStreamDataView view(stream, window);
        info = identifyFile(view, stream.getSize());
    }
    info->setFileSize(stream.getSize());
    return info;
}

} // namespace FileInf
