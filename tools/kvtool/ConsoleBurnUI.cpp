/*
 * Prints burn events as lines flushed one by one, so a reader on a pipe sees them without delay.
 */
#include "ConsoleBurnUI.h"

namespace KvTool {

void ConsoleBurnUI::stateChanged(BurnState state)
{
    m_out << "state " << getBurnStateName(state) << '\n' << std::flush;
    // Forgets the last percentage, so a new image's first one is printed even if equal.
    if (state == bsBuildingImage)
        m_lastPercent = -1;
}

void ConsoleBurnUI::progressChanged(std::int32_t percent)
{
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    m_out << "progress " << percent << "%\n" << std::flush;
}

void ConsoleBurnUI::mediaTooSmall(std::uint64_t smallestSize)
{
    m_mediaTooSmall = true;
    m_out << "media too small: the smallest pending file has " << smallestSize << " bytes\n" << std::flush;
}

} // namespace KvTool
