#include "recognition/src/PDFParser.h"

#include "core/src/FindInDataView.h"
#include "recognition/src/BoundedAccess.h"

#include <algorithm>
#include <cstring>

namespace FileInf {

namespace {

constexpr std::string_view kPostScript = "%!PS-Adobe";
constexpr std::string_view kEncapsulated = " EPSF";
constexpr std::string_view kPdfStart = "%PDF-";
constexpr std::string_view kEndOfFile = "%%EOF";
constexpr std::string_view kIllustratorEnd = "%AI9_PrivateDataEnd";

// How far into the file the PostScript header and the EPSF mark are looked for.
constexpr std::uint64_t kPostScriptWithin = 4096;
constexpr std::uint64_t kEncapsulatedWithin = 48;
constexpr std::uint32_t kWindow = 512;


bool isLetterOrDigit(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

PDFParser::PDFParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void PDFParser::reset()
{
}

void PDFParser::decideType(std::uint64_t within)
{
    m_fileType = ftPDF;
    if (Utils::findInDataView(*this, kPostScript.data(), static_cast<std::uint32_t>(kPostScript.size()), 0, within) !=
        Utils::kNotFound) {
        const bool encapsulated = Utils::findInDataView(*this, kEncapsulated.data(),
                                                        static_cast<std::uint32_t>(kEncapsulated.size()), 0,
                                                        kEncapsulatedWithin) != Utils::kNotFound;
        m_fileType = encapsulated ? ftEPS : ftAI;
    }
    m_typeDecided = true;
}

std::uint64_t PDFParser::findEndToken(std::string_view token, std::uint64_t from)
{
    // Offset 0 holds this document's own start, which is not a boundary.
    from = std::max<std::uint64_t>(from, 1);
    // A document that starts as a PDF may still turn out to be Illustrator artwork, whose
    // PostScript header lies inside it; the first line of Encapsulated PostScript, though,
    // always begins another document.
    const bool pdfStart = !m_typeDecided && startsWith(0, kPdfStart);
    for (;;) {
        const FirstMatch match = (m_typeDecided && m_fileType == ftPDF) || pdfStart
                                     ? findFirstOf(*this, {token, kPdfStart, kPostScript}, from, m_bound)
                                     : findFirstOf(*this, {token, kPdfStart}, from, m_bound);
        if (!match.found())
            return Utils::kNotFound;
        if (match.pattern == 2 && !(m_typeDecided && m_fileType == ftPDF) && !startsEncapsulatedLine(match.offset)) {
            from = match.offset + 1;
            continue;
        }
        if (match.pattern != 0) {
            m_bound = match.offset;
            return Utils::kNotFound;
        }
        return match.offset;
    }
}

// "%!PS-Adobe" at the start of a line whose first 48 bytes mark Encapsulated PostScript.
bool PDFParser::startsEncapsulatedLine(std::uint64_t offset)
{
    const std::uint8_t* before = getWithin(*this, offset - 1, 1);
    if (!before || (*before != '\n' && *before != '\r'))
        return false;
    const std::uint8_t* line = getWithin(*this, offset, static_cast<std::uint32_t>(kEncapsulatedWithin));
    if (!line)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(line), kEncapsulatedWithin);
    const std::size_t mark = text.find(kEncapsulated);
    return mark != std::string_view::npos && text.substr(0, mark).find_first_of("\r\n") == std::string_view::npos;
}

std::uint64_t PDFParser::skipLineBreaks(std::uint64_t offset)
{
    while (offset < m_extent) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow, m_extent - offset));
        const std::uint8_t* bytes = getWithin(*this, offset, length);
        if (!bytes)
            return offset; // unreadable: nothing more of the document can be seen
        for (std::uint32_t i = 0; i < length; ++i)
            if (bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != ' ')
                return offset + i;
        offset += length;
    }
    return m_extent;
}

std::uint64_t PDFParser::pastLineBreak(std::uint64_t offset)
{
    const std::uint8_t* bytes = getWithin(*this, offset, 1);
    if (bytes && *bytes == '\r') {
        ++offset;
        bytes = getWithin(*this, offset, 1);
    }
    if (bytes && *bytes == '\n')
        ++offset;
    return offset;
}

bool PDFParser::startsWith(std::uint64_t offset, std::string_view text)
{
    const std::uint8_t* bytes = getWithin(*this, offset, static_cast<std::uint32_t>(text.size()));
    return bytes && std::memcmp(bytes, text.data(), text.size()) == 0;
}

bool PDFParser::startsDocument(std::uint64_t offset)
{
    return startsWith(offset, kPdfStart) || startsWith(offset, kPostScript);
}

bool PDFParser::continuesAt(std::uint64_t offset)
{
    const std::uint8_t* byte = offset < m_bound ? getWithin(*this, offset, 1) : nullptr;
    if (!byte || !(isLetterOrDigit(*byte) || *byte == '%' || *byte == ')'))
        return false;
    return !startsDocument(offset);
}

EParseResult PDFParser::parseBody()
{
    m_extent = getExtent();
    m_bound = m_extent;
    m_typeDecided = false;
    // A PostScript file says what it is at once; a PDF's kind is decided from its own
    // bytes only, up to its first end token (see below).
    if (startsWith(0, kPostScript))
        decideType(kPostScriptWithin);

    std::uint64_t position = 0;
    for (;;) {
        std::uint64_t token = findEndToken(kEndOfFile, position);
        if (token != Utils::kNotFound) {
            position = token + kEndOfFile.size();
        } else {
            token = findEndToken(kIllustratorEnd, position);
            if (token == Utils::kNotFound)
                break;
            position = token + kIllustratorEnd.size();
        }
        // A PostScript header that marks Illustrator artwork lies before the first token;
        // one after it belongs to whatever follows the document.
        if (!m_typeDecided)
            decideType(std::min(kPostScriptWithin, position));
        // The line break after the token belongs to the document; what follows it either
        // continues the document (an incremental update, more PostScript) or ends it.
        const std::uint64_t next = skipLineBreaks(position);
        if (!continuesAt(next)) {
            m_size = next;
            return prComplete;
        }
    }
    if (!m_typeDecided)
        decideType(kPostScriptWithin);
    if (position == 0)
        return prFailed;
    // What followed the last token was not the document's: it ends with the token's own
    // line break.
    m_size = pastLineBreak(position);
    return prComplete;
}

} // namespace FileInf
