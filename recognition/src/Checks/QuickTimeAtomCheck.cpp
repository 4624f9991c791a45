#include "recognition/src/Checks/QuickTimeAtomCheck.h"

#include "recognition/src/ByteCursor.h"
#include "recognition/src/Checks/VideoSampleCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace FileInf {

namespace {

using Codec = VideoSampleCheck::Codec;

// Atoms whose children fill them, on the way from the movie atom to a track's sample tables
// and its user data.
constexpr std::array<const char*, 9> kContainers = {"trak", "mdia", "minf", "dinf", "edts",
                                                    "udta", "mvex", "tref", "ilst"};
// The atoms a film's top level holds. Another type leaves the check silent: its bytes are
// no part of what the check reads.
constexpr std::array<const char*, 17> kTopLevel = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                   "uuid", "meta", "pdin", "moof", "mfra", "sidx",
                                                   "styp", "ssix", "prft", "emsg", "pnot"};
constexpr int kMaxDepth = 8;
// Sample descriptions read per track; samples that name a later one are not checked.
constexpr std::uint32_t kMaxDescriptions = 16;
// Where the atoms inside a visual sample description begin: after its 8-byte header, 8
// bytes of data reference and 70 bytes of picture fields.
constexpr std::uint64_t kVisualEntryChildren = 86;
constexpr std::uint64_t kCancelPollSamples = 1024;
constexpr const char* kUnfilled = "its atoms do not fill the atom that holds them";

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

struct Atom {
    char type[4];
    std::uint64_t begin;
    std::uint64_t body;
    std::uint64_t end;
};

// The atom at the cursor's position, which moves past it; within the cursor's end. A size
// of 0 runs to that end, which only the last atom of a file may do (toEnd).
Atom nextAtom(ByteCursor& cursor, bool toEnd = false)
{
    Atom atom{};
    atom.begin = cursor.position();
    std::uint64_t length = cursor.be32();
    std::memcpy(atom.type, cursor.take(4), 4);
    if (length == 1) {
        length = std::uint64_t{cursor.be32()} << 32;
        length |= cursor.be32();
        if (length < 16)
            throw Utils::DataAccessError(atom.begin, 16);
    } else if (length == 0 && toEnd) {
        length = cursor.end() - atom.begin;
    } else if (length < 8) {
        throw Utils::DataAccessError(atom.begin, 8);
    }
    atom.body = cursor.position();
    cursor.seek(atom.begin);
    cursor.skip(length);
    atom.end = cursor.position();
    return atom;
}

bool isType(const Atom& atom, const char* type)
{
    return std::memcmp(atom.type, type, 4) == 0;
}

// An atom's type is four printable characters (the copyright sign among them, which opens
// the names of QuickTime's text items): another file's bytes read as an atom seldom are.
bool printableType(const Atom& atom)
{
    return std::all_of(atom.type, atom.type + 4, [](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return (b >= 0x20 && b <= 0x7E) || b == 0xA9;
    });
}

// Whether the bytes are UTF-8 text.
bool utf8Text(const std::uint8_t* bytes, std::size_t size)
{
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t lead = bytes[at];
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        if (length == 0 || (length == 2 && lead < 0xC2) || length > size - at)
            return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((bytes[at + i] & 0xC0) != 0x80)
                return false;
        at += length;
    }
    return true;
}

// A metadata item's value (a data atom: its type, a locale, the value) of the UTF-8 type is
// text; values longer than this are not read as text.
constexpr std::uint64_t kMaxTextValue = 4096;

template <std::size_t N>
bool typeAmong(const Atom& atom, const std::array<const char*, N>& types)
{
    return std::any_of(types.begin(), types.end(), [&](const char* type) { return isType(atom, type); });
}

// How the samples of one sample description begin.
struct Description {
    Codec codec = Codec::None;
    std::uint32_t lengthSize = 4;
    QuickTimeSampleEntry entry{};
};

