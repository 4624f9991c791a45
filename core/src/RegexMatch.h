#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Utils {

class Regex;

// The result of matching one Regex against one subject: the whole match and the text of
// every capturing subpattern. Keeps the captures of its last run.
class RegexMatch {
public:
    // Bounds on the work of one match, so that a pathological pattern or a hostile subject
    // ends with an error instead of running for minutes or exhausting the stack.
    static constexpr unsigned long kMatchLimit = 1000000;
    static constexpr unsigned long kRecursionLimit = 2000;

    // Unanchored search of the whole subject from its start. On a match: true, matched set,
    // captures[0] the whole match and captures[i] subpattern i (empty for a subpattern that
    // did not take part, up to the last one that did). On no match or an error: false, no
    // captures, error 0 for a plain mismatch or the PCRE error code.
    bool run(const Regex& regex, std::string_view subject);

    const std::vector<std::string>& getCaptures() const { return m_captures; }
    bool isMatched() const { return m_matched; }
    int getError() const { return m_error; }

private:
    std::vector<std::string> m_captures;
    bool m_matched = false;
    int m_error = 0;
};

} // namespace Utils
