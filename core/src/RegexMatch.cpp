#include "core/src/RegexMatch.h"

#include "core/src/Regex.h"

#include <climits>

namespace Utils {

bool RegexMatch::run(const Regex& regex, std::string_view subject)
{
    m_captures.clear();
    m_error = 0;
    m_matched = false;

    const pcre* compiled = regex.getCompiled();
    if (!compiled) return false;
    if (subject.size() > static_cast<std::size_t>(INT_MAX)) {
        m_error = PCRE_ERROR_BADLENGTH;
        return false;
    }

    // Room for the whole match and every subpattern of this pattern (PCRE uses the first
    // two thirds of the vector for offsets), so a match always reports all of them.
    const int pairs = regex.getCaptureCount() + 1;
    std::vector<int> offsets(static_cast<std::size_t>(pairs) * 3);

    pcre_extra extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = kMatchLimit;
    extra.match_limit_recursion = kRecursionLimit;

    const int result = pcre_exec(compiled, &extra, subject.data(), static_cast<int>(subject.size()), 0, 0,
                                 offsets.data(), static_cast<int>(offsets.size()));
    if (result < 0) {
        m_error = result == PCRE_ERROR_NOMATCH ? 0 : result;
        return false;
    }
    // result is the highest pair that was set, plus one (0 would mean the vector was too
    // small, which the sizing above rules out).
    for (int i = 0; i < result; ++i) {
        const int start = offsets[2 * i];
        const int end = offsets[2 * i + 1];
        if (start < 0 || end < start) {
            m_captures.emplace_back(); // a subpattern that did not take part
        } else {
            m_captures.emplace_back(subject.substr(static_cast<std::size_t>(start),
                                                   static_cast<std::size_t>(end - start)));
        }
    }
    m_matched = result > 0;
    return m_matched;
}

} // namespace Utils
