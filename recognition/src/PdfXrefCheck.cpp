/*
 * Judges whether a PDF is whole by following its own cross-reference data, with one of three
 * outcomes: proven, contradicted at an offset, or silent with a reason. run() tests the header and
 * the tail, then Revisions walks the sections back from the last startxref and collects which
 * object stands where. Objects reads what was collected and tests the stream data, and
 * onlySpaceBetween looks for bytes that no section or object accounts for. The parts share one
 * PdfObjectReader and one Verdict, so a contradiction found in one ends the work of the next. The
 * order matters: objects need the finished walk, and checkCompressed needs the object streams that
 * readAll has read.
 */
#include "recognition/src/PdfXrefCheck.h"

#include "core/src/MemoryDataView.h"
#include "core/src/SubsetDataView.h"
#include "recognition/src/FlateStream.h"
#include "recognition/src/ForEachPiece.h"
#include "recognition/src/JpegDecodeCheck.h"
#include "recognition/src/PdfObjectReader.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <vector>

namespace FileInf {

namespace {

// How far before the last "%%EOF" its "startxref" may stand.
constexpr std::uint64_t kTailBytes = 1024;
// A cross-reference stream's entries, inflated, at most.
constexpr std::uint64_t kMaxXrefStreamBytes = std::uint64_t{64} << 20;
// A field is gathered into 64 bits, eight bits for each byte, so a ninth byte would push the first
// one out.
constexpr std::uint64_t kMaxFieldWidth = 8;
// An object stream's objects, inflated to be read, at most.
constexpr std::uint64_t kMaxObjectStreamBytes = std::uint64_t{64} << 20;

// The reader's -1 for a missing byte is not white space, so a loop that trims by this test stops
// there.
bool isWhiteSpace(int c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// An object as a section lists it. Ordering by offset first puts entries that claim the same place
// next to each other, which readAll relies on. Equality takes in all three fields and agrees with
// the ordering, so equal entries end up adjacent and std::unique can drop them.
struct Entry {
    std::uint64_t offset;
    std::uint64_t number;
    std::uint64_t generation;
    bool operator<(const Entry& other) const
    {
        return offset != other.offset ? offset < other.offset
                                      : (number != other.number ? number < other.number : generation < other.generation);
    }
    bool operator==(const Entry& other) const = default;
};

// A half-open range [begin, end) of the document that a section or an object accounts for.
struct Span {
    std::uint64_t begin;
    std::uint64_t end;
};

// What the walk learned: the first contradiction, or why it cannot prove.
struct Verdict {
    bool contradicted = false;
    std::uint64_t at = 0;
    const char* why = nullptr;
    const char* silence = nullptr; // the first reason it cannot prove

    // Only the first contradiction is kept, so the offset reported is where the check first failed
    // and not where a later effect of it showed.
    void contradict(std::uint64_t offset, const char* reason)
    {
        if (!contradicted) {
            contradicted = true;
            at = offset;
            why = reason;
        }
    }
    // Unlike a contradiction, this does not make stop() true: reading objects goes on, since a
    // later one may still contradict the document, and that outranks silence.
    void silent(const char* reason)
    {
        if (silence == nullptr)
            silence = reason;
    }
    bool stop() const { return contradicted; }
};

// A reference counts as no integer here and gives the fallback. Callers may pass kNone as the
// fallback without confusion: a non-negative signed 64-bit value is at most 2^63 - 1, and kNone is
// 2^64 - 1.
std::uint64_t integerOf(const PdfValue* value, std::uint64_t fallback)
{
    return value != nullptr && value->isInteger() && value->integer >= 0 ? static_cast<std::uint64_t>(value->integer)
                                                                          : fallback;
}

// The first filter of a stream's dictionary ("" when none), and whether more follow.
std::string firstFilter(const PdfValue& dictionary, bool& more)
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
    // "?" stands for an entry that is present but not readable as a name, such as a reference. It
    // equals no filter name the callers know, so they fall silent and do not take the stream for
    // an unfiltered one.
    return filter->kind == PdfValue::Kind::Array && filter->items.empty() ? std::string{} : std::string{"?"};
}

// The revisions of one PDF: its cross-reference sections and what they list.
class Revisions {
public:
    Revisions(PdfObjectReader& reader, Verdict& verdict) : m_reader(reader), m_verdict(verdict) {}

