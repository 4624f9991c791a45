/*
 * Converts a branding tree between `OEM::Group` objects and the indented text manifest. Reading
 * goes line by line: `tokenize` splits a line, `Loader` finds the enclosing group from the
 * indentation, and `addEntry` turns the type word and texts into a value or a new group. Writing
 * walks the tree recursively through `Writer`, which collects the text in memory and sends blobs
 * to an `OutputFolder`, or only describes them when it has none. The two directions mirror each
 * other, so a change to quoting, type words or number formats on one side needs its match on the
 * other.
 */
#include "OemManifest.h"
#include "OutputFolder.h"

#include "Sha256.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"

#include <sys/stat.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

namespace KvTool {

namespace {

namespace fs = std::filesystem;

// ---- Reading ----------------------------------------------------------------------------

struct Token {
    // Holds the text after unescaping and without the leading bar, so a quoted "|x" and the
    // annotation |x differ only in the flag below.
    std::string text;
    bool annotation = false;
};

// Leaves value untouched when c is no hex digit. Decimal parsing uses it too, and there the caller
// rejects digits of 10 and above.
bool hexDigit(char c, int& value)
{
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else
        return false;
    return true;
}

// Splits a line into tokens from pos on, appending to tokens. Quotes count only at the start of a
// token or right after its bar: ab"c is a bare word of four characters, and a backslash in a bare
// word stands for itself. This undoes what `quote` writes, so the escapes in both must agree.
bool tokenize(const std::string& line, std::size_t pos, std::vector<Token>& tokens, std::string& error)
{
    while (true) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size())
            return true;
        Token token;
        // The bar is taken off before the quote test, so |"two words" gives one annotation token
        // with the text: two words.
        if (line[pos] == '|') {
            token.annotation = true;
            ++pos;
        }
        if (pos < line.size() && line[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < line.size()) {
                const char c = line[pos++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    token.text.push_back(c);
                    continue;
                }
                // A backslash as the last character leaves closed false, so the line is reported
                // as unterminated below.
                if (pos >= line.size())
                    break;
                const char e = line[pos++];
                int hi = 0;
                int lo = 0;
                switch (e) {
                case 'n': token.text.push_back('\n'); break;
                case 'r': token.text.push_back('\r'); break;
                case 't': token.text.push_back('\t'); break;
                case '"': token.text.push_back('"'); break;
                case '\\': token.text.push_back('\\'); break;
                case 'x':
                    // Exactly two digits are taken, so \x414 is the byte 0x41 followed by the
                    // character 4. The size test comes first so that neither digit is read past
                    // the end of the line.
                    if (pos + 1 < line.size() && hexDigit(line[pos], hi) && hexDigit(line[pos + 1], lo)) {
                        token.text.push_back(static_cast<char>(hi * 16 + lo));
                        pos += 2;
                        break;
                    }
                    error = "bad \\x escape";
                    return false;
                default:
                    error = std::string("unknown escape \\") + e;
                    return false;
                }
            }
            if (!closed) {
                error = "unterminated quoted text";
                return false;
            }
            // Without this check "a"b would silently become two tokens and shift the values that
            // follow.
            if (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
                error = "text right after a closing quote";
                return false;
            }
        } else {
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t')
                token.text.push_back(line[pos++]);
        }
        tokens.push_back(std::move(token));
    }
}

