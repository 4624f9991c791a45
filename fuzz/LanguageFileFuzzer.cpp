// libFuzzer target: a language file through the XML layer (with its size and depth
// bounds) and Translation::Translation::parse, then every string that parsed evaluated
// with a few variables, with "expand" registered and a small Lua instruction limit. A
// parse either succeeds or leaves the translation as it was; evaluation always ends.
#include "settings/src/Translation.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/XMLDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/language_file_fuzzer-" + std::to_string(::getpid()) + ".lng";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    XML::Document document;
    if (!document.loadFile(path))
        return 0;

    Translation::TranslationManager manager;
    manager.getVM().setInstructionLimit(20000);
    manager.getVM().registerCallback("expand", &manager);
    manager.getGlobalVariables().set("ComputerName", "host");
    Translation::TranslationInfo info;
    if (!Translation::Translation::parseHeader(document.RootElement(), info))
        return 0;
    if (!manager.addTranslation(info))
        return 0;
    Translation::Translation* translation = manager.findTranslation(info.id);
    if (!translation->parse(document.RootElement()) || translation->getID() != info.id)
        return 0;
    manager.setLanguage(info.id);

    Translation::VariableSet variables;
    variables.set("Filename", "a.jpg");
    variables.setInt("Progress", 42);
    std::size_t total = 0;
    for (const auto& entry : translation->getStrings())
        total += manager.getString(variables, entry.first).size();
    XML::Element saved("x");
    translation->save(&saved);
    return total == static_cast<std::size_t>(-1);
}
