#pragma once

#include "core/src/Result.h"

#include <cstdint>
#include <string>

namespace KVApp {

// Listener of a save run, told on the GUI thread by the application controller as it
// handles the save thread's events. Paths are UTF-8.
class SaveEventHandler {
public:
    virtual ~SaveEventHandler() = default;
    virtual void fileSaveStarted(const std::string& source, const std::string& destination) = 0;
    // The file was not saved and is given up.
    virtual void fileSaveFailed(const std::string& source, const std::string& destination, Utils::Result code) = 0;
    // Every byte of the file is on disk at the destination.
    virtual void fileSaveCompleted(const std::string& source, const std::string& destination) = 0;
    // done of total bytes of the file are on disk; when done is total the file is written
    // whole and waits for its name (it is saved with fileSaveCompleted).
    virtual void fileSaveProgress(const std::string& source, const std::string& destination, std::uint64_t done,
                                  std::uint64_t total) = 0;
    // Every selected file was handled; the run is over.
    virtual void saveCompleted() = 0;
    // The run ended early with this code (resCancelled, resOutOfSpace, resAccessDenied,
    // resInvalidConfiguration when the save folder is refused).
    virtual void saveEnded(Utils::Result code) = 0;
    // The destination is full: true to try the same file again, false to end the run.
    virtual bool askOutOfSpace() = 0;
    // Writing at the destination was refused: true to try again, false to end the run.
    virtual bool askWriteError() = 0;
    // The events at hand were handed out (a tick's share, or all that were reported): a
    // handler that shows the run's state once for many events shows it now.
    virtual void eventsHandled() {}
};

} // namespace KVApp
