#pragma once

#include "app/src/DiscRec/DiscRecTypes.h"
#include "app/src/DiscRec/PseudoRecorder.h"
#include "core/src/LogEntry.h"
#include "core/src/Result.h"
#include "core/src/UniqueFd.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DiscRec {

// What a recorder tells about itself; read once when it is found.
struct RecorderInfo {
    std::string id;                       // drive address ("/dev/sr0", "stdio:/path")
    std::string vendorId;
    std::string productId;
    std::string productRevision;
    std::string volumeName;
    std::vector<std::string> mountPoints;
    std::vector<std::int32_t> profiles;
    bool pseudo = false;
};

// The one process-wide owner of libburn and libisofs: it initialises both once, keeps the
// recorders (drives found by libburn's scan, plus stdio: pseudo-recorders its owner adds),
// answers media queries and hands a drive to one writer at a time. libburn grabs a drive
// exclusively and a query of a real drive takes seconds, so a poller thread scans and
// queries real drives and keeps their last state; a query never waits on a grab. The
// disc-recording managers are views on this service. Thread-safe.
class DriveService {
public:
    static DriveService& instance();

    DriveService(const DriveService&) = delete;
    DriveService& operator=(const DriveService&) = delete;
    ~DriveService();

    // Whether libburn and libisofs initialised.
    bool isAvailable() const { return m_available; }

    // Adds a stdio: pseudo-recorder ("stdio:DIR,sectors=N[,type=T]"); resInvalidParameter
    // with a message for a bad spec, resAlreadyExists for a folder already added.
    Utils::Result addPseudoRecorder(const std::string& spec, std::string& error);
    // Removes every pseudo-recorder that is not being written (tests, settings changes).
    void removePseudoRecorders();

    // Whether the poller scans for real drives (on by default). Off: only pseudo-recorders.
    void setRealDrivesEnabled(bool enabled);
    // Starts the poller when real drives are enabled and it does not run yet.
    void startPolling();

    // Whether the poller has scanned for real drives and queried each once.
    bool isFirstPollDone();

    // Real drives found by the last finished scan, in scan order, then the pseudo-recorders
    // in the order they were added.
    std::vector<RecorderInfo> listRecorders();

    EMediaState getMediaState(const std::string& id);
    EMediaType getMediaType(const std::string& id);
    std::uint64_t getFreeSectors(const std::string& id);
    // resOK, or resNotFound for an unknown recorder.
    Utils::Result eject(const std::string& id);

    // Closes a real drive's tray (the poller grabs it with loading); resOK at once for a
    // pseudo-recorder, resNotFound for an unknown recorder.
    Utils::Result closeTray(const std::string& id);

    // Hands the recorder to one writer: the libburn address to grab (for a pseudo-recorder
    // the current disc's image file). resNotFound, or resBusy while another writer has it.
    Utils::Result beginWrite(const std::string& id, std::string& address);
    void endWrite(const std::string& id);
    // Whether any recorder is handed to a writer.
    bool isAnyWriteActive();

    // Moves libburn's and libisofs's queued messages into the program's log; answers the
    // highest log level among them (-1 when there were none).
    static Log::LogLevel drainLibraryMessages();
    // Held around every drive operation of libburn (scan, grab, write, release): libburn
    // refuses a write while another drive operation, such as a scan, is going on.
    static std::recursive_mutex& libraryLock();

    // Mount points of a block device (major:minor) in a mountinfo text, in file order.
    static std::vector<std::string> parseMountPoints(const std::string& mountinfo, unsigned major, unsigned minor);

private:
    DriveService();

    struct RealDrive {
        RecorderInfo info;
        EMediaState state = msUnknown;
        EMediaType type = mtUnsupported;
        std::uint64_t freeSectors = 0;
        bool writing = false;
        bool polling = false;
        bool ejectRequested = false;
        bool loadRequested = false;
    };

    static bool trayRequested(const RealDrive& drive);
    void pollerBody();
    void scanRealDrives();
    void queryRealDrive(const std::string& address);

    bool m_available = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::unique_ptr<PseudoRecorder>> m_pseudo;
    std::vector<std::string> m_pseudoWriting;
    std::map<std::string, Utils::UniqueFd> m_pseudoDiscFds; // the open disc file of each one being written
    std::vector<RealDrive> m_real;
    bool m_realEnabled = true;
    bool m_stop = false;
    bool m_scanned = false;
    bool m_firstPollDone = false;
    std::thread m_poller;
};

} // namespace DiscRec
