/*
 * Follows a PDF's cross-reference sections from the newest to the oldest and collects what they
 * list. walk keeps a stack of offsets; section tells a classic table from a cross-reference
 * stream, and either one fills a Trailer whose links walk pushes next. Entries of all sections
 * gather in shared lists, so the order of reading decides which definition of an object counts as
 * the newest. A step that returns false has already put its reason in the verdict: a contradiction
 * where the file disagrees with itself, silence where a limit or an unread format stops the check.
 */
#include "recognition/src/Checks/PdfCrossReferences.h"

#include "recognition/src/Checks/FlateStream.h"
#include "recognition/src/Checks/PdfXrefCheck.h"
#include "recognition/src/ForEachChunk.h"

#include <algorithm>
#include <cstdlib>

namespace FileInf {

namespace {

// A cross-reference stream's entries, inflated, at most.
constexpr std::uint64_t kMaxXrefStreamBytes = std::uint64_t{64} << 20;
// A field is shifted into a 64-bit value, which holds 8 bytes. kNone is larger too, so one
// comparison also refuses a width that could not be read.
constexpr std::uint64_t kMaxFieldWidth = 8;

} // namespace

// Reads depth first from a stack, and stops at the first section that fails. What earlier sections
// listed stays in the members, so the lists are complete only when this returns true.
bool PdfCrossReferences::walk(std::uint64_t offset)
{
    std::vector<std::uint64_t> pending{offset};
    std::set<std::uint64_t> visited;
    while (!pending.empty()) {
        const std::uint64_t next = pending.back();
        pending.pop_back();
        // visited holds the offsets reached through either kind of link, so each is read at most
        // once and a chain that returns to itself ends here.
        if (!visited.insert(next).second) {
            m_verdict.contradict(next, "its cross-reference sections name each other in a loop");
            return false;
        }
        if (visited.size() > static_cast<std::size_t>(PdfXrefCheck::kMaxSections)) {
            m_verdict.silent("its cross-reference sections are too many to check here");
            return false;
        }
        Trailer trailer;
        if (!section(next, trailer))
            return false;
        // The stack gives back the last offset pushed, so the older revision goes in first and the
        // hybrid stream, pushed after it, is read before it.
        if (trailer.previous != kNone)
            pending.push_back(trailer.previous);
        // A hybrid file's stream of the same revision comes before its older ones.
        if (trailer.xrefStream != kNone)
            pending.push_back(trailer.xrefStream);
    }
    return true;
}

std::uint64_t PdfCrossReferences::offsetOf(std::uint64_t number) const
{
    const auto found = m_newest.find(number);
    return found == m_newest.end() ? kNone : found->second;
}

// A section is either the word "xref" or an indirect object, which starts with two integers. The
// offset is tested against the file's size before anything is read there.
bool PdfCrossReferences::section(std::uint64_t offset, Trailer& trailer)
{
    if (offset >= m_reader.size()) {
        m_verdict.contradict(offset, "a cross-reference offset points past its end");
        return false;
    }
    const std::uint64_t position = m_reader.skipSpace(offset);
    if (m_reader.startsWith(position, "xref"))
        return table(position, trailer);
    std::uint64_t at = position;
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
    // The comma expression skips the space between the two numbers and yields true, so the
    // condition goes on to the generation. at is a scratch cursor; stream gets position, where the
    // object head begins.
    if (m_reader.unsignedInteger(at, number) && (at = m_reader.skipSpace(at), true) &&
        m_reader.unsignedInteger(at, generation))
        return stream(position, number, generation, trailer);
    m_verdict.contradict(position, "its startxref points at no cross-reference section");
    return false;
}

// number, offset and generation come from the file; at is where the entry itself stands, to be
// reported when the offset is out of range. m_entries counts over all sections and together with
// addCompressed, so a long chain of small sections meets the same limit as one big table.
bool PdfCrossReferences::addEntry(std::uint64_t number, std::uint64_t offset, std::uint64_t generation,
                                  std::uint64_t at)
{
    if (++m_entries > PdfXrefCheck::kMaxEntries) {
        m_verdict.silent("its cross-reference tables are too long to check here");
        return false;
    }
    if (offset >= m_reader.size()) {
        m_verdict.contradict(at, "an object's offset points past its end");
        return false;
    }
    // Older definitions are kept here as well, so objects of every revision get read. m_newest
    // differs: emplace leaves a number already present alone, so the first one read wins.
    m_inUse.push_back({offset, number, generation});
    m_newest.emplace(number, offset); // the newest revision is read first
    return true;
}

// These entries do not enter m_newest: offsetOf gives kNone for a number listed only in object
// streams.
bool PdfCrossReferences::addCompressed(std::uint64_t number, std::uint64_t stream, std::uint64_t index)
{
    if (++m_entries > PdfXrefCheck::kMaxEntries) {
        m_verdict.silent("its cross-reference tables are too long to check here");
        return false;
    }
    m_compressed.push_back({index, number, stream});
    return true;
}

// A missing link becomes kNone, which walk does not push. m_encrypted is never reset: one section
// with /Encrypt marks the whole file.
void PdfCrossReferences::readTrailer(const PdfValue& dictionary, Trailer& trailer)
{
    trailer.previous = unsignedOf(dictionary.find("Prev"), kNone);
    trailer.xrefStream = unsignedOf(dictionary.find("XRefStm"), kNone);
    m_encrypted = m_encrypted || dictionary.find("Encrypt") != nullptr;
}

// start is the position of "xref" itself, hence the 4 bytes skipped. Each round of the outer loop
// reads either one subsection or the trailer, which ends the table.
bool PdfCrossReferences::table(std::uint64_t start, Trailer& trailer)
{
    std::uint64_t position = start + 4;
    for (;;) {
        position = m_reader.skipSpace(position);
        if (m_reader.startsWith(position, "trailer")) {
            position += 7;
            PdfValue dictionary;
            const PdfObjectReader::Status status = m_reader.readValue(position, dictionary);
            if (status != PdfObjectReader::Status::Read || dictionary.kind != PdfValue::Kind::Dictionary) {
                m_verdict.contradict(position, "its trailer does not parse");
                return false;
            }
            readTrailer(dictionary, trailer);
            // readValue has moved position past the dictionary, so the span covers the table and
            // its trailer.
            m_spans.push_back({start, position});
            return true;
        }
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        // The assignment hands over position itself, already past the space, so unsignedInteger
        // advances the same cursor.
        if (!m_reader.unsignedInteger(position, first) ||
            !m_reader.unsignedInteger(position = m_reader.skipSpace(position), count))
            return breaksOff(position);
        // count is not checked beforehand. If it is too high, the loop meets "trailer" where an
        // offset should be, and the table breaks off there.
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t offset = 0;
            std::uint64_t generation = 0;
            position = m_reader.skipSpace(position);
            const std::uint64_t line = position;
            if (!m_reader.unsignedInteger(position, offset) ||
                !m_reader.unsignedInteger(position = m_reader.skipSpace(position), generation))
                return breaksOff(position);
            position = m_reader.skipSpace(position);
            const int kind = m_reader.at(position++);
            if (kind != 'n' && kind != 'f')
                return breaksOff(position);
            // Free entries and those in use at offset 0 are passed over. Numbers run on from the
            // subsection's first: with "3 2", the two rows are objects 3 and 4.
            if (kind == 'n' && offset != 0 && !addEntry(first + i, offset, generation, line))
                return false;
        }
    }
}

