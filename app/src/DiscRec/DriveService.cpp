/*
 * Runs libburn and libisofs for the process and shares the recorders between a poller thread,
 * callers and writers. The poller scans real drives once, then refreshes each cached entry in
 * turn, and media queries on real drives answer from that cache. Eject and load calls for real
 * drives leave a request flag that the poller serves on its next pass. beginWrite and endWrite
 * bracket a write, and the writing and polling flags keep writer and poller off the same drive.
 * m_mutex guards the lists and flags, and m_wake signals changes to them. Where both locks are
 * held, libraryLock is taken before m_mutex, and that order must be kept to avoid a deadlock.
 */
#include "app/src/DiscRec/DriveService.h"

#include "core/src/LogEntry.h"

#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace DiscRec {

namespace {

constexpr const char* kTag = "src/DiscRec/DriveService";
// The longest pause between two polling passes; a tray request or a stop ends it early.
constexpr auto kPollInterval = std::chrono::seconds(2);

// Severities not listed here, such as SORRY, FAILURE and FATAL, fall through to kError, so an
// unfamiliar name is logged loudly rather than hidden.
Log::LogLevel levelOfSeverity(const char* severity)
{
    const std::string_view s(severity);
    if (s == "DEBUG" || s == "ALL")
        return Log::kDebug;
    if (s == "UPDATE" || s == "NOTE")
        return Log::kVerbose;
    if (s == "HINT" || s == "WARNING")
        return Log::kWarning;
    return Log::kError;
}

std::string trimmed(const char* text, std::size_t size)
{
    // Drive identity fields have a fixed size, and strnlen keeps the read inside the field when no
    // terminator is found. The blanks that pad the end are then dropped, while leading ones stay.
    std::string value(text, strnlen(text, size));
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

// Octal escapes of mountinfo ("\040" for a blank).
std::string unescapeMountPath(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash counts as an escape when three octal digits follow; otherwise it is copied
        // as it is. "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + i + 1, text.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            // Skips the three digits; the loop's own increment steps over the backslash.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

bool DriveService::trayRequested(const RealDrive& drive)
{
    // A drive being written does not count. queryRealDrive skips such a drive, so counting it
    // would make the poller loop without pause until the write ended. The request stays set and is
    // served after endWrite.
    return (drive.ejectRequested || drive.loadRequested) && !drive.writing;
}

DriveService& DriveService::instance()
{
    // Built on first use, with initialisation that is thread-safe by the language, and destroyed
    // at process exit, which stops the poller.
    static DriveService service;
    return service;
}

DriveService::DriveService()
{
    // libburn installs no signal handler unless asked (burn_set_signal_handling is never
    // called here), so it can never end the process on a signal.
    if (!burn::burn_initialize()) {
        KV_LOG(kTag, Log::kError) << "burn_initialize failed";
        // Leaves m_available false, so startPolling starts no thread and the destructor does not
        // finish a library that never started.
        return;
    }
    if (iso_init() < 0) {
        KV_LOG(kTag, Log::kError) << "iso_init failed";
        // Undoes the first initialisation, so that the two libraries are either both up or both
        // down.
        burn::burn_finish();
        return;
    }
    // Everything is queued for the log, nothing printed to the terminal.
    burn::burn_msgs_set_severities(const_cast<char*>("ALL"), const_cast<char*>("NEVER"), const_cast<char*>("libburn: "));
    iso_set_msgs_severities(const_cast<char*>("UPDATE"), const_cast<char*>("NEVER"), const_cast<char*>("libisofs: "));
    m_available = true;
}

DriveService::~DriveService()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that the poller cannot miss the wake-up between testing its
        // condition and going to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    // Joined without holding m_mutex, which the poller needs in order to leave its loop, and
    // before the libraries are finished, because the poller still calls them.
    if (m_poller.joinable())
        m_poller.join();
    if (m_available) {
        iso_finish();
        burn::burn_finish();
    }
}

Utils::Result DriveService::addPseudoRecorder(const std::string& spec, std::string& error)
{
    PseudoRecorder::Config config;
    if (Utils::Result r = PseudoRecorder::parse(spec, config, error); r != Utils::resOK)
        return r;
    std::lock_guard lock(m_mutex);
    for (const auto& pseudo : m_pseudo) {
        // The folder alone decides: the same folder with another size or media type is refused
        // too.
        if (pseudo->getConfig().folder == config.folder) {
            error = "pseudo-recorder already added: " + pseudo->getId();
            return Utils::resAlreadyExists;
        }
    }
    m_pseudo.push_back(std::make_unique<PseudoRecorder>(config));
    return Utils::resOK;
}

void DriveService::removePseudoRecorders()
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pseudo, [this](const std::unique_ptr<PseudoRecorder>& p) {
        // A recorder being written stays, because its writer still holds the disc file and will
        // call endWrite with its id.
        return std::find(m_pseudoWriting.begin(), m_pseudoWriting.end(), p->getId()) == m_pseudoWriting.end();
    });
}