// Parses an optional sign, then decimal digits or 0x and hex digits, and accepts only a text used
// up to its end. low and high give the range; high also tells the hex branches below which width
// is meant, so callers pass the exact maximum of the type.
bool parseInteger(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    int base = 10;
    if (text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0) {
        base = 16;
        pos += 2;
    }
    // Rejects an empty text, a lone sign and a bare 0x.
    if (pos >= text.size())
        return false;
    // Accumulate the magnitude in unsigned arithmetic so that no text overflows.
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        int digit = 0;
        if (!hexDigit(text[pos], digit) || digit >= base)
            return false;
        // Tests before multiplying whether magnitude * base + digit still fits. For
        // 18446744073709551615 the last step compares 1844674407370955161 with (max - 5) / 10,
        // which is equal, so it passes; a last digit of 6 lowers the limit by one and fails.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / base)
            return false;
        magnitude = magnitude * base + static_cast<unsigned>(digit);
    }
    // Hex texts may give the bit pattern of the type's width (0xFFFFFFFF for an int of -1).
    if (base == 16 && !negative && high == std::numeric_limits<std::int32_t>::max() && magnitude <= 0xFFFFFFFFu) {
        // Going through the unsigned 32-bit type keeps the bits, so 0xFFFFFFFF becomes -1. A
        // larger hex text such as 0x100000000 misses this branch and fails the range check against
        // high further down.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        return true;
    }
    // With the 64-bit maximum, any hex magnitude that fits 64 bits is a bit pattern. `parseReal`
    // relies on this for doubles with the sign bit set, whose patterns lie above the signed
    // maximum.
    if (base == 16 && !negative && high == std::numeric_limits<std::int64_t>::max()) {
        value = static_cast<std::int64_t>(magnitude);
        return true;
    }
    if (negative) {
        // Computes the magnitude of low without negating low itself, which would overflow for the
        // smallest 64-bit value. For the 32-bit minimum: low + 1 is -2147483647, negated
        // 2147483647, plus 1 gives 2147483648, so -2147483648 is accepted and -2147483649 is not.
        if (magnitude > static_cast<std::uint64_t>(-(low + 1)) + 1)
            return false;
        // The subtraction wraps in unsigned arithmetic and the cast turns the result into the
        // negative number; this also works for a magnitude of 2^63, which has no positive signed
        // form.
        value = static_cast<std::int64_t>(0 - magnitude);
    } else {
        if (magnitude > static_cast<std::uint64_t>(high))
            return false;
        value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// Reads a decimal text, or the exact bits after "bits:", into a float or double. For example,
// bits:0x3f800000 as a float is 1.0. The `realText` functions use it to test whether their decimal
// form survives a round trip.
template <class T>
bool parseReal(const std::string& text, T& value)
{
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    if (text.rfind("bits:", 0) == 0) {
        std::int64_t bits = 0;
        // The digits are parsed at 64 bits for both types, so a float needs its own limit. The
        // unsigned cast makes a negative number huge, so it is refused for a float as well.
        if (!parseInteger(text.substr(5), std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), bits) ||
            (sizeof(T) == 4 && static_cast<std::uint64_t>(bits) > 0xFFFFFFFFu))
            return false;
        value = std::bit_cast<T>(static_cast<Bits>(bits));
        return true;
    }
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    if constexpr (sizeof(T) == 4)
        value = std::strtof(text.c_str(), &end);
    else
        value = std::strtod(text.c_str(), &end);
    // The conversion must stop exactly at the end of the text. Trailing characters fail, and so
    // does a text with an embedded NUL, because the conversion stops there while size() counts on.
    return end == text.c_str() + text.size();
}

// One open group on the loader's stack. The pointer does not own the group.
struct Frame {
    // The column of the group's own line; -1 for the root, which is less than the indent of any
    // entry.
    int indent;
    // The column the group's children share, fixed by its first child; -2 until that child is
    // seen.
    int childIndent;
    OEM::Group* group;
};

// Builds the tree one line at a time. m_stack holds the path from the root to the innermost open
// group, and a new entry goes to the group on top. A parent only gets another child once the
// frames above it are popped, so no frame points at an earlier sibling while the parent grows.
class Loader {
public:
    explicit Loader(const std::string& manifestPath)
        : m_folder(fs::path(manifestPath).parent_path()), m_root(std::make_unique<OEM::Group>())
    {
        // The root's frame has indent -1, so the popping loop in `loadLine` stops there and the
        // stack is never empty.
        m_stack.push_back({-1, -2, m_root.get()});
    }

    // Hands over the tree and leaves the loader without a root, so it is called once, after the
    // last line.
    std::unique_ptr<OEM::Group> takeRoot() { return std::move(m_root); }