// Returns false in every case, so that table can record the contradiction and leave in one
// statement.
bool PdfCrossReferences::breaksOff(std::uint64_t at)
{
    m_verdict.contradict(at, "its cross-reference table breaks off");
    return false;
}

// Checks the dictionary, the data's bounds and the end of the stream before inflating, then cuts
// the data into rows of three big-endian fields: type, and two whose meaning depends on the type.
bool PdfCrossReferences::stream(std::uint64_t offset, std::uint64_t number, std::uint64_t generation, Trailer& trailer)
{
    PdfObjectReader::IndirectObject object = m_reader.readObjectHead(offset, number, generation);
    const PdfValue& dictionary = object.value;
    const PdfValue* type = dictionary.find("Type");
    // A limit of the reader says nothing against the file, so it must be sorted out before the
    // test below, which contradicts on any other status.
    if (object.status == PdfObjectReader::Status::TooLarge) {
        m_verdict.silent("its cross-reference stream is too large to read here");
        return false;
    }
    if (object.status != PdfObjectReader::Status::Read || !object.hasStream || type == nullptr ||
        type->name != "XRef") {
        m_verdict.contradict(offset, "its startxref points at an object that is no cross-reference stream");
        return false;
    }
    readTrailer(dictionary, trailer);
    const PdfValue* widths = dictionary.find("W");
    const std::uint64_t length = unsignedOf(dictionary.find("Length"), kNone);
    if (widths == nullptr || widths->kind != PdfValue::Kind::Array || widths->items.size() != 3 || length == kNone) {
        m_verdict.contradict(offset, "its cross-reference stream has no widths or length");
        return false;
    }
    std::uint64_t width[3];
    for (int i = 0; i < 3; ++i) {
        width[i] = unsignedOf(&widths->items[static_cast<std::size_t>(i)], kNone);
        if (width[i] > kMaxFieldWidth) {
            m_verdict.contradict(offset, "its cross-reference stream's widths are no widths");
            return false;
        }
    }
    // Each width is at most 8, so the sum is at most 24. Zero is refused because the row count is
    // found by dividing by it. Comparing length with the bytes left, not adding it to streamBegin,
    // keeps a huge length from wrapping.
    const std::uint64_t rowBytes = width[0] + width[1] + width[2];
    if (length > m_reader.size() - object.streamBegin || rowBytes == 0) {
        m_verdict.contradict(object.streamBegin, "its cross-reference stream runs past its end");
        return false;
    }
    const std::uint64_t dataEnd = object.streamBegin + length;
    const std::uint64_t end = m_reader.streamEnd(dataEnd);
    if (end == 0) {
        m_verdict.contradict(dataEnd, "a stream does not end where its length says");
        return false;
    }
    std::vector<std::uint8_t> rows;
    if (!inflateRows(dictionary, object.streamBegin, dataEnd, rowBytes, rows))
        return false;
    // The span accounts for these bytes when gaps are looked for. The offset is remembered so that
    // the stream is not judged again as an ordinary object.
    m_spans.push_back({offset, end});
    m_streamSections.insert(offset);
    // The subsections: /Index pairs, or all objects from 0 to /Size.
    std::vector<std::uint64_t> index;
    if (const PdfValue* pairs = dictionary.find("Index"); pairs != nullptr && pairs->kind == PdfValue::Kind::Array) {
        for (const PdfValue& item : pairs->items)
            index.push_back(unsignedOf(&item, kNone));
    } else {
        index = {0, unsignedOf(dictionary.find("Size"), 0)};
    }
    std::uint64_t row = 0;
    const std::uint64_t rowCount = rows.size() / rowBytes;
    // A lone last number without a partner is not looked at.
    for (std::size_t pair = 0; pair + 1 < index.size(); pair += 2) {
        // row never passes rowCount, so the subtraction cannot wrap. With 10 rows and 7 used, a
        // pair that claims 4 more is refused. Rows left over after the last pair are not judged.
        if (index[pair] == kNone || index[pair + 1] == kNone || index[pair + 1] > rowCount - row) {
            m_verdict.contradict(offset, "its cross-reference stream lists more entries than it holds");
            return false;
        }
        for (std::uint64_t i = 0; i < index[pair + 1]; ++i, ++row) {
            const std::uint8_t* fields = rows.data() + row * rowBytes;
            // A type field of width 0 means type 1, an object in use; the loop below then adds
            // nothing to it.
            std::uint64_t value[3] = {std::uint64_t{width[0] == 0}, 0, 0};
            // With widths 1, 2, 1 the row 01 01 F4 00 gives type 1, offset 500 and generation 0.
            // at is advanced by the old f's width before f moves on, so the fields begin at 0, 1
            // and 3.
            for (int f = 0, at = 0; f < 3; at += static_cast<int>(width[f]), ++f)
                for (std::uint64_t b = 0; b < width[f]; ++b)
                    value[f] = value[f] << 8 | fields[at + static_cast<int>(b)];
            // Only types 1 and 2 are recorded; a row of another type still uses up its object
            // number.
            if (value[0] == 1 && !addEntry(index[pair] + i, value[1], value[2], offset))
                return false;
            if (value[0] == 2 && !addCompressed(index[pair] + i, value[1], value[2]))
                return false;
        }
    }
    return true;
}

