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
    Threads::ScopedLock lock(m_directories.lock);
    return m_directories.createScratchFile(size, result);
}

std::unique_ptr<Files::File> FolderScratchSource::createScratchFile(std::uint64_t size, Utils::Result& result)
{
    struct stat info {};
    if (::lstat(m_folder.c_str(), &info) != 0 && errno == ENOENT)
        ::mkdir(m_folder.c_str(), 0700);
    if (::lstat(m_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        result = Utils::resAccessDenied;
        return nullptr;
    }
    constexpr int kMaximumNameDraws = 16;
    for (int draw = 0; draw < kMaximumNameDraws; ++draw) {
        char name[24];
        std::snprintf(name, sizeof name, "KV%016llX", static_cast<unsigned long long>(Utils::random64()));
        auto file = std::make_unique<Files::File>(m_folder + "/" + name);
        if (!file->createNew()) {
            if (file->getLastError() == EEXIST)
                continue;
            result = Utils::resAccessDenied;
            return nullptr;
        }
        if (!file->allocate(size)) {
            const int error = file->getLastError();
            file->close();
            file->deleteFile();
            result = error == ENOSPC || error == EDQUOT ? Utils::resOutOfSpace : Utils::resAccessDenied;
            return nullptr;
        }
        file->seek(0, Utils::RandomAccessStream::seekEnd);
        result = Utils::resOK;
        return file;
    }
    result = Utils::resAccessDenied;
    return nullptr;
}

} // namespace KVApp
