#pragma once

// Installs a log dispatcher that keeps the text of every entry (from any thread) for the
// lifetime of the object.
//
// Its name differs from core/tests/LogCapture.h's class on purpose: a test program that
// includes both would otherwise hold two different KvTest classes of one name, and the
// linker keeps a single copy of their inline members (without inlining, one class's
// constructor then runs on the other's object).

#include "core/src/LogDispatcher.h"
#include "core/src/LogEntry.h"

#include <mutex>
#include <string>
#include <vector>

namespace KvTest {

class LogTextCapture : public Log::LogDispatcher {
public:
    LogTextCapture() { Log::setDispatcher(this); }
    ~LogTextCapture() override { Log::setDispatcher(nullptr); }

    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    // Whether some entry's text starts with the prefix.
    bool hasTextStartingWith(const std::string& prefix)
    {
        for (const std::string& text : texts())
            if (text.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    std::size_t countText(const std::string& text)
    {
        std::size_t count = 0;
        for (const std::string& entry : texts())
            count += entry == text;
        return count;
    }

protected:
    void write(const Log::LogEntry& entry) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(entry.getText());
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

} // namespace KvTest