// Undoes the filter, then the predictor. Without a predictor the data become the rows as they are;
// from 10 up each row starts with a byte that picks its own filter, so the exact predictor number
// does not matter.
bool PdfCrossReferences::inflateRows(const PdfValue& dictionary, std::uint64_t begin, std::uint64_t end,
                                     std::uint64_t rowBytes, std::vector<std::uint8_t>& rows)
{
    bool more = false;
    const std::string filter = firstFilterOf(dictionary, more);
    std::vector<std::uint8_t> data;
    if (!streamData(filter, more, begin, end, data))
        return false;
    std::uint64_t predictor = 1;
    std::uint64_t columns = 1;
    if (const PdfValue* parameters = dictionary.find("DecodeParms");
        parameters != nullptr && parameters->kind == PdfValue::Kind::Dictionary) {
        predictor = unsignedOf(parameters->find("Predictor"), 1);
        columns = unsignedOf(parameters->find("Columns"), 1);
    }
    if (predictor < 10) {
        if (predictor != 1) {
            m_verdict.silent("its cross-reference stream's predictor is not read here");
            return false;
        }
        rows = std::move(data);
        return true;
    }
    // Each predicted row must be exactly one entry. This also bounds columns to 24, so stride
    // stays small whatever the file says.
    if (columns != rowBytes) {
        m_verdict.contradict(begin, "its cross-reference stream's rows are not its entries");
        return false;
    }
    // Each row: a filter byte, then the row's bytes as differences from its
    // neighbours (left, above, both, or the Paeth predictor of the three).
    const std::uint64_t stride = columns + 1;
    // An incomplete row at the end is dropped by the division.
    const std::uint64_t count = data.size() / stride;
    rows.assign(static_cast<std::size_t>(count * columns), 0);
    for (std::uint64_t row = 0; row < count; ++row) {
        const std::uint8_t kind = data[static_cast<std::size_t>(row * stride)];
        const std::uint8_t* in = data.data() + row * stride + 1;
        std::uint8_t* out = rows.data() + row * columns;
        // above points into the output, not the input: differences are taken from restored bytes,
        // so rows must be restored from top to bottom and bytes from left to right. Neighbours
        // outside the table count as 0.
        const std::uint8_t* above = row > 0 ? out - columns : nullptr;
        if (kind > 4) {
            m_verdict.contradict(begin, "its cross-reference stream's rows are not its entries");
            return false;
        }
        for (std::uint64_t i = 0; i < columns; ++i) {
            const int left = i > 0 ? out[i - 1] : 0;
            const int up = above ? above[i] : 0;
            const int upLeft = above && i > 0 ? above[i - 1] : 0;
            int add = 0;
            if (kind == 1) {
                add = left;
            } else if (kind == 2) {
                add = up;
            } else if (kind == 3) {
                add = (left + up) / 2;
            } else if (kind == 4) {
                // Picks the neighbour closest to left + up - upLeft, with ties going to left, then
                // up. For left 5, up 7 and upLeft 4, p is 8, the distances are 3, 1 and 4, and up
                // is added.
                const int p = left + up - upLeft;
                const int pa = std::abs(p - left);
                const int pb = std::abs(p - up);
                const int pc = std::abs(p - upLeft);
                add = pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
            }
            // The sum is taken modulo 256: 250 + 10 gives 4.
            out[i] = static_cast<std::uint8_t>(in[i] + add);
        }
    }
    return true;
}

