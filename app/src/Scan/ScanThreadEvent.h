#pragma once

#include "recognition/src/FindVerdict.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Files {
class File;
}
namespace FileInf {
class FileInfo;
}

namespace KVApp {

// Events from the scan thread to the GUI thread. The kind tells the consumer which class
// it holds; the scratch path matches the completed or cancelled event of a file to its
// recoverable event.
class ScanThreadEvent {
public:
    enum EKind : std::int32_t {
        ekFileRecoverableContent = 0,
        ekFileRecoverableFileSystem = 1,
        ekFileRecoveryCanceled = 2,
        ekFileRecoveryCompleted = 3,
    };

    explicit ScanThreadEvent(std::int32_t kind) : kind(kind) {}
    virtual ~ScanThreadEvent() = default;
    ScanThreadEvent(const ScanThreadEvent&) = delete;
    ScanThreadEvent& operator=(const ScanThreadEvent&) = delete;

    const std::int32_t kind;
};

class ScanThreadEventFileRecoverable : public ScanThreadEvent {
public:
    using ScanThreadEvent::ScanThreadEvent;
    // The file's name from the engine; empty for files found by content.
    std::string name;
    std::uint64_t size = 0;
    std::string scratchPath;
    // What the engine knows of the bytes when the file is found: whole, in doubt (a volume
    // rebuilt without confirmation, a damaged chain, a find cut where its structure breaks:
    // the file is kept but never shown as recovered whole), or pending while its check is
    // to run once its bytes are copied (the completed event brings the verdict).
    FileInf::FindVerdict verdict;
};

class ScanThreadEventFileRecoverableContent : public ScanThreadEventFileRecoverable {
public:
    ScanThreadEventFileRecoverableContent() : ScanThreadEventFileRecoverable(ekFileRecoverableContent) {}
    std::int32_t fileType = 0;
};

class ScanThreadEventFileRecoverableFileSystem : public ScanThreadEventFileRecoverable {
public:
    ScanThreadEventFileRecoverableFileSystem() : ScanThreadEventFileRecoverable(ekFileRecoverableFileSystem) {}
    std::string fileSystemName;
    // The folder path inside the file system, each folder followed by "/".
    std::string path;
    bool deleted = false;
};

class ScanThreadEventFileRecoveryCanceled : public ScanThreadEvent {
public:
    ScanThreadEventFileRecoveryCanceled() : ScanThreadEvent(ekFileRecoveryCanceled) {}
    std::string scratchPath;
};

// Owns its scratch file (closed once identified; the object stands for the file on disk)
// and its record until the consumer takes them; a file still held at destruction is
// closed when open and deleted from disk.
class ScanThreadEventFileRecoveryCompleted : public ScanThreadEvent {
public:
    ScanThreadEventFileRecoveryCompleted();
    ~ScanThreadEventFileRecoveryCompleted() override;
    std::unique_ptr<Files::File> scratchFile;
    std::unique_ptr<FileInf::FileInfo> fileInfo;
    std::string scratchPath;
    // Its size in bytes as written (less than when it was found where its check cut it
    // short); 0 when not told.
    std::uint64_t size = 0;
    // What is known of its bytes now that they are all written: never pending. Blocks of
    // it that could not be read (zeros in the scratch file) put it in doubt.
    FileInf::FindVerdict verdict;
};

} // namespace KVApp
