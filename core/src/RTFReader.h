#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Utils {

// One piece of text in one character style.
struct RTFRun {
    std::string text; // UTF-8, always well-formed
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool hasColour = false; // false: the text control's default colour
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool sameStyle(const RTFRun& other) const;
};

// A small reader of rich text (RTF) for texts shown read-only, such as a licence: groups,
// the character styles \b \i \ul \ulnone \plain and \cfN with the colour table, the breaks
// \par \line \tab, the characters \'hh (Windows-1252) and \uN (with \ucN fallbacks), and
// the escapes \\ \{ \} \~ \_. Font tables, style sheets, pictures, document information,
// every "\*" destination and the bytes of \binN are skipped; other control words are
// ignored.
//
// The text comes from outside the program: everything is bounded (input size, group
// nesting, text length, number of runs, colour table) and malformed input never fails, it
// gives whatever text could be read.
class RTFReader {
public:
    static constexpr std::size_t kMaxInput = 4u << 20;
    static constexpr std::size_t kMaxDepth = 64;
    static constexpr std::size_t kMaxTextBytes = 2u << 20;
    static constexpr std::size_t kMaxRuns = 8192;
    static constexpr std::size_t kMaxColours = 256;
    static constexpr std::size_t kMaxWordLength = 32;

    // Whether the bytes start with "{\rtf".
    static bool isRTF(std::string_view data);
    // The styled runs of the document; adjacent runs of one style are merged and no run is
    // empty.
    static std::vector<RTFRun> read(std::string_view data);

private:
    struct State {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        int colour = 0;
        int fallbackCount = 1; // \ucN
        bool skip = false;     // a destination whose text is not shown
        bool colourTable = false;
    };
    struct Colour {
        std::uint8_t red = 0, green = 0, blue = 0;
        bool defined = false;
    };

    explicit RTFReader(std::string_view data);
    void run();
    void openGroup();
    void closeGroup();
    void controlWord(std::string_view word, bool hasParameter, std::int32_t parameter);
    void controlSymbol(char symbol);
    void hexCharacter();
    void text(char byte);
    void emit(char32_t codePoint);
    void emitUnicodeUnit(std::int32_t unit);
    void flushSurrogate();

    std::string_view m_data;
    std::size_t m_pos = 0;
    std::vector<State> m_stack;
    State m_state;
    std::size_t m_overflowDepth = 0; // groups opened past kMaxDepth, not tracked
    std::vector<Colour> m_colours;
    Colour m_pendingColour;
    std::vector<RTFRun> m_runs;
    std::size_t m_textBytes = 0;
    char16_t m_highSurrogate = 0;
    int m_fallbackToSkip = 0; // fallback characters of the last \uN still to skip
};

} // namespace Utils