// Appends the stream's bytes to data. Filters other than a single FlateDecode or none end in
// silence, as they show no fault in the file.
bool PdfCrossReferences::streamData(const std::string& filter, bool more, std::uint64_t begin, std::uint64_t end,
                                    std::vector<std::uint8_t>& data)
{
    if ((filter != "FlateDecode" && !filter.empty()) || more) {
        m_verdict.silent("its cross-reference stream is not compressed as this check reads");
        return false;
    }
    if (end - begin > kMaxXrefStreamBytes) {
        m_verdict.silent("its cross-reference stream is too large to read here");
        return false;
    }
    auto keep = [&](const std::uint8_t* bytes, std::size_t size) {
        data.insert(data.end(), bytes, bytes + size);
        return true;
    };
    // The view is read directly below, past m_reader, so forget is called before and after. The
    // second call comes before the result is judged, so that the early returns do not skip it.
    m_reader.forget();
    if (filter.empty()) {
        const bool read = forEachChunk(m_reader.view(), begin, end, [&](const std::uint8_t* bytes, std::uint32_t size) {
            return keep(bytes, size);
        });
        m_reader.forget();
        if (!read)
            m_verdict.silent("its cross-reference stream cannot be read");
        return read;
    }
    const FlateStream::Result inflated = FlateStream::inflate(m_reader.view(), begin, end, kMaxXrefStreamBytes, keep);
    m_reader.forget();
    // A bad checksum contradicts here, while for an ordinary object's stream it only silences:
    // these rows decide where everything else is looked for.
    if (inflated.outcome == FlateStream::Outcome::Broken || inflated.outcome == FlateStream::Outcome::BadChecksum) {
        m_verdict.contradict(inflated.failedAt, "its cross-reference stream does not inflate");
        return false;
    }
    if (inflated.outcome != FlateStream::Outcome::Inflated) {
        m_verdict.silent("its cross-reference stream is too large to read here");
        return false;
    }
    return true;
}

} // namespace FileInf
