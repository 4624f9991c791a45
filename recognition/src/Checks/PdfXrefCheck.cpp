/*
 * Judges a PDF by reading what its cross-reference sections list and comparing it with the bytes
 * that stand there. run finds the last startxref and lets PdfCrossReferences collect the entries;
 * Objects then reads each object in use, judges its stream by its filter and notes what the object
 * streams hold, which checkCompressed compares with the sections. Last, the spans gathered on the
 * way show whether bytes are left unexplained between objects. All steps share one reader and one
 * verdict, in which a contradiction outweighs silence and the first reason of each kind is kept.
 */
#include "recognition/src/Checks/PdfXrefCheck.h"

#include "core/src/MemoryDataView.h"
#include "core/src/SubsetDataView.h"
#include "recognition/src/Checks/FlateStream.h"
#include "recognition/src/Checks/JpegDecodeCheck.h"
#include "recognition/src/Checks/PdfCrossReferences.h"
#include "recognition/src/ForEachChunk.h"
#include "recognition/src/PdfObjectReader.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace FileInf {

namespace {

// How far before the last "%%EOF" its "startxref" may stand.
constexpr std::uint64_t kTailBytes = 1024;
// An object stream's objects, inflated to be read, at most.
constexpr std::uint64_t kMaxObjectStreamBytes = std::uint64_t{64} << 20;

// Every object the revisions list, read at its offset; with streams, their data judged.
class Objects {
public:
    // The inflating budget is a fixed amount plus a share for each byte of the file. Capping the
    // size first keeps the product within half the 64-bit range, so a huge file cannot wrap it to
    // a small budget.
    Objects(PdfObjectReader& reader, const PdfCrossReferences& revisions, PdfVerdict& verdict)
        : m_reader(reader),
          m_revisions(revisions),
          m_verdict(verdict),
          m_budget(PdfXrefCheck::kMaxInflatedBytes +
                   std::min(reader.size(), ~std::uint64_t{0} / (2 * PdfXrefCheck::kMaxInflatedPerByte)) *
                       PdfXrefCheck::kMaxInflatedPerByte)
    {
    }

    // Adds to spans the extent of each object it could read to its end. It must run before
    // checkCompressed, which relies on the object streams read here.
    void readAll(std::vector<PdfSpan>& spans)
    {
        std::vector<PdfEntry> entries = m_revisions.inUse();
        std::sort(entries.begin(), entries.end());
        // Revisions may repeat an entry unchanged; such copies collapse into one. Entries that
        // still share an offset differ in number or generation, and sorting has put them side by
        // side for the test below.
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        for (std::size_t i = 0; i < entries.size() && !m_verdict.stop(); ++i) {
            const PdfEntry& entry = entries[i];
            // One place holds one object.
            if (i > 0 && entries[i - 1].offset == entry.offset) {
                m_verdict.contradict(entry.offset, "an object is not where its cross-reference table says");
                return;
            }
            if (m_revisions.streamSections().count(entry.offset) != 0)
                continue; // a cross-reference stream, read whole with its section
            const std::uint64_t end = read(entry);
            // An object without an end leaves a gap, but read has by then given its reason to the
            // verdict, and the gap's later one does not replace it.
            if (end != 0)
                spans.push_back({entry.offset, end});
        }
    }

private:
    // Past the object's "endobj"; 0 when it failed or cannot be judged.
    std::uint64_t read(const PdfEntry& entry)
    {
        // The expected number and generation go along, so the object head is read against what the
        // entry says.
        const PdfObjectReader::IndirectObject object =
            m_reader.readObjectHead(entry.offset, entry.number, entry.generation);
        if (object.status == PdfObjectReader::Status::TooLarge) {
            m_verdict.silent("an object is too large to read here");
            return 0;
        }
        if (object.status != PdfObjectReader::Status::Read) {
            // A failure at the very offset listed means the object is not there; one further on
            // means that it begins there but its content is damaged.
            m_verdict.contradict(object.failedAt, object.failedAt == entry.offset
                                                      ? "an object is not where its cross-reference table says"
                                                      : "an object does not parse");
            return 0;
        }
        if (!object.hasStream)
            return object.end;
        const std::uint64_t length = streamLength(object.value);
        if (length == PdfCrossReferences::kNone) {
            m_verdict.silent("a stream's length cannot be found");
            return 0;
        }
        // Written as a subtraction so that a huge length cannot wrap the sum below.
        if (length > m_reader.size() - object.streamBegin) {
            m_verdict.contradict(object.streamBegin, "a stream runs past its end");
            return 0;
        }
        const std::uint64_t dataEnd = object.streamBegin + length;
        const std::uint64_t end = m_reader.streamEnd(dataEnd);
        if (end == 0) {
            m_verdict.contradict(dataEnd, "a stream does not end where its length says");
            return 0;
        }
        // The stream is judged only once its bounds are known to hold. The end is returned
        // whatever the judgement, since the extent is known either way.
        judgeStream(entry.number, object.value, object.streamBegin, dataEnd);
        return end;
    }

