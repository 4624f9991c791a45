/*
 * Puts result codes and file verdicts into words for the user. Error texts come from a translation
 * manager shared by all calls, and a missing or empty text leads to a built-in sentence instead.
 */
#include "ResultText.h"

#include "settings/src/TranslationManager.h"
#include "settings/src/VariableSet.h"

#include <unistd.h>

#include <memory>

namespace KvTool {

namespace {

constexpr const char* kResultTextID = "Generic.ResultText";

std::string programFolder()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminator, so its returned length sets the string's end;
    // "/opt/kv/kvtool" then gives "/opt/kv/", slash kept for appending "lng".
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// The program's English texts, loaded on first use; null when they do not load.
Translation::TranslationManager* englishTexts()
{
    // A failed load is remembered too: the null stays and later calls do not retry.
    static const std::unique_ptr<Translation::TranslationManager> texts = [] {
        auto manager = std::make_unique<Translation::TranslationManager>();
        const std::string folder = programFolder();
        // Without the empty check, "lng" would be sought in the current directory.
        if (folder.empty() || !manager->load(folder + "lng") || !manager->setEnglishLanguage())
            manager.reset();
        return manager;
    }();
    return texts.get();
}

} // namespace

std::string resultText(Utils::Result result)
{
    if (result == Utils::resOK)
        return "done";
    if (Translation::TranslationManager* texts = englishTexts(); texts && texts->hasString(kResultTextID)) {
        Translation::VariableSet variables;
        Utils::setResultVariable(variables, "ErrorCode", result);
        std::string text = texts->getString(variables, kResultTextID);
        if (!text.empty())
            return text;
    }
    return "an unexpected error occurred (result " + std::to_string(static_cast<int>(result)) + ")";
}

const char* verdictWord(const FileInf::FindVerdict& verdict)
{
    // The first match wins, so a pending check hides the other states.
    if (verdict.isPending())
        return "checking";
    if (verdict.isContradicted())
        return "damaged";
    if (verdict.isNotVerified())
        return "not verified";
    return "";
}

} // namespace KvTool
