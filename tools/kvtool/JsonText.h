#pragma once

#include <string>
#include <string_view>

namespace KvTool {

// text as a JSON string literal, quotes included. Control characters and bytes that are
// not valid UTF-8 (device names are data) are escaped, so the output always parses.
std::string jsonString(std::string_view text);

} // namespace KvTool