    bool loadLine(const std::string& line, std::string& error);

private:
    bool addEntry(OEM::Group& parent, const std::vector<Token>& tokens, int indent, std::string& error);
    bool readBlob(const std::string& file, std::vector<std::uint8_t>& bytes, std::string& error) const;

    // The manifest's folder, against which blob file names are resolved.
    fs::path m_folder;
    std::unique_ptr<OEM::Group> m_root;
    std::vector<Frame> m_stack;
    // Lets `addEntry` refuse a root line that comes after another entry.
    bool m_sawEntry = false;
};

// Finds the group a line belongs to and passes its tokens on. Blank and comment lines return early
// and leave the stack alone, so their indentation does not matter.
bool Loader::loadLine(const std::string& rawLine, std::string& error)
{
    std::string line = rawLine;
    // Lines are split at the newline, so a manifest with CRLF endings still carries the carriage
    // return, which would otherwise end up in the last token.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ')
        ++indent;
    if (indent == line.size() || line[indent] == '#')
        return true;
    if (line[indent] == '\t') {
        error = "indent with blanks, not tabs";
        return false;
    }
    std::vector<Token> tokens;
    if (!tokenize(line, indent, tokens, error))
        return false;
    // Closes each group that starts at this column or further right: a line at column 2 closes a
    // group at column 2 or 4, but stays inside one at column 0.
    while (m_stack.back().indent >= static_cast<int>(indent))
        m_stack.pop_back();
    Frame& frame = m_stack.back();
    // The first child fixes the column for its siblings. If a group at column 0 has its first
    // child at column 2, a later line at column 1 still falls in that group but is refused, as is
    // one at column 4 below a plain value, since values open no frame.
    if (frame.childIndent == -2)
        frame.childIndent = static_cast<int>(indent);
    else if (frame.childIndent != static_cast<int>(indent)) {
        error = "indentation matches no enclosing group";
        return false;
    }
    return addEntry(*frame.group, tokens, static_cast<int>(indent), error);
}

bool Loader::readBlob(const std::string& file, std::vector<std::uint8_t>& bytes, std::string& error) const
{
    const fs::path path = m_folder / file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read blob file " + path.string();
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The limit guards the cast to a 32-bit size in `addEntry`, which would otherwise cut the
    // length short.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        error = "blob file over 4 GiB: " + path.string();
        return false;
    }
    return true;
}

