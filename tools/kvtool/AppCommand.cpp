/*
 * Starts the controller without windows, applies the choices from the command line and prints the
 * resulting state. runAppCommand sets the order: parse, start, choices, enabled types, optional
 * ticks, report, optional file identification, and then the settings line once the controller is
 * gone. Later steps depend on earlier ones, as the report reads back from the controller and its
 * engine what the choices changed. A bad category list or an unreadable file does not stop the
 * run, but turns the exit code to 1.
 */
#include "AppCommand.h"

#include "CommandLine.h"
#include "app/src/HeadlessSession.h"
#include "app/src/StartupRunner.h"
#include "app/src/TickCounter.h"
#include "core/src/File.h"
#include "core/src/TextUtils.h"
#include "engine/src/Kelvane.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/TranslationManager.h"

#include <sys/resource.h>

#include <iostream>
#include <optional>

namespace KvTool {

namespace {

int usage()
{
    std::cerr << "usage: kvtool app [--branding FILE] [--lng DIR] [--brand NAME] [--categories LIST]\n"
                 "                  [--language ID] [--meta FILE] [--ticks N]\n";
    // Returned from here so that a caller can print the usage and end with its exit code in one
    // statement.
    return 2;
}

struct AppOptions {
    Application::StartupOptions startup;
    // The optional fields tell an option that was not given from one with an empty value: without
    // --categories the controller's categories stay as they are, while an empty list switches all
    // four off.
    std::optional<std::string> brand;
    std::optional<std::string> categories;
    std::optional<std::string> language;
    std::string metaFile;
    int ticks = 0;
};

bool parse(const std::vector<std::string>& args, AppOptions& options)
{
    // Builds an option that stores its value in target. The handler keeps a reference, so target
    // must outlive the option list; here it is a field of the caller's options.
    const auto optional = [](std::string_view name, std::optional<std::string>& target) {
        return CommandOption{name, true, [&target](const std::string& value) {
                                 target = value;
                                 return true;
                             }};
    };
    const std::vector<CommandOption> known = {
        textOption("--branding", options.startup.brandingFile),
        textOption("--lng", options.startup.translationFolder),
        optional("--brand", options.brand),
        optional("--categories", options.categories),
        optional("--language", options.language),
        textOption("--meta", options.metaFile),
        {"--ticks", true,
         [&options](const std::string& text) {
             // The range is tested after the number is parsed, so "abc", "-1" and "1001" are all
             // refused with the same message.
             if (!parseNumber(text, options.ticks) || options.ticks < 0 || options.ticks > 1000) {
                 std::cerr << "kvtool app: bad tick count '" << text << "' (0 to 1000)\n";
                 return false;
             }
             return true;
         }},
    };
    return parseCommandLine("app", args, known, nullptr);
}

// Names of data-type categories to the numbers; false for an unknown name.
bool setCategories(KVController& controller, const std::string& list)
{
    std::vector<std::string> names;
    Utils::split(list, ",", Utils::kBlankAndTab, names);
    // Collects the choice first and touches the controller only when every name is known, so a
    // misspelt name changes nothing.
    bool enabled[4] = {};
    for (const std::string& name : names) {
        // "none" adds nothing but does not cancel other names: "none,image" still enables Image.
        if (name == "none" || name.empty())
            continue;
        bool known = false;
        // Names are compared without regard to ASCII case, so "image" and "IMAGE" pick the same
        // category.
        for (int category = 0; category < 4; ++category)
            if (Utils::toLowerASCII(KVApp::Controller::getCategoryName(category)) == Utils::toLowerASCII(name)) {
                enabled[category] = known = true;
            }
        if (!known) {
            std::cerr << "kvtool app: unknown category '" << name << "' (Image, Video, Audio, Other)\n";
            return false;
        }
    }
    // Sets all four, so the list replaces the earlier choice: "image,audio" also switches Video
    // and Other off.
    for (int category = 0; category < 4; ++category)
        controller.setCategoryEnabled(category, enabled[category]);
    return true;
}

void printReport(KVController& controller)
{
    Translation::TranslationManager* translations = controller.getTranslations();
    std::cout << "branding: " << controller.getBrandingPath() << '\n';
    std::cout << "translations: " << controller.getTranslationFolder() << '\n';
    // The controller may have no translation manager; the language is then printed as empty.
    std::cout << "language: " << (translations ? translations->getCurrentLanguageID() : std::string()) << '\n';
    std::cout << "brands:";
    for (const auto& brand : controller.getBrands())
        std::cout << "\n  " << brand->getDisplayName();
    std::cout << "\nselected brand: " << controller.getSelectedBrand() << '\n';
    std::cout << "categories:";
    for (int category = 0; category < 4; ++category)
        if (controller.isCategoryEnabled(category))
            std::cout << ' ' << KVApp::Controller::getCategoryName(category);
    std::cout << "\nrecoverable:";
    for (const FileInf::FileTypeId type : controller.getRecoverableFileTypes())
        std::cout << ' ' << FileInf::getFileTypeName(type);
    std::cout << "\nenabled:";
    // Goes through the recoverable types again and asks the engine about each, so this line is a
    // subset of the one above, in the same order. A type the engine has enabled but the controller
    // does not list is not shown.
    for (const FileInf::FileTypeId type : controller.getRecoverableFileTypes())
        if (controller.getEngine().isFileTypeEnabled(type))
            std::cout << ' ' << FileInf::getFileTypeName(type);
    std::cout << "\nsave folder: " << controller.getSaveDirectory() << '\n';
    struct rlimit openFiles {};
    // The soft limit comes first, then the hard one; the line is left out when the limits cannot
    // be read.
    if (::getrlimit(RLIMIT_NOFILE, &openFiles) == 0)
        std::cout << "open files: " << openFiles.rlim_cur << " of " << openFiles.rlim_max << '\n';
}

bool printMetaInfo(KVController& controller, const std::string& path)
{
    Files::File file(path);
    if (!file.open(false)) {
        std::cerr << "kvtool app: cannot open " << path << '\n';
        return false;
    }
    // The type is taken from what identifyStream finds in the opened file, and the controller then
    // turns that result into label and value lines.
    std::unique_ptr<FileInf::FileInfo> info = FileInf::identifyStream(file);
    std::vector<std::pair<std::u16string, std::u16string>> lines;
    controller.getMetaInfo(*info, lines);
    std::cout << "meta: " << FileInf::getFileTypeName(info->fileType) << '\n';
    for (const auto& [label, value] : lines)
        std::cout << "  " << Utils::wideToUtf8(label) << ": " << Utils::wideToUtf8(value) << '\n';
    return true;
}

} // namespace

int runAppCommand(const std::vector<std::string>& args)
{
    AppOptions options;
    if (!parse(args, options))
        return usage();

    // Declared before the controller so that it is destroyed after it, on the early return too.
    Application::HeadlessSession session;
    std::string failure;
    std::unique_ptr<KVController> controller = KVApp::startController(options.startup, UISeams{}, failure);
    if (!controller)
        return 1;

    bool ok = true;
    // The choices come before applyEnabledTypes, so that the engine's types, and with them the
    // report, reflect them. An option that was not given leaves the controller's own value alone.
    if (options.language)
        controller->setLanguage(*options.language);
    if (options.brand)
        controller->setSelectedBrand(*options.brand);
    if (options.categories)
        ok = setCategories(*controller, *options.categories);
    controller->applyEnabledTypes();
    if (options.ticks > 0) {
        TickCounter counter;
        session.runUntil([&counter, &options] { return counter.ticks >= options.ticks; }, 10000);
        // Prints the count reached, not the count asked for, so a run that ended early can be told
        // from a full one.
        std::cout << "ticks: " << counter.ticks << '\n';
    }
    printReport(*controller);
    if (!options.metaFile.empty())
        ok = printMetaInfo(*controller, options.metaFile) && ok;
    // Read while the controller still exists, as the line that prints it comes after the reset.
    const std::string settings = controller->hasSettingsStore() ? controller->getSettingsStorePath() : std::string();
    controller.reset();
    std::cout << "settings: " << (settings.empty() ? "not saved (no settings store)" : settings) << '\n';
    return ok ? 0 : 1;
}

} // namespace KvTool
