#include "recognition/src/FindVerdict.h"

#include "recognition/src/Checks/IntegrityOutcome.h"

namespace FileInf {

FindVerdict FindVerdict::proven()
{
    return FindVerdict(State::Proven, true, kUnknown, nullptr);
}

FindVerdict FindVerdict::notVerified(const char* why)
{
    return FindVerdict(State::Silent, false, kUnknown, why ? why : "nothing proves its bytes");
}

FindVerdict FindVerdict::contradicted(std::uint64_t at, const char* why)
{
    return FindVerdict(State::Contradicted, false, at, why ? why : "its bytes are not all its own");
}

FindVerdict FindVerdict::pending() const
{
    if (isPending())
        return *this;
    FindVerdict waiting = *this;
    waiting.m_before = m_state;
    waiting.m_state = State::Pending;
    return waiting;
}

FindVerdict FindVerdict::before() const
{
    if (!isPending())
        return *this;
    FindVerdict was = *this;
    was.m_state = m_before;
    was.m_before = State::Silent;
    return was;
}

FindVerdict FindVerdict::afterContentCheck(const IntegrityOutcome& outcome, bool picture, std::uint64_t size,
                                           std::uint64_t& length) const
{
    length = size;
    const FindVerdict known = before();
    if (outcome.verdict != IntegrityVerdict::Contradicted) {
        // A doubt the measure found stays; otherwise the check says.
        if (known.isInDoubt())
            return known;
        return outcome.verdict == IntegrityVerdict::Proven ? proven() : silent();
    }
    const bool cut = picture && outcome.failedAt != 0 && outcome.failedAt < size;
    if (cut)
        length = outcome.failedAt;
    // Another file that began inside it may have ended it sooner, with its own reason.
    if (known.isContradicted() && !cut)
        return known;
    const char* why = picture ? "its picture data stop decoding; cut where they stop"
                              : (outcome.reason ? outcome.reason : "a check of its structure fails");
    return contradicted(outcome.failedAt, why);
}

} // namespace FileInf
