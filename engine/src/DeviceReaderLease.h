#pragma once

#include "core/src/Result.h"

namespace Devices {
class Device;
}

namespace Utils {
class BlockReader;
}

namespace KV {

// A device's reader, returned to its manager (or deleted, for a device without one) when
// the lease ends, however the work that used it ends.
class DeviceReaderLease {
public:
    explicit DeviceReaderLease(Devices::Device& device) : m_device(device) {}
    ~DeviceReaderLease();

    DeviceReaderLease(const DeviceReaderLease&) = delete;
    DeviceReaderLease& operator=(const DeviceReaderLease&) = delete;

    // The device's answer, or resInternalError when it answers resOK without a reader.
    Utils::Result open();
    // Null until open succeeds.
    Utils::BlockReader* get() const { return m_reader; }

private:
    Devices::Device& m_device;
    Utils::BlockReader* m_reader = nullptr;
};

} // namespace KV
