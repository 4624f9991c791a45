/*
 * Presents a byte range of an image file as a read-only block device. The constructor settles
 * everything once: it opens the file, fixes the range, reads the map beside the image and sets
 * m_ready, which openReader() checks before it makes a reader. A file that cannot be opened or a
 * bad range is logged and leaves a device that is not ready.
 */
#include "devices/Linux/src/VirtualDeviceImpl.h"

#include "core/src/LogEntry.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/Linux/src/ImageBlockReader.h"

namespace Devices::Linux {

namespace {

constexpr const char* kTag = "src/VirtualDeviceImpl";

} // namespace

VirtualDeviceImpl::VirtualDeviceImpl(DeviceManagerImpl* manager, const std::string& path, std::uint64_t startOffset,
                                     std::uint64_t endOffset, std::uint32_t blockSize)
    : DeviceCommon<VirtualDevice>(manager, dcVirtual), m_file(path), m_startOffset(startOffset), m_endOffset(endOffset)
{
    const bool opened = m_file.open(false);
    if (!opened) {
        KV_LOG(kTag, Log::kWarning) << "Cannot open " << path << ": " << m_file.getLastError();
    }
    if (opened) {
        m_fileSize = m_file.getSize();
        if (m_fileSize == Utils::RandomAccessStream::kInvalidPosition)
            m_fileSize = 0;
    }
    // With a start of 4096 in a file of 1024 bytes, equal offsets give an end of 1024, below the
    // start, which validRange then refuses.
    if (m_startOffset == m_endOffset)
        m_endOffset = opened ? m_fileSize : m_startOffset;

    m_filePath = m_file.getPathUtf8();
    m_identifier = m_filePath;
    m_uniquePath = m_filePath;
    m_propertyIdentifier = m_filePath;
    m_readOnly = true;
    m_optimalBlockCount = kOptimalBlockCount;
    m_readAccess = true;
    m_writeAccess = false;
    m_blockSize = blockSize;

    const bool validRange = blockSize != 0 && m_endOffset >= m_startOffset;
    if (!validRange) {
        KV_LOG(kTag, Log::kWarning) << "Refusing range " << m_startOffset << ".." << m_endOffset << " with block size "
                                    << blockSize << " of " << path;
    }
    if (opened) {
        m_mapRefused = m_map.read(m_filePath, m_file.getDescriptor(), m_fileSize) != Utils::resOK;
        if (!m_map.getUnreadable().empty())
            m_unreadable = std::make_shared<const std::vector<ImageFileMap::ByteRange>>(m_map.getUnreadable());
    }
    m_ready = opened && validRange && !m_mapRefused;
    if (validRange) {
        const std::uint64_t length = m_endOffset - m_startOffset;
        // Rounds up so that a partial last block counts: 1000 bytes in blocks of 512 give 1 + 1 =
        // 2 blocks.
        m_blockCount = length / blockSize + (length % blockSize != 0 ? 1 : 0);
    }
    if (m_ready)
        probeRange(manager);
}

void VirtualDeviceImpl::probeRange(DeviceManagerImpl* manager)
{
    const auto& probe = manager->getContext().probe;
    // An empty range must not reach the probe, where a size of 0 means up to the end of the file.
    if (!probe || m_endOffset == m_startOffset)
        return;
    VolumeProbeResult found;
    int error = 0;
    if (!probe->probeVolume(m_filePath, m_startOffset, m_endOffset - m_startOffset, found, error)) {
        KV_LOG(kTag, Log::kDebug) << "blkid " << m_filePath << ": " << error;
        return;
    }
    // Set only after a successful probe; otherwise the three strings stay empty.
    m_fileSystemType = found.type;
    m_volumeLabel = found.label;
    m_volumeSerial = found.uuid;
}

Utils::Result VirtualDeviceImpl::openReader(Utils::BlockReader*& reader)
{
    if (!m_ready)
        return Utils::resNotReady;
    reader = new ImageBlockReader(m_file, m_fileSize, m_optimalBlockCount, m_blockSize, m_startOffset, m_endOffset,
                                  m_unreadable);
    return Utils::resOK;
}

Utils::Result VirtualDeviceImpl::openWriter(Utils::BlockWriter*&)
{
    return Utils::resAccessDenied;
}

} // namespace Devices::Linux
