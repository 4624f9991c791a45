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
    // A check stopped with the scan proves nothing of the find either way.
    if (outcome.wasStopped())
        return known.isInDoubt() ? known : notVerified("its check was stopped before it ended");
    if (outcome.verdict != IntegrityVerdict::Contradicted) {
        // A doubt the measure found stays; otherwise the check says.
        if (known.isInDoubt())
            return known;
        return outcome.verdict == IntegrityVerdict::Proven ? proven() : silent();
    }
    // A picture is cut where its data stop decoding; a file whose check tells where its own
    // bytes end (a film whose movie atom breaks where another file's bytes follow) there.
    const bool pictureCut = picture && outcome.failedAt != 0 && outcome.failedAt < size;
    const bool ownCut = !pictureCut && outcome.ownEnd != 0 && outcome.ownEnd < size;
    if (pictureCut)
        length = outcome.failedAt;
    else if (ownCut)
        length = outcome.ownEnd;
    const bool cut = pictureCut || ownCut;
    // Another file that began inside it may have ended it sooner, with its own reason.
    if (known.isContradicted() && !cut)
        return known;
    const char* why = pictureCut ? "its picture data stop decoding; cut where they stop"
                      : ownCut   ? "its structure breaks where another file's bytes begin; cut before"
                                 : (outcome.reason ? outcome.reason : "a check of its structure fails");
    return contradicted(outcome.failedAt, why);
}

} // namespace FileInf
