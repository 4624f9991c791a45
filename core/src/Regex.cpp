/*
 * Wraps PCRE compilation: compile replaces the pattern, the flags and the compiled code together,
 * while clone and copyTo compile again from the stored pattern and flags instead of sharing the
 * code, so each object frees its own.
 */
#include "core/src/Regex.h"

namespace Utils {

Regex::Regex() { compile({}, false, false); }

Regex::Regex(std::string_view pattern, bool utf8) { compile(pattern, false, utf8); }

Regex::~Regex() = default;

bool Regex::compile(std::string_view pattern, bool caseSensitive, bool utf8)
{
    m_compiled.reset();
    m_errorCode = 0;
    m_errorOffset = 0;
    // Copied into a string because PCRE needs a terminating zero, which a string_view does not
    // promise.
    m_pattern.assign(pattern);
    m_caseSensitive = caseSensitive;
    m_utf8 = utf8;

    int options = 0;
    if (!caseSensitive) options |= PCRE_CASELESS;
    if (utf8) options |= PCRE_UTF8;

    // PCRE reads a zero-ended pattern: one with an embedded zero byte would be cut short
    // silently, so it is refused instead.
    if (m_pattern.find('\0') != std::string::npos) {
        m_errorText = "pattern contains a zero byte";
        m_errorCode = -1;
        m_errorOffset = static_cast<int>(m_pattern.find('\0'));
        return false;
    }

    const char* message = nullptr;
    pcre* compiled = pcre_compile2(m_pattern.c_str(), options, &m_errorCode, &message, &m_errorOffset, nullptr);
    if (message) m_errorText = message;
    m_compiled.reset(compiled);
    if (compiled) {
        m_errorCode = 0;
        m_errorOffset = 0;
    }
    return isCompiled();
}

Regex Regex::clone() const
{
    Regex copy;
    copyTo(copy);
    return copy;
}

void Regex::copyTo(Regex& other) const { other.compile(m_pattern, m_caseSensitive, m_utf8); }

int Regex::getCaptureCount() const
{
    int count = 0;
    // Groups that do not capture are left out: (a)(?:b)(c) gives 2. A failed query also answers 0.
    if (!m_compiled || pcre_fullinfo(m_compiled.get(), nullptr, PCRE_INFO_CAPTURECOUNT, &count) != 0) return 0;
    return count;
}

} // namespace Utils
