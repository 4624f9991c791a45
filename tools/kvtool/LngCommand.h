#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool lng": the translation folder's tools.
//   check FOLDER --branding FILE --keys FILE [--language ID]
//       loads the folder as the program does, reports every key the program asks for that
//       the language (default en) lacks (the fixed keys of the keys file and the keys made
//       from the branding's brands and list line counts), then evaluates every string with
//       sample variables and reports "[UDS:", "[UDV:", Lua errors and "$(" inside "${...}"
//   expand FOLDER LANG KEY [NAME=VALUE...]
//       prints the text of one key
// Keys file: one key a line, followed by the names of the variables its caller passes;
// "#" starts a comment line.
// Returns the process exit code: 0 done, 1 failed or problems found, 2 usage.
int runLngCommand(const std::vector<std::string>& args);

} // namespace KvTool