// H.264 and HEVC samples are checked only with the length size their decoder configuration
// atom (avcC, hvcC) gives; without a readable one they are not checked.
Description describe(Utils::DataView& view, const Atom& entry)
{
    Description description;
    std::memcpy(description.entry.type, entry.type, 4);
    description.entry.begin = entry.begin;
    description.entry.end = entry.end;
    if (isType(entry, "mp4v")) {
        description.codec = Codec::Mpeg4Visual;
        return description;
    }
    if (isType(entry, "jpeg") || isType(entry, "mjpa")) {
        description.codec = Codec::Jpeg;
        return description;
    }
    const char* configuration = nullptr;
    std::uint64_t lengthByte = 0; // in the configuration's body
    Codec codec = Codec::None;
    if (isType(entry, "avc1") || isType(entry, "avc3")) {
        configuration = "avcC";
        lengthByte = 4;
        codec = Codec::Avc;
    } else if (isType(entry, "hvc1") || isType(entry, "hev1")) {
        configuration = "hvcC";
        lengthByte = 21;
        codec = Codec::Hevc;
    } else {
        return description;
    }
    std::uint64_t body = 0;
    std::uint64_t bodyEnd = 0;
    if (entry.end - entry.begin < kVisualEntryChildren ||
        !QuickTimeAtomCheck::childAtom(view, entry.begin + kVisualEntryChildren, entry.end, configuration, body,
                                       bodyEnd) ||
        bodyEnd - body <= lengthByte)
        return description;
    const std::uint8_t* length = view.getData(body + lengthByte, 1);
    if (!length)
        return description;
    description.lengthSize = (*length & 3u) + 1;
    description.codec = codec;
    return description;
}

// Where a track's sample sizes stand: one size for every sample (stsz with a size), or a
// table of 32-bit (stsz) or 4-, 8- or 16-bit (stz2) fields.
struct SizeTable {
    std::uint32_t fixedSize = 0;
    std::uint32_t bits = 32;
    std::uint64_t at = 0;
    std::uint64_t end = 0;
};

// The sample sizes in order; a copy goes on from where the original stood.
class SizeReader {
public:
    SizeReader(Utils::DataView& view, const SizeTable& table) : m_cursor(view, table.at, table.end), m_table(table) {}

    std::uint64_t next()
    {
        if (m_table.fixedSize != 0)
            return m_table.fixedSize;
        switch (m_table.bits) {
        case 32:
            return m_cursor.be32();
        case 16:
            return m_cursor.be16();
        case 8:
            return m_cursor.u8();
        default:
            m_lowNibble = !m_lowNibble;
            if (!m_lowNibble)
                return m_byte & 0x0Fu;
            m_byte = m_cursor.u8();
            return m_byte >> 4;
        }
    }

private:
    ByteCursor m_cursor;
    SizeTable m_table;
    std::uint8_t m_byte = 0;
    bool m_lowNibble = false;
};

// A table atom: version and flags, an entry count, then the entries.
struct Table {
    bool present = false;
    std::uint32_t count = 0;
    std::uint64_t at = 0; // its first entry
    std::uint64_t end = 0;
};

// One track's sample tables, as far as the check needs them.
struct SampleTables {
    Table offsets; // stco or co64
    bool wideOffsets = false;
    bool hasSizes = false;
    SizeTable sizes;
    std::uint32_t sampleCount = 0;
    Table chunking;                 // stsc
    Table times;                    // stts
    Table composition;              // ctts
    Table sync;                     // stss
    std::uint64_t dependencies = 0; // sdtp's entries, one byte per sample
    bool hasDependencies = false;
    std::uint64_t tablesEnd = 0;
    std::uint32_t descriptionCount = 0;
    std::vector<Description> descriptions;
};

// The sample tables a track's stbl holds that the check reads.
bool isTable(const Atom& atom)
{
    constexpr std::array<const char*, 9> kTables = {"stco", "co64", "stsz", "stz2", "stsc",
                                                    "stts", "ctts", "stss", "sdtp"};
    return typeAmong(atom, kTables);
}

// The bytes of each entry of the table atoms whose body is version and flags, an entry
// count and the entries, exactly: stco 4, co64 8, stsc 12, stts and ctts 8, stss and stps
// 4; elst 12 or 20 by its version.
std::uint64_t entryBytes(const Atom& atom, std::uint8_t version)
{
    if (isType(atom, "stco") || isType(atom, "stss") || isType(atom, "stps"))
        return 4;
    if (isType(atom, "co64") || isType(atom, "stts") || isType(atom, "ctts"))
        return 8;
    if (isType(atom, "stsc"))
        return 12;
    if (isType(atom, "elst"))
        return version == 1 ? 20 : 12;
    return 0;
}

