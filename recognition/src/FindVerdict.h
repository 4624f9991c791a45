#pragma once

#include <cstdint>

namespace FileInf {

struct IntegrityOutcome;

// What is known of a found file's bytes: whether they are one whole file of its kind. It
// travels with the find from where it is measured to where it is saved, and only the step
// that names the saved file turns it into a name (a file not whole is saved as not whole).
//
//   Pending       its check runs after its bytes were copied; neither whole nor in doubt
//                 yet. What was known before the check (a doubt) is kept for its end.
//   Proven        a check that reads every byte passed: whole.
//   Silent        no check could judge the bytes. Whole where the road that found it vouches
//                 for where they lie (a content find's measure, a file-system chain it
//                 believes); not verified where it cannot (a guessed run, a volume its
//                 folders do not confirm): then in doubt, with why.
//   Contradicted  a check or the find's own structure shows bytes that are not its own:
//                 where (from its first byte; kUnknown when no place is known) and why.
//                 In doubt.
//
// The reasons are static texts of the program's own.
class FindVerdict {
public:
    enum class State : std::uint8_t { Pending, Proven, Silent, Contradicted };
    static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

    // Silent, where its road vouches for where the bytes lie: whole as measured.
    FindVerdict() = default;
    static FindVerdict proven();
    static FindVerdict silent() { return {}; }
    // Silent, and its road cannot vouch for where its bytes lie.
    static FindVerdict notVerified(const char* why);
    static FindVerdict contradicted(std::uint64_t at, const char* why);
    // This verdict while a check runs; what it says now comes back with before().
    FindVerdict pending() const;

    State getState() const { return m_state; }
    bool isPending() const { return m_state == State::Pending; }
    // Saved under its own name: proven, or silent where its road vouches for it.
    bool isWhole() const { return m_state == State::Proven || (m_state == State::Silent && m_vouched); }
    // Saved as not whole: contradicted, or silent where nothing vouches for it.
    bool isInDoubt() const { return !isPending() && !isWhole(); }
    // In doubt because nothing could judge its bytes (not because something contradicts them).
    bool isNotVerified() const { return m_state == State::Silent && !m_vouched; }
    bool isContradicted() const { return m_state == State::Contradicted; }
    // Contradicted: where its own bytes stop, from its first byte (kUnknown: not known).
    std::uint64_t getAt() const { return m_at; }
    // Why it is in doubt (never null then); null when it is not (a pending one: why it was
    // before its check).
    const char* getWhy() const { return m_why; }
    // A pending verdict's state before its check, with its place and reason.
    FindVerdict before() const;

    // The verdict of a content find of size bytes once its check has ended with the
    // outcome. A contradicted picture (picture: the check decodes the picture alone) is cut
    // where its data stop decoding, a contradicted file whose check says where its own bytes
    // end (IntegrityOutcome::ownEnd) there: length becomes that place, else it stays size. A
    // doubt known before the check stays, unless the cut ends the find sooner. Other kinds
    // keep their measure: their structure, not the fault, says where they end. A check that
    // was stopped leaves the find not verified (or in the doubt it was in).
    FindVerdict afterContentCheck(const IntegrityOutcome& outcome, bool picture, std::uint64_t size,
                                  std::uint64_t& length) const;

    bool operator==(const FindVerdict& other) const = default;

private:
    FindVerdict(State state, bool vouched, std::uint64_t at, const char* why)
        : m_state(state), m_vouched(vouched), m_at(at), m_why(why)
    {
    }

    State m_state = State::Silent;
    // Pending: the state before its check.
    State m_before = State::Silent;
    bool m_vouched = true;
    std::uint64_t m_at = kUnknown;
    const char* m_why = nullptr;
};

} // namespace FileInf
