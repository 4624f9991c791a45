/*
 * Reads PDF objects straight from a data view by offset, turning their syntax into a PdfValue
 * tree. readObjectHead checks an object's "number generation obj" line, has readValue parse the
 * value recursively, and then finds either "endobj" or the start of stream data. For a stream the
 * caller works out where the data ends and passes that to streamEnd, which confirms the closing
 * keywords. Bytes come through at, which keeps one window of the view between calls and answers -1
 * where there is nothing to read, so the scanners need no bounds checks of their own.
 */
#include "recognition/src/PdfObjectReader.h"

#include <algorithm>
#include <cstring>

namespace FileInf {

namespace {

constexpr std::uint64_t kWindowBytes = 4096;
// Eighteen digits stay below 10^18, which fits both signed and unsigned 64-bit integers, so the
// digit loops cannot overflow.
constexpr int kMaxDigits = 18;

bool isDelimiter(int c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(int c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A token ends at the end of the text, white space or a delimiter.
bool endsToken(int c)
{
    return c < 0 || isPdfWhiteSpace(c) || isDelimiter(c);
}

} // namespace

// Compares keys in file order, so the first of duplicate keys wins. keys[i] belongs to items[i];
// an array has no keys and finds nothing.
const PdfValue* PdfValue::find(const std::string& key) const
{
    for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i)
        if (keys[i] == key)
            return &items[i];
    return nullptr;
}

std::uint64_t unsignedOf(const PdfValue* value, std::uint64_t fallback)
{
    // The kind is tested first because a reference keeps its object number in the same integer
    // field.
    return value != nullptr && value->isInteger() && value->integer >= 0 ? static_cast<std::uint64_t>(value->integer)
                                                                         : fallback;
}

// Gives an empty string for no filter, and "?" for a form that cannot be named here, such as a
// reference. For [/ASCII85Decode /FlateDecode] it returns "ASCII85Decode" and sets more.
std::string firstFilterOf(const PdfValue& dictionary, bool& more)
{
    more = false;
    const PdfValue* filter = dictionary.find("Filter");
    if (filter == nullptr)
        return {};
    if (filter->kind == PdfValue::Kind::Name)
        return filter->name;
    if (filter->kind == PdfValue::Kind::Array && !filter->items.empty() &&
        filter->items.front().kind == PdfValue::Kind::Name) {
        more = filter->items.size() > 1;
        return filter->items.front().name;
    }
    return filter->kind == PdfValue::Kind::Array && filter->items.empty() ? std::string{} : std::string{"?"};
}

PdfObjectReader::PdfObjectReader(Utils::DataView& view, std::uint64_t size) : m_view(view), m_size(size) {}

int PdfObjectReader::at(std::uint64_t offset)
{
    if (offset >= m_size)
        return -1;
    if (m_window == nullptr || offset < m_windowBegin || offset >= m_windowEnd) {
        std::uint64_t length = std::min(kWindowBytes, m_size - offset);
        if (const std::uint32_t chunk = m_view.getChunkSize(); chunk != 0) {
            // The window stops at the end of the view's chunk, so one request does not span two
            // chunks. With 4096-byte chunks, offset 5000 lies 904 bytes into its chunk and the
            // window is at most 3192 bytes.
            const std::uint64_t into = offset - m_view.alignToChunk(offset);
            if (into < chunk)
                length = std::min<std::uint64_t>(length, chunk - into);
        }
        m_window = m_view.getData(offset, static_cast<std::uint32_t>(length));
        // A whole window may be refused where its first byte can still be read, so a single byte
        // is tried before giving up.
        if (m_window == nullptr) {
            length = 1;
            m_window = m_view.getData(offset, 1);
        }
        if (m_window == nullptr)
            return -1;
        m_windowBegin = offset;
        m_windowEnd = offset + length;
    }
    return m_window[offset - m_windowBegin];
}

// Matches a prefix only; callers that need a whole word also test the following byte with
// endsToken.
bool PdfObjectReader::startsWith(std::uint64_t offset, const char* text)
{
    for (std::size_t i = 0; text[i] != 0; ++i)
        if (at(offset + i) != static_cast<unsigned char>(text[i]))
            return false;
    return true;
}

std::uint64_t PdfObjectReader::skipSpace(std::uint64_t offset)
{
    for (;;) {
        const int c = at(offset);
        if (isPdfWhiteSpace(c)) {
            ++offset;
        } else if (c == '%') {
            // Stops on the line break, which the next round of the outer loop skips as white
            // space.
            while (at(offset) >= 0 && at(offset) != '\n' && at(offset) != '\r')
                ++offset;
        } else {
            return offset;
        }
    }
}

// Moves offset even when it fails, so callers pass a copy if they need to go back. Leading zeros
// count towards the digit limit.
bool PdfObjectReader::unsignedInteger(std::uint64_t& offset, std::uint64_t& value)
{
    value = 0;
    int digits = 0;
    for (int c = at(offset); isDigit(c); c = at(offset)) {
        if (++digits > kMaxDigits)
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        ++offset;
    }
    return digits != 0;
}

bool PdfObjectReader::readName(std::uint64_t& offset, std::string& name)
{
    if (at(offset) != '/')
        return false;
    ++offset;
    name.clear();
    for (int c = at(offset); !endsToken(c); c = at(offset)) {
        // Bytes after the 127th are dropped but still consumed, so that reading resumes after the
        // name. Escapes stay as written: /A#20B gives "A#20B".
        if (name.size() < 127)
            name.push_back(static_cast<char>(c));
        ++offset;
    }
    return true;
}

// Expects offset on the opening parenthesis, which brings depth to 1. In (a(b)\)) the depth goes
// 1, 2, 1, the escaped parenthesis is skipped, and the last one brings it to 0. The contents are
// not kept.
bool PdfObjectReader::skipLiteralString(std::uint64_t& offset)
{
    std::uint64_t depth = 0;
    for (;;) {
        const int c = at(offset++);
        if (c < 0)
            return false;
        if (c == '\\') {
            if (at(offset++) < 0)
                return false;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return true;
        }
    }
}

bool PdfObjectReader::skipHexString(std::uint64_t& offset)
{
    ++offset;
    for (;;) {
        const int c = at(offset++);
        if (c == '>')
            return true;
        if (!isHexDigit(c) && !isPdfWhiteSpace(c))
            return false;
    }
}

bool PdfObjectReader::readNumber(std::uint64_t& offset, PdfValue& value)
{
    const std::uint64_t start = offset;
    bool negative = false;
    if (at(offset) == '+' || at(offset) == '-')
        negative = at(offset++) == '-';
    std::uint64_t whole = 0;
    int digits = 0;
    bool fraction = false;
    bool tooLong = false;
    for (int c = at(offset); isDigit(c) || (c == '.' && !fraction); c = at(offset)) {
        if (c == '.') {
            fraction = true;
        } else {
            ++digits;
            if (!fraction && digits <= kMaxDigits)
                whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
            tooLong = tooLong || (!fraction && digits > kMaxDigits);
        }
        ++offset;
    }
    // Rejects a lone sign or point and text such as 1.2.3, where the second point stops the loop
    // without ending the token. The offset goes back to the start of the number.
    if (digits == 0 || !endsToken(at(offset))) {
        offset = start;
        return false;
    }
    // Only the kind is recorded for a real number. An integer of more than 18 digits is classed as
    // real too, so that a truncated value is never handed out.
    if (fraction || tooLong) {
        value.kind = PdfValue::Kind::Real;
        return true;
    }
    value.kind = PdfValue::Kind::Integer;
    value.integer = negative ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole);
    // "number generation R" is a reference.
    if (!negative && at(start) != '+') {
        // Looks ahead on copies, and offset moves only once the R is confirmed. Thus 12 0 R
        // becomes one reference with integer 12 and generation 0, while in [12 0 5] the 12 stays
        // an integer and the 0 is read next.
        std::uint64_t next = skipSpace(offset);
        std::uint64_t generation = 0;
        if (next != offset && unsignedInteger(next, generation) && endsToken(at(next)) && generation <= 65535) {
            const std::uint64_t r = skipSpace(next);
            if (r != next && at(r) == 'R' && endsToken(at(r + 1))) {
                value.kind = PdfValue::Kind::Reference;
                value.generation = static_cast<std::uint32_t>(generation);
                offset = r + 1;
            }
        }
    }
    return true;
}

PdfObjectReader::Status PdfObjectReader::readValue(std::uint64_t& offset, PdfValue& value)
{
    // The count covers the whole tree of one top-level value, so it restarts here and not in the
    // recursion.
    m_values = 0;
    return readValueAt(offset, value, 0);
}

// Needs a fresh value, since keys and items are appended. The depth limit bounds the recursion and
// the value limit bounds the total work. On failure value may be partly filled, and offset shows
// roughly where reading stopped.
PdfObjectReader::Status PdfObjectReader::readValueAt(std::uint64_t& offset, PdfValue& value, int depth)
{
    if (depth > kMaxDepth || ++m_values > kMaxValues)
        return Status::TooLarge;
    offset = skipSpace(offset);
    const int c = at(offset);
    if (c == '/') {
        value.kind = PdfValue::Kind::Name;
        return readName(offset, value.name) ? Status::Read : Status::Malformed;
    }
    if (c == '(') {
        value.kind = PdfValue::Kind::String;
        return skipLiteralString(offset) ? Status::Read : Status::Malformed;
    }
    // A single "<" opens a hexadecimal string; "<<" falls through to the dictionary branch.
    if (c == '<' && at(offset + 1) != '<') {
        value.kind = PdfValue::Kind::String;
        return skipHexString(offset) ? Status::Read : Status::Malformed;
    }
    if (c == '<' || c == '[') {
        const bool dictionary = c == '<';
        value.kind = dictionary ? PdfValue::Kind::Dictionary : PdfValue::Kind::Array;
        offset += dictionary ? 2 : 1;
        for (;;) {
            offset = skipSpace(offset);
            if (dictionary && at(offset) == '>' && at(offset + 1) == '>') {
                offset += 2;
                return Status::Read;
            }
            if (!dictionary && at(offset) == ']') {
                ++offset;
                return Status::Read;
            }
            std::string key;
            if (dictionary && !readName(offset, key))
                return Status::Malformed;
            PdfValue item;
            const Status status = readValueAt(offset, item, depth + 1);
            if (status != Status::Read)
                return status;
            // The key is added only after its value has been read, which keeps keys and items the
            // same length.
            if (dictionary)
                value.keys.push_back(std::move(key));
            value.items.push_back(std::move(item));
        }
    }
    if (isDigit(c) || c == '+' || c == '-' || c == '.')
        return readNumber(offset, value) ? Status::Read : Status::Malformed;
    for (const auto& [word, kind] :
         {std::pair{"true", PdfValue::Kind::Boolean}, std::pair{"false", PdfValue::Kind::Boolean},
          std::pair{"null", PdfValue::Kind::Null}}) {
        const std::size_t length = std::strlen(word);
        if (startsWith(offset, word) && endsToken(at(offset + length))) {
            value.kind = kind;
            offset += length;
            return Status::Read;
        }
    }
    return Status::Malformed;
}

// The expected number and generation must both match, so an offset that leads to a different
// object is refused. Until the value is reached, failedAt stays at the object's start; after that
// it tells where reading stopped.
PdfObjectReader::IndirectObject PdfObjectReader::readObjectHead(std::uint64_t offset, std::uint64_t number,
                                                                std::uint64_t generation)
{
    IndirectObject object;
    object.failedAt = offset;
    std::uint64_t position = offset;
    std::uint64_t value = 0;
    if (!unsignedInteger(position, value) || value != number || !isPdfWhiteSpace(at(position)))
        return object;
    position = skipSpace(position);
    if (!unsignedInteger(position, value) || value != generation)
        return object;
    position = skipSpace(position);
    if (!startsWith(position, "obj") || !endsToken(at(position + 3)))
        return object;
    position += 3;
    const Status status = readValue(position, object.value);
    if (status != Status::Read) {
        object.status = status;
        object.failedAt = position;
        return object;
    }
    position = skipSpace(position);
    if (object.value.kind == PdfValue::Kind::Dictionary && startsWith(position, "stream")) {
        position += 6;
        // The keyword's line break: CR LF or LF (a CR alone is tolerated).
        if (at(position) == '\r')
            ++position;
        if (at(position) == '\n')
            ++position;
        // The end is left open, because the length of the data has to be settled by the caller,
        // who then calls streamEnd.
        object.hasStream = true;
        object.streamBegin = position;
        object.status = Status::Read;
        return object;
    }
    const std::uint64_t end = objectEnd(position);
    if (end == 0) {
        object.failedAt = position;
        return object;
    }
    object.end = end;
    object.status = Status::Read;
    return object;
}

std::uint64_t PdfObjectReader::streamEnd(std::uint64_t dataEnd)
{
    std::uint64_t position = dataEnd;
    // Skips white space only; skipSpace would also take a "%" here for a comment and run past it.
    while (isPdfWhiteSpace(at(position)))
        ++position;
    if (!startsWith(position, "endstream"))
        return 0;
    return objectEnd(position + 9);
}

// Returns the offset just past "endobj", leaving out any line break after it. Zero can stand for
// failure because a real end is at least 6.
std::uint64_t PdfObjectReader::objectEnd(std::uint64_t offset)
{
    const std::uint64_t position = skipSpace(offset);
    if (!startsWith(position, "endobj") || !endsToken(at(position + 6)))
        return 0;
    return position + 6;
}

} // namespace FileInf
