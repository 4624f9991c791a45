#pragma once

#include "engine/src/FindCheck.h"
#include "engine/src/RecoverableFileInfo.h"

#include <memory>

namespace KV {

// The handle through which the scan listener sees one found file. The engine creates it
// with its record before asking the listener for a writer, and deletes both after the
// completion or cancellation call, or at once when the listener declines the file.
class RecoverableFile {
public:
    explicit RecoverableFile(std::unique_ptr<RecoverableFileInfo> info) : m_info(std::move(info)) {}
    RecoverableFile(const RecoverableFile&) = delete;
    RecoverableFile& operator=(const RecoverableFile&) = delete;

    const RecoverableFileInfo& getInfo() const { return *m_info; }
    // The engine's: the record as its verdict comes in.
    RecoverableFileInfo& getInfoToSettle() { return *m_info; }
    // The check the file's pending verdict waits for, set by the engine; null when none.
    void setCheck(std::unique_ptr<FindCheck> check) { m_check = std::move(check); }
    const FindCheck* getCheck() const { return m_check.get(); }

private:
    std::unique_ptr<RecoverableFileInfo> m_info;
    std::unique_ptr<FindCheck> m_check;
};

} // namespace KV
