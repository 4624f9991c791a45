/*
 * Checks how the user's folders are derived from the environment: an absolute variable wins, and
 * otherwise a place below the home folder is used. For documents, the user-dirs file comes in
 * between. Both tests change variables of the whole process, so each declares SavedEnv objects
 * before its first change, and their destructors restore the old state even when an assertion
 * fails.
 */
#include "core/src/XdgFolder.h"

#include <gtest/gtest.h>

#include "testsupport/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

using Utils::EXdgFolder;

// Remembers one variable and puts it back on destruction. The optional keeps an unset variable
// apart from an empty one, so an unset one is removed again. Only the pointer to the name is kept,
// so the name must outlive the object; the tests pass literals.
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

// A null value removes the variable, which lets the case tables express "unset" directly.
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
    // A relative or empty value counts as unset. Trailing slashes are dropped, so /x/conf// gives
    // /x/conf, but a lone / stays. A home folder of / must not lead to a double slash: the data
    // folder is then /.local/share.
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
    // The database may have no entry for the user running the test; then there is nothing to
    // compare.
    if (!fromDatabase.empty()) {
        // For a home of / the prefix is left empty, since appending to it would expect //.config.
        EXPECT_EQ(Utils::getXdgFolder(EXdgFolder::config), (fromDatabase == "/" ? "" : fromDatabase) + "/.config");
    }
}

TEST(XdgFolder, DocumentsFromTheVariableTheUserDirsFileElseHome)
{
    SavedEnv home("HOME"), config("XDG_CONFIG_HOME"), documents("XDG_DOCUMENTS_DIR");
    // The configuration folder points here, so the user-dirs file of the person running the tests
    // has no influence.
    KvTest::TempFolder folder("xdg-documents");
    set("HOME", "/home/u");
    set("XDG_CONFIG_HOME", folder.path().c_str());
    // An absolute variable wins even when the file names another folder, and a relative one falls
    // through to the file. An entry in the file counts only if it is quoted and, once $HOME is
    // expanded, absolute; otherwise Documents below the home folder is the answer.
    const struct {
        const char* variable;
        const char* userDirs; // the user-dirs file's text, or null for no file
        const char* expected;
    } cases[] = {
        {"/srv/docs/", nullptr, "/srv/docs"},
        {"/srv/docs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/srv/docs"},
        {"relative", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
        {nullptr, "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/papers\"\n", "/data/papers"},
        {nullptr, "XDG_DOCUMENTS_DIR=\"relative\"\n", "/home/u/Documents"},
        {nullptr, "XDG_DOCUMENTS_DIR=$HOME/unquoted\n", "/home/u/Documents"},
        {nullptr, nullptr, "/home/u/Documents"},
    };
    const std::string userDirs = folder.path() + "/user-dirs.dirs";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " / " + (c.userDirs ? c.userDirs : "(no file)"));
        set("XDG_DOCUMENTS_DIR", c.variable);
        // Clears the file left by the case before, so that a null text really means no file.
        // Failure is expected when there is none.
        std::remove(userDirs.c_str());
        // The temporary stream is closed at the end of its statement, so the text is written out
        // before the folder is looked up.
        if (c.userDirs)
            std::ofstream(userDirs) << c.userDirs;
        EXPECT_EQ(Utils::getDocumentsFolder(), c.expected);
    }
}

} // namespace
