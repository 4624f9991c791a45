/*
 * Keeps the application's interface apart from the engine by passing calls to the one KelvaneImpl
 * it owns, so that users of the header need not see that class. Settings, device lists and scan
 * state are reached through that object; nothing is cached here. The code adds something of its
 * own only for UTF-16 paths, which it converts to UTF-8 or refuses before the engine sees them,
 * and for the short form of addVirtualDevice, which fills in the block size and range.
 */
#include "engine/src/Kelvane.h"

#include "core/src/TextUtils.h"
#include "engine/src/KelvaneImpl.h"

#include <optional>

namespace KV {

std::unique_ptr<Kelvane> Kelvane::create(Devices::DeviceManager* manager)
{
    // The constructor is private, so std::make_unique could not call it; new is used inside this
    // member instead.
    return std::unique_ptr<Kelvane>(new Kelvane(std::make_unique<KelvaneImpl>(manager)));
}

Kelvane::Kelvane(std::unique_ptr<KelvaneImpl> impl) : m_impl(std::move(impl)) {}

// Defaulted here and not in the header, because deleting the unique_ptr's object needs the
// complete KelvaneImpl, which the header only declares.
Kelvane::~Kelvane() = default;

void Kelvane::setEventHandler(EventHandler* handler) { m_impl->setEventHandler(handler); }
bool Kelvane::isScanning() const { return m_impl->isScanning(); }

// These setters neither test nor store the value here, so the matching getters read back what the
// implementation holds.
Utils::Result Kelvane::setFileSystemScan(int mode) { return m_impl->setFileSystemScan(mode); }
Utils::Result Kelvane::setContentOverlapping(bool overlapping) { return m_impl->setContentOverlapping(overlapping); }
Utils::Result Kelvane::setOnlyDeletedFiles(bool onlyDeleted) { return m_impl->setOnlyDeletedFiles(onlyDeleted); }
Utils::Result Kelvane::setFileSystemScanLevel(int level) { return m_impl->setFileSystemScanLevel(level); }
Utils::Result Kelvane::setFileSystemOption(int option) { return m_impl->setFileSystemOption(option); }
Utils::Result Kelvane::setSectorRange(std::uint32_t begin, std::uint32_t end)
{
    return m_impl->setSectorRange(begin, end);
}
Utils::Result Kelvane::setBlockRange(std::uint32_t virtualBlockSize, std::uint64_t begin, std::uint64_t end)
{
    return m_impl->setBlockRange(virtualBlockSize, begin, end);
}
Utils::Result Kelvane::setCacheSize(std::uint32_t bytes) { return m_impl->setCacheSize(bytes); }
std::uint32_t Kelvane::getCacheSize() const { return m_impl->getCacheSize(); }
Utils::Result Kelvane::setReadCacheParameter(float value) { return m_impl->setReadCacheParameter(value); }
float Kelvane::getReadCacheParameter() const { return m_impl->getReadCacheParameter(); }

int Kelvane::getFileSystemScan() const { return m_impl->getFileSystemScan(); }
bool Kelvane::isContentOverlapping() const { return m_impl->isContentOverlapping(); }
bool Kelvane::isOnlyDeletedFiles() const { return m_impl->isOnlyDeletedFiles(); }
int Kelvane::getFileSystemScanLevel() const { return m_impl->getFileSystemScanLevel(); }
int Kelvane::getFileSystemOption() const { return m_impl->getFileSystemOption(); }
std::uint32_t Kelvane::getCutDirectoryCount() const { return m_impl->getCutDirectoryCount(); }
std::uint64_t Kelvane::getBytesPastMediumEnd() const { return m_impl->getBytesPastMediumEnd(); }

// scan occupies the thread that called it, so while it runs these four can be reached only from
// another thread or from inside a listener's callback.
Utils::Result Kelvane::pause() { return m_impl->pause(); }
Utils::Result Kelvane::resume() { return m_impl->resume(); }
Utils::Result Kelvane::cancel() { return m_impl->cancel(); }
Utils::Result Kelvane::stopFinding() { return m_impl->stopFinding(); }

Utils::Result Kelvane::refreshDevices() { return m_impl->refreshDevices(); }
Utils::Result Kelvane::refreshImageDevices() { return m_impl->refreshImageDevices(); }
std::uint32_t Kelvane::getLogicalDeviceCount() const { return m_impl->getLogicalDeviceCount(); }
std::uint32_t Kelvane::getPhysicalDeviceCount() const { return m_impl->getPhysicalDeviceCount(); }
std::uint32_t Kelvane::getVirtualDeviceCount() const { return m_impl->getVirtualDeviceCount(); }
DeviceReference* Kelvane::getLogicalDevice(std::uint32_t index) const { return m_impl->getLogicalDevice(index); }
DeviceReference* Kelvane::getPhysicalDevice(std::uint32_t index) const { return m_impl->getPhysicalDevice(index); }
DeviceReference* Kelvane::getVirtualDevice(std::uint32_t index) const { return m_impl->getVirtualDevice(index); }
// The three find calls pass the identifier on as given, with no test for null at this level.
DeviceReference* Kelvane::findLogicalDevice(const char* identifier) const
{
    return m_impl->findLogicalDevice(identifier);
}
DeviceReference* Kelvane::findPhysicalDevice(const char* identifier) const
{
    return m_impl->findPhysicalDevice(identifier);
}
DeviceReference* Kelvane::findVirtualDevice(const char* identifier) const
{
    return m_impl->findVirtualDevice(identifier);
}

Utils::Result Kelvane::addVirtualDevice(const std::u16string& path, std::uint32_t blockSize,
                                        std::uint64_t startOffset, std::uint64_t endOffset)
{
    // A lone surrogate such as 0xD800 has no UTF-8 form. The strict conversion then gives no
    // string, instead of a changed path that could name another file.
    const std::optional<std::string> narrow = Utils::wideToUtf8Strict(path);
    // The implementation is not reached on this path, so the busy state is asked for here: during
    // a scan the caller gets resBusy for a malformed path as for a good one.
    if (!narrow)
        return isScanning() ? Utils::resBusy : Utils::resInvalidParameter;
    return m_impl->addVirtualDevice(*narrow, blockSize, startOffset, endOffset);
}

Utils::Result Kelvane::addVirtualDevice(const std::string& path, std::uint32_t blockSize, std::uint64_t startOffset,
                                        std::uint64_t endOffset)
{
    return m_impl->addVirtualDevice(path, blockSize, startOffset, endOffset);
}

Utils::Result Kelvane::addVirtualDevice(const std::string& path)
{
    return m_impl->addVirtualDevice(path, 512, 0, 0);
}

Utils::Result Kelvane::removeVirtualDevice(const std::string& identifier)
{
    return m_impl->removeVirtualDevice(identifier);
}

// The converted path serves as the identifier, so both overloads end in the same removal.
Utils::Result Kelvane::removeVirtualDevice(const std::u16string& path)
{
    const std::optional<std::string> narrow = Utils::wideToUtf8Strict(path);
    // Differs from adding: a path that cannot be converted cannot match a device, so the answer is
    // resNotFound and not resInvalidParameter. A running scan again takes precedence.
    if (!narrow)
        return isScanning() ? Utils::resBusy : Utils::resNotFound;
    return m_impl->removeVirtualDevice(*narrow);
}

std::uint32_t Kelvane::getFileTypeCount() const { return m_impl->getFileTypeCount(); }
// The index only walks the list, from 0 to below getFileTypeCount; the value returned, not the
// index, is what the two calls below take.
std::uint32_t Kelvane::getFileType(std::uint32_t index) const { return m_impl->getFileType(index); }
bool Kelvane::isFileTypeEnabled(std::uint32_t fileType) const { return m_impl->isFileTypeEnabled(fileType); }
// Unlike the setters that return a Result, this one does not tell the caller whether the change
// was taken; isFileTypeEnabled can be asked afterwards.
void Kelvane::setFileTypeEnabled(std::uint32_t fileType, bool enabled)
{
    m_impl->setFileTypeEnabled(fileType, enabled);
}

Utils::Result Kelvane::analyzeDevice(const char* identifier, std::uint32_t* likely, std::uint32_t* unlikely)
{
    return m_impl->analyzeDevice(identifier, likely, unlikely);
}

// Returns only once the scan has ended, so the result speaks for the whole run. Settings have to
// be made before the call, since the setters answer resBusy during it.
Utils::Result Kelvane::scan(DeviceReference* reference) { return m_impl->scan(reference); }

} // namespace KV
