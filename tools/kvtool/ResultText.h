#pragma once

#include "core/src/Result.h"
#include "recognition/src/FindVerdict.h"

#include <string>

namespace KvTool {

// A result as the end of a sentence for the user: the text the English language file
// gives it ("Generic.ResultText" with the variable ErrorCode), from the translation folder
// beside the program ("lng"), never the result's code name. "done" for resOK. Without a
// usable translation folder, a sentence that names the result's number.
std::string resultText(Utils::Result result);

// The word a file's verdict is told by (as the pages tell it in English): "damaged" where a
// check found bytes that are not its own, "not verified" where nothing could vouch for them,
// "checking" while its check runs; empty for a whole file.
const char* verdictWord(const FileInf::FindVerdict& verdict);

} // namespace KvTool
