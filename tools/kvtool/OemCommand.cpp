/*
 * Connects the command line to the branding file classes: manifests become a tree of groups that
 * is written as a file, and files are read back into such a tree to be printed, unpacked or
 * checked. runOemCommand settles the arguments and hands one path and one option value to the
 * function for the action. Those functions build an OEM::Definition first and work on its root,
 * reporting failures to standard error as exit code 1.
 */
#include "OemCommand.h"

#include "CommandLine.h"
#include "OemLint.h"
#include "OemManifest.h"
#include "core/src/File.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"

#include <iostream>

#ifndef KV_BRANDING_REQUIRED_TABLE
// Fallback that keeps the code compiling when the build does not define the table's path.
#define KV_BRANDING_REQUIRED_TABLE ""
#endif

namespace KvTool {

namespace {

int usage()
{
    std::cerr << "usage: kvtool oem pack MANIFEST -o FILE\n"
                 "       kvtool oem dump FILE [--out DIR]\n"
                 "       kvtool oem lint FILE [--required TABLE]\n";
    return 2;
}

bool readDefinition(const std::string& path, OEM::Definition& definition)
{
    // Opening and reading are reported apart, so a wrong path can be told from a damaged or
    // foreign file.
    Files::File file(path);
    if (!file.open(false)) {
        std::cerr << "kvtool oem: cannot open " << path << "\n";
        return false;
    }
    if (!definition.read(file)) {
        std::cerr << "kvtool oem: " << path << " is no complete branding file\n";
        return false;
    }
    return true;
}

int pack(const std::string& manifest, const std::string& output)
{
    std::string error;
    std::unique_ptr<OEM::Group> root = OemManifest::load(manifest, error);
    if (!root) {
        std::cerr << "kvtool oem pack: " << error << "\n";
        return 1;
    }
    // Refused before the output is created, so an existing file at that path is left alone.
    if (root->getValueCount() == 0 && root->getGroupCount() == 0) {
        std::cerr << "kvtool oem pack: " << manifest << " holds no values or groups: there is nothing to pack\n";
        return 1;
    }
    OEM::Definition definition;
    definition.setRoot(std::move(root));
    // Also ahead of create(): a tree that cannot be written must not cost the user an earlier
    // output file.
    if (!definition.getRoot().isWritable()) {
        std::cerr << "kvtool oem pack: " << manifest
                  << ": the tree holds a name, text or count the branding file cannot carry "
                     "(empty or with '|' or a zero byte, over 65535 bytes or entries, or nested over 64 deep)\n";
        return 1;
    }
    Files::File file(output);
    // The steps run left to right and stop at the first failure. close() counts as well, since an
    // error reported at closing would otherwise pass for a finished file.
    if (!file.create(false) || !definition.write(file) || !file.close()) {
        std::cerr << "kvtool oem pack: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

int dump(const std::string& input, const std::string& outFolder)
{
    OEM::Definition definition;
    if (!readDefinition(input, definition))
        return 1;
    // Reached with an empty folder when --out was not given; the tree then goes to standard
    // output.
    if (outFolder.empty()) {
        std::cout << OemManifest::describe(definition.getRoot());
        return 0;
    }
    std::string error;
    if (!OemManifest::save(definition.getRoot(), outFolder, "branding.txt", error)) {
        std::cerr << "kvtool oem dump: " << error << "\n";
        return 1;
    }
    return 0;
}

int lint(const std::string& input, std::string table)
{
    if (table.empty())
        table = KV_BRANDING_REQUIRED_TABLE;
    std::vector<OemLint::Required> required;
    std::string error;
    // The table is loaded before the branding file, so a table that does not load is the error
    // reported even if both are bad.
    if (!OemLint::loadRequired(table, required, error)) {
        std::cerr << "kvtool oem lint: " << error << "\n";
        return 1;
    }
    OEM::Definition definition;
    if (!readDefinition(input, definition))
        return 1;
    const std::vector<std::string> problems = OemLint::check(definition.getRoot(), required);
    for (const std::string& problem : problems)
        std::cerr << input << ": " << problem << "\n";
    return problems.empty() ? 0 : 1;
}

} // namespace

int runOemCommand(const std::vector<std::string>& args)
{
    if (args.empty())
        return usage();
    const std::string& action = args[0];
    // Each action takes one file and at most one option.
    const char* optionName = action == "pack"   ? "-o"
                             : action == "dump" ? "--out"
                             : action == "lint" ? "--required"
                                                : nullptr;
    // Null stands for an unknown action. Past this point the action is one of the three, which is
    // why the last return can be lint without a test.
    if (!optionName)
        return usage();
    bool optionGiven = false;
    std::string optionValue;
    // Records the presence of the option apart from its value, as pack needs to know whether -o
    // was given at all. Both variables are captured by reference and are filled in while
    // parseCommandLine runs.
    const CommandOption option = {optionName, true, [&optionGiven, &optionValue](const std::string& value) {
                                      optionGiven = true;
                                      optionValue = value;
                                      return true;
                                  }};
    std::vector<std::string> positional;
    if (!parseCommandLine("oem " + action, {args.begin() + 1, args.end()}, {option}, &positional) ||
        positional.size() != 1)
        return usage();
    const std::string& subject = positional[0];
    // -o is mandatory, whereas dump and lint below take an empty value as their default.
    if (action == "pack")
        return optionGiven ? pack(subject, optionValue) : usage();
    if (action == "dump")
        return dump(subject, optionValue);
    return lint(subject, optionValue);
}

} // namespace KvTool
