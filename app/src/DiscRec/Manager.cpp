/*
 * Turns the drive service's recorder list into Device objects owned here, and looks them up by ID.
 */
#include "app/src/DiscRec/Manager.h"

#include "app/src/DiscRec/DriveService.h"

namespace DiscRec {

bool Manager::initialize()
{
    return DriveService::instance().isAvailable();
}

void Manager::refresh()
{
    // Cleared before the availability check, so an unavailable service leaves an empty list, not
    // the recorders of an earlier refresh.
    m_recorders.clear();
    DriveService& service = DriveService::instance();
    if (!service.isAvailable())
        return;
    service.startPolling();
    for (RecorderInfo& info : service.listRecorders())
        m_recorders.push_back(std::make_unique<Device>(std::move(info)));
}

Device* Manager::findRecorder(const std::string& id) const
{
    for (const auto& recorder : m_recorders)
        if (recorder->getId() == id)
            return recorder.get();
    return nullptr;
}

bool isIMAPI2Available()
{
    return DriveService::instance().isAvailable();
}

} // namespace DiscRec
