#pragma once

#include "settings/src/VariableSet.h"

#include <ostream>
#include <string>

namespace Translation {

// Appends the Lua prelude of the set's own variables (not its parents'): "Vars = { }\n",
// then for every variable in name order "local " name " = " value ";\n" and
// "Vars." name " = " value ";\n". A value that reads completely as a decimal number is
// written bare, any other value as a quoted Lua string that gives back its bytes exactly.
// Names that are no Lua identifiers, Lua keywords or "Vars" itself are left out, so a
// name from a data file cannot inject code (such variables stay readable through "$(...)").
void writeVariablePrelude(const VariableSet& set, std::ostream& out);

// Whether the value is written bare: optional leading white space, an optional minus sign,
// digits with at most one ".", at least one digit, an optional exponent of "e" or "E", an
// optional sign and digits, and nothing after.
bool isBareLuaNumber(const std::string& value);
// Whether the name can be declared as a Lua local and a field of Vars.
bool isPreludeName(const std::string& name);

} // namespace Translation
