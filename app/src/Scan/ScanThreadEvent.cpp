/*
 * Keeps the completed event's constructor and destructor where File and FileInfo are complete
 * types, since its unique_ptr members cannot destroy types the header only forward-declares.
 */
#include "app/src/Scan/ScanThreadEvent.h"

#include "core/src/File.h"
#include "recognition/src/FileInfo.h"

namespace KVApp {

ScanThreadEventFileRecoveryCompleted::ScanThreadEventFileRecoveryCompleted()
    : ScanThreadEvent(ekFileRecoveryCompleted)
{
}

ScanThreadEventFileRecoveryCompleted::~ScanThreadEventFileRecoveryCompleted()
{
    if (scratchFile) {
        if (scratchFile->isOpen())
            scratchFile->close();
        scratchFile->deleteFile();
    }
}

} // namespace KVApp