void DriveService::setRealDrivesEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    // Changes what listRecorders shows and whether startPolling may start the thread. A poller
    // that already runs goes on.
    m_realEnabled = enabled;
}

void DriveService::startPolling()
{
    std::lock_guard lock(m_mutex);
    // The joinable test makes repeated calls harmless: assigning to a std::thread that is still
    // joinable would terminate the process.
    if (!m_available || !m_realEnabled || m_poller.joinable() || m_stop)
        return;
    m_poller = std::thread([this] { pollerBody(); });
}

bool DriveService::isFirstPollDone()
{
    std::lock_guard lock(m_mutex);
    return m_firstPollDone;
}

std::vector<RecorderInfo> DriveService::listRecorders()
{
    std::lock_guard lock(m_mutex);
    std::vector<RecorderInfo> list;
    if (m_realEnabled)
        for (const RealDrive& drive : m_real)
            list.push_back(drive.info);
    for (const auto& pseudo : m_pseudo) {
        RecorderInfo info;
        info.id = pseudo->getId();
        info.vendorId = "Kelvane";
        info.productId = "Image file recorder";
        info.productRevision = "1";
        // The profile that stands for the media type comes first, then the stdio one: a DVDPlusR
        // recorder lists 0x1B and 0xFFFF.
        info.profiles = {profileFromMediaType(pseudo->getMediaType()), kProfileStdioFile};
        info.pseudo = true;
        list.push_back(std::move(info));
    }
    return list;
}

// A pseudo-recorder is asked directly, a real drive answers with the state of its last poll, and a
// running write overrides both with msBusy. An unknown id reads as msNoMedia.
EMediaState DriveService::getMediaState(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& pseudo : m_pseudo) {
        if (pseudo->getId() == id) {
            if (std::find(m_pseudoWriting.begin(), m_pseudoWriting.end(), id) != m_pseudoWriting.end())
                return msBusy;
            return pseudo->queryMediaState();
        }
    }
    for (const RealDrive& drive : m_real)
        if (drive.info.id == id)
            return drive.writing ? msBusy : drive.state;
    return msNoMedia;
}

// For a real drive this is the type found by the last poll, mtUnsupported until a poll has read a
// disc.
EMediaType DriveService::getMediaType(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& pseudo : m_pseudo)
        if (pseudo->getId() == id)
            return pseudo->getMediaType();
    for (const RealDrive& drive : m_real)
        if (drive.info.id == id)
            return drive.type;
    return mtUnsupported;
}

std::uint64_t DriveService::getFreeSectors(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& pseudo : m_pseudo)
        if (pseudo->getId() == id)
            return pseudo->getFreeSectors();
    // Nonzero only after a poll has found a blank disc; queryRealDrive leaves 0 for other states.
    for (const RealDrive& drive : m_real)
        if (drive.info.id == id)
            return drive.freeSectors;
    return 0;
}