    // Reads the sections from the last startxref's offset back through /Prev (and a hybrid
    // file's /XRefStm). False when the walk failed (the verdict says why).
    bool walk(std::uint64_t offset)
    {
        // Used as a stack: the section pushed last is read next. This gives the newest-first order
        // that m_newest depends on, so a change to a queue or to the order of the two pushes below
        // could change which definition offsetOf returns.
        std::vector<std::uint64_t> pending{offset};
        std::set<std::uint64_t> visited;
        while (!pending.empty()) {
            const std::uint64_t next = pending.back();
            pending.pop_back();
            // An offset met a second time ends the walk. Without this, two sections whose /Prev
            // name each other would be read until the limit on sections is reached.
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
            if (trailer.previous != kNone)
                pending.push_back(trailer.previous);
            // A hybrid file's stream of the same revision comes before its older ones.
            if (trailer.xrefStream != kNone)
                pending.push_back(trailer.xrefStream);
        }
        return true;
    }

    const std::vector<Entry>& inUse() const { return m_inUse; }
    // Objects kept in object streams: number, the stream's object number, the index there.
    const std::vector<Entry>& compressed() const { return m_compressed; }
    // Filled by the walk with the ranges of the sections alone. The caller copies them and lets
    // readAll add the objects' ranges to the copy.
    const std::vector<Span>& spans() const { return m_spans; }
    bool encrypted() const { return m_encrypted; }
    // The offset of object number's newest definition; kNone when none is listed.
    std::uint64_t offsetOf(std::uint64_t number) const
    {
        // Holds only objects that stand in the document by themselves. For an object kept in an
        // object stream the answer is kNone, as for one that is not listed at all.
        const auto found = m_newest.find(number);
        return found == m_newest.end() ? kNone : found->second;
    }
    // The cross-reference streams read (already judged whole).
    const std::set<std::uint64_t>& streamSections() const { return m_streamSections; }

    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

private:
    struct Trailer {
        std::uint64_t previous = kNone;
        std::uint64_t xrefStream = kNone;
    };

    bool section(std::uint64_t offset, Trailer& trailer)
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
        // The comma expression lets the step over white space happen inside the condition, between
        // the two numbers. Two integers are enough to try the place as an object; stream() then
        // finds out whether it is one. position itself stays at the first number, because stream()
        // reads the object's head again from there.
        if (m_reader.unsignedInteger(at, number) && (at = m_reader.skipSpace(at), true) &&
            m_reader.unsignedInteger(at, generation))
            return stream(position, number, generation, trailer);
        m_verdict.contradict(position, "its startxref points at no cross-reference section");
        return false;
    }

    bool addEntry(std::uint64_t number, std::uint64_t offset, std::uint64_t generation, std::uint64_t at)
    {
        // Both kinds of entry count towards one limit over all sections, which bounds the memory
        // the lists take even when many small sections add up.
        if (++m_entries > PdfXrefCheck::kMaxEntries) {
            m_verdict.silent("its cross-reference tables are too long to check here");
            return false;
        }
        // The contradiction is reported at the place that made the claim, since the claimed offset
        // lies outside the document. The test also gives the later reads an offset that is below
        // the size.
        if (offset >= m_reader.size()) {
            m_verdict.contradict(at, "an object's offset points past its end");
            return false;
        }
        m_inUse.push_back({offset, number, generation});
        // emplace leaves a key that is already present unchanged, and this is what keeps the
        // offset that was read first.
        m_newest.emplace(number, offset); // the newest revision is read first
        return true;
    }

    bool addCompressed(std::uint64_t number, std::uint64_t stream, std::uint64_t index)
    {
        if (++m_entries > PdfXrefCheck::kMaxEntries) {
            m_verdict.silent("its cross-reference tables are too long to check here");
            return false;
        }
        // Entry's fields are reused in another meaning. Object 8 at index 1 of object stream 5
        // becomes {1, 8, 5}: offset holds the index and generation holds the stream's number.
        m_compressed.push_back({index, number, stream});
        return true;
    }

    void readTrailer(const PdfValue& dictionary, Trailer& trailer)
    {
        trailer.previous = integerOf(dictionary.find("Prev"), kNone);
        trailer.xrefStream = integerOf(dictionary.find("XRefStm"), kNone);
        // Once a trailer names /Encrypt the flag stays set, whichever revision it was. Streams are
        // judged only after the walk, so they see the final value.
        m_encrypted = m_encrypted || dictionary.find("Encrypt") != nullptr;
    }

