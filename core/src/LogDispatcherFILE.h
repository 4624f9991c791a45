#pragma once

#include "core/src/LogDispatcher.h"

#include <fstream>
#include <string>

namespace Log {

// Writes each entry as one formatted line to a file and flushes at once, so the file is
// complete up to the last entry even if the process dies. A file that cannot be opened
// makes every write a no-op; logging never reports failures.
class LogDispatcherFILE : public LogDispatcher {
public:
    explicit LogDispatcherFILE(const std::string& fileName);
    ~LogDispatcherFILE() override = default;

    const std::string& getFileName() const { return m_fileName; }
    bool isOpen() const { return m_stream.is_open(); }

protected:
    void write(const LogEntry& entry) override;

private:
    std::string m_fileName;
    std::ofstream m_stream;
};

} // namespace Log