Utils::Result DriveService::eject(const std::string& id)
{
    {
        std::lock_guard lock(m_mutex);
        for (const auto& pseudo : m_pseudo) {
            if (pseudo->getId() == id) {
                pseudo->eject();
                return Utils::resOK;
            }
        }
        auto it = std::find_if(m_real.begin(), m_real.end(), [&](const RealDrive& d) { return d.info.id == id; });
        if (it == m_real.end())
            return Utils::resNotFound;
        // The poller grabs the drive and opens the tray; until then the tray reads empty.
        it->ejectRequested = true;
        it->state = msNoMedia;
        it->freeSectors = 0;
    }
    m_wake.notify_all();
    return Utils::resOK;
}

Utils::Result DriveService::closeTray(const std::string& id)
{
    {
        std::lock_guard lock(m_mutex);
        for (const auto& pseudo : m_pseudo)
            if (pseudo->getId() == id)
                return Utils::resOK;
        auto it = std::find_if(m_real.begin(), m_real.end(), [&](const RealDrive& d) { return d.info.id == id; });
        if (it == m_real.end())
            return Utils::resNotFound;
        it->loadRequested = true;
        // Cancels an eject the poller has not picked up yet, so the later call wins.
        it->ejectRequested = false;
    }
    m_wake.notify_all();
    return Utils::resOK;
}

// Claims the recorder for the caller, who must call endWrite with the same id afterwards; until
// then further claims get resBusy. The address is set only when the result is resOK.
Utils::Result DriveService::beginWrite(const std::string& id, std::string& address)
{
    std::unique_lock lock(m_mutex);
    for (const auto& pseudo : m_pseudo) {
        if (pseudo->getId() == id) {
            if (std::find(m_pseudoWriting.begin(), m_pseudoWriting.end(), id) != m_pseudoWriting.end())
                return Utils::resBusy;
            // libburn would open the path itself and follow a link planted there: it gets
            // a descriptor opened without following any.
            Utils::UniqueFd disc = pseudo->openCurrentDisc();
            if (!disc.valid()) {
                KV_LOG(kTag, Log::kError) << "Cannot open " << pseudo->getCurrentDiscPath()
                                          << " as a new disc: " << std::strerror(errno);
                return Utils::resNotEmpty;
            }
            m_pseudoWriting.push_back(id);
            // Names the descriptor this process already holds: descriptor 12 gives
            // "stdio:/dev/fd/12".
            address = "stdio:/dev/fd/" + std::to_string(disc.get());
            // The map keeps the descriptor open until endWrite. If it closed earlier, the address
            // would no longer lead to the disc file.
            m_pseudoDiscFds[id] = std::move(disc);
            return Utils::resOK;
        }
    }
    for (RealDrive& drive : m_real) {
        if (drive.info.id == id) {
            // Waiting gives up m_mutex, so queryRealDrive can finish and clear polling. The
            // writing flag is tested afterwards because another writer may have claimed the drive
            // during the wait.
            m_wake.wait(lock, [&] { return !drive.polling || m_stop; });
            if (drive.writing)
                return Utils::resBusy;
            drive.writing = true;
            address = drive.info.id;
            return Utils::resOK;
        }
    }
    return Utils::resNotFound;
}

void DriveService::endWrite(const std::string& id)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_pseudoWriting, id);
        // Drops the disc descriptor, after which the address given by beginWrite must not be used.
        // Erasing an id that is not there does nothing, so real drives take the same path.
        m_pseudoDiscFds.erase(id);
        for (RealDrive& drive : m_real)
            if (drive.info.id == id)
                drive.writing = false;
    }
    // Wakes the poller for a tray request that was held back during the write. Writers and poller
    // wait on the same condition variable for different reasons, hence notify_all.
    m_wake.notify_all();
}

bool DriveService::isAnyWriteActive()
{
    std::lock_guard lock(m_mutex);
    return !m_pseudoWriting.empty() ||
           std::any_of(m_real.begin(), m_real.end(), [](const RealDrive& d) { return d.writing; });
}

std::recursive_mutex& DriveService::libraryLock()
{
    // Recursive, so a thread that already holds the lock can call a function that takes it again.
    static std::recursive_mutex lock;
    return lock;
}