    // The subsections of a table after "xref", then its trailer.
    bool table(std::uint64_t start, Trailer& trailer)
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
                // The span runs from "xref" to just behind the trailer's dictionary. The
                // "startxref" that follows is not part of it and is accepted later, by
                // onlySpaceBetween.
                m_spans.push_back({start, position});
                return true;
            }
            std::uint64_t first = 0;
            std::uint64_t count = 0;
            // In C++ an assignment yields its left side as an lvalue, so the inner assignment
            // first moves position over white space and unsignedInteger then moves the same
            // variable over the number.
            if (!m_reader.unsignedInteger(position, first) ||
                !m_reader.unsignedInteger(position = m_reader.skipSpace(position), count))
                return breaksOff(position);
            // count comes from the document and may have 18 digits, but the loop ends at the first
            // entry that does not parse, so the document's size bounds it. first and count are
            // both below 10^18, so first + i cannot overflow 64 bits.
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
                // Free entries are read over and not recorded. An entry in use with offset 0 is
                // treated the same way: run() has already found "%PDF-" there, so no object can
                // begin at that place.
                if (kind == 'n' && offset != 0 && !addEntry(first + i, offset, generation, line))
                    return false;
            }
        }
    }

    bool breaksOff(std::uint64_t at)
    {
        m_verdict.contradict(at, "its cross-reference table breaks off");
        return false;
    }

    // A cross-reference stream: its entries, inflated, in rows of the widths /W gives.
    bool stream(std::uint64_t offset, std::uint64_t number, std::uint64_t generation, Trailer& trailer)
    {
        // The number and generation were read from this very place a moment ago, so they match.
        // What is tested here is the syntax behind them.
        PdfObjectReader::IndirectObject object = m_reader.readObjectHead(offset, number, generation);
        const PdfValue& dictionary = object.value;
        const PdfValue* type = dictionary.find("Type");
        // This has to come before the next test, which takes every status other than Read for a
        // contradiction. A limit of the reader says nothing against the document.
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
        // A /Length given as a reference counts as missing: the tables that would resolve it are
        // still being read at this point.
        const std::uint64_t length = integerOf(dictionary.find("Length"), kNone);
        if (widths == nullptr || widths->kind != PdfValue::Kind::Array || widths->items.size() != 3 ||
            length == kNone) {
            m_verdict.contradict(offset, "its cross-reference stream has no widths or length");
            return false;
        }
        std::uint64_t width[3];
        for (int i = 0; i < 3; ++i) {
            width[i] = integerOf(&widths->items[static_cast<std::size_t>(i)], kNone);
            // One comparison covers two cases: a width that is too large, and an entry that is no
            // non-negative integer, which integerOf has turned into kNone.
            if (width[i] > kMaxFieldWidth) {
                m_verdict.contradict(offset, "its cross-reference stream's widths are no widths");
                return false;
            }
        }
        const std::uint64_t rowBytes = width[0] + width[1] + width[2];
        // The length is compared with the bytes that remain, because streamBegin + length could
        // wrap around for a huge length. Widths that are all 0 are refused here too, since
        // rowBytes is a divisor below.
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
        m_spans.push_back({offset, end});
        // Remembered so that readAll passes over this object if a section lists it: its data have
        // been read here already.
        m_streamSections.insert(offset);
        // The subsections: /Index pairs, or all objects from 0 to /Size.
        std::vector<std::uint64_t> index;
        if (const PdfValue* pairs = dictionary.find("Index"); pairs != nullptr && pairs->kind == PdfValue::Kind::Array) {
            for (const PdfValue& item : pairs->items)
                index.push_back(integerOf(&item, kNone));
        } else {
            index = {0, integerOf(dictionary.find("Size"), 0)};
        }
        // The row runs on through all subsections and does not start again with each. With /Index
        // [0 1 20 2], row 0 is object 0 and rows 1 and 2 are objects 20 and 21. Because every pair
        // is tested against the rows left, row never passes rowCount and the subtraction cannot
        // wrap.
        std::uint64_t row = 0;
        const std::uint64_t rowCount = rows.size() / rowBytes;
        for (std::size_t pair = 0; pair + 1 < index.size(); pair += 2) {
            if (index[pair] == kNone || index[pair + 1] == kNone || index[pair + 1] > rowCount - row) {
                m_verdict.contradict(offset, "its cross-reference stream lists more entries than it holds");
                return false;
            }
            for (std::uint64_t i = 0; i < index[pair + 1]; ++i, ++row) {
                const std::uint8_t* fields = rows.data() + row * rowBytes;
                // With a first width of 0 the rows carry no type, and the type is then 1, an
                // object in use; the other two fields start at 0. The bytes are gathered highest
                // first. With /W [1 2 1] the row 01 02 10 00 gives type 1, offset 0x0210 = 528 and
                // generation 0.
                std::uint64_t value[3] = {std::uint64_t{width[0] == 0}, 0, 0};
                for (int f = 0, at = 0; f < 3; at += static_cast<int>(width[f]), ++f)
                    for (std::uint64_t b = 0; b < width[f]; ++b)
                        value[f] = value[f] << 8 | fields[at + static_cast<int>(b)];
                // For type 1 the second field is an offset and the third a generation; for type 2
                // they are the object stream's number and the index in it. Rows of another type,
                // such as 0 for free objects, only take up their place.
                if (value[0] == 1 && !addEntry(index[pair] + i, value[1], value[2], offset))
                    return false;
                if (value[0] == 2 && !addCompressed(index[pair] + i, value[1], value[2]))
                    return false;
            }
        }
        return true;
    }

    // A cross-reference stream's data, inflated and unpredicted (PNG predictors by row).
    bool inflateRows(const PdfValue& dictionary, std::uint64_t begin, std::uint64_t end, std::uint64_t rowBytes,
                     std::vector<std::uint8_t>& rows)
    {
        bool more = false;
        const std::string filter = firstFilter(dictionary, more);
        std::vector<std::uint8_t> data;
        if (!streamData(filter, more, begin, end, data))
            return false;
        std::uint64_t predictor = 1;
        std::uint64_t columns = 1;
        if (const PdfValue* parameters = dictionary.find("DecodeParms");
            parameters != nullptr && parameters->kind == PdfValue::Kind::Dictionary) {
            predictor = integerOf(parameters->find("Predictor"), 1);
            columns = integerOf(parameters->find("Columns"), 1);
        }
        // From 10 upwards the predictor only says that the rows are PNG rows. Each row names its
        // own filter in its first byte, so 12 and 15 are read alike. Below 10 only 1, which means
        // no prediction, can be read.
        if (predictor < 10) {
            if (predictor != 1) {
                m_verdict.silent("its cross-reference stream's predictor is not read here");
                return false;
            }
            rows = std::move(data);
            return true;
        }
        // columns is the document's own number. Once it equals rowBytes it is at most 24, so the
        // stride and the sizes computed from it stay small.
        if (columns != rowBytes) {
            m_verdict.contradict(begin, "its cross-reference stream's rows are not its entries");
            return false;
        }
        // Each row: a filter byte, then the row's bytes as differences from its
        // neighbours (left, above, both, or the Paeth predictor of the three).
        const std::uint64_t stride = columns + 1;
        // Bytes at the end that fill no whole row are left out. If /Index counts on them, stream()
        // finds too few rows and contradicts there.
        const std::uint64_t count = data.size() / stride;
        rows.assign(static_cast<std::size_t>(count * columns), 0);
        for (std::uint64_t row = 0; row < count; ++row) {
            const std::uint8_t kind = data[static_cast<std::size_t>(row * stride)];
            const std::uint8_t* in = data.data() + row * stride + 1;
            std::uint8_t* out = rows.data() + row * columns;
            // Points into the output, not the input: the differences are taken from bytes already
            // restored, so rows must be decoded from first to last and bytes from left to right.
            // In the first row and the first column the missing neighbours count as 0.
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
                    // The neighbour closest to left + up - upLeft is taken, and on a tie left goes
                    // before up and up before upLeft. With left 10, up 20 and upLeft 15, p is 15,
                    // the distances are 5, 5 and 0, and 15 is added.
                    const int p = left + up - upLeft;
                    const int pa = std::abs(p - left);
                    const int pb = std::abs(p - up);
                    const int pc = std::abs(p - upLeft);
                    add = pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
                }
                // The sum is meant to wrap at 256: a stored 255 above which stands 3 gives 258,
                // kept as 2, so 255 works as a difference of -1.
                out[i] = static_cast<std::uint8_t>(in[i] + add);
            }
        }
        return true;
    }

    // A cross-reference stream's bytes: inflated, or as they stand when unfiltered (each
    // entry is then seen where its object is read).
    bool streamData(const std::string& filter, bool more, std::uint64_t begin, std::uint64_t end,
                    std::vector<std::uint8_t>& data)
    {
        if ((filter != "FlateDecode" && !filter.empty()) || more) {
            m_verdict.silent("its cross-reference stream is not compressed as this check reads");
            return false;
        }
        // Limits the bytes as they stand in the document. For a compressed stream the same limit
        // is handed to inflate for what comes out, because a short input can inflate to a very
        // long output.
        if (end - begin > kMaxXrefStreamBytes) {
            m_verdict.silent("its cross-reference stream is too large to read here");
            return false;
        }
        auto keep = [&](const std::uint8_t* bytes, std::size_t size) {
            data.insert(data.end(), bytes, bytes + size);
            return true;
        };
        // The reader may hold a pointer into the view, and the calls below read through the same
        // view and may move it. It is dropped before them and again afterwards, so that the next
        // read does not use a stale pointer.
        m_reader.forget();
        if (filter.empty()) {
            const bool read = forEachPiece(m_reader.view(), begin, end, [&](const std::uint8_t* bytes, std::uint32_t size) {
                return keep(bytes, size);
            });
            m_reader.forget();
            if (!read)
                m_verdict.silent("its cross-reference stream cannot be read");
            return read;
        }
        const FlateStream::Result inflated = FlateStream::inflate(m_reader.view(), begin, end, kMaxXrefStreamBytes, keep);
        m_reader.forget();
        // A wrong checksum contradicts here, while judgeStream only falls silent on one. These
        // bytes are the entries by which everything else is found.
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

    PdfObjectReader& m_reader;
    Verdict& m_verdict;
    std::vector<Entry> m_inUse;
    std::vector<Entry> m_compressed; // offset: the index in the stream; generation: the stream
    std::unordered_map<std::uint64_t, std::uint64_t> m_newest;
    std::vector<Span> m_spans;
    std::set<std::uint64_t> m_streamSections;
    std::uint64_t m_entries = 0;
    bool m_encrypted = false;
};

