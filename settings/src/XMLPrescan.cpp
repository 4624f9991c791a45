/*
 * Scans raw XML text ahead of the parser: it unifies line ends, locates a DOCTYPE, measures
 * nesting and attribute counts, and rewrites ampersands. The scanners share one scheme: an index
 * walks the text, a recognised construct is jumped over whole with skipPast, and npos as the index
 * means that the construct never ends. What such an open construct means differs: findDoctype
 * finds nothing, exceedsElementLimits stops counting, escapeStrayAmpersands copies the rest
 * unchanged. No state is kept between calls.
 */
#include "settings/src/XMLPrescan.h"

#include <cstring>

namespace XML {

namespace {

// A text that ends inside prefix compares unequal, so callers need no length check. The position
// may equal the text's size but not exceed it, or compare throws.
bool startsWith(const std::string& text, std::size_t at, const char* prefix)
{
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position after the first occurrence of terminator at or after from; npos if none.
std::size_t skipPast(const std::string& text, std::size_t from, const char* terminator)
{
    const std::size_t found = text.find(terminator, from);
    return found == std::string::npos ? std::string::npos : found + std::strlen(terminator);
}

// TinyXML starts an element at "<" followed by a letter, "_" or (in UTF-8) any byte of a
// multi-byte character.
bool startsElementName(char c)
{
    // Plain char may be signed; without the cast a UTF-8 byte would be negative and fail the test
    // against 0x80.
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte >= 0x80;
}

// The end of a DOCTYPE that starts at from (its "<"), after its ">"; npos if it does not end.
std::size_t doctypeEnd(const std::string& text, std::size_t from)
{
    // Counts open "[" so that a ">" inside the internal subset does not end the declaration:
    // <!DOCTYPE a [<!ENTITY b "c">]> ends at its last ">".
    int brackets = 0;
    std::size_t i = from + std::strlen("<!DOCTYPE");
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string::npos)
                return std::string::npos;
            i = close + 1;
        } else if (brackets > 0 && startsWith(text, i, "<!--")) {
            // Jumping the comment whole keeps an apostrophe in it, as in "don't", from being taken
            // for the start of a quoted text.
            i = skipPast(text, i + 4, "-->");
            if (i == std::string::npos)
                return std::string::npos;
        } else if (c == '[') {
            ++brackets;
            ++i;
        } else if (c == ']') {
            // A surplus "]" leaves the count at zero; below zero, the closing ">" would no longer
            // be recognised.
            if (brackets > 0)
                --brackets;
            ++i;
        } else if (c == '>' && brackets == 0) {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::string::npos;
}

// The end of a start tag whose name begins at from: the position of its ">" (npos if
// none), whether it closes itself with "/>", and how many "=" stand outside its quoted
// values (one per attribute; TinyXML also reads unquoted values).
std::size_t startTagEnd(const std::string& text, std::size_t from, bool& selfClosing, std::size_t& equalSigns)
{
    equalSigns = 0;
    std::size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        // A quoted value is passed in one jump, so its ">" and "=" do not count: a="x>y=z" adds
        // one equal sign.
        if (c == '"' || c == '\'') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string::npos)
                return std::string::npos;
            i = close + 1;
        } else if (c == '>') {
            selfClosing = i > from && text[i - 1] == '/';
            return i;
        } else {
            if (c == '=')
                ++equalSigns;
            ++i;
        }
    }
    return std::string::npos;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the "&" at position at starts a reference TinyXML decodes.
bool startsKnownReference(const std::string& text, std::size_t at)
{
    // A reference counts only in its complete form. "&#38;" and "&#x26;" pass; "&#;" and "&#x;"
    // have no digits, "&#38" lacks the semicolon, and "&#X26;" fails because only a lower-case "x"
    // selects hexadecimal.
    for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (startsWith(text, at, entity))
            return true;
    std::size_t i = at + 1;
    if (i >= text.size() || text[i] != '#')
        return false;
    ++i;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex)
        ++i;
    const std::size_t digitsStart = i;
    while (i < text.size() && (hex ? isHexDigit(text[i]) : isDigit(text[i])))
        ++i;
    return i > digitsStart && i < text.size() && text[i] == ';';
}

} // namespace

