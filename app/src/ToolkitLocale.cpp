/*
 * Sets the process locale in two steps: first every category from the environment, then the
 * messages category alone from the chosen translation. useEnvironment has to run first, because
 * its LC_ALL call would overwrite the messages category that followTranslation sets. candidates
 * turns a translation ID and the environment's locale into an ordered list without duplicates, and
 * followTranslation takes the first name that setlocale accepts.
 */
#include "app/src/ToolkitLocale.h"

#include "core/src/LogEntry.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/ToolkitLocale";

// Changes only A to Z and so, unlike std::tolower, does not depend on the locale that this code is
// changing.
std::string lowerASCII(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string upperASCII(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Accepts one to eight ASCII letters, so that no digit, dot or slash from an ID gets into a locale
// name.
bool isLetters(const std::string& text)
{
    if (text.empty() || text.size() > 8)
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// "de_AT.UTF-8@euro" -> language "de", country "AT".
void splitLocale(const std::string& locale, std::string& language, std::string& country)
{
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t underscore = name.find('_');
    // Without an underscore the length is npos and the whole name is taken: "C" gives language "c"
    // and no country.
    language = lowerASCII(name.substr(0, underscore));
    country = underscore == std::string::npos ? std::string() : upperASCII(name.substr(underscore + 1));
}

bool isUtf8Codeset(const char* codeset)
{
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

} // namespace

std::string ToolkitLocale::environmentMessagesLocale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

bool ToolkitLocale::useEnvironment()
{
    const bool installed = std::setlocale(LC_ALL, "") != nullptr;
    if (!installed)
        KV_LOG(kLogTag, Log::kWarning) << "The locale the environment names (" << environmentMessagesLocale()
                                       << ") is not installed; the toolkit's texts stay in English";
    // Asks the locale now in force, so this also covers the C locale that stays when the call
    // above fails.
    if (!isUtf8Codeset(::nl_langinfo(CODESET)))
        std::setlocale(LC_CTYPE, "C.UTF-8");
    // Must follow the LC_ALL call, which sets the number format as well.
    std::setlocale(LC_NUMERIC, "C");
    return installed;
}

std::string ToolkitLocale::followTranslation(const std::string& translationID)
{
    for (const std::string& candidate : candidates(translationID, environmentMessagesLocale())) {
        // For a name that is not installed setlocale returns null and changes nothing, so a failed
        // try leaves the messages as they were.
        if (const char* taken = std::setlocale(LC_MESSAGES, candidate.c_str())) {
            KV_LOG(kLogTag, Log::kDebug) << "Toolkit messages for " << translationID << ": " << taken;
            return taken;
        }
    }
    if (!translationID.empty())
        KV_LOG(kLogTag, Log::kWarning) << "No installed locale speaks " << translationID
                                       << "; the toolkit's texts keep their language";
    return {};
}

std::vector<std::string> ToolkitLocale::candidates(const std::string& translationID,
                                                   const std::string& environmentLocale)
{
    const std::size_t slash = translationID.find('/');
    const std::string language = lowerASCII(translationID.substr(0, slash));
    const std::string country = slash == std::string::npos ? std::string() : upperASCII(translationID.substr(slash + 1));
    // An empty ID fails here, and the empty list makes followTranslation leave the locale alone;
    // "de/" has an empty country and passes as plain "de".
    if (!isLetters(language) || (!country.empty() && !isLetters(country)))
        return {};
    std::vector<std::string> names;
    // A repeated name keeps its first, better place: "de/de" proposes de_DE.UTF-8 twice below but
    // lists it once.
    const auto add = [&names](const std::string& name) {
        for (const std::string& known : names)
            if (known == name)
                return;
        names.push_back(name);
    };
    std::string environmentLanguage;
    std::string environmentCountry;
    splitLocale(environmentLocale, environmentLanguage, environmentCountry);
    // ID "de" with environment "de_AT@euro" gives de_AT.UTF-8, then de_DE.UTF-8. ID "de/at" with
    // "de_CH.UTF-8" skips this step, as the countries differ, and gives the same two names.
    if (environmentLanguage == language && !environmentCountry.empty() &&
        (country.empty() || environmentCountry == country))
        add(language + "_" + environmentCountry + ".UTF-8");
    if (!country.empty())
        add(language + "_" + country + ".UTF-8");
    if (language == "en") {
        add("en_US.UTF-8");
        add("en_GB.UTF-8");
        add("C.UTF-8");
    } else {
        add(language + "_" + upperASCII(language) + ".UTF-8");
    }
    return names;
}

} // namespace KVApp