// Checks one tokenized line and adds its entry to parent. A group also goes on the stack, so the
// lines indented below it land in it. On false, `load` gives up the whole tree, so nothing here
// needs undoing.
bool Loader::addEntry(OEM::Group& parent, const std::vector<Token>& tokens, int indent, std::string& error)
{
    if (tokens.size() < 2 || tokens[0].annotation || tokens[1].annotation) {
        error = "expected a type word and a name";
        return false;
    }
    const std::string& type = tokens[0].text;
    const std::string& name = tokens[1].text;
    std::size_t next = 2;
    std::string annotation;
    if (next < tokens.size() && tokens[next].annotation)
        annotation = tokens[next++].text;
    const std::size_t valueCount = tokens.size() - next;
    // Numbers the values from 0 whether or not an annotation came before them.
    const auto value = [&](std::size_t i) -> const std::string& { return tokens[next + i].text; };
    for (std::size_t i = next; i < tokens.size(); ++i) {
        if (tokens[i].annotation) {
            error = "an annotation belongs right after the name";
            return false;
        }
    }
    const bool first = !m_sawEntry;
    m_sawEntry = true;

    if (type == "root") {
        if (!first || indent != 0 || valueCount != 0) {
            error = "'root' names the root group, once, on the first entry line";
            return false;
        }
        // Replaces the root made by the constructor, which destroys the group parent refers to.
        // The stack frame must therefore be pointed at the new one, and parent must not be used
        // after this. Nothing is lost, because a root line is accepted only as the first entry.
        m_root = std::make_unique<OEM::Group>(name, annotation);
        m_stack.back().group = m_root.get();
        return true;
    }
    // Comes after the root branch because the root may have an empty name, written as "".
    if (name.empty()) {
        error = "an entry needs a name";
        return false;
    }
    if (type == "group") {
        if (valueCount != 0) {
            error = "a group line holds no value";
            return false;
        }
        OEM::Group* group = parent.addGroup(name, annotation);
        m_stack.push_back({indent, -2, group});
        return true;
    }
    if (type == "list") {
        std::int64_t selected = 0;
        if (valueCount < 1 || !parseInteger(value(0), -1, std::numeric_limits<std::int32_t>::max(), selected)) {
            error = "a list needs its selected index (-1 for none) and its items";
            return false;
        }
        std::vector<std::string> items;
        for (std::size_t i = 1; i < valueCount; ++i)
            items.push_back(value(i));
        // A list may have no items, but its index is required: list Sizes -1 is an empty list with
        // nothing selected.
        parent.addValue(name, annotation, Utils::Variant(std::move(items), static_cast<std::int32_t>(selected)));
        return true;
    }
    if (valueCount != 1) {
        error = "'" + type + "' takes exactly one value";
        return false;
    }
    const std::string& text = value(0);
    if (type == "bool") {
        if (text != "true" && text != "false") {
            error = "a bool is true or false";
            return false;
        }
        parent.addValue(name, annotation, Utils::Variant(text == "true"));
    } else if (type == "int" || type == "int64") {
        const bool wide = type == "int64";
        std::int64_t number = 0;
        if (!parseInteger(text, wide ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min(),
                          wide ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int32_t>::max(),
                          number)) {
            error = "'" + text + "' is no " + type;
            return false;
        }
        // The argument's type picks the kind of `Variant`, so the 32-bit case needs the cast;
        // `parseInteger` has already kept the number in that range.
        if (wide)
            parent.addValue(name, annotation, Utils::Variant(number));
        else
            parent.addValue(name, annotation, Utils::Variant(static_cast<std::int32_t>(number)));
    } else if (type == "float") {
        float number = 0;
        if (!parseReal(text, number)) {
            error = "'" + text + "' is no float";
            return false;
        }
        parent.addValue(name, annotation, Utils::Variant(number));
    } else if (type == "double") {
        double number = 0;
        if (!parseReal(text, number)) {
            error = "'" + text + "' is no double";
            return false;
        }
        parent.addValue(name, annotation, Utils::Variant(number));
    } else if (type == "string") {
        parent.addValue(name, annotation, Utils::Variant(text));
    } else if (type == "blob") {
        std::vector<std::uint8_t> bytes;
        if (!readBlob(text, bytes, error))
            return false;
        parent.addValue(name, annotation, Utils::Variant(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    } else {
        error = "unknown type word '" + type + "'";
        return false;
    }
    return true;
}

// ---- Writing ----------------------------------------------------------------------------

bool needsQuotes(const std::string& text)
{
    // An empty text would vanish between blanks, and a leading bar would read back as an
    // annotation.
    if (text.empty() || text[0] == '|' || text[0] == '#')
        return true;
    for (const char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
        // and count as control characters. As it is, UTF-8 text can stay unquoted.
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F || c == '"' || c == '\\')
            return true;
    }
    return false;
}

// Writes a text so that `tokenize` gives back the same bytes. Line breaks have to be escaped
// because the manifest is read a line at a time.
std::string quote(const std::string& text)
{
    if (!needsQuotes(text))
        return text;
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < ' ' || u == 0x7F) {
            // Room for the backslash, the x, two digits and the closing NUL.
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
            out += buffer;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// A file-name part that stands for exactly one name: letters, digits and "._+-" stay,
// every other byte (and a leading dot) becomes %HH; over-long parts are cut.
std::string fileNamePart(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        // A leading dot is escaped so that no part can be "." or "..", which `OutputFolder`
        // refuses: ".." becomes "%2E.". The percent sign is escaped too, so a literal %2F in a
        // name stays distinct from an escaped slash.
        const bool plain = std::isalnum(u) || ((u == '.' && i > 0) || u == '_' || u == '+' || u == '-');
        if (plain && u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", u);
            out += buffer;
        }
    }
    // Cutting can make two long names equal; `uniquePath` then tells them apart.
    if (out.size() > 160)
        out.resize(160);
    // An empty name still needs a file name. A lone percent sign matches no other name's result,
    // since elsewhere two hex digits follow it.
    return out.empty() ? "%" : out;
}

// Prefers the readable decimal form and falls back to the bit pattern when reading it back gives
// other bits. Nine significant digits are enough for any finite float; the fallback is for values
// such as a NaN with a payload.
std::string realText(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    float back = 0;
    // Compares bits because a NaN never equals itself, while 0 and -0 are equal as numbers.
    if (parseReal(buffer, back) && std::bit_cast<std::uint32_t>(back) == std::bit_cast<std::uint32_t>(value))
        return buffer;
    std::snprintf(buffer, sizeof buffer, "bits:0x%08x", std::bit_cast<std::uint32_t>(value));
    return buffer;
}

// The same round trip for a double, which needs 17 significant digits.
std::string realText(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    double back = 0;
    if (parseReal(buffer, back) && std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(value))
        return buffer;
    std::snprintf(buffer, sizeof buffer, "bits:0x%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return buffer;
}

// Collects the manifest text of a tree. One writer serves one tree, because both the text and the
// set of used blob paths build up over the calls.
class Writer {
public:
    // Without a folder, blobs are described instead of written.
    explicit Writer(OutputFolder* folder) : m_folder(folder) {}

    bool writeGroup(const OEM::Group& group, int depth, const fs::path& blobDir, std::string& error);
    std::string text() const { return m_out.str(); }

private:
    bool writeValue(const OEM::Value& value, const std::string& indent, const fs::path& blobDir, std::string& error);
    fs::path uniquePath(const fs::path& dir, const std::string& name);

    OutputFolder* m_folder;
    std::ostringstream m_out;
    // Holds every path given out, for blob files and group folders alike, since a file and a
    // folder cannot share a name.
    std::set<fs::path> m_used;
};

// Returns a path not yet given out by this writer, adding a number on a clash: three values called
// icon in one group become icon, icon~2 and icon~3. `fileNamePart` escapes the tilde, so such a
// suffix cannot match another name's encoded form.
fs::path Writer::uniquePath(const fs::path& dir, const std::string& name)
{
    const std::string base = fileNamePart(name);
    fs::path candidate = dir / base;
    for (int n = 2; m_used.count(candidate); ++n)
        candidate = dir / (base + "~" + std::to_string(n));
    m_used.insert(candidate);
    return candidate;
}

// The bar stays outside the quotes, as in Title |"two words"; inside them it would be part of the
// text. An empty annotation is left out.
std::string nameAndAnnotation(const std::string& name, const std::string& annotation)
{
    std::string out = quote(name);
    if (!annotation.empty())
        out += " |" + quote(annotation);
    return out;
}

bool Writer::writeValue(const OEM::Value& value, const std::string& indent, const fs::path& blobDir,
                        std::string& error)
{
    const Utils::Variant& data = value.getData();
    // Indexed by the variant's type number, so the order must follow that enumeration, and the
    // words must be those `addEntry` accepts.
    static const char* const kTypeWords[] = {"bool", "int", "int64", "float", "double", "string", "list", "blob"};
    m_out << indent << kTypeWords[data.getType()] << ' ' << nameAndAnnotation(value.getName(), value.getAnnotation())
          << ' ';
    switch (data.getType()) {
    case Utils::vtBool: m_out << (data.getBool() ? "true" : "false"); break;
    case Utils::vtInt32: m_out << data.getInt32(); break;
    case Utils::vtInt64: m_out << data.getInt64(); break;
    case Utils::vtFloat: m_out << realText(data.getFloat()); break;
    case Utils::vtDouble: m_out << realText(data.getDouble()); break;
    case Utils::vtString: m_out << quote(data.getString()); break;
    case Utils::vtStringList:
        m_out << data.getSelectedIndex();
        for (std::int32_t i = 0; i < data.getListCount(); ++i)
            m_out << ' ' << quote(data.getListItem(i));
        break;
    case Utils::vtBytes: {
        // This form is for reading and comparing only: it puts four values after the name, and
        // `load` refuses a blob line with more than one.
        if (!m_folder) {
            m_out << data.getByteCount() << " bytes sha256 " << Sha256::hex(data.getBytes(), data.getByteCount());
            break;
        }
        const fs::path relative = uniquePath(blobDir, value.getName());
        // On failure the line begun above stays unfinished in m_out, so the text is of use only
        // when `writeGroup` returned true.
        if (!m_folder->writeFile(relative.generic_string(), data.getBytes(), data.getByteCount(), error))
            return false;
        m_out << quote(relative.generic_string());
        break;
    }
    }
    m_out << '\n';
    return true;
}

// Writes a group's values, then its child groups, at two blanks per level. The group's own line
// comes from the caller, which is why the root has none here and `rootLine` supplies it.
bool Writer::writeGroup(const OEM::Group& group, int depth, const fs::path& blobDir, std::string& error)
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (int i = 0; i < group.getValueCount(); ++i) {
        if (!writeValue(group.getValue(i), indent, blobDir, error))
            return false;
    }
    for (int i = 0; i < group.getGroupCount(); ++i) {
        const OEM::Group& child = group.getGroup(i);
        m_out << indent << "group " << nameAndAnnotation(child.getName(), child.getAnnotation()) << '\n';
        // Blob folders follow the group tree. Values took their paths first, so if a blob and a
        // child group are both called Logo, the file is blobs/Logo and the folder blobs/Logo~2.
        if (!writeGroup(child, depth + 1, uniquePath(blobDir, child.getName()), error))
            return false;
    }
    return true;
}

// Gives nothing when the root has neither name nor annotation. With only an annotation the name is
// written as "", because the loader expects a name in second place.
std::string rootLine(const OEM::Group& root)
{
    if (root.getName().empty() && root.getAnnotation().empty())
        return {};
    return "root " + nameAndAnnotation(root.getName(), root.getAnnotation()) + "\n";
}

} // namespace

