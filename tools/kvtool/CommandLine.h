#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace KvTool {

// The whole text as one unsigned decimal number of type T; false for an empty text, a
// sign, other characters, or a value T cannot hold.
template <class T>
bool parseNumber(const std::string& text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "FIRST:SECOND", both numbers as parseNumber reads them. The caller checks their order.
template <class T>
bool parseNumberPair(const std::string& text, T& first, T& second)
{
    const std::size_t colon = text.find(':');
    return colon != std::string::npos && parseNumber(text.substr(0, colon), first) &&
           parseNumber(text.substr(colon + 1), second);
}

// A block size: a power of two of at least 512 bytes.
bool parseBlockSize(const std::string& text, std::uint32_t& blockSize);

// One option a command knows. An option that takes a value takes the next argument,
// whatever it starts with; a flag's handler is called with an empty text. A handler
// that refuses its value says why on standard error and returns false.
struct CommandOption {
    std::string_view name;
    bool takesValue = false;
    std::function<bool(const std::string& value)> handle;
};

// A flag that sets `target` to `value`.
CommandOption flagOption(std::string_view name, bool& target, bool value = true);

// An option whose value is kept in `target` as it stands.
CommandOption textOption(std::string_view name, std::string& target);

// The command line of "kvtool COMMAND" read against the command's options, in order.
// An argument that starts with '-' is an option; every other one, and every argument
// after "--", goes to `positional`. A command without positional arguments passes
// nullptr and gets them refused. Unknown options, options missing their value and
// refused positional arguments are reported on standard error as "kvtool COMMAND: ...".
// False on the first such error or the first handler that refuses its value.
bool parseCommandLine(std::string_view command, const std::vector<std::string>& args,
                      const std::vector<CommandOption>& options, std::vector<std::string>* positional);

// The report parseCommandLine gives an unknown option or one missing its value, for an
// option a handler finds out of place.
void reportUnknownOption(std::string_view command, const std::string& arg);

} // namespace KvTool