// The body size of the header atoms of fixed layout, by version (0 and 1): mvhd, tkhd, mdhd,
// and the media headers vmhd and smhd; 0 for another type.
std::uint64_t fixedBody(const Atom& atom, std::uint8_t version)
{
    if (isType(atom, "mvhd"))
        return version == 1 ? 112 : 100;
    if (isType(atom, "tkhd"))
        return version == 1 ? 96 : 84;
    if (isType(atom, "mdhd"))
        return version == 1 ? 36 : 24;
    if (isType(atom, "vmhd"))
        return 12;
    if (isType(atom, "smhd"))
        return 8;
    return 0;
}

class Walk {
public:
    Walk(Utils::DataView& view, std::uint64_t size, std::vector<Range> media, const std::atomic<bool>* cancel,
         QuickTimeSampleVisitor* visitor)
        : m_view(view), m_size(size), m_media(std::move(media)), m_cancel(cancel), m_visitor(visitor)
    {
    }

    // False when the atoms do not fill their containers, a table's size or its entries do
    // not agree with the others, a chunk lies outside the media data or a sample does not
    // begin as its codec's do.
    bool container(const Atom& holder, std::uint64_t begin, int depth)
    {
        ByteCursor cursor(m_view, begin, holder.end);
        while (!cursor.atEnd() && !m_cancelled) {
            if (cursor.remaining() < 8) {
                // QuickTime may end a user data list with four zero bytes.
                if (isType(holder, "udta") && cursor.remaining() == 4 && zeros(cursor.position(), 4))
                    return true;
                return fail(cursor.position(), kUnfilled);
            }
            Atom atom{};
            if (!nextChild(cursor, atom, kUnfilled))
                return false;
            if (!printableType(atom))
                return fail(atom.begin, kUnfilled);
            if (!child(holder, atom, depth))
                return false;
        }
        return true;
    }

    std::uint64_t chunks() const { return m_chunks; }
    std::uint64_t failedAt() const { return m_failedAt; }
    const char* reason() const { return m_reason; }
    bool cancelled() const { return m_cancelled; }
    bool stopped() const { return m_stopped; }

private:
    // The next atom among a container's children; false (the walk contradicts the film with
    // why) where it runs past them.
    bool nextChild(ByteCursor& cursor, Atom& atom, const char* why)
    {
        const std::uint64_t at = cursor.position();
        try {
            if (cursor.remaining() < 8)
                throw Utils::DataAccessError(at, 8);
            atom = nextAtom(cursor);
            return true;
        } catch (const Utils::DataAccessError&) {
            return fail(at, why);
        }
    }

    bool child(const Atom& holder, const Atom& atom, int depth)
    {
        if (isType(atom, "stbl"))
            return sampleTables(atom);
        // The items of a metadata list hold their values in atoms of their own.
        if (typeAmong(atom, kContainers) || isType(holder, "ilst"))
            return depth >= kMaxDepth || container(atom, atom.body, depth + 1);
        // An ISO meta atom is a full atom (version and flags before its children); a
        // QuickTime one is not.
        if (isType(atom, "meta"))
            return depth >= kMaxDepth || container(atom, atom.body + (fullMeta(atom) ? 4 : 0), depth + 1);
        return leaf(atom);
    }

    bool fullMeta(const Atom& atom) { return atom.end - atom.body >= 4 && zeros(atom.body, 4); }

