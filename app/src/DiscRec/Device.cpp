/*
 * Describes one recorder and writes an image to a blank disc in it. The tray and media queries go
 * to the shared DriveService by recorder ID. A write reserves the recorder there, takes the
 * library lock, grabs the drive, builds a disc of one session and one track, starts libburn and
 * polls it until idle. Each stage runs only while the result is still good, so control reaches the
 * common end where the recorder is given back.
 */
#include "app/src/DiscRec/Device.h"

#include "app/src/DiscRec/FileSystemImage.h"
#include "app/src/DiscRec/RecordingEventHandler.h"
#include "core/src/LogEntry.h"

#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace DiscRec {

namespace {

constexpr const char* kTag = "src/DiscRec/Device";
// This pause follows each poll, so it also bounds how late the end of a write is noticed.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// The write action a libburn drive status stands for; -1 for none worth reporting.
std::int32_t actionOfDriveStatus(burn::burn_drive_status status)
{
    // Statuses that fall to the default, such as reading or grabbing, produce no progress report;
    // the polling simply continues.
    switch (status) {
    case burn::BURN_DRIVE_WRITING:
        return waWriting;
    case burn::BURN_DRIVE_WRITING_LEADIN:
    case burn::BURN_DRIVE_WRITING_PREGAP:
    case burn::BURN_DRIVE_FORMATTING:
        return waInitializing;
    case burn::BURN_DRIVE_WRITING_LEADOUT:
    case burn::BURN_DRIVE_CLOSING_TRACK:
    case burn::BURN_DRIVE_CLOSING_SESSION:
    case burn::BURN_DRIVE_WRITING_SYNC:
        return waFinalizing;
    default:
        return -1;
    }
}

std::int32_t clamp32(long long value)
{
    // Clamping before the cast keeps large values from wrapping: 3000000000 becomes 2147483647,
    // not a negative number.
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Frees what a write set up, in reverse order, on every path.
struct WriteObjects {
    // Members start out null and the destructor tests each one, so a write that stops at any stage
    // frees just what it had created.
    burn::burn_drive_info* info = nullptr;
    burn::burn_source* source = nullptr;
    burn::burn_disc* disc = nullptr;
    burn::burn_session* session = nullptr;
    burn::burn_track* track = nullptr;
    burn::burn_write_opts* options = nullptr;

    ~WriteObjects()
    {
        if (options)
            burn::burn_write_opts_free(options);
        if (track)
            burn::burn_track_free(track);
        if (session)
            burn::burn_session_free(session);
        if (disc)
            burn::burn_disc_free(disc);
        if (source)
            burn::burn_source_free(source);
        if (info) {
            // The drive is released last, after everything that was set up for writing to it, and
            // before the info array that holds its pointer is freed.
            burn::burn_drive_release(info[0].drive, 0);
            burn::burn_drive_info_free(info);
        }
    }
};

} // namespace

Device::Device(RecorderInfo info) : m_info(std::move(info))
{
    // Decided once from the profiles known at construction; a recorder without profiles cannot
    // write.
    m_canWrite = std::any_of(m_info.profiles.begin(), m_info.profiles.end(), isWritableProfile);
}

Utils::Result Device::ejectMedia()
{
    const Utils::Result r = DriveService::instance().eject(m_info.id);
    // Callers see success or one general error; the service's specific result is not passed on.
    return r == Utils::resOK ? r : Utils::resUnhandledOSError;
}

Utils::Result Device::closeTray()
{
    const Utils::Result r = DriveService::instance().closeTray(m_info.id);
    return r == Utils::resOK ? r : Utils::resUnhandledOSError;
}

std::int64_t Device::getFreeSectors()
{
    const std::uint64_t free = DriveService::instance().getFreeSectors(m_info.id);
    // The cap comes before the cast, because a count above INT64_MAX would turn negative.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(free, INT64_MAX));
}

EMediaType Device::getMediaType()
{
    return DriveService::instance().getMediaType(m_info.id);
}

EMediaState Device::getMediaStatus()
{
    const EMediaState state = DriveService::instance().getMediaState(m_info.id);
    // Repeated queries log only when the state differs from the last one seen.
    if (state != m_lastState) {
        KV_LOG(kTag, Log::kDebug) << "Media state of " << m_info.id << ": " << getMediaStateName(state);
        m_lastState = state;
    }
    return state;
}

Utils::Result Device::write(const FileSystemImage& image, RecordingEventHandler* listener)
{
    DriveService& service = DriveService::instance();
    std::string address;
    // A refused reservation returns at once, without endWrite. After a successful one the function
    // must run to its end, because endWrite is called only there.
    if (Utils::Result r = service.beginWrite(m_info.id, address); r != Utils::resOK)
        return r;
    Utils::Result result = Utils::resOK;
    {
        std::lock_guard libraryGuard(DriveService::libraryLock());
        // Messages left over from earlier work are discarded here, so the error check after the
        // write does not count them.
        DriveService::drainLibraryMessages();
        // Declared after the lock, so it is destroyed first: the libburn objects are freed and the
        // drive released while the lock is still held.
        WriteObjects objects;
        if (burn::burn_drive_scan_and_grab(&objects.info, const_cast<char*>(address.c_str()), 1) <= 0 ||
            !objects.info) {
            // Null keeps the destructor from releasing a drive that was not grabbed, and makes
            // drive null for the checks below.
            objects.info = nullptr;
            KV_LOG(kTag, Log::kError) << "Cannot grab " << address;
            result = Utils::resNotReady;
        }
        burn::burn_drive* drive = objects.info ? objects.info[0].drive : nullptr;
        // Rewritable discs that hold data are refused too; nothing is erased here.
        if (drive && burn::burn_disc_get_status(drive) != burn::BURN_DISC_BLANK) {
            KV_LOG(kTag, Log::kError) << "The medium in " << address << " is not blank";
            result = Utils::resNotEmpty;
        }
        if (result == Utils::resOK) {
            objects.source = reinterpret_cast<burn::burn_source*>(image.createBurnSource());
            if (!objects.source)
                result = Utils::resIOError;
        }
        if (result == Utils::resOK) {
            objects.disc = burn::burn_disc_create();
            objects.session = burn::burn_session_create();
            objects.track = burn::burn_track_create();
            // The data track has no offset and no tail, and an incomplete last sector is padded.
            burn::burn_track_define_data(objects.track, 0, 0, 1, BURN_MODE1);
            // The track needs its source before it joins the session, and the session joins the
            // disc last; the first failing step skips the rest.
            if (burn::burn_track_set_source(objects.track, objects.source) != burn::BURN_SOURCE_OK ||
                burn::burn_session_add_track(objects.session, objects.track, BURN_POS_END) <= 0 ||
                burn::burn_disc_add_session(objects.disc, objects.session, BURN_POS_END) <= 0) {
                KV_LOG(kTag, Log::kError) << "Cannot describe the disc for " << address;
                result = Utils::resIOError;
            }
        }
        if (result == Utils::resOK) {
            objects.options = burn::burn_write_opts_new(drive);
            // One closed session: nothing can be appended later.
            burn::burn_write_opts_set_multi(objects.options, 0);
            burn::burn_write_opts_set_underrun_proof(objects.options, 1);
            // Zero-filled, so the log below prints a terminated text even if nothing was written
            // to it.
            char reasons[BURN_REASONS_LEN] = {};
            // Picks the write type from the options set so far and the disc's layout, so the
            // options must be complete by now.
            if (burn::burn_write_opts_auto_write_type(objects.options, objects.disc, reasons, 0) ==
                burn::BURN_WRITE_NONE) {
                KV_LOG(kTag, Log::kError) << "No write type for " << address << ": " << reasons;
                result = Utils::resIOError;
            }
        }
        if (result == Utils::resOK) {
            KV_LOG(kTag, Log::kDebug) << "Starting write: FSIR blocks " << image.getTotalBlocks()
                                      << " Media free blocks " << getFreeSectors();
            const auto began = std::chrono::steady_clock::now();
            // Returns while the write goes on in a libburn thread, so the options, the disc and
            // the source must outlive the polling loop.
            burn::burn_disc_write(objects.options, objects.disc);
            WriteProgress last;
            // Seeds the sector count with the image's size, for polls in which libburn gives no
            // count yet and for a write that ends before any poll reports progress.
            last.sectorCount = clamp32(image.getTotalBlocks());
            bool allWritten = false;
            burn::burn_progress p{};
            // Waits until the write thread has taken over the drive; a shorter pause is used
            // because this phase is brief.
            while (burn::burn_drive_get_status(drive, nullptr) == burn::BURN_DRIVE_SPAWNING)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (;;) {
                const burn::burn_drive_status status = burn::burn_drive_get_status(drive, &p);
                if (status == burn::BURN_DRIVE_IDLE)
                    break;
                const std::int32_t action = actionOfDriveStatus(status);
                if (action >= 0) {
                    WriteProgress progress;
                    progress.action = action;
                    progress.elapsedTime = clamp32(std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::steady_clock::now() - began).count());
                    progress.startLba = p.start_sector;
                    progress.sectorCount = p.sectors > 0 ? p.sectors : last.sectorCount;
                    // Added in 64 bits before clamping, so the sum cannot overflow. A track
                    // starting at 0 with 500 sectors done gives 500.
                    progress.lastWrittenLba = clamp32(static_cast<long long>(p.start_sector) + p.sector);
                    progress.lastReadLba = progress.lastWrittenLba;
                    progress.totalSystemBuffer = clamp32(p.buffer_capacity);
                    progress.freeSystemBuffer = clamp32(p.buffer_available);
                    progress.usedSystemBuffer = clamp32(static_cast<long long>(p.buffer_capacity) - p.buffer_available);
                    if (action == waFinalizing && !allWritten && listener) {
                        // All data went out before the disc is closed: say so first, even
                        // when it went out between two polls.
                        WriteProgress written = progress;
                        // With a start of 0 and a last count of 1000, the extra report says 1000
                        // of 1000 written; the finalizing report follows it.
                        written.action = waWriting;
                        written.sectorCount = last.sectorCount;
                        written.lastWrittenLba = clamp32(static_cast<long long>(written.startLba) + written.sectorCount);
                        listener->onProgress(written);
                    }
                    // Remembers that the listener has had its full-write report, so it is not
                    // repeated at the next finalizing poll or after the loop.
                    allWritten = allWritten || action == waFinalizing ||
                                 (action == waWriting && progressPercent(progress) == 100);
                    last = progress;
                    KV_LOG(kTag, Log::kDebug) << "Update: " << progress;
                    if (listener)
                        listener->onProgress(progress);
                }
                std::this_thread::sleep_for(kProgressInterval);
            }
            // A write libburn refused, or one during which libburn or libisofs reported an
            // error (a source file that could no longer be read, for one), did not write well.
            const bool quiet = DriveService::drainLibraryMessages() < Log::kError;
            // Both must hold: libburn's own verdict on the write, and no message of error level
            // since the drain at the start.
            const bool wroteWell = burn::burn_drive_wrote_well(drive) == 1 && quiet;
            if (wroteWell) {
                // The last poll may have come before the end: the listener still hears that
                // every sector was written, then that the disc was closed.
                WriteProgress done = last;
                done.action = waWriting;
                done.lastWrittenLba = clamp32(static_cast<long long>(done.startLba) + done.sectorCount);
                if (!allWritten && listener)
                    listener->onProgress(done);
                // The completed report reuses the final position and is sent only on success; a
                // failed write is told through the result alone.
                done.action = waCompleted;
                if (listener)
                    listener->onProgress(done);
                KV_LOG(kTag, Log::kDebug) << "Write completed";
            } else {
                KV_LOG(kTag, Log::kError) << "Write failed on " << address;
                result = Utils::resIOError;
            }
        }
    }
    DriveService::drainLibraryMessages();
    // Gives the recorder back after success and failure alike, once the drive has been released.
    service.endWrite(m_info.id);
    return result;
}

} // namespace DiscRec