// Every object the revisions list, read at its offset; with streams, their data judged.
class Objects {
public:
    // The budget is a fixed amount plus a share for each byte of the document. The size is capped
    // before the multiplication so that the product takes at most half of the 64-bit range, which
    // leaves the other half for the fixed amount.
    Objects(PdfObjectReader& reader, const Revisions& revisions, Verdict& verdict)
        : m_reader(reader), m_revisions(revisions), m_verdict(verdict),
          m_budget(PdfXrefCheck::kMaxInflatedBytes +
                   std::min(reader.size(), ~std::uint64_t{0} / (2 * PdfXrefCheck::kMaxInflatedPerByte)) *
                       PdfXrefCheck::kMaxInflatedPerByte)
    {
    }

    void readAll(std::vector<Span>& spans)
    {
        std::vector<Entry> entries = m_revisions.inUse();
        // Revisions may list the same object at the same place again, and those copies are
        // dropped. After that, two neighbours with one offset differ in number or generation, so
        // at most one of them can be right and the test in the loop contradicts.
        std::sort(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        for (std::size_t i = 0; i < entries.size() && !m_verdict.stop(); ++i) {
            const Entry& entry = entries[i];
            // One place holds one object.
            if (i > 0 && entries[i - 1].offset == entry.offset) {
                m_verdict.contradict(entry.offset, "an object is not where its cross-reference table says");
                return;
            }
            if (m_revisions.streamSections().count(entry.offset) != 0)
                continue; // a cross-reference stream, read whole with its section
            const std::uint64_t end = read(entry);
            // An object that failed or could not be judged adds no span. Its bytes then count as
            // unaccounted for in onlySpaceBetween.
            if (end != 0)
                spans.push_back({entry.offset, end});
        }
    }

private:
    // Past the object's "endobj"; 0 when it failed or cannot be judged.
    std::uint64_t read(const Entry& entry)
    {
        const PdfObjectReader::IndirectObject object = m_reader.readObjectHead(entry.offset, entry.number, entry.generation);
        if (object.status == PdfObjectReader::Status::TooLarge) {
            m_verdict.silent("an object is too large to read here");
            return 0;
        }
        if (object.status != PdfObjectReader::Status::Read) {
            // A failure at the very first byte means that the expected object does not begin
            // there, so the table is wrong. A failure further on means that the object was found
            // but its content is broken.
            m_verdict.contradict(object.failedAt, object.failedAt == entry.offset
                                                      ? "an object is not where its cross-reference table says"
                                                      : "an object does not parse");
            return 0;
        }
        if (!object.hasStream)
            return object.end;
        const std::uint64_t length = streamLength(object.value);
        if (length == Revisions::kNone) {
            m_verdict.silent("a stream's length cannot be found");
            return 0;
        }
        if (length > m_reader.size() - object.streamBegin) {
            m_verdict.contradict(object.streamBegin, "a stream runs past its end");
            return 0;
        }
        const std::uint64_t dataEnd = object.streamBegin + length;
        // The length is confirmed from the other side: "endstream" and "endobj" must follow
        // exactly where it says the data end. Only then are the data themselves looked at.
        const std::uint64_t end = m_reader.streamEnd(dataEnd);
        if (end == 0) {
            m_verdict.contradict(dataEnd, "a stream does not end where its length says");
            return 0;
        }
        judgeStream(entry.number, object.value, object.streamBegin, dataEnd);
        return end;
    }

    // /Length, given or in the object it refers to.
    std::uint64_t streamLength(const PdfValue& dictionary)
    {
        const PdfValue* length = dictionary.find("Length");
        if (length == nullptr)
            return Revisions::kNone;
        if (length->kind != PdfValue::Kind::Reference)
            return integerOf(length, Revisions::kNone);
        const std::uint64_t number = static_cast<std::uint64_t>(length->integer);
        const std::uint64_t offset = m_revisions.offsetOf(number);
        if (offset == Revisions::kNone)
            return Revisions::kNone;
        // The reference is followed one step only. If the object found is itself a reference or no
        // integer, integerOf gives kNone and the caller falls silent.
        const PdfObjectReader::IndirectObject object = m_reader.readObjectHead(offset, number, length->generation);
        if (object.status != PdfObjectReader::Status::Read || object.hasStream)
            return Revisions::kNone;
        return integerOf(&object.value, Revisions::kNone);
    }

    void judgeStream(std::uint64_t number, const PdfValue& dictionary, std::uint64_t begin, std::uint64_t end)
    {
        if (m_revisions.encrypted()) {
            m_verdict.silent("it is encrypted");
            return;
        }
        bool more = false;
        const std::string filter = firstFilter(dictionary, more);
        m_reader.forget();
        const PdfValue* type = dictionary.find("Type");
        const bool objectStream = type != nullptr && type->kind == PdfValue::Kind::Name && type->name == "ObjStm";
        std::vector<std::uint8_t> held;
        // Stays empty unless the stream is an object stream. For other streams it only matters
        // whether they inflate, so their output is not kept.
        FlateStream::Sink keep;
        if (objectStream)
            keep = [&](const std::uint8_t* data, std::size_t size) {
                if (held.size() + size > kMaxObjectStreamBytes)
                    return false;
                held.insert(held.end(), data, data + size);
                return true;
            };
        if (filter == "FlateDecode") {
            const FlateStream::Result inflated = FlateStream::inflate(m_reader.view(), begin, end, m_budget, keep);
            // All streams draw on one budget, so many small streams cannot together inflate
            // without limit. The minimum keeps the unsigned value from wrapping below 0.
            m_budget -= std::min(m_budget, inflated.inflated);
            // Some writers close a stream with a wrong checksum: its data inflated whole,
            // so nothing contradicts it, but nothing proves its bytes either.
            if (inflated.outcome == FlateStream::Outcome::Broken)
                m_verdict.contradict(inflated.failedAt, "a compressed stream does not inflate");
            else if (inflated.outcome == FlateStream::Outcome::BadChecksum)
                m_verdict.silent("a compressed stream's checksum does not hold");
            else if (inflated.outcome != FlateStream::Outcome::Inflated)
                m_verdict.silent("its streams inflate to more than is checked here");
            else if (objectStream)
                readObjectStream(number, dictionary, std::move(held), begin);
        } else if (filter == "DCTDecode" && !more) {
            // The image is checked through a view of its own bytes, with offsets counted from its
            // start. That is why begin is added to failedAt before it is reported.
            Utils::SubsetDataView image(m_reader.view(), begin, end);
            const IntegrityOutcome decoded = JpegDecodeCheck::check(image, end - begin);
            if (decoded.verdict == IntegrityVerdict::Contradicted)
                m_verdict.contradict(begin + decoded.failedAt, "an image stream does not decode");
            else if (decoded.verdict == IntegrityVerdict::Silent)
                m_verdict.silent(decoded.reason);
        } else if (filter.empty()) {
            // Metadata (XMP) are XML text by their definition; another unfiltered stream
            // may hold binary data of its own.
            const PdfValue* type = dictionary.find("Type");
            const bool metadata = type != nullptr && type->kind == PdfValue::Kind::Name && type->name == "Metadata";
            if (!isText(begin, end) && metadata)
                m_verdict.contradict(begin, "its metadata stream holds bytes that are no text");
            else if (!isText(begin, end))
                m_verdict.silent("an unfiltered stream holds bytes that cannot be judged");
        } else {
            m_verdict.silent("a stream's filter is not checked here");
        }
        m_reader.forget();
    }

    // The objects an object stream holds: /N pairs of an object number and its offset
    // from /First, then the objects, each a value that parses where its pair says.
    void readObjectStream(std::uint64_t number, const PdfValue& dictionary, std::vector<std::uint8_t> data,
                          std::uint64_t at)
    {
        const std::uint64_t count = integerOf(dictionary.find("N"), Revisions::kNone);
        const std::uint64_t first = integerOf(dictionary.find("First"), Revisions::kNone);
        // Taken before the vector is moved into the view, since a vector that has been moved from
        // no longer has a dependable size.
        const std::uint64_t size = data.size();
        // The order of the tests matters: first is known to be at most size before size - first is
        // used below. A pair takes at least two digits, so a count beyond about half the size
        // cannot be true, and refusing it bounds the loop.
        if (count == Revisions::kNone || first == Revisions::kNone || first > size || count > size / 2 + 1) {
            m_verdict.contradict(at, "an object stream's header is no header");
            return;
        }
        Utils::MemoryDataView view(std::move(data), 1);
        PdfObjectReader objects(view, size);
        // Objects are read in order of their offsets, so when two revisions define the same stream
        // number, the list that remains is that of the one further on in the document.
        std::vector<std::uint64_t>& numbers = m_objectStreams[number];
        numbers.clear();
        std::uint64_t position = 0;
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint64_t object = 0;
            std::uint64_t offset = 0;
            position = objects.skipSpace(position);
            if (!objects.unsignedInteger(position, object) ||
                !objects.unsignedInteger(position = objects.skipSpace(position), offset) || offset > size - first) {
                m_verdict.contradict(at, "an object stream's header is no header");
                return;
            }
            // With /First 8 and the data "7 0 8 3 12 34", object 7 is read at 8 + 0 and object 8
            // at 8 + 3 = 11, giving the values 12 and 34. The list of numbers becomes 7, 8, so the
            // index of a number in it is the object's index in the stream.
            std::uint64_t value = first + offset;
            PdfValue parsed;
            const PdfObjectReader::Status status = objects.readValue(value, parsed);
            if (status == PdfObjectReader::Status::TooLarge) {
                m_verdict.silent("an object is too large to read here");
                return;
            }
            if (status != PdfObjectReader::Status::Read) {
                m_verdict.contradict(at, "an object in an object stream does not parse");
                return;
            }
            numbers.push_back(object);
        }
    }

public:
    // Each object the sections keep in an object stream stands there, at its index.
    void checkCompressed()
    {
        for (const Entry& entry : m_revisions.compressed()) {
            if (m_verdict.stop())
                return;
            const auto stream = m_objectStreams.find(entry.generation);
            // The stream may be missing because it is encrypted, too large or not listed as an
            // object in use. This does not show that the document is damaged, so it is no
            // contradiction.
            if (stream == m_objectStreams.end()) {
                m_verdict.silent("an object stream its sections name was not read");
                return;
            }
            if (entry.offset >= stream->second.size() || stream->second[entry.offset] != entry.number) {
                m_verdict.contradict(0, "an object stream does not hold an object where its section says");
                return;
            }
        }
    }

private:
    // Printable ASCII, white space and well-formed UTF-8: what an unfiltered stream of
    // content or metadata holds, and what a piece of a compressed or binary file does not.
    bool isText(std::uint64_t begin, std::uint64_t end)
    {
        // The number of bytes a UTF-8 character still needs. It lives outside the lambda because a
        // character may be split between two pieces. For E2 82 AC it goes to 2, then 1, then 0.
        int continuation = 0;
        bool text = true;
        const bool read = forEachPiece(m_reader.view(), begin, end, [&](const std::uint8_t* data, std::uint32_t count) {
            for (std::uint32_t i = 0; i < count && text; ++i) {
                const std::uint8_t c = data[i];
                if (continuation > 0) {
                    text = (c & 0xC0) == 0x80;
                    --continuation;
                } else if (c >= 0xC2 && c <= 0xF4) {
                    continuation = c >= 0xF0 ? 3 : (c >= 0xE0 ? 2 : 1);
                } else {
                    text = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
                }
            }
            return text;
        });
        // A count above 0 at the end means that the data stop in the middle of a character, which
        // is no text either.
        return read && text && continuation == 0;
    }