    // A header or table whose size its own fields give must have exactly that size.
    bool leaf(const Atom& atom)
    {
        const std::uint64_t body = atom.end - atom.body;
        const std::uint8_t* head = body >= 8 ? m_view.getData(atom.body, 8) : nullptr;
        const std::uint8_t version = head ? head[0] : 0;
        if (const std::uint64_t fixed = fixedBody(atom, version); fixed != 0 && body != fixed)
            return fail(atom.begin, "its header atom's size is not its version's");
        if (const std::uint64_t bytes = entryBytes(atom, version); bytes != 0) {
            const std::uint64_t count = head ? Utils::readBigEndian32(head + 4) : 0;
            if (!head || (body - 8) / bytes != count || (body - 8) % bytes != 0)
                return fail(atom.begin, "its table's size is not its entries'");
        }
        // A value's type is one of the well-known set (all below 256).
        if (isType(atom, "data") && head && Utils::readBigEndian32(head) > 0xFF)
            return fail(atom.begin, "an item of its metadata has a value of no known type");
        if (isType(atom, "data") && head && Utils::readBigEndian32(head) == 1 && body - 8 <= kMaxTextValue) {
            const std::uint8_t* text =
                body > 8 ? m_view.getData(atom.body + 8, static_cast<std::uint32_t>(body - 8)) : head;
            if (!text || !utf8Text(text, body > 8 ? body - 8 : 0))
                return fail(atom.begin, "a text item of its metadata is no text");
        }
        return true;
    }

    bool zeros(std::uint64_t at, std::uint32_t count)
    {
        const std::uint8_t* bytes = m_view.getData(at, count);
        return bytes && std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
    }

    // A table atom's count and entries, its size exactly those of its entries.
    bool table(const Atom& atom, std::uint64_t entryBytes, Table& table)
    {
        ByteCursor body(m_view, atom.body, atom.end);
        body.skip(4);
        table.present = true;
        table.count = body.be32();
        table.at = body.position();
        table.end = atom.end;
        return std::uint64_t{table.count} * entryBytes == body.remaining() ||
               fail(atom.begin, "its table's size is not its entries'");
    }

    bool sampleTables(const Atom& stbl)
    {
        SampleTables tables;
        if (!readTables(stbl, tables))
            return false;
        tables.tablesEnd = stbl.end;
        if (m_visitor && !m_stopped) {
            std::vector<QuickTimeSampleEntry> entries;
            for (const Description& description : tables.descriptions)
                entries.push_back(description.entry);
            m_stopped = !m_visitor->beginTrack(entries);
        }
        if (!tables.offsets.present)
            return endTrack();
        return tablesAgree(tables, stbl) && checkChunks(tables, stbl) && endTrack();
    }

    // The tables of a track's stbl, each of the size its entries take; its atoms fill it.
    bool readTables(const Atom& stbl, SampleTables& tables)
    {
        ByteCursor cursor(m_view, stbl.body, stbl.end);
        while (!cursor.atEnd()) {
            Atom atom{};
            if (!nextChild(cursor, atom, kUnfilled))
                return false;
            ByteCursor body(m_view, atom.body, atom.end);
            if (isTable(atom) && atom.end - atom.body < 8)
                return fail(atom.begin, "its table's size is not its entries'");
            if (isType(atom, "stco") || isType(atom, "co64")) {
                tables.wideOffsets = isType(atom, "co64");
                if (!table(atom, tables.wideOffsets ? 8 : 4, tables.offsets))
                    return false;
            } else if (isType(atom, "stsz")) {
                if (atom.end - atom.body < 12)
                    return fail(atom.begin, "its table's size is not its entries'");
                body.skip(4);
                tables.hasSizes = true;
                tables.sizes.fixedSize = body.be32();
                tables.sampleCount = body.be32();
                tables.sizes.at = body.position();
                tables.sizes.end = atom.end;
                const std::uint64_t entries = tables.sizes.fixedSize == 0 ? std::uint64_t{tables.sampleCount} * 4 : 0;
                if (entries != body.remaining())
                    return fail(atom.begin, "its table's size is not its entries'");
            } else if (isType(atom, "stz2")) {
                if (atom.end - atom.body < 12)
                    return fail(atom.begin, "its table's size is not its entries'");
                body.skip(7);
                const std::uint32_t bits = body.u8();
                const std::uint32_t count = body.be32();
                if (bits != 4 && bits != 8 && bits != 16)
                    return fail(atom.begin, "its sample sizes have no size of their own");
                tables.hasSizes = true;
                tables.sizes.bits = bits;
                tables.sampleCount = count;
                tables.sizes.at = body.position();
                tables.sizes.end = atom.end;
                if ((std::uint64_t{count} * bits + 7) / 8 != body.remaining())
                    return fail(atom.begin, "its table's size is not its entries'");
            } else if (isType(atom, "stsc")) {
                if (!table(atom, 12, tables.chunking))
                    return false;
            } else if (isType(atom, "stts")) {
                if (!table(atom, 8, tables.times))
                    return false;
            } else if (isType(atom, "ctts")) {
                if (!table(atom, 8, tables.composition))
                    return false;
            } else if (isType(atom, "stss")) {
                if (!table(atom, 4, tables.sync))
                    return false;
            } else if (isType(atom, "sdtp")) {
                tables.hasDependencies = true;
                tables.dependencies = atom.end - atom.body - 4;
            } else if (isType(atom, "stsd")) {
                if (!readDescriptions(atom, tables))
                    return false;
            } else if (!leaf(atom)) {
                return false;
            }
        }
        return true;
    }