std::unique_ptr<OEM::Group> OemManifest::load(const std::string& manifestPath, std::string& error)
{
    // A folder opens as a stream that reads nothing, and a device or pipe is no manifest:
    // either would pack as an empty branding file.
    struct stat info {};
    if (::stat(manifestPath.c_str(), &info) != 0) {
        error = manifestPath + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = manifestPath + (S_ISDIR(info.st_mode) ? ": is a folder" : ": is not a regular file") +
                ", not a branding manifest";
        return nullptr;
    }
    std::ifstream in(manifestPath);
    if (!in) {
        error = manifestPath + ": cannot open";
        return nullptr;
    }
    Loader loader(manifestPath);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string why;
        if (!loader.loadLine(line, why)) {
            error = manifestPath + ":" + std::to_string(number) + ": " + why;
            return nullptr;
        }
    }
    // A manifest with only comments or blank lines yields a root without entries, not an error.
    return loader.takeRoot();
}

bool OemManifest::save(const OEM::Group& root, const std::string& folder, const std::string& manifestName,
                       std::string& error)
{
    OutputFolder output;
    if (!output.open(folder, error))
        return false;
    // Blobs are written during this walk and the manifest last, so a failure on the way can leave
    // blob files behind but no manifest that names missing ones. Names already taken in the folder
    // are refused, so saving over an earlier dump fails.
    Writer writer(&output);
    if (!writer.writeGroup(root, 0, "blobs", error))
        return false;
    const std::string manifest = "# Branding manifest written by kvtool oem dump\n" + rootLine(root) + writer.text();
    return output.writeFile(manifestName, manifest.data(), manifest.size(), error);
}

std::string OemManifest::describe(const OEM::Group& root)
{
    Writer writer(nullptr);
    std::string ignored;
    // Without an output folder no step can fail, so the result and the message are ignored.
    writer.writeGroup(root, 0, {}, ignored);
    return rootLine(root) + writer.text();
}

} // namespace KvTool
