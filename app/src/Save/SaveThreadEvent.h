#pragma once

#include "core/src/Result.h"

#include <cstdint>
#include <string>

namespace KVApp {

// What the save thread tells the GUI thread about one job: it started, its bytes are written
// (progress), and it was saved (completed) or not (failed). A job reports started first and
// completed or failed last; progress, when it comes, between them.
class SaveThreadEvent {
public:
    enum EKind : std::int32_t { sekStarted = 0, sekProgress = 1, sekFailed = 2, sekCompleted = 3 };

    SaveThreadEvent(EKind kind, std::string source, std::string destination)
        : kind(kind), source(std::move(source)), destination(std::move(destination))
    {
    }
    virtual ~SaveThreadEvent() = default;

    const EKind kind;
    // The job's scratch file and the full path of the file it was to become (UTF-8).
    const std::string source;
    const std::string destination;
};

class SaveThreadEventFileSaveStarted : public SaveThreadEvent {
public:
    SaveThreadEventFileSaveStarted(std::string source, std::string destination)
        : SaveThreadEvent(sekStarted, std::move(source), std::move(destination))
    {
    }
};

class SaveThreadEventFileSaveFailed : public SaveThreadEvent {
public:
    SaveThreadEventFileSaveFailed(std::string source, std::string destination, Utils::Result result)
        : SaveThreadEvent(sekFailed, std::move(source), std::move(destination)), result(result)
    {
    }
    const Utils::Result result;
};

// Every byte of the file is on disk, under a name of the save's own (the hidden part file of
// a copy, the scratch file of a move): written, but not saved yet. It is saved once it has
// its own name (completed); the thread names the files of a batch together once each one's
// bytes are on disk, so on a disk that syncs slowly these events show the save moving.
class SaveThreadEventFileSaveProgress : public SaveThreadEvent {
public:
    SaveThreadEventFileSaveProgress(std::string source, std::string destination, std::uint64_t bytes)
        : SaveThreadEvent(sekProgress, std::move(source), std::move(destination)), bytes(bytes)
    {
    }
    // The file's size: the bytes on disk.
    const std::uint64_t bytes;
};

// Every byte of the file is on disk at the destination and the scratch file is gone.
class SaveThreadEventFileSaveCompleted : public SaveThreadEvent {
public:
    SaveThreadEventFileSaveCompleted(std::string source, std::string destination)
        : SaveThreadEvent(sekCompleted, std::move(source), std::move(destination))
    {
    }
};

} // namespace KVApp
