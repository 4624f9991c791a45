#pragma once

#include "core/src/Result.h"
#include "devices/src/DevOp/Operation.h"

#include <cstdint>
#include <memory>
#include <string>

namespace DevOp {

enum DeviceKind : std::uint32_t {
    dkNone = 0,
    dkVolume = 1,
    dkATA = 2,
    dkSCSI = 3,
    dkATAOverSCSI = 4,
};

// A device handle: a file descriptor, -1 for none.
using DeviceHandle = int;
inline constexpr DeviceHandle kInvalidHandle = -1;

// Opens one device, decides how commands reach it and runs operations on it.
class DeviceOperationManagerImpl {
public:
    DeviceOperationManagerImpl() = default;
    virtual ~DeviceOperationManagerImpl() = default;
    DeviceOperationManagerImpl(const DeviceOperationManagerImpl&) = delete;
    DeviceOperationManagerImpl& operator=(const DeviceOperationManagerImpl&) = delete;

    virtual Utils::Result open(const std::string& path, bool exclusive) = 0;
    // A handle the caller holds; the manager never closes it.
    virtual Utils::Result setHandle(const std::string& path, DeviceHandle handle, bool exclusive, bool writeAccess,
                                    bool readAccess, bool attributeAccess) = 0;
    virtual Utils::Result execute(Operation& operation) = 0;
    virtual DeviceHandle getHandle() const = 0;
    virtual bool isSMARTAvailable() const = 0;
    virtual const char* getPath() const = 0;

    bool isExclusive() const { return m_exclusive; }
    bool hasWriteAccess() const { return m_writeAccess; }
    bool hasReadAccess() const { return m_readAccess; }
    bool hasAttributeAccess() const { return m_attributeAccess; }
    DeviceKind getDeviceKind() const { return m_deviceKind; }

protected:
    bool m_exclusive = false;
    bool m_writeAccess = false;
    bool m_readAccess = false;
    bool m_attributeAccess = false;
    DeviceKind m_deviceKind = dkNone;
};

// The running system's manager.
std::unique_ptr<DeviceOperationManagerImpl> createPlatformDeviceOperationManager();

} // namespace DevOp
