#pragma once

#include "core/src/LogDispatcher.h"

#include <atomic>
#include <string>

namespace KvTool {

// A log sink that only remembers whether some entry's text contained a fragment: how kvtool
// learns of what the engine says in its log (such as a partition table it does not read).
class LogNotice : public Log::LogDispatcher {
public:
    explicit LogNotice(std::string fragment) : m_fragment(std::move(fragment)) {}

    bool seen() const { return m_seen.load(); }

protected:
    void write(const Log::LogEntry& entry) override;

private:
    std::string m_fragment;
    std::atomic<bool> m_seen{false};
};

} // namespace KvTool
