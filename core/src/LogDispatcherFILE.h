#pragma once

#include "core/src/LogDispatcher.h"

#include <string>

namespace Log {

// Writes each entry as one formatted line to a file, at once, so that the file is
// complete up to the last entry even if the process dies.
//
// The file is opened with O_CREAT|O_APPEND|O_NOFOLLOW|O_CLOEXEC and mode 0600 and is
// never truncated: an existing log grows, and a path that names something else by
// mistake (a symbolic link, a device node, a FIFO, a folder) is refused rather than
// overwritten. Only a regular file is accepted. A sink that could not open its file
// writes nothing; getOpenError tells why, so that the owner can report it.
class LogDispatcherFILE : public LogDispatcher {
public:
    explicit LogDispatcherFILE(const std::string& fileName);
    ~LogDispatcherFILE() override;

    LogDispatcherFILE(const LogDispatcherFILE&) = delete;
    LogDispatcherFILE& operator=(const LogDispatcherFILE&) = delete;

    const std::string& getFileName() const { return m_fileName; }
    bool isOpen() const { return m_fd >= 0; }
    // The errno of the failed open (ELOOP for a symbolic link, EINVAL for anything that
    // is not a regular file), 0 when open.
    int getOpenError() const { return m_openError; }
    // The errno of the first failed write (a full disk), 0 while every line was written.
    int getWriteError() const { return m_writeError; }
    // The open file's identity, for checks against what must not be written.
    bool getIdentity(unsigned long long& device, unsigned long long& inode) const;

protected:
    void write(const LogEntry& entry) override;

private:
    std::string m_fileName;
    int m_fd = -1;
    int m_openError = 0;
    int m_writeError = 0;
};

} // namespace Log
