#pragma once

#include <string>
#include <vector>

namespace KVApp {

// The process locale, which the GUI toolkit's own texts follow (the file and folder
// dialogs, stock button labels): the toolkit sets none itself. Every category comes from
// the environment, except numbers, which stay in the C locale so that no decimal comma
// reaches a file, a log or a Lua fragment; the messages category then follows the
// program's chosen translation, so that the toolkit speaks the language the program does.
//
// Changes process-wide state: call it on the GUI thread while no worker formats text.
class ToolkitLocale {
public:
    // Takes the environment's locale (LC_ALL, LC_*, LANG). A character set that is not
    // UTF-8 becomes C.UTF-8's, since the toolkit's texts and the program's are UTF-8.
    // False when the environment names a locale that is not installed (the categories then
    // keep the C locale's texts, still with UTF-8 characters).
    static bool useEnvironment();

    // Sets the messages category to the first installed locale among the candidates for
    // the translation ID ("de", "de/at", "en"); the chosen name, or empty when none is
    // installed (the messages then keep their language).
    static std::string followTranslation(const std::string& translationID);

    // The locale names worth trying for a translation ID, best first: the environment's own
    // locale when it names the same language (and country, when the ID has one), then the
    // language with the ID's country, then with the country of the language's own name
    // ("de_DE", "fr_FR"); for English, en_US, en_GB and finally C.UTF-8, whose texts are
    // the toolkit's untranslated English ones. All in UTF-8.
    static std::vector<std::string> candidates(const std::string& translationID, const std::string& environmentLocale);

    // The locale the environment names for messages: LC_ALL, LC_MESSAGES or LANG, the first
    // set and not empty.
    static std::string environmentMessagesLocale();
};

} // namespace KVApp
