#pragma once

#include "app/src/DiscRec/DiscRecTypes.h"

namespace DiscRec {

// Listener of a running write; called on the thread that runs Device::write.
class RecordingEventHandler {
public:
    virtual ~RecordingEventHandler() = default;
    virtual void onProgress(const WriteProgress& progress) = 0;
};

} // namespace DiscRec
