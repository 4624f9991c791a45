#include "core/src/XdgFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using Utils::EXdgFolder;

class SavedEnv {
public:
    explicit SavedEnv(const char* name) : m_name(name)
    {
        if (const char* value = std::getenv(name))
            m_value = value;
    }
    ~SavedEnv()
    {
        if (m_value)
            ::setenv(m_name, m_value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

void set(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

TEST(XdgFolder, VariablesWhenAbsoluteElseBelowHome)
{
    SavedEnv home("HOME"), config("XDG_CONFIG_HOME"), cache("XDG_CACHE_HOME"), data("XDG_DATA_HOME");
    const struct {
        EXdgFolder which;
        const char* variable;
        const char* value;
        const char* home;
        const char* expected;
    } cases[] = {
        {EXdgFolder::config, "XDG_CONFIG_HOME", "/x/conf", "/home/u", "/x/conf"},
        {EXdgFolder::config, "XDG_CONFIG_HOME", "/x/conf//", "/home/u", "/x/conf"},
        {EXdgFolder::config, "XDG_CONFIG_HOME", "relative", "/home/u", "/home/u/.config"},
        {EXdgFolder::config, "XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config"},
        {EXdgFolder::config, "XDG_CONFIG_HOME", nullptr, "/home/u/", "/home/u/.config"},
        {EXdgFolder::cache, "XDG_CACHE_HOME", "/c", "/home/u", "/c"},
        {EXdgFolder::cache, "XDG_CACHE_HOME", nullptr, "/home/u", "/home/u/.cache"},
        {EXdgFolder::data, "XDG_DATA_HOME", "/d", "/home/u", "/d"},
        {EXdgFolder::data, "XDG_DATA_HOME", "d", "/home/u", "/home/u/.local/share"},
        {EXdgFolder::data, "XDG_DATA_HOME", nullptr, "/", "/.local/share"},
        {EXdgFolder::config, "XDG_CONFIG_HOME", "/", "/home/u", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)") + " HOME=" + c.home);
        set("XDG_CONFIG_HOME", nullptr);
        set("XDG_CACHE_HOME", nullptr);
        set("XDG_DATA_HOME", nullptr);
        set(c.variable, c.value);
        set("HOME", c.home);
        EXPECT_EQ(Utils::getXdgFolder(c.which), c.expected);
    }
    // Without HOME the password database names the home folder.
    set("HOME", nullptr);
    set("XDG_CONFIG_HOME", nullptr);
    const std::string fromDatabase = Utils::getHomeFolder();
    if (!fromDatabase.empty()) {
        EXPECT_EQ(Utils::getXdgFolder(EXdgFolder::config), (fromDatabase == "/" ? "" : fromDatabase) + "/.config");
    }
}

} // namespace
