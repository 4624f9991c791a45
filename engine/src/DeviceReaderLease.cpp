/*
 * Opening stores the reader straight in the member, so the destructor's null test alone decides
 * whether there is something to give back.
 */
#include "engine/src/DeviceReaderLease.h"

#include "devices/src/Device.h"
#include "devices/src/DeviceManager.h"

namespace KV {

DeviceReaderLease::~DeviceReaderLease()
{
    if (!m_reader)
        return;
    if (Devices::DeviceManager* manager = m_device.getManager())
        manager->releaseReader(m_reader);
    else
        delete m_reader;
}

Utils::Result DeviceReaderLease::open()
{
    const Utils::Result opened = m_device.openReader(m_reader);
    if (opened != Utils::resOK || !m_reader) {
        // A pointer left over from a failed open must not reach the destructor.
        m_reader = nullptr;
        return opened != Utils::resOK ? opened : Utils::resInternalError;
    }
    return Utils::resOK;
}

} // namespace KV
