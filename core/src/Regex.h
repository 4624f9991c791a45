#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <pcre.h>

namespace Utils {

// One compiled Perl-compatible regular expression (PCRE). Patterns come as text from
// branding and translation data; a pattern that does not compile leaves the object
// without a compiled pattern and keeps PCRE's message, code and offset.
// Used by one thread at a time.
class Regex {
public:
    // Compiles the empty pattern, case-sensitive flag and UTF-8 flag both false.
    Regex();
    // Compiles `pattern` case-insensitively, in UTF-8 mode when `utf8` is set.
    explicit Regex(std::string_view pattern, bool utf8 = false);
    ~Regex();

    Regex(Regex&& other) noexcept = default;
    Regex& operator=(Regex&& other) noexcept = default;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Releases the previous compiled pattern and compiles `pattern`; true when a compiled
    // pattern exists afterwards.
    bool compile(std::string_view pattern, bool caseSensitive, bool utf8);

    // A new regex with this one's pattern and flags, compiled anew.
    Regex clone() const;
    // Compiles `other` with this one's pattern and flags.
    void copyTo(Regex& other) const;

    bool isCompiled() const { return m_compiled != nullptr; }
    // Number of capturing subpatterns of the compiled pattern (0 without one).
    int getCaptureCount() const;

    const std::string& getErrorText() const { return m_errorText; }
    int getErrorCode() const { return m_errorCode; }
    int getErrorOffset() const { return m_errorOffset; }
    const std::string& getPattern() const { return m_pattern; }
    bool isCaseSensitive() const { return m_caseSensitive; }
    bool isUtf8() const { return m_utf8; }

    // The compiled pattern, null when compilation failed.
    const pcre* getCompiled() const { return m_compiled.get(); }

private:
    struct PcreDeleter {
        void operator()(pcre* compiled) const { pcre_free(compiled); }
    };

    std::string m_errorText;
    int m_errorCode = 0;
    int m_errorOffset = 0;
    std::string m_pattern;
    bool m_caseSensitive = false;
    bool m_utf8 = false;
    std::unique_ptr<pcre, PcreDeleter> m_compiled;
};

} // namespace Utils
