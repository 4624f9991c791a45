// Real texts nobody here wrote: the system's installed gettext catalogues of a few
// languages, turned back into text by msgunfmt and written as language files, load and
// give back every message unchanged.

#include "core/tests/TestFolders.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/XMLDocument.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The text of one quoted PO line, C escapes undone.
std::string unquote(const std::string& line)
{
    // Everything outside the first and the last quote is dropped, the keyword included. A line
    // with no quote, or with just one, where open equals close, gives an empty text.
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    std::string out;
    if (open == std::string::npos || close <= open)
        return out;
    for (std::size_t i = open + 1; i < close; ++i) {
        // A backslash right before the closing quote has nothing left to escape and is kept as it
        // is.
        if (line[i] != '\\' || i + 1 >= close) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        // Only n, t and r become control characters. Any other escaped character stands for
        // itself, so an escaped quote gives a quote and a doubled backslash gives one.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// msgid -> msgstr of the plain entries (no context, no plural forms, both non-empty).
std::map<std::string, std::string> readPo(const std::string& text)
{
    std::map<std::string, std::string> messages;
    // An entry is stored only when a blank line or the next msgid flushes it. The added line
    // breaks make sure that the last entry of the text is flushed too.
    std::istringstream in(text + "\n\n");
    // current points at the text that a following line of quoted text continues, id or str, and is
    // null where such lines are to be dropped.
    std::string line, id, str, *current = nullptr;
    bool skip = false;
    // Stores the entry gathered so far if it is complete, then resets the state for the next. The
    // catalogue header has an empty msgid and so drops out here; of two equal IDs, emplace keeps
    // the first.
    auto flush = [&] {
        if (!skip && !id.empty() && !str.empty())
            messages.emplace(id, str);
        id.clear();
        str.clear();
        skip = false;
        current = nullptr;
    };
    while (std::getline(in, line)) {
        if (line.rfind("msgctxt", 0) == 0 || line.rfind("msgid_plural", 0) == 0 || line.rfind("msgstr[", 0) == 0) {
            skip = true;
            current = nullptr;
        } else if (line.rfind("msgid ", 0) == 0) {
            // After a msgctxt line both texts are still empty, so nothing is flushed and the skip
            // mark lasts through the msgid that follows. A flush here would clear the mark and let
            // an entry with a context through.
            if (!id.empty() || !str.empty())
                flush();
            id = unquote(line);
            current = &id;
        } else if (line.rfind("msgstr ", 0) == 0) {
            str = unquote(line);
            current = &str;
        } else if (!line.empty() && line[0] == '"' && current) {
            *current += unquote(line);
        } else if (line.empty()) {
            flush();
        }
    }
    return messages;
}

// A dollar sign could begin a template token, and XML 1.0 cannot hold most control characters, so
// such texts would not come back as written. The bytes are read as unsigned because UTF-8 bytes
// above 0x7F could otherwise be negative and count as control characters.
bool plainText(const std::string& text)
{
    for (unsigned char c : text)
        if (c == '$' || (c < 0x20 && c != '\n' && c != '\t'))
            return false;
    return true;
}

TEST(TranslationCatalogue, InstalledCataloguesLoadAndGiveEveryMessage)
{
    KV_REQUIRE_TOOL("msgunfmt");
    const char* const languages[] = {"de", "fr", "es", "pt_BR", "ja"};
    KvTest::TempFolder folder("lng-mo");
    std::map<std::string, std::map<std::string, std::string>> expected;
    for (const char* language : languages) {
        const fs::path catalogues = fs::path("/usr/share/locale") / language / "LC_MESSAGES";
        std::error_code error;
        if (!fs::is_directory(catalogues, error))
            continue;
        // The largest catalogue of the language.
        fs::path best;
        // Rises with each better candidate. Catalogues of 2 MiB (2097152 bytes) or more are left
        // out.
        std::uintmax_t bestSize = 0;
        for (const auto& entry : fs::directory_iterator(catalogues, error))
            if (entry.path().extension() == ".mo" && entry.file_size() > bestSize && entry.file_size() < (2u << 20)) {
                best = entry.path();
                bestSize = entry.file_size();
            }
        if (best.empty())
            continue;
        const std::string po = folder / (std::string(language) + ".po");
        if (std::system(("msgunfmt --no-wrap -o " + po + " " + best.string() + " 2>/dev/null").c_str()) != 0)
            continue;
        std::map<std::string, std::string> messages;
        for (const auto& [id, str] : readPo(KvTest::readBytes(po)))
            if (plainText(id) && plainText(str))
                messages.emplace(id, str);
        if (messages.empty())
            continue;

        // pt_BR becomes pt_br here, which gives the file name pt_br.lng, the language pt and the
        // country br. For de there is no underscore, and substr with npos takes the whole name.
        std::string lower = language;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t underscore = lower.find('_');
        XML::Document document;
        document.InsertEndChild(XML::Declaration("1.0", "UTF-8", "yes"));
        XML::Element root("Translation");
        root.SetAttribute("ISOLanguageID", lower.substr(0, underscore));
        root.SetAttribute("ISOCountryID", underscore == std::string::npos ? "" : lower.substr(underscore + 1));
        for (const char* name : {"EnglishLanguageName", "EnglishCountryName", "LocalLanguageName", "LocalCountryName"})
            root.SetAttribute(name, language);
        root.SetAttribute("WindowsLocaleID", "0");
        XML::Element strings("Strings");
        for (const auto& [id, str] : messages) {
            XML::Element item("String");
            item.SetAttribute("ID", id);
            item.SetAttribute("Value", str);
            strings.InsertEndChild(item);
        }
        root.InsertEndChild(strings);
        document.InsertEndChild(root);
        ASSERT_TRUE(document.saveFile(folder / (lower + ".lng")));
        // The manager writes a country with a slash, so pt_br is expected as pt/br. The
        // replacement changes lower itself and therefore has to come after the file is saved under
        // that name.
        expected[underscore == std::string::npos ? lower : lower.replace(underscore, 1, "/")] = std::move(messages);
    }
    if (expected.empty())
        KV_SKIP_OR_FAIL() << "no message catalogues of " << "de, fr, es, pt_BR or ja are installed";

    Translation::TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    std::size_t checked = 0;
    for (const auto& [language, messages] : expected) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(manager.setLanguage(language));
        // setLanguage also succeeds when it falls back to a parent language, so success alone does
        // not prove that this file was chosen.
        ASSERT_EQ(manager.getCurrentLanguageID(), language);
        for (const auto& [id, str] : messages) {
            ASSERT_EQ(manager.getString(Translation::VariableSet::empty(), id), str) << id;
            ++checked;
        }
    }
    // Puts the number of compared messages into the test report, since it depends on what is
    // installed.
    RecordProperty("messages", static_cast<int>(checked));
}

} // namespace