    PdfObjectReader& m_reader;
    const Revisions& m_revisions;
    Verdict& m_verdict;
    std::uint64_t m_budget;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_objectStreams; // the numbers each holds
};

// What lies between the objects and sections: white space, comments and "startxref" with
// its offset only.
bool onlySpaceBetween(PdfObjectReader& reader, std::vector<Span> spans, std::uint64_t size)
{
    // Sections and objects were gathered in the order they were read, so they are sorted by place
    // first. The vector is the function's own copy.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::uint64_t cursor = 0;
    auto gapIsSpace = [&](std::uint64_t from, std::uint64_t to) {
        // skipSpace also passes comments, so "%%EOF" and the header line need no case of their
        // own. The step may go beyond the end of the gap, which ends the loop as well.
        for (std::uint64_t position = reader.skipSpace(from); position < to; position = reader.skipSpace(position)) {
            std::uint64_t value = 0;
            if (!reader.startsWith(position, "startxref"))
                return false;
            position = reader.skipSpace(position + 9);
            if (!reader.unsignedInteger(position, value))
                return false;
        }
        return true;
    };
    for (const Span& span : spans) {
        if (span.begin > cursor && !gapIsSpace(cursor, span.begin))
            return false;
        // The maximum is needed because one span may lie within another: after [0, 100) and [20,
        // 50) the cursor has to stay at 100, or bytes already covered would be tested as a gap.
        cursor = std::max(cursor, span.end);
    }
    return cursor >= size || gapIsSpace(cursor, size);
}

