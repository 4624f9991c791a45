/*
 * Runs device operations through a platform implementation that is set up once, at construction.
 * Opening a path and taking over a handle both end in settle, which stores the result for good and
 * drops the implementation on failure. From then on execute answers with that stored result, and
 * the queries fall back to null, false, dkNone or kInvalidHandle. After a successful open, execute
 * brackets each run with the operation's own hooks.
 */
#include "devices/src/DevOp/DeviceOperationManager.h"

#include "core/src/LogEntry.h"

namespace DevOp {

namespace {
constexpr const char* kTag = "src/DevOp/DeviceOperationManager";
} // namespace

DeviceOperationManager::DeviceOperationManager(const std::string& path)
    : DeviceOperationManager(createPlatformDeviceOperationManager(), path)
{
}

DeviceOperationManager::DeviceOperationManager(std::unique_ptr<DeviceOperationManagerImpl> impl,
                                               const std::string& path)
    : m_impl(std::move(impl))
{
    // A null implementation is recorded as resInternalError, so construction itself does not
    // report the failure; it shows at the first execute.
    settle(m_impl ? m_impl->open(path, false) : Utils::resInternalError);
}

DeviceOperationManager::DeviceOperationManager(std::unique_ptr<DeviceOperationManagerImpl> impl,
                                               const std::string& path, DeviceHandle handle, bool exclusive,
                                               bool writeAccess, bool readAccess, bool attributeAccess)
    : m_impl(std::move(impl))
{
    // The access flags are passed on as the caller states them; nothing here tests the handle for
    // them.
    settle(m_impl ? m_impl->setHandle(path, handle, exclusive, writeAccess, readAccess, attributeAccess)
                  : Utils::resInternalError);
}

DeviceOperationManager::~DeviceOperationManager() = default;

void DeviceOperationManager::settle(Utils::Result result)
{
    m_persistentResult = result;
    if (result == Utils::resOK)
        return;
    KV_LOG(kTag, Log::kDebug) << "Impl open returned persistent " << static_cast<int>(result);
    m_impl.reset();
}

Utils::Result DeviceOperationManager::execute(Operation& operation)
{
    // An operation refused here gets neither prepare nor failed, so an ATACommand still shows the
    // result registers of an earlier run.
    if (m_persistentResult != Utils::resOK) {
        KV_LOG(kTag, Log::kDebug) << "returning persistent result " << static_cast<int>(m_persistentResult) << " for "
                                  << static_cast<std::uint32_t>(operation.getKind());
        return m_persistentResult;
    }
    if (!m_impl)
        return Utils::resInternalError;
    // Must come before the run: ATACommand clears its result registers here, and doing so later
    // would wipe the new answer.
    operation.prepare();
    const Utils::Result result = m_impl->execute(operation);
    if (result == Utils::resOK)
        operation.completed();
    else
        operation.failed();
    return result;
}

DeviceHandle DeviceOperationManager::getHandle() const
{
    return m_impl ? m_impl->getHandle() : kInvalidHandle;
}

const char* DeviceOperationManager::getPath() const
{
    // Null after a failed open, so it must be checked before a std::string is made from it.
    return m_impl ? m_impl->getPath() : nullptr;
}

bool DeviceOperationManager::isSMARTAvailable() const
{
    return m_impl && m_impl->isSMARTAvailable();
}

DeviceKind DeviceOperationManager::getDeviceKind() const
{
    return m_impl ? m_impl->getDeviceKind() : dkNone;
}

bool DeviceOperationManager::isExclusive() const
{
    return m_impl && m_impl->isExclusive();
}

bool DeviceOperationManager::hasWriteAccess() const
{
    return m_impl && m_impl->hasWriteAccess();
}

bool DeviceOperationManager::hasReadAccess() const
{
    return m_impl && m_impl->hasReadAccess();
}

bool DeviceOperationManager::hasAttributeAccess() const
{
    return m_impl && m_impl->hasAttributeAccess();
}

} // namespace DevOp