    // The sums of the time tables and the dependency bytes are one per sample; the sync
    // samples name samples in order; the chunk entries begin at the first chunk, in order,
    // and give every sample of the sizes table a chunk.
    bool tablesAgree(const SampleTables& tables, const Atom& stbl)
    {
        if (!tables.hasSizes)
            return true;
        const std::uint64_t samples = tables.sampleCount;
        if (tables.times.present && countsSum(tables.times) != samples)
            return fail(stbl.begin, "its time table counts other samples than its sizes");
        if (tables.composition.present && countsSum(tables.composition) != samples)
            return fail(stbl.begin, "its composition table counts other samples than its sizes");
        if (tables.hasDependencies && tables.dependencies != samples)
            return fail(stbl.begin, "its dependency table counts other samples than its sizes");
        if (tables.sync.present) {
            ByteCursor sync(m_view, tables.sync.at, tables.sync.end);
            std::uint64_t last = 0;
            for (std::uint32_t i = 0; i < tables.sync.count; ++i) {
                const std::uint32_t sample = sync.be32();
                if (sample <= last || sample > samples)
                    return fail(tables.sync.at + 4 * std::uint64_t{i}, "its sync table names samples out of order");
                last = sample;
            }
        }
        ByteCursor chunking(m_view, tables.chunking.at, tables.chunking.end);
        std::uint64_t previous = 0;
        for (std::uint32_t i = 0; i < tables.chunking.count; ++i) {
            const std::uint32_t first = chunking.be32();
            const std::uint32_t perChunk = chunking.be32();
            const std::uint32_t description = chunking.be32();
            const bool firstAtOne = i != 0 || first == 1;
            if (!firstAtOne || first <= previous || first > tables.offsets.count || perChunk == 0 || description == 0 ||
                description > tables.descriptionCount)
                return fail(tables.chunking.at + 12 * std::uint64_t{i}, "its chunk table does not follow its chunks");
            previous = first;
        }
        return true;
    }

    std::uint64_t countsSum(const Table& table)
    {
        ByteCursor entries(m_view, table.at, table.end);
        std::uint64_t sum = 0;
        for (std::uint32_t i = 0; i < table.count; ++i) {
            sum += entries.be32();
            entries.skip(4);
        }
        return sum;
    }

    bool endTrack()
    {
        if (m_visitor && !m_stopped)
            m_stopped = !m_visitor->endTrack();
        return true;
    }

    // The visitor told of the chunk and of each of its samples, in the tables' order.
    void visit(std::uint32_t description, std::uint64_t offset, std::uint64_t bytes, std::uint64_t samples,
               SizeReader sizes)
    {
        if (!m_visitor || m_stopped)
            return;
        m_stopped = !m_visitor->chunk(offset, bytes);
        std::uint64_t position = offset;
        for (std::uint64_t s = 0; s < samples && !m_stopped; ++s) {
            const std::uint64_t size = sizes.next();
            m_stopped = !m_visitor->sample(description, position, size);
            position += size;
        }
    }

    // The sample descriptions of an stsd atom, which fill it; at most kMaxDescriptions are
    // read (the descriptions only choose how samples are looked at).
    bool readDescriptions(const Atom& stsd, SampleTables& tables)
    {
        ByteCursor body(m_view, stsd.body, stsd.end);
        body.skip(4);
        tables.descriptionCount = body.be32();
        for (std::uint32_t i = 0; i < tables.descriptionCount; ++i) {
            Atom entry{};
            if (!nextChild(body, entry, "its sample descriptions do not fill their atom"))
                return false;
            if (i < kMaxDescriptions)
                tables.descriptions.push_back(describe(m_view, entry));
        }
        return body.atEnd() || fail(body.position(), "its sample descriptions do not fill their atom");
    }