IntegrityOutcome run(Utils::DataView& view, std::uint64_t size)
{
    PdfObjectReader reader(view, size);
    if (!reader.startsWith(0, "%PDF-"))
        return IntegrityOutcome::silent("it is no PDF document");
    std::uint64_t end = size;
    while (end > 0 && isWhiteSpace(reader.at(end - 1)))
        --end;
    // The length is tested first, because end - 5 would wrap around for a shorter document.
    if (end < 5 || !reader.startsWith(end - 5, "%%EOF"))
        return IntegrityOutcome::contradicted(end, "it does not end with %%EOF");
    // The last "startxref" within the tail.
    std::uint64_t startxref = Revisions::kNone;
    // Goes backwards, so the last "startxref" is found first. at is lowered before the body uses
    // it: with end - 5 = 3000 the places tried are 2999 down to 1976. When fewer than 1024 bytes
    // stand before the marker, the lower bound is 0 and place 0 is the last one tried.
    for (std::uint64_t at = end - 5; at-- > (end - 5) - std::min<std::uint64_t>(end - 5, kTailBytes);)
        if (reader.startsWith(at, "startxref")) {
            startxref = at;
            break;
        }
    if (startxref == Revisions::kNone)
        return IntegrityOutcome::contradicted(end, "no startxref stands before its %%EOF");
    std::uint64_t position = reader.skipSpace(startxref + 9);
    std::uint64_t offset = 0;
    if (!reader.unsignedInteger(position, offset))
        return IntegrityOutcome::contradicted(position, "its startxref gives no offset");

    Verdict verdict;
    Revisions revisions(reader, verdict);
    // When the walk returns false it has already put its reason into the verdict, so nothing more
    // needs to be set here.
    if (revisions.walk(offset)) {
        std::vector<Span> spans = revisions.spans();
        Objects objects(reader, revisions, verdict);
        objects.readAll(spans);
        objects.checkCompressed();
        // Unnamed bytes do not contradict the document, they only prevent a proof. If an object
        // could not be judged before, its missing span fails this test too, but silent() keeps the
        // earlier and more exact reason.
        if (!verdict.stop() && !onlySpaceBetween(reader, std::move(spans), size))
            verdict.silent("bytes lie between its objects that no cross-reference section names");
    }
    // A contradiction goes before any silence. Its offset may be one the document merely claims,
    // far past the end, so it is limited to the size.
    if (verdict.contradicted)
        return IntegrityOutcome::contradicted(std::min(verdict.at, size), verdict.why);
    if (verdict.silence != nullptr)
        return IntegrityOutcome::silent(verdict.silence);
    // Reached only when no step found a contradiction or a reason for silence, so a new step that
    // cannot judge something has to call silent(), or the document would count as proven.
    return IntegrityOutcome::proven();
}

} // namespace

IntegrityOutcome PdfXrefCheck::check(Utils::DataView& view, std::uint64_t size)
{
    return run(view, size);
}

} // namespace FileInf