void escapeStrayAmpersands(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t skipEnd = std::string::npos;
        if (text[i] == '<') {
            // The comment and CDATA tests must come before the one for "<!", which would end the
            // skip at the first ">" inside them. For an ordinary tag only the "<" is copied, so
            // ampersands in its attribute values are still examined.
            if (startsWith(text, i, "<!--"))
                skipEnd = skipPast(text, i + 4, "-->");
            else if (startsWith(text, i, "<![CDATA["))
                skipEnd = skipPast(text, i + 9, "]]>");
            else if (startsWith(text, i, "<?"))
                skipEnd = skipPast(text, i + 2, "?>");
            else if (startsWith(text, i, "<!"))
                skipEnd = skipPast(text, i + 2, ">");
            else
                skipEnd = i + 1;
            if (skipEnd == std::string::npos)
                skipEnd = text.size();
            out.append(text, i, skipEnd - i);
            i = skipEnd;
        } else if (text[i] == '&' && !startsKnownReference(text, i)) {
            // "a & b &lt; c" becomes "a &amp; b &lt; c". The new "&amp;" is itself a known
            // reference, so a second pass would leave it alone.
            out += "&amp;";
            ++i;
        } else {
            out += text[i++];
        }
    }
    text.swap(out);
}

void normalizeLineEnds(const char* data, std::size_t size, std::string& out)
{
    // The earlier content of out is replaced. The data must not lie inside out, because clearing
    // and appending would overwrite the source.
    out.clear();
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\0')
            break;
        if (c == '\r') {
            out += '\n';
            // The LF of a CR LF pair is skipped, as its CR has already produced one: "a\r\n\rb"
            // becomes "a\n\nb".
            if (i + 1 < size && data[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
}

std::optional<TextRange> findDoctype(const std::string& text)
{
    std::size_t i = startsWith(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < text.size()) {
        if (isSpace(text[i])) {
            ++i;
        } else if (startsWith(text, i, "<?")) {
            i = skipPast(text, i + 2, "?>");
        } else if (startsWith(text, i, "<!--")) {
            i = skipPast(text, i + 4, "-->");
        } else if (startsWith(text, i, "<!DOCTYPE")) {
            const std::size_t end = doctypeEnd(text, i);
            if (end == std::string::npos)
                return std::nullopt;
            // The end is one past the ">": "<!DOCTYPE a>" at the start of the text gives 0 and 12.
            return TextRange{i, end};
        } else {
            // Anything else, such as the root element, ends the prolog, so a "<!DOCTYPE" further
            // down is not found.
            return std::nullopt;
        }
        if (i == std::string::npos)
            return std::nullopt;
    }
    return std::nullopt;
}

ElementLimit exceedsElementLimits(const std::string& text, int maxDepth, std::size_t maxAttributes)
{
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        i = text.find('<', i);
        if (i == std::string::npos)
            break;
        if (startsWith(text, i, "<!--")) {
            i = skipPast(text, i + 4, "-->");
        } else if (startsWith(text, i, "<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
        } else if (startsWith(text, i, "</")) {
            // Surplus end tags cannot push the depth below zero, which would let as many extra
            // levels pass later.
            if (depth > 0)
                --depth;
            i = skipPast(text, i + 2, ">");
        } else if (i + 1 < text.size() && startsElementName(text[i + 1])) {
            bool selfClosing = false;
            std::size_t attributes = 0;
            const std::size_t end = startTagEnd(text, i + 1, selfClosing, attributes);
            // This check also runs for a tag that never ends, with the signs counted up to the
            // break.
            if (attributes > maxAttributes)
                return ElementLimit::attributes;
            // A self-closing element does not raise the depth, not even for itself. With maxDepth
            // 2, "<a><b><c>" is reported at c, while "<a><b/></a>" reaches depth 1.
            if (!selfClosing && ++depth > maxDepth)
                return ElementLimit::depth;
            i = end == std::string::npos ? end : end + 1;
        } else {
            i = skipPast(text, i + 1, ">");
        }
    }
    return ElementLimit::none;
}

} // namespace XML
