#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string_view>

namespace FileInf {

// Tells PDF documents from Adobe PostScript files (Illustrator artwork, Encapsulated
// PostScript) and finds where such a document ends: after its last end-of-file token
// ("%%EOF", or "%AI9_PrivateDataEnd" when no "%%EOF" follows), incremental updates and
// PostScript that goes on after a token followed to the last one. No document structure
// is read.
//
// The searches stop at the start of another document ("%PDF-" anywhere after the first
// byte, and for a PDF also "%!PS-Adobe" after its first token), and the text after a
// token never runs on into one, so two documents stored one after the other are measured
// apart and a document without a token does not take the next one's. Whether a PDF is
// Illustrator artwork is judged from its bytes before its first token, so a PostScript
// file stored after a small PDF does not change the PDF's type.
//
// When text follows the last token that turns out to be no part of the document, the
// document ends with the token's line break.
//
// Results: prComplete with the type (PDF, AI or EPS) and the size when a token was found;
// prFailed when none was. The level is not looked at.
class PDFParser : public Parser {
public:
    explicit PDFParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    // The first occurrence of token in [from, bound), or kNotFound. Finding the start of
    // another document first lowers the bound to it.
    std::uint64_t findEndToken(std::string_view token, std::uint64_t from);
    // The offset of the first byte from offset on that is no carriage return, line feed
    // or space; the extent when there is none.
    std::uint64_t skipLineBreaks(std::uint64_t offset);
    // The offset past one end of line (CR, LF or CR LF) at offset, if there is one.
    std::uint64_t pastLineBreak(std::uint64_t offset);
    // Whether more of the document follows at offset (a digit, a letter, "%" or ")"),
    // rather than the end of the view, other data, or the start of another document.
    bool continuesAt(std::uint64_t offset);
    bool startsDocument(std::uint64_t offset);
    bool startsEncapsulatedLine(std::uint64_t offset);
    bool startsWith(std::uint64_t offset, std::string_view text);
    // The type from the PostScript header and the EPSF mark, looking for the header
    // in the first `within` bytes.
    void decideType(std::uint64_t within);

    std::uint64_t m_extent = 0;
    std::uint64_t m_bound = 0;
    bool m_typeDecided = false;
};

} // namespace FileInf