    // /Length, given or in the object it refers to.
    std::uint64_t streamLength(const PdfValue& dictionary)
    {
        // Answers kNone wherever no length can be had, which read turns into silence, not a
        // contradiction.
        const PdfValue* length = dictionary.find("Length");
        if (length == nullptr)
            return PdfCrossReferences::kNone;
        if (length->kind != PdfValue::Kind::Reference)
            return unsignedOf(length, PdfCrossReferences::kNone);
        const std::uint64_t number = static_cast<std::uint64_t>(length->integer);
        // offsetOf knows only objects that stand in the file on their own. A length listed only in
        // an object stream is therefore not found.
        const std::uint64_t offset = m_revisions.offsetOf(number);
        if (offset == PdfCrossReferences::kNone)
            return PdfCrossReferences::kNone;
        const PdfObjectReader::IndirectObject object = m_reader.readObjectHead(offset, number, length->generation);
        if (object.status != PdfObjectReader::Status::Read || object.hasStream)
            return PdfCrossReferences::kNone;
        return unsignedOf(&object.value, PdfCrossReferences::kNone);
    }

    void judgeStream(std::uint64_t number, const PdfValue& dictionary, std::uint64_t begin, std::uint64_t end)
    {
        // Encrypted data would not inflate or decode as they stand, so judging them would
        // contradict a sound file.
        if (m_revisions.encrypted()) {
            m_verdict.silent("it is encrypted");
            return;
        }
        // more tells that the first filter is not the only one. FlateDecode is tried either way,
        // as it is the first to undo; DCTDecode must stand alone, or the stream falls to the last
        // branch.
        bool more = false;
        const std::string filter = firstFilterOf(dictionary, more);
        // The view is read directly from here on, so the reader is told to forget before and again
        // at the end.
        m_reader.forget();
        const PdfValue* type = dictionary.find("Type");
        const bool objectStream = type != nullptr && type->kind == PdfValue::Kind::Name && type->name == "ObjStm";
        std::vector<std::uint8_t> held;
        FlateStream::Sink keep;
        // Only an object stream's data are kept, to be parsed afterwards. For the others keep
        // stays unset, and inflating is itself the check.
        if (objectStream)
            keep = [&](const std::uint8_t* data, std::size_t size) {
                if (held.size() + size > kMaxObjectStreamBytes)
                    return false;
                held.insert(held.end(), data, data + size);
                return true;
            };
        if (filter == "FlateDecode") {
            const FlateStream::Result inflated = FlateStream::inflate(m_reader.view(), begin, end, m_budget, keep);
            // One budget serves all streams of the file, so many small ones cannot together cost
            // more than one big one. The min keeps the subtraction from wrapping below zero.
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
            // The image check sees the stream as a file of its own, from 0 to its length, so begin
            // is added to the offset it reports.
            Utils::SubsetDataView image(m_reader.view(), begin, end);
            const IntegrityOutcome decoded = JpegDecodeCheck::check(image, end - begin);
            if (decoded.verdict == IntegrityVerdict::Contradicted)
                m_verdict.contradict(begin + decoded.failedAt, "an image stream does not decode");
            else if (decoded.verdict == IntegrityVerdict::Silent)
                m_verdict.silent(decoded.reason);
        } else if (filter.empty()) {
            // Metadata (XMP) are XML text by their definition; another unfiltered stream
            // may hold binary data of its own.
            const bool metadata = type != nullptr && type->kind == PdfValue::Kind::Name && type->name == "Metadata";
            // The same finding weighs differently by /Type: it contradicts a metadata stream and
            // only silences another.
            if (!isText(begin, end)) {
                if (metadata)
                    m_verdict.contradict(begin, "its metadata stream holds bytes that are no text");
                else
                    m_verdict.silent("an unfiltered stream holds bytes that cannot be judged");
            }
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
        const std::uint64_t count = unsignedOf(dictionary.find("N"), PdfCrossReferences::kNone);
        const std::uint64_t first = unsignedOf(dictionary.find("First"), PdfCrossReferences::kNone);
        const std::uint64_t size = data.size();
        // Each pair needs at least two digits, so a count beyond about half the data cannot be
        // true; 10 bytes allow at most 6. Testing first against size keeps size - first below from
        // wrapping.
        if (count == PdfCrossReferences::kNone || first == PdfCrossReferences::kNone || first > size ||
            count > size / 2 + 1) {
            m_verdict.contradict(at, "an object stream's header is no header");
            return;
        }
        // data is moved from here, so size had to be taken before. The second reader works on the
        // inflated bytes, with positions counted from their start.
        Utils::MemoryDataView view(std::move(data), 1);
        PdfObjectReader objects(view, size);
        // The list is filed under the stream's object number. Should that number be defined at two
        // offsets, clear leaves the objects of the stream read last, not both lists joined.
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
            // value is a cursor of its own, so parsing an object does not disturb position, which
            // goes on through the header. With /First 10 and the pairs 12 0 and 15 8, object 12 is
            // parsed at 10 and object 15 at 18.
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
            // Added only after its value has parsed, and in header order, so an object's place in
            // the list is its index in the stream.
            numbers.push_back(object);
        }
    }

public:
    // Each object the sections keep in an object stream stands there, at its index.
    void checkCompressed()
    {
        // Needs the lists that readAll has filled. In these entries offset is the index and
        // generation the stream's object number.
        for (const PdfEntry& entry : m_revisions.compressed()) {
            if (m_verdict.stop())
                return;
            const auto stream = m_objectStreams.find(entry.generation);
            // No list exists for a stream that was not inflated whole or not reached, so nothing
            // can be said about its objects.
            if (stream == m_objectStreams.end()) {
                m_verdict.silent("an object stream its sections name was not read");
                return;
            }
            // The index comes from the file, so its range is tested before the list is read. With
            // the list 12, 15, an entry for object 15 at index 1 holds, and at index 0 or 2 it
            // contradicts.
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
        // Counts the continuation bytes still due. It lives outside the lambda because a character
        // may be split between two chunks.
        int continuation = 0;
        bool text = true;
        const bool read = forEachChunk(m_reader.view(), begin, end, [&](const std::uint8_t* data, std::uint32_t count) {
            for (std::uint32_t i = 0; i < count && text; ++i) {
                const std::uint8_t c = data[i];
                if (continuation > 0) {
                    text = (c & 0xC0) == 0x80;
                    --continuation;
                } else if (c >= 0xC2 && c <= 0xF4) {
                    // The lead byte gives how many bytes follow: after C3 one is due, after E2 two
                    // and after F0 three.
                    continuation = c >= 0xF0 ? 3 : (c >= 0xE0 ? 2 : 1);
                } else {
                    text = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
                }
            }
            return text;
        });
        // A stream that ends in the middle of a character is no text.
        return read && text && continuation == 0;
    }

    PdfObjectReader& m_reader;
    const PdfCrossReferences& m_revisions;
    PdfVerdict& m_verdict;
    // What may still be inflated, over all the streams yet to come.
    std::uint64_t m_budget;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_objectStreams; // the numbers each holds
};

// What lies between the objects and sections: white space, comments and "startxref" with
// its offset only.
bool onlySpaceBetween(PdfObjectReader& reader, std::vector<PdfSpan> spans, std::uint64_t size)
{
    // The spans arrive as sections first, then objects, so they must be sorted before the gaps
    // between neighbours can be seen.
    std::sort(spans.begin(), spans.end(), [](const PdfSpan& a, const PdfSpan& b) { return a.begin < b.begin; });
    std::uint64_t cursor = 0;
    auto gapIsSpace = [&](std::uint64_t from, std::uint64_t to) {
        // skipSpace may carry position beyond to, which ends the loop: the gap held nothing else.
        // Each round takes one "startxref" and its number, so a file with several revisions
        // passes.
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
    for (const PdfSpan& span : spans) {
        if (span.begin > cursor && !gapIsSpace(cursor, span.begin))
            return false;
        // Spans may overlap or nest; after 10 to 50, a span of 20 to 30 must not pull the cursor
        // back.
        cursor = std::max(cursor, span.end);
    }
    return cursor >= size || gapIsSpace(cursor, size);
}

IntegrityOutcome run(Utils::DataView& view, std::uint64_t size)
{
    PdfObjectReader reader(view, size);
    if (!reader.startsWith(0, "%PDF-"))
        return IntegrityOutcome::silent("it is no PDF document");
    // White space after the marker is allowed, so the end is found before looking for %%EOF.
    std::uint64_t end = size;
    while (end > 0 && isPdfWhiteSpace(reader.at(end - 1)))
        --end;
    if (end < 5 || !reader.startsWith(end - 5, "%%EOF"))
        return IntegrityOutcome::contradicted(end, "it does not end with %%EOF");
    // The last "startxref" within the tail.
    std::uint64_t startxref = PdfCrossReferences::kNone;
    // Searches backwards, so the first hit is the last startxref. The comparison comes before the
    // decrement: with the marker at 3000, at runs from 2999 down to 1976, and near the file's
    // start it stops at 0 without wrapping inside the body.
    for (std::uint64_t at = end - 5; at-- > (end - 5) - std::min<std::uint64_t>(end - 5, kTailBytes);)
        if (reader.startsWith(at, "startxref")) {
            startxref = at;
            break;
        }
    if (startxref == PdfCrossReferences::kNone)
        return IntegrityOutcome::contradicted(end, "no startxref stands before its %%EOF");
    std::uint64_t position = reader.skipSpace(startxref + 9);
    std::uint64_t offset = 0;
    if (!reader.unsignedInteger(position, offset))
        return IntegrityOutcome::contradicted(position, "its startxref gives no offset");

    PdfVerdict verdict;
    PdfCrossReferences revisions(reader, verdict);
    // If the walk fails the entries are incomplete, so objects are not read and the verdict
    // already holds the reason.
    if (revisions.walk(offset)) {
        std::vector<PdfSpan> spans = revisions.spans();
        Objects objects(reader, revisions, verdict);
        // The order matters: readAll extends the spans and fills the object stream lists,
        // checkCompressed uses those lists, and the gaps mean something only when all spans are
        // in.
        objects.readAll(spans);
        objects.checkCompressed();
        if (!verdict.stop() && !onlySpaceBetween(reader, std::move(spans), size))
            verdict.silent("bytes lie between its objects that no cross-reference section names");
    }
    // A contradiction is reported even where something else was silenced. The offset may come from
    // the file's own numbers and lie beyond its end, so it is held to size.
    if (verdict.contradicted)
        return IntegrityOutcome::contradicted(std::min(verdict.at, size), verdict.why);
    if (verdict.silence != nullptr)
        return IntegrityOutcome::silent(verdict.silence);
    // Reached only when the walk and all checks left neither a contradiction nor a reason for
    // silence.
    return IntegrityOutcome::proven();
}

} // namespace

IntegrityOutcome PdfXrefCheck::check(Utils::DataView& view, std::uint64_t size)
{
    return run(view, size);
}

} // namespace FileInf
