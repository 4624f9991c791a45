// libFuzzer target: the checks formats carry, walked from their table (IntegrityCheck::rows:
// each row's check where some content type and file type it covers is held to it, a row that
// lists no file types with every file type its content types yield) over arbitrary bytes,
// each at the input's length and cut short; and each row's cost, read before its check would
// begin.
#include "core/src/MemoryDataView.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/ContentTypeTable.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The file types a row checks of the content type's files.
std::vector<FileInf::FileTypeId> fileTypesOf(const FileInf::IntegrityCheckRow& row,
                                             ContentRecognition::ContentTypeIndex type)
{
    if (!row.fileTypes.empty())
        return {row.fileTypes.begin(), row.fileTypes.end()};
    std::vector<FileInf::FileTypeId> types;
    for (const std::uint32_t fileType : ContentRecognition::kContentTypeRows[type].record.fileTypes)
        if (fileType != 0)
            types.push_back(fileType);
    return types;
}

// Whether some file is held to the row: the row is the first that matches one of its
// content types with one of the file types it covers.
bool reached(const FileInf::IntegrityCheckRow& row)
{
    for (const ContentRecognition::ContentTypeIndex type : row.contentTypes)
        for (const FileInf::FileTypeId fileType : fileTypesOf(row, type))
            if (FileInf::IntegrityCheck::rowFor(type, fileType) == &row)
                return true;
    return false;
}

void checkAll(const std::vector<std::uint8_t>& bytes, std::uint64_t size)
{
    // A row's check reads the bytes alone, whichever of its types the file is: once a row.
    for (const FileInf::IntegrityCheckRow& row : FileInf::IntegrityCheck::rows()) {
        if (!reached(row))
            continue;
        // Read in 4 KiB chunks, as a stream view serves them.
        Utils::MemoryDataView view(bytes, 1, 4096);
        FileInf::IntegrityCheck::cost(row, view, size);
        const FileInf::IntegrityOutcome outcome = FileInf::IntegrityCheck::check(row, view, size);
        check(outcome.verdict != FileInf::IntegrityVerdict::Contradicted || outcome.failedAt <= size);
        check(outcome.ownEnd == FileInf::IntegrityOutcome::kUnknown || outcome.ownEnd <= size);
        check(outcome.verdict == FileInf::IntegrityVerdict::Proven || outcome.reason != nullptr);
        // Checks of structure alone never prove.
        check(row.reach == FileInf::CheckReach::EveryByte || outcome.verdict != FileInf::IntegrityVerdict::Proven);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    checkAll(bytes, size);
    // The same bytes with a recorded size that cuts them short.
    if (size > 2)
        checkAll(bytes, size / 2);
    return 0;
}
