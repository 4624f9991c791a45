#include "recognition/src/PdfXrefCheck.h"

#include "core/src/FindInDataView.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

namespace FileInf {

namespace {

// How far before the last "%%EOF" its "startxref" may stand, and how much of a trailer or
// of a cross-reference stream's dictionary is searched for its keys.
constexpr std::uint64_t kTailBytes = 1024;
constexpr std::uint64_t kDictionaryBytes = 4096;

bool isSpace(std::uint8_t c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isDigit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

// The PDF's text inside [0, size) of a view, read a byte or a few at a time.
class Text {
public:
    Text(Utils::DataView& view, std::uint64_t size) : m_view(view), m_size(size) {}

    std::uint64_t size() const { return m_size; }

    // The byte at offset; -1 past the end or where the view has none.
    int at(std::uint64_t offset)
    {
        if (offset >= m_size)
            return -1;
        const std::uint8_t* byte = m_view.getData(offset, 1);
        return byte ? *byte : -1;
    }

    std::uint64_t skipSpace(std::uint64_t offset)
    {
        for (int c = at(offset); c >= 0 && isSpace(static_cast<std::uint8_t>(c)); c = at(offset))
            ++offset;
        return offset;
    }

    bool startsWith(std::uint64_t offset, std::string_view text)
    {
        if (offset > m_size || text.size() > m_size - offset)
            return false;
        const std::uint8_t* bytes = m_view.getData(offset, static_cast<std::uint32_t>(text.size()));
        return bytes && std::memcmp(bytes, text.data(), text.size()) == 0;
    }

    // A non-negative integer at offset (at most 19 digits); offset moves past it.
    bool integer(std::uint64_t& offset, std::uint64_t& value)
    {
        value = 0;
        int digits = 0;
        for (int c = at(offset); c >= 0 && isDigit(static_cast<std::uint8_t>(c)); c = at(offset)) {
            if (++digits > 19)
                return false;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            ++offset;
        }
        return digits != 0;
    }

    // The last occurrence of text that begins in [from, to).
    std::uint64_t findLast(std::string_view text, std::uint64_t from, std::uint64_t to)
    {
        std::uint64_t found = Utils::kNotFound;
        for (;;) {
            const std::uint64_t hit = Utils::findInDataView(
                m_view, text.data(), static_cast<std::uint32_t>(text.size()), from, std::min(m_size, to + text.size()));
            if (hit == Utils::kNotFound || hit >= to)
                return found;
            found = hit;
            from = hit + 1;
        }
    }

    std::uint64_t findFirst(std::string_view text, std::uint64_t from, std::uint64_t to)
    {
        return Utils::findInDataView(m_view, text.data(), static_cast<std::uint32_t>(text.size()), from,
                                     std::min(m_size, to));
    }

    // "/Key" followed by an integer, within the dictionary bytes from offset on.
    bool keyInteger(std::uint64_t offset, std::string_view key, std::uint64_t& value)
    {
        const std::uint64_t end = std::min(m_size, offset + kDictionaryBytes);
        for (std::uint64_t from = offset;;) {
            const std::uint64_t hit = findFirst(key, from, end);
            if (hit == Utils::kNotFound)
                return false;
            std::uint64_t after = hit + key.size();
            // "/Prev" is no "/Previous".
            const int next = at(after);
            if (next >= 0 && isSpace(static_cast<std::uint8_t>(next))) {
                after = skipSpace(after);
                return integer(after, value);
            }
            from = hit + 1;
        }
    }

private:
    Utils::DataView& m_view;
    std::uint64_t m_size;
};

struct Failure {
    std::uint64_t at;
    const char* why;
};

class Sections {
public:
    explicit Sections(Text& text) : m_text(text) {}

    // Checks the section at offset and answers the one its trailer names before it
    // (kNotFound when none); a failure sets m_failure.
    std::uint64_t section(std::uint64_t offset)
    {
        if (offset >= m_text.size())
            return fail(offset, "its startxref points past its end");
        std::uint64_t position = m_text.skipSpace(offset);
        if (m_text.startsWith(position, "xref"))
            return table(position + 4);
        std::uint64_t number = 0;
        std::uint64_t generation = 0;
        std::uint64_t at = position;
        if (m_text.integer(at, number) && isSpace(static_cast<std::uint8_t>(std::max(m_text.at(at), 0))) &&
            m_text.integer(at = m_text.skipSpace(at), generation) && m_text.startsWith(m_text.skipSpace(at), "obj")) {
            // A cross-reference stream: its dictionary names its type.
            const std::uint64_t dictionary = m_text.skipSpace(at) + 3;
            const std::uint64_t type = m_text.findFirst("/XRef", dictionary, dictionary + kDictionaryBytes);
            const std::uint64_t stream = m_text.findFirst("stream", dictionary, dictionary + kDictionaryBytes);
            if (type == Utils::kNotFound || (stream != Utils::kNotFound && stream < type))
                return fail(position, "its startxref points at an object that is no cross-reference stream");
            std::uint64_t previous = 0;
            return m_text.keyInteger(dictionary, "/Prev", previous) ? previous : Utils::kNotFound;
        }
        return fail(position, "its startxref points at no cross-reference section");
    }

    bool failed() const { return m_failed; }
    // Failed only because the tables are longer than is checked here.
    bool tooLong() const { return m_failed && m_failure.why == nullptr; }
    const Failure& failure() const { return m_failure; }

private:
    std::uint64_t fail(std::uint64_t at, const char* why)
    {
        m_failed = true;
        m_failure = {at, why};
        return Utils::kNotFound;
    }

    // The subsections of a table after "xref", up to its "trailer".
    std::uint64_t table(std::uint64_t position)
    {
        for (;;) {
            position = m_text.skipSpace(position);
            if (m_text.startsWith(position, "trailer")) {
                std::uint64_t previous = 0;
                return m_text.keyInteger(position + 7, "/Prev", previous) ? previous : Utils::kNotFound;
            }
            std::uint64_t first = 0;
            std::uint64_t count = 0;
            if (!m_text.integer(position, first))
                return fail(position, "its cross-reference table breaks off");
            position = m_text.skipSpace(position);
            if (!m_text.integer(position, count))
                return fail(position, "its cross-reference table breaks off");
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t offset = 0;
                std::uint64_t generation = 0;
                position = m_text.skipSpace(position);
                if (!m_text.integer(position, offset))
                    return fail(position, "its cross-reference table breaks off");
                position = m_text.skipSpace(position);
                if (!m_text.integer(position, generation))
                    return fail(position, "its cross-reference table breaks off");
                position = m_text.skipSpace(position);
                const int kind = m_text.at(position++);
                if (kind != 'n' && kind != 'f')
                    return fail(position, "its cross-reference table breaks off");
                if (++m_entries > PdfXrefCheck::kMaxEntries)
                    return fail(position, nullptr);
                if (kind == 'n' && offset != 0 && !objectAt(offset, first + i, generation))
                    return fail(offset, "an object is not where its cross-reference table says");
            }
        }
    }

    // "number generation obj" at offset.
    bool objectAt(std::uint64_t offset, std::uint64_t number, std::uint64_t generation)
    {
        std::uint64_t position = offset;
        std::uint64_t value = 0;
        if (!m_text.integer(position, value) || value != number)
            return false;
        const std::uint64_t afterNumber = position;
        position = m_text.skipSpace(position);
        if (position == afterNumber || !m_text.integer(position, value) || value != generation)
            return false;
        return m_text.startsWith(m_text.skipSpace(position), "obj");
    }

    Text& m_text;
    Failure m_failure{0, nullptr};
    bool m_failed = false;
    std::uint64_t m_entries = 0;
};

} // namespace

IntegrityOutcome PdfXrefCheck::check(Utils::DataView& view, std::uint64_t size)
{
    Text text(view, size);
    if (!text.startsWith(0, "%PDF-"))
        return IntegrityOutcome::silent("it is no PDF document");
    std::uint64_t end = size;
    while (end > 0 && text.at(end - 1) >= 0 && isSpace(static_cast<std::uint8_t>(text.at(end - 1))))
        --end;
    if (end < 5 || !text.startsWith(end - 5, "%%EOF"))
        return IntegrityOutcome::contradicted(end, "it does not end with %%EOF");
    const std::uint64_t tailStart = end - 5 - std::min<std::uint64_t>(end - 5, kTailBytes);
    const std::uint64_t startxref = text.findLast("startxref", tailStart, end - 5);
    if (startxref == Utils::kNotFound)
        return IntegrityOutcome::contradicted(end, "no startxref stands before its %%EOF");
    std::uint64_t position = text.skipSpace(startxref + 9);
    std::uint64_t offset = 0;
    if (!text.integer(position, offset))
        return IntegrityOutcome::contradicted(position, "its startxref gives no offset");
    Sections sections(text);
    std::set<std::uint64_t> visited;
    for (int i = 0; i < kMaxSections && offset != Utils::kNotFound; ++i) {
        if (!visited.insert(offset).second)
            return IntegrityOutcome::contradicted(offset, "its cross-reference sections name each other in a loop");
        offset = sections.section(offset);
        if (sections.failed()) {
            if (sections.tooLong())
                return IntegrityOutcome::silent("its cross-reference tables are too long to check here");
            return IntegrityOutcome::contradicted(sections.failure().at, sections.failure().why);
        }
    }
    if (offset != Utils::kNotFound)
        return IntegrityOutcome::silent("its cross-reference sections are too many to check here");
    return IntegrityOutcome::proven();
}

} // namespace FileInf
