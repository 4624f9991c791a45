#pragma once

#include "app/src/DiscRec/DiscRecTypes.h"
#include "app/src/DiscRec/DriveService.h"
#include "core/src/Result.h"

#include <cstdint>
#include <string>

namespace DiscRec {

class FileSystemImage;
class RecordingEventHandler;

// One recorder as a manager lists it: its identity read when it was found, and media
// queries, eject and write that go to the drive service.
class Device {
public:
    explicit Device(RecorderInfo info);

    const std::string& getId() const { return m_info.id; }
    const std::string& getProductId() const { return m_info.productId; }
    const std::string& getVendorId() const { return m_info.vendorId; }
    const std::string& getProductRevision() const { return m_info.productRevision; }
    const std::string& getVolumeName() const { return m_info.volumeName; }
    std::size_t getMountPointCount() const { return m_info.mountPoints.size(); }
    // Throws std::out_of_range for a bad index (a programming error).
    const std::string& getMountPoint(std::size_t index) const { return m_info.mountPoints.at(index); }
    bool canWrite() const { return m_canWrite; }
    bool isPseudo() const { return m_info.pseudo; }

    Utils::Result ejectMedia();
    // Real drives close their tray when the poller next grabs them; resUnhandledOSError for
    // a recorder the drive service does not know.
    Utils::Result closeTray();
    std::int64_t getFreeSectors();
    EMediaType getMediaType();
    EMediaState getMediaStatus();

    // Writes the image as one closed session and blocks until the write has ended,
    // reporting progress about every 200 ms on the calling thread. resOK when the drive
    // wrote well; resBusy or resNotFound when the recorder cannot be had; resNotEmpty when
    // the medium is not blank; resNotReady when the drive cannot be grabbed; resIOError when
    // the write failed.
    Utils::Result write(const FileSystemImage& image, RecordingEventHandler* listener);

private:
    RecorderInfo m_info;
    bool m_canWrite = false;
    // The last media state, so that a change is logged once.
    std::int32_t m_lastState = -1;
};

} // namespace DiscRec
