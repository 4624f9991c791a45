#pragma once

#include "settings/src/Token.h"

#include <memory>

namespace Translation {

class TemplateHost;

// Constructs nest at most this deep; deeper text fails to parse.
inline constexpr int kMaxTemplateNesting = 64;

// Which opener starts at text: 1 for "$(", 2 for "${", 3 for "$[", 0 for anything else.
int openerKind(const char* text);

// Parses the zero-ended text up to the terminator byte (the zero byte for a whole text,
// ")", "}" or "]" inside a construct). On success end points at the terminator and the
// root token is returned (an empty literal for no text, the token itself for one, else a
// container); every token carries owner. Malformed text (an opener without its closer, or
// constructs nested deeper than kMaxTemplateNesting) gives null and end null. A closer
// counts only at the level where no construct is open; there are no escapes.
std::unique_ptr<Token> templateParser(TemplateHost* owner, const char* text, char terminator, const char*& end);

} // namespace Translation
