#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace KvTest {

// Switches the C and C++ global locales for the lifetime of the object, as a GTK program
// running with the user's locale would have them. ok() is false when the locale is not
// installed on this machine.
class LocaleScope {
public:
    explicit LocaleScope(const char* name)
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_oldC = old ? old : "C";
        m_oldCpp = std::locale();
        if (std::setlocale(LC_ALL, name) == nullptr)
            return;
        try {
            std::locale::global(std::locale(name));
            m_ok = true;
        } catch (const std::exception&) {
            std::setlocale(LC_ALL, m_oldC.c_str());
        }
    }
    ~LocaleScope()
    {
        std::locale::global(m_oldCpp);
        std::setlocale(LC_ALL, m_oldC.c_str());
    }
    bool ok() const { return m_ok; }

private:
    std::string m_oldC;
    std::locale m_oldCpp;
    bool m_ok = false;
};

} // namespace KvTest