Log::LogLevel DriveService::drainLibraryMessages()
{
    Log::LogLevel worst = -1;
    char message[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    int errorCode = 0;
    int osErrno = 0;
    // Takes one message at a time until the queue answers something other than 1, so an error ends
    // the loop just as an empty queue does.
    while (burn::burn_msgs_obtain(const_cast<char*>("ALL"), &errorCode, message, &osErrno, severity) == 1) {
        worst = std::max(worst, levelOfSeverity(severity));
        KV_LOG(kTag, levelOfSeverity(severity)) << "libburn " << severity << ": " << message;
    }
    char isoMessage[4096];
    int imageId = 0;
    while (iso_obtain_msgs(const_cast<char*>("ALL"), &errorCode, &imageId, isoMessage, severity) == 1) {
        worst = std::max(worst, levelOfSeverity(severity));
        KV_LOG(kTag, levelOfSeverity(severity)) << "libisofs " << severity << ": " << isoMessage;
    }
    return worst;
}

std::vector<std::string> DriveService::parseMountPoints(const std::string& mountinfo, unsigned major, unsigned minor)
{
    // Fields: mount ID, parent ID, major:minor, root, mount point, ...
    const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
    std::vector<std::string> points;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        // Splitting at blanks works because mountinfo writes a blank inside a path as an octal
        // escape. For 11:0, the line "36 25 11:0 / /media/My\040Disc" yields "/media/My Disc".
        std::istringstream fields(line);
        std::string mountId, parentId, device, root, point;
        // Lines with fewer than five fields are skipped.
        if (!(fields >> mountId >> parentId >> device >> root >> point))
            continue;
        if (device == wanted)
            points.push_back(unescapeMountPath(point));
    }
    return points;
}

void DriveService::pollerBody()
{
    scanRealDrives();
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Addresses are copied under the lock and queried without it: queryRealDrive locks m_mutex
        // itself, and a grab can take seconds during which callers need their answers.
        std::vector<std::string> addresses;
        for (const RealDrive& drive : m_real)
            if (!drive.writing)
                addresses.push_back(drive.info.id);
        lock.unlock();
        for (const std::string& address : addresses)
            queryRealDrive(address);
        drainLibraryMessages();
        lock.lock();
        // Set after each pass, but only the first one changes it. It also becomes true when the
        // scan found no drive.
        m_firstPollDone = true;
        const bool ejectPending =
            std::any_of(m_real.begin(), m_real.end(), [](const RealDrive& d) { return trayRequested(d); });
        // A request that arrived during the pass leads straight to another pass instead of a
        // pause.
        if (!ejectPending)
            m_wake.wait_for(lock, kPollInterval, [this] {
                return m_stop ||
                       std::any_of(m_real.begin(), m_real.end(), [](const RealDrive& d) { return trayRequested(d); });
            });
    }
}

