/*
 * Reads a command's arguments against a table of options, calling each option's handler as it is
 * met. Handlers run in argument order and store straight into the caller's variables, so those may
 * be partly filled when parsing fails.
 */
#include "CommandLine.h"

#include <algorithm>
#include <iostream>

namespace KvTool {

bool parseBlockSize(const std::string& text, std::uint32_t& blockSize)
{
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 1536 & 1535 is
    // 1024, so 1536 is refused.
    return parseNumber(text, blockSize) && blockSize >= 512 && (blockSize & (blockSize - 1)) == 0;
}

CommandOption flagOption(std::string_view name, bool& target, bool value)
{
    // The handler holds a reference, so the target must outlive the option.
    return {name, false, [&target, value](const std::string&) {
                target = value;
                return true;
            }};
}

CommandOption textOption(std::string_view name, std::string& target)
{
    return {name, true, [&target](const std::string& value) {
                target = value;
                return true;
            }};
}

void reportUnknownOption(std::string_view command, const std::string& arg)
{
    std::cerr << "kvtool " << command << ": unknown or incomplete option '" << arg << "'\n";
}

bool parseCommandLine(std::string_view command, const std::vector<std::string>& args,
                      const std::vector<CommandOption>& options, std::vector<std::string>* positional)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The empty check comes before arg[0]; an empty argument counts as positional.
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            if (!positional) {
                std::cerr << "kvtool " << command << ": unexpected argument '" << arg << "'\n";
                return false;
            }
            positional->push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&arg](const CommandOption& known) { return known.name == arg; });
        if (option == options.end() || (option->takesValue && i + 1 >= args.size())) {
            reportUnknownOption(command, arg);
            return false;
        }
        // The test above guarantees that a next argument exists here.
        if (!option->handle(option->takesValue ? args[++i] : std::string()))
            return false;
    }
    return true;
}

} // namespace KvTool
