#pragma once

#include "app/src/Burn/BurnUI.h"

#include <cstdint>
#include <ostream>

namespace KvTool {

// The burn window's part on a terminal: prints every state change, each new percentage
// and a disc that is too small; remembers the latter so the command can stop.
class ConsoleBurnUI : public BurnUI {
public:
    explicit ConsoleBurnUI(std::ostream& out) : m_out(out) {}

    void stateChanged(BurnState state) override;
    void progressChanged(std::int32_t percent) override;
    void mediaTooSmall(std::uint64_t smallestSize) override;

    bool wasMediaTooSmall() const { return m_mediaTooSmall; }

private:
    std::ostream& m_out;
    std::int32_t m_lastPercent = -1;
    bool m_mediaTooSmall = false;
};

} // namespace KvTool
