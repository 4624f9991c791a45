/*
 * Turns RTF bytes into styled UTF-8 runs in a single forward pass. The main loop splits the input
 * into braces, control words, symbols and plain bytes, and each handler either changes the current
 * state or produces a character. Braces save and restore that state, which is how styles and
 * hidden destinations end with their group. Characters that are shown all go through emit, which
 * looks up the colour, extends or starts a run and enforces the size limits. Two things carry over
 * between tokens outside the saved state: a waiting high surrogate and the number of fallback
 * characters still to drop.
 */
#include "core/src/RTFReader.h"

#include <algorithm>
#include <array>

namespace Utils {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 from 0x80 to 0x9F; the other bytes are their Latin-1 code points.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Takes an unsigned byte so that values from 0x80 up index the table correctly: 0x93 is entry 19,
// U+201C.
char32_t fromWindows1252(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kWindows1252High[byte - 0x80];
    return byte;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Destinations whose text is not part of the document's visible text.
bool isSkippedDestination(std::string_view word)
{
    static constexpr std::string_view kSkipped[] = {
        "fonttbl", "stylesheet", "info", "pict", "object", "filetbl", "listtable", "listoverridetable",
        "revtbl", "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles",
        "datastore", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf",
        "fldinst", "nonshppict", "shppict", "template", "userprops", "mmathPr", "pgdsctbl",
    };
    return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

// Control words that stand for one character.
char32_t characterWord(std::string_view word)
{
    struct Entry {
        std::string_view word;
        char32_t character;
    };
    static constexpr Entry kCharacters[] = {
        {"par", U'\n'},        {"line", U'\n'},       {"sect", U'\n'},      {"row", U'\n'},
        {"tab", U'\t'},        {"cell", U'\t'},       {"emdash", 0x2014},   {"endash", 0x2013},
        {"bullet", 0x2022},    {"lquote", 0x2018},    {"rquote", 0x2019},   {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"emspace", 0x2003},   {"enspace", 0x2002},  {"qmspace", 0x2005},
    };
    for (const Entry& entry : kCharacters)
        if (entry.word == word)
            return entry.character;
    // 0 means "not a character word"; controlWord relies on it to ignore the word.
    return 0;
}

// Expects a code point that is not a surrogate; emitUnicodeUnit joins or replaces those
// beforehand. Example: U+2014 becomes E2 80 94.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

bool RTFRun::sameStyle(const RTFRun& other) const
{
    // Colour components count only when both runs have a colour, so leftover values cannot split
    // default-coloured text.
    return bold == other.bold && italic == other.italic && underline == other.underline
        && hasColour == other.hasColour
        && (!hasColour || (red == other.red && green == other.green && blue == other.blue));
}

bool RTFReader::isRTF(std::string_view data)
{
    return data.substr(0, 5) == "{\\rtf";
}

std::vector<RTFRun> RTFReader::read(std::string_view data)
{
    // Longer input is cut at the limit, not refused; the part before it is still read.
    RTFReader reader(data.substr(0, std::min(data.size(), kMaxInput)));
    reader.run();
    return std::move(reader.m_runs);
}

RTFReader::RTFReader(std::string_view data) : m_data(data) {}

void RTFReader::run()
{
    while (m_pos < m_data.size()) {
        const char c = m_data[m_pos++];
        switch (c) {
        case '{':
            openGroup();
            break;
        case '}':
            closeGroup();
            break;
        case '\\':
            if (m_pos >= m_data.size())
                break;
            if (isLetter(m_data[m_pos])) {
                const std::size_t start = m_pos;
                while (m_pos < m_data.size() && isLetter(m_data[m_pos]))
                    ++m_pos;
                // An overlong word is no word this reader knows; it is still consumed whole.
                std::string_view word = m_data.substr(start, m_pos - start);
                if (word.size() > kMaxWordLength)
                    word = std::string_view();
                bool negative = false;
                // The minus sign belongs to the word only if a digit follows; otherwise it stays
                // in the input as text.
                if (m_pos + 1 < m_data.size() && m_data[m_pos] == '-' && isDigit(m_data[m_pos + 1])) {
                    negative = true;
                    ++m_pos;
                }
                bool hasParameter = false;
                std::int64_t value = 0;
                while (m_pos < m_data.size() && isDigit(m_data[m_pos])) {
                    hasParameter = true;
                    // Clamping at every digit keeps the 64-bit product from overflowing however
                    // long the number is, and lets the negated value fit 32 bits.
                    value = std::min<std::int64_t>(value * 10 + (m_data[m_pos] - '0'), INT32_MAX);
                    ++m_pos;
                }
                // One space ends the control word and is swallowed; a second one is text.
                if (m_pos < m_data.size() && m_data[m_pos] == ' ')
                    ++m_pos;
                controlWord(word, hasParameter, static_cast<std::int32_t>(negative ? -value : value));
            } else {
                const char symbol = m_data[m_pos++];
                if (symbol == '\'')
                    hexCharacter();
                else
                    controlSymbol(symbol);
            }
            break;
        case '\r':
        // Bare line breaks only lay out the source; visible ones come from words such as \par or
        // from a backslash before the break.
        case '\n':
            break;
        default:
            text(c);
            break;
        }
    }
    // A high surrogate still waiting at the end of input becomes U+FFFD.
    flushSurrogate();
}

void RTFReader::openGroup()
{
    // Fallback characters do not reach across a brace, so a missing one cannot eat text of another
    // group.
    m_fallbackToSkip = 0;
    // The 65th nested group and those inside it are only counted. Nothing is saved for them, and
    // the handlers drop their content until the count is back to 0.
    if (m_overflowDepth > 0 || m_stack.size() >= kMaxDepth) {
        ++m_overflowDepth;
        return;
    }
    // The new group keeps the copied state, skip included, so groups nested in a hidden
    // destination stay hidden.
    m_stack.push_back(m_state);
    // A colour table ends with its group; a group inside it is not part of the table.
    m_state.colourTable = false;
}

void RTFReader::closeGroup()
{
    m_fallbackToSkip = 0;
    if (m_overflowDepth > 0) {
        --m_overflowDepth;
        return;
    }
    // A stray "}" before any group is ignored.
    if (m_stack.empty())
        return;
    m_state = m_stack.back();
    m_stack.pop_back();
    // The document's outermost group has ended: what follows it is not part of it.
    if (m_stack.empty())
        m_pos = m_data.size();
}

void RTFReader::controlWord(std::string_view word, bool hasParameter, std::int32_t parameter)
{
    // Handled ahead of every other test: even in dropped or hidden groups the bytes must be jumped
    // over, or braces among them would upset the nesting. The jump stops at the end of the input.
    if (word == "bin") {
        // Binary data: the next N bytes are data, whatever they look like.
        const std::size_t count = hasParameter && parameter > 0 ? static_cast<std::size_t>(parameter) : 0;
        m_pos += std::min(count, m_data.size() - m_pos);
        return;
    }
    if (m_overflowDepth > 0 || word.empty())
        return;
    // A whole control word counts as one fallback character.
    if (m_fallbackToSkip > 0) {
        --m_fallbackToSkip;
        return;
    }
    // Tested before skip, which is also set inside the table. "\red255\green0\blue0;" fills the
    // pending colour here, and text() stores it at the ";".
    if (m_state.colourTable) {
        const std::uint8_t component = static_cast<std::uint8_t>(std::clamp(parameter, 0, 255));
        if (word == "red")
            m_pendingColour.red = component;
        else if (word == "green")
            m_pendingColour.green = component;
        else if (word == "blue")
            m_pendingColour.blue = component;
        else
            return;
        // An entry with no component, such as the usual empty first one, stays undefined, and emit
        // then uses the default colour.
        m_pendingColour.defined = true;
        return;
    }
    if (word == "colortbl") {
        // Both flags last until closeGroup restores the outer state. The clearing means a later
        // table replaces an earlier one.
        m_state.skip = true;
        m_state.colourTable = true;
        m_colours.clear();
        m_pendingColour = Colour();
        return;
    }
    if (isSkippedDestination(word)) {
        m_state.skip = true;
        return;
    }
    if (word == "uc") {
        m_state.fallbackCount = std::clamp(parameter, 0, 16);
        return;
    }
    // Coming after the tests above, this still lets a colour table inside a hidden group be read,
    // while styles and characters there have no effect.
    if (m_state.skip)
        return;

    // "\b" and "\b1" switch on, "\b0" switches off.
    const bool on = !hasParameter || parameter != 0;
    if (word == "b") {
        m_state.bold = on;
    } else if (word == "i") {
        m_state.italic = on;
    } else if (word == "ul") {
        m_state.underline = on;
    } else if (word == "ulnone") {
        m_state.underline = false;
    } else if (word == "plain") {
        m_state.bold = m_state.italic = m_state.underline = false;
        m_state.colour = 0;
    } else if (word == "cf") {
        // Negative indexes become 0, which emit shows in the default colour.
        m_state.colour = std::max(parameter, 0);
    } else if (word == "u") {
        if (!hasParameter)
            return;
        emitUnicodeUnit(parameter);
        m_fallbackToSkip = m_state.fallbackCount;
    } else if (const char32_t c = characterWord(word)) {
        emit(c);
    }
}

void RTFReader::controlSymbol(char symbol)
{
    if (m_overflowDepth > 0)
        return;
    // Hides the rest of the enclosing group; it does not use up a fallback character.
    if (symbol == '*') {
        // An optional destination: this reader knows none of them.
        m_state.skip = true;
        return;
    }
    if (m_fallbackToSkip > 0) {
        --m_fallbackToSkip;
        return;
    }
    if (m_state.skip)
        return;
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        emit(static_cast<char32_t>(symbol));
        break;
    case '~':
        emit(0x00A0);
        break;
    case '_':
        emit(0x2011);
        break;
    case '\r':
    case '\n':
        emit(U'\n');
        break;
    default:
        break;
    }
}

// Reads two hex digits: "\'93" gives byte 0x93, then U+201C. At a character that is no hex digit
// it returns without consuming it, so a "}" there still closes its group.
void RTFReader::hexCharacter()
{
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        const int digit = m_pos < m_data.size() ? hexValue(m_data[m_pos]) : -1;
        if (digit < 0)
            return;
        value = value * 16 + digit;
        ++m_pos;
    }
    // The digits are consumed before these tests, so they cannot turn up later as plain text.
    if (m_overflowDepth > 0)
        return;
    if (m_fallbackToSkip > 0) {
        --m_fallbackToSkip;
        return;
    }
    if (!m_state.skip)
        emit(fromWindows1252(static_cast<unsigned char>(value)));
}

void RTFReader::text(char byte)
{
    if (m_overflowDepth > 0)
        return;
    // The table's text is handled ahead of skip, since its ";" ends an entry although nothing in
    // it is shown.
    if (m_state.colourTable) {
        if (byte == ';' && m_colours.size() < kMaxColours) {
            m_colours.push_back(m_pendingColour);
            m_pendingColour = Colour();
        }
        return;
    }
    if (m_fallbackToSkip > 0) {
        --m_fallbackToSkip;
        return;
    }
    if (m_state.skip)
        return;
    emit(fromWindows1252(static_cast<unsigned char>(byte)));
}

void RTFReader::emitUnicodeUnit(std::int32_t unit)
{
    // Writers store units above 32767 as negative 16-bit numbers.
    if (unit < 0)
        unit += 65536;
    if (unit < 0 || unit > 0xFFFF) {
        emit(kReplacement);
        return;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high half already waiting has lost its partner and becomes U+FFFD before the new one
        // is kept.
        flushSurrogate();
        m_highSurrogate = static_cast<char16_t>(unit);
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!m_highSurrogate) {
            emit(kReplacement);
            return;
        }
        const char32_t c = 0x10000 + ((static_cast<char32_t>(m_highSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
        // Cleared before emit, which would otherwise flush the used half as an extra U+FFFD.
        m_highSurrogate = 0;
        emit(c);
        return;
    }
    emit(static_cast<char32_t>(unit));
}

void RTFReader::flushSurrogate()
{
    if (m_highSurrogate) {
        // Must be cleared before emit, because emit calls this function again and would recurse
        // without end.
        m_highSurrogate = 0;
        emit(kReplacement);
    }
}

void RTFReader::emit(char32_t c)
{
    // Done first, so the replacement for an unpaired half lands ahead of this character.
    flushSurrogate();
    // Control characters other than line breaks and tabs are not text.
    if ((c < 0x20 && c != U'\n' && c != U'\t') || c == 0x7F)
        return;
    // 4 is the longest UTF-8 form, so the limit holds whatever c needs. Returning before a run is
    // made also keeps empty runs out of the result.
    if (m_textBytes + 4 > kMaxTextBytes)
        return;
    RTFRun style;
    style.bold = m_state.bold;
    style.italic = m_state.italic;
    style.underline = m_state.underline;
    const std::size_t colour = static_cast<std::size_t>(m_state.colour);
    // The index is resolved now, against the table read so far; 0, an index past the table or an
    // undefined entry leaves the default colour.
    if (colour > 0 && colour < m_colours.size() && m_colours[colour].defined) {
        style.hasColour = true;
        style.red = m_colours[colour].red;
        style.green = m_colours[colour].green;
        style.blue = m_colours[colour].blue;
    }
    // Past the run limit the text keeps coming in the last run's style.
    if (m_runs.empty() || (!m_runs.back().sameStyle(style) && m_runs.size() < kMaxRuns))
        m_runs.push_back(style);
    std::string& out = m_runs.back().text;
    const std::size_t before = out.size();
    appendUtf8(out, c);
    m_textBytes += out.size() - before;
}

} // namespace Utils
