/*
 * Creates scratch files of a requested size, either through the shared work directories or in a
 * single folder that it makes and checks itself. The folder variant checks the folder on each
 * call, draws random names until one is new, then allocates the size. Its failures all go through
 * refuse, which stores the error number and sets the result code beside a null file.
 */
#include "app/src/ScratchFileSource.h"

#include "core/src/ErrorMap.h"
#include "core/src/File.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/ScopedLock.h"
#include "core/src/TextUtils.h"
#include "settings/src/WorkDirectories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace KVApp {

std::unique_ptr<Files::File> WorkDirectoriesScratchSource::createScratchFile(std::uint64_t size,
                                                                             Utils::Result& result)
{
    // Held until the file has been created, so that others who take this lock cannot change the
    // directories midway.
    Threads::ScopedLock lock(m_directories.lock);
    return m_directories.createScratchFile(size, result);
}

std::unique_ptr<Files::File> FolderScratchSource::refuse(int error, Utils::Result code, Utils::Result& result)
{
    m_lastError.store(error);
    result = code;
    return nullptr;
}

std::unique_ptr<Files::File> FolderScratchSource::createScratchFile(std::uint64_t size, Utils::Result& result)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path fails the directory test below
    // even when it points to a directory.
    if (::lstat(m_folder.c_str(), &info) != 0 && errno == ENOENT && ::mkdir(m_folder.c_str(), 0700) != 0)
        return refuse(errno, errno == ENOSPC || errno == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied,
                      result);
    // Looks again because info is not filled in when the folder was only just made; a first
    // failure other than ENOENT normally ends here too.
    if (::lstat(m_folder.c_str(), &info) != 0)
        return refuse(errno, Utils::resAccessDenied, result);
    if (!S_ISDIR(info.st_mode))
        return refuse(ENOTDIR, Utils::resAccessDenied, result);
    // A folder of another user's is not used: its owner could read or replace the files.
    if (info.st_uid != ::geteuid())
        return refuse(EACCES, Utils::resAccessDenied, result);
    constexpr int kMaximumNameDraws = 16;
    // Only a name that is already taken leads to another draw; after 16 of them the call gives up
    // with EEXIST.
    for (int draw = 0; draw < kMaximumNameDraws; ++draw) {
        // "KV", 16 hexadecimal digits and the terminating null take 19 of the 24 bytes.
        char name[24];
        std::snprintf(name, sizeof name, "KV%016llX", static_cast<unsigned long long>(Utils::random64()));
        auto file = std::make_unique<Files::File>(m_folder + "/" + name);
        if (!file->createNew()) {
            const int error = file->getLastError();
            if (error == EEXIST)
                continue;
            return refuse(error, error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied,
                          result);
        }
        if (!file->allocate(size)) {
            // Saved before the clean-up calls, so that the error reported is the allocation's own.
            const int error = file->getLastError();
            file->close();
            file->deleteFile();
            return refuse(error, error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied,
                          result);
        }
        file->seek(0, Utils::RandomAccessStream::seekEnd);
        result = Utils::resOK;
        return file;
    }
    return refuse(EEXIST, Utils::resAccessDenied, result);
}

} // namespace KVApp
