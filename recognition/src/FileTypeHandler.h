#pragma once

#include "core/src/DataView.h"
#include "core/src/Time.h"
#include "recognition/src/FileInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace FileInf {

// Base of the file-type handlers: one class per format family, tried by the identifier
// when the file starts with one of the family's signatures. A handler is itself a view of
// the whole file (every operation goes to the source unchanged), so parsers and typed
// reads run on it directly with the file's own offsets.
class FileTypeHandler : public Utils::DataView {
public:
    // source and info are not owned and must outlive the handler. fileSize is the file's
    // true length; the source may be longer (whole units, zero-filled at the end).
    FileTypeHandler(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);
    ~FileTypeHandler() override = default;

    FileTypeHandler(const FileTypeHandler&) = delete;
    FileTypeHandler& operator=(const FileTypeHandler&) = delete;

    void setReadAhead(std::uint64_t bytes) override;
    std::uint32_t getUnitSize() override;
    std::uint64_t getUnitCount() override;
    std::uint32_t getChunkSize() override;
    std::uint64_t alignToChunk(std::uint64_t offset) override;
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

    // Examines the file, fills the record and answers whether the file is of this
    // handler's format. May throw (Utils::DataAccessError for bytes the file lacks); the
    // identifier takes an exception as a refusal.
    virtual bool analyze() = 0;

protected:
    FileInfo* m_info;
    Utils::DataView* m_source;
    std::uint64_t m_fileSize;
};

// Creates a handler on the heap over the whole file.
using FileTypeHandlerFactory = std::unique_ptr<FileTypeHandler> (*)(Utils::DataView& source, std::uint64_t fileSize,
                                                                     FileInfo* info);

// A time as "YYYY/MM/DD HH:MM:SS" in UTC, without milliseconds.
std::string formatUtcTime(Utils::Time time);

} // namespace FileInf