void DriveService::scanRealDrives()
{
    // Held to the end of the function, so m_mutex is taken below while this lock is held. Code
    // that holds m_mutex must therefore not ask for this lock.
    std::lock_guard libraryGuard(libraryLock());
    burn::burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    std::vector<RealDrive> found;
    // The scan runs on a libburn worker and is finished only once a call answers non-zero;
    // an unfinished scan would make libburn refuse every later write.
    int scanned = 0;
    while ((scanned = burn::burn_drive_scan(&infos, &count)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (scanned > 0) {
        std::string mountinfo;
        {
            // Read once and used for all the drives of this scan.
            std::ifstream in("/proc/self/mountinfo");
            mountinfo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (unsigned int i = 0; i < count; ++i) {
            char address[BURN_DRIVE_ADR_LEN] = {};
            RealDrive drive;
            // A drive without an address could not be grabbed later, so it is not listed.
            if (burn::burn_drive_get_adr(&infos[i], address) <= 0)
                continue;
            drive.info.id = address;
            drive.info.vendorId = trimmed(infos[i].vendor, sizeof infos[i].vendor);
            drive.info.productId = trimmed(infos[i].product, sizeof infos[i].product);
            drive.info.productRevision = trimmed(infos[i].revision, sizeof infos[i].revision);
            int profileCount = 0;
            int profiles[64] = {};
            char current[64] = {};
            // The clamp keeps the copy inside the 64-entry array whatever count is reported.
            if (burn::burn_drive_get_all_profiles(infos[i].drive, &profileCount, profiles, current) > 0)
                drive.info.profiles.assign(profiles, profiles + std::clamp(profileCount, 0, 64));
            struct stat st{};
            // st_rdev is the number of the device itself, which mountinfo lists; st_dev would be
            // that of the file system holding the device node.
            if (::stat(address, &st) == 0 && S_ISBLK(st.st_mode))
                drive.info.mountPoints = parseMountPoints(mountinfo, major(st.st_rdev), minor(st.st_rdev));
            found.push_back(std::move(drive));
        }
        // Forget every scanned drive so that each later access grabs it by address.
        for (unsigned int i = 0; i < count; ++i)
            burn::burn_drive_info_forget(&infos[i], 0);
        burn::burn_drive_info_free(infos);
    }
    drainLibraryMessages();
    std::lock_guard lock(m_mutex);
    // Replaces the whole list at once, which would invalidate the entry beginWrite refers to while
    // it waits. That cannot happen here because the scan runs once, before any query sets polling.
    m_real = std::move(found);
    m_scanned = true;
}

// Refreshes one drive in three steps: claim it and take its tray requests under m_mutex, talk to
// the drive under the library lock, then store the result under m_mutex again. A drive that has
// gone or is being written is left alone.
void DriveService::queryRealDrive(const std::string& address)
{
    bool eject = false;
    bool load = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_real.begin(), m_real.end(), [&](const RealDrive& d) { return d.info.id == address; });
        if (it == m_real.end() || it->writing)
            return;
        // A writer waits while the poller holds the grab.
        it->polling = true;
        eject = it->ejectRequested;
        load = it->loadRequested;
        // Cleared as they are taken, so a request made during the grab is kept for the next pass.
        it->ejectRequested = false;
        it->loadRequested = false;
    }
    // These values are stored when the grab fails, so an unreachable drive reads as msUnknown with
    // no free space rather than keeping old data.
    EMediaState state = msUnknown;
    EMediaType type = mtUnsupported;
    std::uint64_t freeSectors = 0;
    burn::burn_drive_info* info = nullptr;
    std::unique_lock libraryGuard(libraryLock());
    if (burn::burn_drive_scan_and_grab(&info, const_cast<char*>(address.c_str()), load ? 1 : 0) > 0 && info) {
        burn::burn_drive* drive = info[0].drive;
        if (eject) {
            // The disc is about to leave the drive, so its status and profile are not read.
            state = msNoMedia;
        } else {
            state = mediaStateFromDiscStatus(static_cast<int>(burn::burn_disc_get_status(drive)));
            int profile = 0;
            char name[80] = {};
            if (burn::burn_disc_get_profile(drive, &profile, name) > 0)
                type = mediaTypeFromProfile(profile);
            const off_t space = burn::burn_disc_available_space(drive, nullptr);
            // Space counts for blank discs only, so an appendable disc reports 0. For example,
            // 4,700,372,992 bytes / 2048 = 2,295,104 sectors.
            if (state == msLoadedBlank && space > 0)
                freeSectors = static_cast<std::uint64_t>(space) / kSectorSize;
        }
        // The second argument decides whether the release also opens the tray, so an eject happens
        // here and not earlier.
        burn::burn_drive_release(drive, eject ? 1 : 0);
        burn::burn_drive_info_free(info);
    }
    libraryGuard.unlock();
    {
        std::lock_guard lock(m_mutex);
        // Looked up again by address, since m_mutex was free during the grab and an earlier
        // iterator is not relied on.
        auto it = std::find_if(m_real.begin(), m_real.end(), [&](const RealDrive& d) { return d.info.id == address; });
        if (it != m_real.end()) {
            // Cleared after a failed grab too; otherwise a writer waiting in beginWrite would stay
            // blocked.
            it->polling = false;
            it->state = state;
            it->type = type;
            it->freeSectors = freeSectors;
        }
    }
    m_wake.notify_all();
}

} // namespace DiscRec
