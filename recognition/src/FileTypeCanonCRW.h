#pragma once

#include "recognition/src/FileTypeHandler.h"

#include <cstdint>

namespace FileInf {

// Canon CRW raw images: a 26-byte header, then one heap of records whose directory lies
// at its end. The heap and the heaps nested in it give camera, original file name,
// sensor size, ISO speed, f-number, exposure time and capture time.
class FileTypeCanonCRW : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;

    // Walks the heap of length bytes at begin and the heaps nested in it, and copies what
    // it knows into the record. A heap whose directory does not fit is skipped. Nesting
    // deeper than kMaxHeapDepth and entries beyond kHeapEntryBudget (over the whole walk)
    // are not followed, so a heap that holds itself, or fans out without end, still ends.
    void readHeap(std::uint64_t begin, std::uint64_t length);

    static constexpr std::uint32_t kMaxHeapDepth = 16;
    static constexpr std::uint32_t kHeapEntryBudget = 65536;

private:
    void readEntry(std::uint64_t begin, const std::uint8_t* entry);
    void readCameraText(std::uint64_t offset, std::uint32_t size);
    void readShotInfo(std::uint64_t offset);
    void readSensorInfo(std::uint64_t offset);
    void setCaptureTime(std::uint32_t seconds);

    std::uint32_t m_depth = 0;
    std::uint32_t m_entriesLeft = kHeapEntryBudget;
};

} // namespace FileInf
