#pragma once

#include "core/src/Result.h"

#include <string>

namespace KVApp {

class ScanResult;

// What a save run sees of the application controller: the found files, the folder it saves
// into and the check of that folder, the branding's fault drawing and the wake-up of the
// GUI thread. Every call belongs to the GUI thread, except requestSaveTick, which the save
// thread calls too.
class SaveRunContext {
public:
    virtual ~SaveRunContext() = default;

    virtual ScanResult& getScanResult() = 0;
    // The folder of this scan's saved files: the save directory and the scan's folder name.
    virtual std::string getSaveFolderPath() = 0;
    // The scan's folder name; empty when no scan named one (the files then go into the
    // save directory itself).
    virtual const std::string& getSaveFolderName() const = 0;
    // Moves the scan's folder name on to the next free-looking one of its series (" (n)"),
    // when another run made a folder of that name first; false when none is left.
    virtual bool takeNextSaveFolderName() = 0;
    // resOK when files may be saved into the folder (logged when not).
    virtual Utils::Result checkSaveFolder(const std::string& folder) = 0;
    // Whether the save thread draws faults instead of writing (the branding's choice).
    virtual bool getPretendSaveErrors() const = 0;
    // Asks for a tick of the GUI thread as soon as it can come.
    virtual void requestSaveTick() = 0;

protected:
    SaveRunContext() = default;
    SaveRunContext(const SaveRunContext&) = default;
    SaveRunContext& operator=(const SaveRunContext&) = default;
};

} // namespace KVApp
