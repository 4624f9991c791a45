#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Passes over an XML text before TinyXML parses it.
namespace XML {

// Copies size bytes into out with CR LF and a lone CR made LF; stops at the first zero byte.
void normalizeLineEnds(const char* data, std::size_t size, std::string& out);

// The DOCTYPE declaration of the prolog, from its "<" to its ">" inclusive: found after
// an optional signature, white space, the XML declaration, processing instructions and
// comments; quoted texts and an internal subset in brackets (with its comments) are
// passed over. None when the prolog has no DOCTYPE or it does not end.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<TextRange> findDoctype(const std::string& text);

// The first limit an element of the text goes past: nesting deeper than maxDepth, counted
// the way TinyXML's recursive parser descends (a start tag opens a level unless it ends
// with "/>", an end tag closes one; comments, CDATA sections, declarations, processing
// instructions and quoted attribute values are passed over), or a start tag with more
// than maxAttributes attributes (counted as the "=" outside its quoted values). TinyXML
// checks each new attribute against all earlier ones of its element, so their count must
// stay small.
enum class ElementLimit { none, depth, attributes };
ElementLimit exceedsElementLimits(const std::string& text, int maxDepth, std::size_t maxAttributes);

// Makes every "&" that does not start a reference TinyXML reads (the five predefined
// entities, decimal and hexadecimal character references) "&amp;", outside comments,
// CDATA sections, processing instructions and declarations. Debian's TinyXML drops such
// an "&" silently ("Save & exit" would read as "Save  exit"); escaped, it reads as itself.
void escapeStrayAmpersands(std::string& text);

} // namespace XML
