#pragma once

#include "core/src/Result.h"

#include <string>

namespace KvTool {

// A result as the end of a sentence for the user: the text the English language file
// gives it ("Generic.ResultText" with the variable ErrorCode), from the translation folder
// beside the program ("lng"), never the result's code name. "done" for resOK. Without a
// usable translation folder, a sentence that names the result's number.
std::string resultText(Utils::Result result);

} // namespace KvTool
