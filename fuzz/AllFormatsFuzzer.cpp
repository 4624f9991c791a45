// libFuzzer target over every format at once: each content recognizer whose signature
// matches the input's first bytes (verify when its type asks for it, then size), and each
// identifier handler whose signature group matches (the handler alone, as the identifier
// would try it). The input is one file at offset 0 of a view of whole 512-byte units with
// zeros after its end, like the stream view of a scratch file, followed by bytes that are
// not the file's (a parser that reads past its range meets them instead of zeros).
//
// KV_FUZZ_TYPE narrows the run to one format: a content type's index or name (as in the
// content-type table, e.g. "ZSoft PCX") or a handler's name (e.g. "FileTypePCX"). Unset, every
// format runs. Checked: nothing crashes, reads outside memory, leaks or hangs (a loop
// without progress shows as a libFuzzer time-out).
#include "core/src/DataAccessError.h"
#include "core/src/DataView.h"
#include "core/src/MemoryDataView.h"
#include "core/src/SubsetDataView.h"
#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeSignatures.h"
#include "recognition/src/RecognizerRegistry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kUnit = 512;
// Bytes after the input that belong to "the next file": 0xA5 rather than zeros.
constexpr std::size_t kTrailer = 4096;

// The input as a file on a medium: whole units, then bytes of the next file.
class InputView : public Utils::MemoryDataView {
public:
    InputView(const std::uint8_t* data, std::size_t size)
        : MemoryDataView(std::vector<std::uint8_t>(data, data + size), kUnit, 4096)
    {
        appendTrailer(kTrailer, 0xA5);
    }
};

// Which formats run: every one, or the one KV_FUZZ_TYPE names.
struct Selection {
    bool all = true;
    std::string name;
    long index = -1;
};

Selection g_selection;

bool contentTypeSelected(std::uint32_t index, const ContentRecognition::ContentTypeRecord& record)
{
    return g_selection.all || g_selection.index == static_cast<long>(index) || g_selection.name == record.name;
}

bool handlerSelected(const FileInf::FileTypeSignatureGroup& group)
{
    return g_selection.all || g_selection.name == group.handlerName;
}

bool signatureMatches(const ContentRecognition::ContentTypeRecord& record, const std::uint8_t* data, std::size_t size)
{
    for (const ContentRecognition::ContentSignature& signature : record.signatures) {
        if (signature.length == 0)
            break;
        if (signature.offset <= size && signature.length <= size - signature.offset &&
            std::memcmp(data + signature.offset, signature.bytes, signature.length) == 0)
            return true;
    }
    return false;
}

void runRecognizers(Utils::DataView& view, const std::uint8_t* data, std::size_t size)
{
    using namespace ContentRecognition;
    const auto registry = RecognizerRegistry::get();
    for (std::uint32_t index = 0; index < registry.size(); ++index) {
        const RecognizerRegistryEntry& entry = registry[index];
        if (!entry.factory || !contentTypeSelected(index, *entry.record) ||
            !signatureMatches(*entry.record, data, size))
            continue;
        // The analyzer asks a screen only where its reach of bytes is there.
        if (entry.screen && size >= entry.screenReach && !entry.screen(data))
            continue;
        const ContentTypeImpl type(*entry.record, nullptr);
        try {
            std::unique_ptr<ContentRecognizer> recognizer = RecognizerRegistry::createRecognizer(index, type, view);
            if (entry.record->verifyMode == vmVerify && !recognizer->verify())
                continue;
            recognizer->getSize();
        } catch (const Utils::DataAccessError&) {
            // What the analyzer does with missing bytes: the candidate is dropped.
        }
    }
}

void runHandlers(Utils::DataView& view, const std::uint8_t* data, std::size_t size)
{
    using namespace FileInf;
    if (size < 16)
        return;
    for (const FileTypeSignatureGroup& group : fileTypeSignatureGroups) {
        if (!group.factory || !handlerSelected(group) || !matchesSignatureGroup(group, data))
            continue;
        identifyWithGroups(view, size, std::span<const FileTypeSignatureGroup>(&group, 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* type = std::getenv("KV_FUZZ_TYPE"); type != nullptr && *type != '\0') {
        g_selection.all = false;
        g_selection.name = type;
        char* end = nullptr;
        const long index = std::strtol(type, &end, 10);
        if (end != type && *end == '\0')
            g_selection.index = index;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputView input(data, size);
    // The file as the scan sees it: a range of a larger medium.
    Utils::SubsetDataView file(input, 0, size);
    runRecognizers(file, data, size);
    runHandlers(file, data, size);
    return 0;
}