    // Each chunk, with the bytes of the samples it holds, inside the media data; every
    // chunk holding the samples its entry says and every sample in a chunk; and each sample
    // of a checked codec beginning as the codec's do.
    bool checkChunks(const SampleTables& tables, const Atom& stbl)
    {
        ByteCursor offsets(m_view, tables.offsets.at, tables.offsets.end);
        SizeReader sizes(m_view, tables.sizes);
        ByteCursor chunking(m_view, tables.chunking.at, tables.chunking.end);
        std::uint32_t entriesLeft = tables.chunking.present ? tables.chunking.count : 0;
        std::uint64_t perChunk = 0;
        std::uint32_t description = 0; // from 1
        std::uint64_t nextFirst = 0;   // the chunk (from 1) where the next entry begins
        if (entriesLeft != 0) {
            nextFirst = chunking.be32();
            chunking.seek(tables.chunking.at);
        }
        std::uint64_t samplesLeft = tables.hasSizes ? tables.sampleCount : 0;
        for (std::uint64_t chunk = 1; chunk <= tables.offsets.count && !m_cancelled; ++chunk) {
            std::uint64_t offset = offsets.be32();
            if (tables.wideOffsets)
                offset = offset << 32 | offsets.be32();
            while (entriesLeft != 0 && chunk >= nextFirst) {
                chunking.skip(4);
                perChunk = chunking.be32();
                description = chunking.be32();
                --entriesLeft;
                if (entriesLeft != 0) {
                    nextFirst = chunking.be32();
                    chunking.seek(chunking.position() - 4);
                }
            }
            if (tables.hasSizes && perChunk > samplesLeft)
                return fail(stbl.begin, "its chunks hold more samples than its sizes table lists");
            const SizeReader chunkSizes = sizes;
            std::uint64_t bytes = 0;
            const std::uint64_t samples = tables.hasSizes ? perChunk : 0;
            if (tables.sizes.fixedSize != 0) {
                bytes = samples * tables.sizes.fixedSize;
            } else {
                for (std::uint64_t s = 0; s < samples; ++s)
                    bytes += sizes.next();
            }
            samplesLeft -= samples;
            ++m_chunks;
            if (!insideMedia(offset, bytes))
                return fail(offset, "its sample tables point outside its media data");
            if (description != 0 && description <= tables.descriptions.size() &&
                !samplesBegin(tables.descriptions[description - 1], offset, samples, chunkSizes))
                return false;
            visit(static_cast<std::uint32_t>(description), offset, bytes, samples, chunkSizes);
        }
        if (samplesLeft != 0 && !m_cancelled)
            return fail(stbl.begin, "its sizes table lists samples no chunk holds");
        return true;
    }

    // The chunk's samples, from its offset on, each beginning as its codec's do; within the
    // file's budget of samples and reads.
    bool samplesBegin(const Description& description, std::uint64_t offset, std::uint64_t samples, SizeReader sizes)
    {
        VideoSampleCheck check(m_view, m_size, description.codec, description.lengthSize);
        if (!check.checks())
            return true;
        std::uint64_t position = offset;
        for (std::uint64_t s = 0; s < samples; ++s) {
            if (m_samples >= QuickTimeAtomCheck::kMaxSamples ||
                m_reads + check.reads() >= QuickTimeAtomCheck::kMaxSampleReads)
                break;
            if (++m_samples % kCancelPollSamples == 0 && m_cancel && m_cancel->load(std::memory_order_relaxed)) {
                m_cancelled = true;
                break;
            }
            const std::uint64_t size = sizes.next();
            if (!check.begins(position, size))
                return fail(position, "a sample does not begin as its codec's samples do");
            position += size;
        }
        m_reads += check.reads();
        return true;
    }

    bool insideMedia(std::uint64_t offset, std::uint64_t bytes) const
    {
        return std::any_of(m_media.begin(), m_media.end(), [&](const Range& media) {
            return offset >= media.begin && offset <= media.end && bytes <= media.end - offset;
        });
    }

    bool fail(std::uint64_t at, const char* reason)
    {
        m_failedAt = at;
        m_reason = reason;
        return false;
    }

