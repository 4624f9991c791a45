#pragma once

#include "core/src/File.h"
#include "devices/Linux/src/DeviceCommon.h"
#include "devices/src/ImageFileMap.h"
#include "devices/src/VirtualDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace Devices::Linux {

class DeviceManagerImpl;

// An image file, or bytes [start, end) of one, cut into blocks of a caller-chosen size.
// The file is opened read-only for the device's whole life; identifier, unique path,
// property identifier and file path are all the file's path. The map a device-to-image
// copy left beside the image is read with it (ImageFileMap): the bytes it lists as not read
// from the medium are unreadable through every reader of the device, and a map that does
// not fit the image makes a device that is not ready (isMapRefused), which the manager
// does not list.
class VirtualDeviceImpl : public DeviceCommon<VirtualDevice> {
public:
    static constexpr std::uint32_t kOptimalBlockCount = 512;

    // start equal to end means from start to the end of the file. A file that cannot be
    // opened, a block size of 0 or an end before the start give a device that is listed
    // but not ready, with no blocks.
    VirtualDeviceImpl(DeviceManagerImpl* manager, const std::string& path, std::uint64_t startOffset,
                      std::uint64_t endOffset, std::uint32_t blockSize);

    const char* getFilePath() override { return m_filePath.c_str(); }
    std::uint64_t getStartOffset() override { return m_startOffset; }
    std::uint64_t getEndOffset() override { return m_endOffset; }
    const char* getVolumeLabel() override { return m_volumeLabel.c_str(); }
    const char* getVolumeSerial() override { return m_volumeSerial.c_str(); }
    const char* getFileSystemType() override { return m_fileSystemType.c_str(); }

    void refresh() override {}
    // resNotReady when the file is not open; otherwise a reader of the range with
    // positioned reads, usable on its own thread. Readers must be released before the
    // device is removed.
    Utils::Result openReader(Utils::BlockReader*& reader) override;
    // Always resAccessDenied: image files are never written through the device layer.
    Utils::Result openWriter(Utils::BlockWriter*& writer) override;
    bool isHardware() override { return false; }
    const char* getMapPath() override { return m_map.exists() ? m_map.getPath().c_str() : ""; }
    std::uint64_t getMapUnreadableBlockCount() override { return m_map.getUnreadableBlockCount(); }

    // The image has a map beside it that does not fit it (ImageFileMap::getProblem says why).
    bool isMapRefused() const { return m_mapRefused; }
    const ImageFileMap& getMap() const { return m_map; }

private:
    void probeRange(DeviceManagerImpl* manager);

    Files::File m_file;
    std::string m_filePath;
    std::uint64_t m_startOffset;
    std::uint64_t m_endOffset;
    std::uint64_t m_fileSize = 0;
    std::string m_volumeLabel;
    std::string m_volumeSerial;
    std::string m_fileSystemType;
    ImageFileMap m_map;
    bool m_mapRefused = false;
    // Shared by the readers: the map's unreadable bytes, or null when it lists none.
    std::shared_ptr<const std::vector<ImageFileMap::ByteRange>> m_unreadable;
};

} // namespace Devices::Linux
