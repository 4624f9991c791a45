/*
 * Carries a new file from a hidden part name to its final one, or removes it. create takes the
 * part from the folder and sets the members only once a second descriptor holds the lock; keep and
 * discard both empty them again. An object with a null folder and an empty name therefore owns
 * nothing, and destroying it touches no file. writeWhole runs the full sequence for bytes already
 * in memory.
 */
#include "core/src/PartFile.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartFileLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Files {

PartFile::~PartFile()
{
    discard();
}

PartFile::PartFile(PartFile&& other) noexcept
    : m_folder(std::exchange(other.m_folder, nullptr)),
      m_name(std::move(other.m_name)),
      m_recorded(std::exchange(other.m_recorded, 0)),
      m_held(std::move(other.m_held)),
      m_mode(other.m_mode),
      m_modeGiven(other.m_modeGiven)
{
    // A moved-from string may still hold text, so it is emptied here.
    other.m_name.clear();
}

PartFile& PartFile::operator=(PartFile&& other) noexcept
{
    if (this != &other) {
        // The part held so far goes first: once the members are overwritten, nothing could name it
        // for removal.
        discard();
        m_folder = std::exchange(other.m_folder, nullptr);
        m_name = std::move(other.m_name);
        other.m_name.clear();
        m_recorded = std::exchange(other.m_recorded, 0);
        m_held = std::move(other.m_held);
        m_mode = other.m_mode;
        m_modeGiven = other.m_modeGiven;
    }
    return *this;
}

Utils::UniqueFd PartFile::create(const HeldFolder& folder, mode_t mode)
{
    discard();
    std::string name;
    std::uint64_t recorded = 0;
    Utils::UniqueFd part = folder.createPart(name, recorded);
    if (!part.valid())
        return part;
    // The part's own descriptor holds its lock while the caller's comes and goes.
    Utils::UniqueFd held = PartFileLock::keep(part.get());
    if (!held.valid()) {
        // Saved because the two clean-up calls may change errno, which the caller reads.
        const int error = errno;
        folder.partEnded(recorded);
        folder.removePart(name);
        errno = error;
        return Utils::UniqueFd();
    }
    m_folder = &folder;
    m_name = std::move(name);
    m_recorded = recorded;
    m_held = std::move(held);
    m_mode = mode;
    m_modeGiven = false;
    return part;
}

void PartFile::giveMode()
{
    if (!isMade() || m_modeGiven)
        return;
    // Set before the call, so a refused mode is not tried again by keep.
    m_modeGiven = true;
    ::fchmod(m_held.get(), m_mode);
}

int PartFile::keep(const std::string& name)
{
    if (!isMade())
        return EINVAL;
    giveMode();
    // The record says so before the name changes: a line never names a part that has left
    // its name. Should the rename fail, the part is removed below.
    m_folder->partEnded(std::exchange(m_recorded, 0));
    // The number is already 0 here, so discard does not end the same record entry twice.
    if (const int error = m_folder->namePart(m_name, name); error != 0) {
        discard();
        return error;
    }
    // Named: no longer a part, and its lock is no longer needed.
    m_name.clear();
    m_held.reset();
    m_folder = nullptr;
    return 0;
}

void PartFile::discard()
{
    // Removed while still locked, then closed.
    if (m_folder && !m_name.empty()) {
        m_folder->partEnded(m_recorded);
        m_folder->removePart(m_name);
    }
    m_recorded = 0;
    m_name.clear();
    m_held.reset();
    m_folder = nullptr;
}

int PartFile::writeWhole(const HeldFolder& folder, const std::string& name, const void* data, std::size_t size)
{
    if (!HeldFolder::isOneComponent(name))
        return EINVAL;
    // Spares writing bytes for a taken name; one taken later is still refused by keep.
    if (folder.hasName(name))
        return EEXIST;
    PartFile part;
    Utils::UniqueFd file = part.create(folder, static_cast<mode_t>(Utils::newFileMode()));
    if (!file.valid())
        return errno;
    int error = Utils::writeAll(file.get(), data, size);
    // Before fsync, so that the sync covers the mode too.
    part.giveMode();
    if (error == 0 && ::fsync(file.get()) != 0)
        error = errno;
    // The close always runs, but the first error wins: EIO from fsync stays EIO even if close
    // answers 0.
    if (const int closed = file.close(); error == 0)
        error = closed;
    if (error == 0)
        error = part.keep(name);
    // On an earlier error the part's destructor removes whatever is left; an error from syncNames
    // comes back with the file already under its final name.
    return error != 0 ? error : folder.syncNames();
}

} // namespace Files