    Utils::DataView& m_view;
    std::uint64_t m_size;
    std::vector<Range> m_media;
    const std::atomic<bool>* m_cancel;
    QuickTimeSampleVisitor* m_visitor;
    bool m_stopped = false;
    std::uint64_t m_chunks = 0;
    std::uint64_t m_samples = 0;
    std::uint64_t m_reads = 0;
    bool m_cancelled = false;
    std::uint64_t m_failedAt = 0;
    const char* m_reason = nullptr;
};

} // namespace

bool QuickTimeAtomCheck::childAtom(Utils::DataView& view, std::uint64_t from, std::uint64_t to, const char* type,
                                   std::uint64_t& begin, std::uint64_t& end)
{
    try {
        ByteCursor children(view, from, to);
        while (children.remaining() >= 8) {
            const Atom child = nextAtom(children);
            if (isType(child, type)) {
                begin = child.body;
                end = child.end;
                return true;
            }
        }
    } catch (const Utils::DataAccessError&) {
    }
    return false;
}

IntegrityOutcome QuickTimeAtomCheck::check(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
{
    return check(view, size, cancel, nullptr);
}

IntegrityOutcome QuickTimeAtomCheck::check(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel,
                                           QuickTimeSampleVisitor* visitor)
{
    bool stopped = false;
    ByteCursor top(view, 0, size);
    std::vector<Range> media;
    std::vector<Atom> movies;
    bool fragments = false;
    bool items = false;
    const char* unknown = nullptr;
    try {
        while (!top.atEnd()) {
            if (top.remaining() < 8)
                return IntegrityOutcome::contradicted(top.position(), "its atoms do not end at its size");
            const std::uint64_t at = top.position();
            const Atom atom = nextAtom(top, true);
            if (!printableType(atom))
                return IntegrityOutcome::contradicted(at, "its atoms do not end at its size");
            if (visitor && !stopped)
                stopped = !visitor->topAtom(atom.type, atom.begin, atom.body, atom.end);
            if (isType(atom, "mdat"))
                media.push_back({atom.body, atom.end});
            else if (isType(atom, "moov"))
                movies.push_back(atom);
            else if (isType(atom, "moof"))
                fragments = true;
            else if (isType(atom, "meta"))
                items = true;
            else if (!typeAmong(atom, kTopLevel))
                unknown = "it holds an atom of a kind its check does not read";
        }
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(top.position(), "its atoms do not end at its size");
    }
    // A picture of the same family (HEIF, AVIF) lists its items in a meta atom, not in
    // tracks of a movie.
    if (movies.empty() && items)
        return IntegrityOutcome::silent("its items are listed in a meta atom");
    if (movies.empty())
        return IntegrityOutcome::contradicted(size, "it holds no movie atom");
    Walk walk(view, size, media, cancel, stopped ? nullptr : visitor);
    for (const Atom& movie : movies) {
        bool holds = false;
        try {
            holds = walk.container(movie, movie.body, 0);
        } catch (const Utils::DataAccessError&) {
        }
        if (holds)
            continue;
        const std::uint64_t at = walk.reason() ? std::min(walk.failedAt(), size) : movie.begin;
        const char* why = walk.reason() ? walk.reason() : "its sample tables run past their atoms";
        // A movie atom after all the media data, as cameras write it, is the film's last
        // structure: where it breaks, what stands there is not the film's (a film cut inside
        // it with the next file's bytes behind), and the film's own bytes end where it begins.
        const bool last = std::all_of(media.begin(), media.end(), [&](const Range& m) { return m.end <= movie.begin; });
        if (last && at >= movie.begin && at < movie.end)
            return IntegrityOutcome::cutShort(at, movie.begin, why);
        return IntegrityOutcome::contradicted(at, why);
    }
    if (walk.cancelled())
        return IntegrityOutcome::stopped();
    if (stopped || walk.stopped())
        return IntegrityOutcome::silent("the walk was stopped");
    if (walk.chunks() == 0)
        return fragments ? IntegrityOutcome::silent("its samples are listed in movie fragments")
                         : IntegrityOutcome::silent("its tracks list no samples");
    if (unknown)
        return IntegrityOutcome::silent(unknown);
    return IntegrityOutcome::proven();
}

} // namespace FileInf
