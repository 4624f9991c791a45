#pragma once

#include "devices/src/DevOp/DeviceOperationManagerImpl.h"

#include <memory>
#include <string>

namespace DevOp {

// The front of the device-operation layer: opened once on a device path, it runs
// operations through its manager. A failed open is remembered: every later execute answers
// its result without sending anything. Source-file tag "DeviceOperationManager".
class DeviceOperationManager {
public:
    // The running system's manager opened (shared) on path.
    explicit DeviceOperationManager(const std::string& path);
    // The given manager opened (shared) on path.
    DeviceOperationManager(std::unique_ptr<DeviceOperationManagerImpl> impl, const std::string& path);
    // The given manager on a handle the caller holds and keeps.
    DeviceOperationManager(std::unique_ptr<DeviceOperationManagerImpl> impl, const std::string& path,
                           DeviceHandle handle, bool exclusive, bool writeAccess, bool readAccess,
                           bool attributeAccess);
    ~DeviceOperationManager();
    DeviceOperationManager(const DeviceOperationManager&) = delete;
    DeviceOperationManager& operator=(const DeviceOperationManager&) = delete;

    // prepare, the manager's execute, then completed (resOK) or failed.
    Utils::Result execute(Operation& operation);

    Utils::Result getPersistentResult() const { return m_persistentResult; }
    DeviceHandle getHandle() const;
    // Null without a manager.
    const char* getPath() const;
    bool isSMARTAvailable() const;
    DeviceKind getDeviceKind() const;
    bool isExclusive() const;
    bool hasWriteAccess() const;
    bool hasReadAccess() const;
    bool hasAttributeAccess() const;

private:
    void settle(Utils::Result result);

    std::unique_ptr<DeviceOperationManagerImpl> m_impl;
    Utils::Result m_persistentResult = Utils::resOK;
};

} // namespace DevOp
