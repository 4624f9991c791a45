#include "recognition/src/Checks/QuickTimeAtomCheck.h"

#include "recognition/src/ByteCursor.h"
#include "recognition/src/Checks/VideoSampleCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace FileInf {

namespace {

using Codec = VideoSampleCheck::Codec;

// Containers on the way from the movie atom to a track's sample tables.
constexpr const char* kContainers[] = {"trak", "mdia", "minf", "stbl"};
constexpr int kMaxDepth = 8;
// Sample descriptions read per track; samples that name a later one are not checked.
constexpr std::uint32_t kMaxDescriptions = 16;
// Where the atoms inside a visual sample description begin: after its 8-byte header, 8
// bytes of data reference and 70 bytes of picture fields.
constexpr std::uint64_t kVisualEntryChildren = 86;
constexpr std::uint64_t kCancelPollSamples = 1024;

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
// of 0 runs to that end.
Atom nextAtom(ByteCursor& cursor)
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
    } else if (length == 0) {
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

// One track's sample tables, as far as the check needs them.
struct SampleTables {
    bool hasOffsets = false;
    std::uint64_t offsetsAt = 0;
    std::uint32_t chunkCount = 0;
    bool wideOffsets = false;
    bool hasSizes = false;
    SizeTable sizes;
    std::uint32_t sampleCount = 0;
    bool hasChunking = false;
    std::uint64_t chunkingAt = 0;
    std::uint32_t chunkingCount = 0;
    std::uint64_t tablesEnd = 0;
    std::vector<Description> descriptions;
};

class Walk {
public:
    Walk(Utils::DataView& view, std::uint64_t size, std::vector<Range> media, const std::atomic<bool>* cancel,
         QuickTimeSampleVisitor* visitor)
        : m_view(view), m_size(size), m_media(std::move(media)), m_cancel(cancel), m_visitor(visitor)
    {
    }

    // False when a chunk lies outside the media data or a sample does not begin as its
    // codec's do.
    bool container(std::uint64_t begin, std::uint64_t end, int depth)
    {
        ByteCursor cursor(m_view, begin, end);
        while (cursor.remaining() >= 8 && !m_cancelled) {
            const Atom atom = nextAtom(cursor);
            if (isType(atom, "stbl")) {
                if (!sampleTables(atom))
                    return false;
                continue;
            }
            const bool descend = std::any_of(std::begin(kContainers), std::end(kContainers),
                                             [&](const char* type) { return isType(atom, type); });
            if (descend && depth < kMaxDepth && !container(atom.body, atom.end, depth + 1))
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
    bool sampleTables(const Atom& stbl)
    {
        SampleTables tables;
        ByteCursor cursor(m_view, stbl.body, stbl.end);
        while (cursor.remaining() >= 8) {
            const Atom atom = nextAtom(cursor);
            ByteCursor body(m_view, atom.body, atom.end);
            if (isType(atom, "stco") || isType(atom, "co64")) {
                body.skip(4);
                tables.hasOffsets = true;
                tables.wideOffsets = isType(atom, "co64");
                tables.chunkCount = body.be32();
                tables.offsetsAt = body.position();
                body.skip(std::uint64_t{tables.chunkCount} * (tables.wideOffsets ? 8 : 4));
            } else if (isType(atom, "stsz")) {
                body.skip(4);
                tables.hasSizes = true;
                tables.sizes.fixedSize = body.be32();
                tables.sampleCount = body.be32();
                tables.sizes.at = body.position();
                if (tables.sizes.fixedSize == 0)
                    body.skip(std::uint64_t{tables.sampleCount} * 4);
                tables.sizes.end = body.position();
            } else if (isType(atom, "stz2")) {
                body.skip(7);
                const std::uint32_t bits = body.u8();
                const std::uint32_t count = body.be32();
                if (bits == 4 || bits == 8 || bits == 16) {
                    tables.hasSizes = true;
                    tables.sizes.bits = bits;
                    tables.sampleCount = count;
                    tables.sizes.at = body.position();
                    body.skip((std::uint64_t{count} * bits + 7) / 8);
                    tables.sizes.end = body.position();
                }
            } else if (isType(atom, "stsc")) {
                body.skip(4);
                tables.hasChunking = true;
                tables.chunkingCount = body.be32();
                tables.chunkingAt = body.position();
                body.skip(std::uint64_t{tables.chunkingCount} * 12);
            } else if (isType(atom, "stsd")) {
                readDescriptions(body, tables.descriptions);
            }
        }
        tables.tablesEnd = stbl.end;
        if (m_visitor && !m_stopped) {
            std::vector<QuickTimeSampleEntry> entries;
            for (const Description& description : tables.descriptions)
                entries.push_back(description.entry);
            m_stopped = !m_visitor->beginTrack(entries);
        }
        if (!tables.hasOffsets)
            return endTrack();
        return checkChunks(tables) && endTrack();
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

    // The sample descriptions of an stsd body, at most kMaxDescriptions. What cannot be
    // read is not checked: the descriptions only choose how samples are looked at.
    void readDescriptions(ByteCursor& body, std::vector<Description>& descriptions)
    {
        try {
            body.skip(4);
            const std::uint32_t count = body.be32();
            for (std::uint32_t i = 0; i < count && i < kMaxDescriptions && body.remaining() >= 8; ++i)
                descriptions.push_back(describe(m_view, nextAtom(body)));
        } catch (const Utils::DataAccessError&) {
            descriptions.clear();
        }
    }

    // Each chunk, with the bytes of the samples it holds, inside the media data; and each
    // sample of a checked codec beginning as the codec's do.
    bool checkChunks(const SampleTables& tables)
    {
        ByteCursor offsets(m_view, tables.offsetsAt, tables.tablesEnd);
        SizeReader sizes(m_view, tables.sizes);
        ByteCursor chunking(m_view, tables.chunkingAt, tables.tablesEnd);
        std::uint32_t entriesLeft = tables.hasChunking ? tables.chunkingCount : 0;
        std::uint64_t perChunk = 0;
        std::uint32_t description = 0; // from 1
        std::uint64_t nextFirst = 0;   // the chunk (from 1) where the next entry begins
        if (entriesLeft != 0) {
            nextFirst = chunking.be32();
            chunking.seek(tables.chunkingAt);
        }
        std::uint64_t samplesLeft = tables.hasSizes ? tables.sampleCount : 0;
        for (std::uint64_t chunk = 1; chunk <= tables.chunkCount && !m_cancelled; ++chunk) {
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
            const SizeReader chunkSizes = sizes;
            std::uint64_t bytes = 0;
            const std::uint64_t samples = tables.hasSizes ? std::min(perChunk, samplesLeft) : 0;
            if (tables.sizes.fixedSize != 0) {
                bytes = samples * tables.sizes.fixedSize;
            } else {
                for (std::uint64_t s = 0; s < samples; ++s)
                    bytes += sizes.next();
            }
            samplesLeft -= samples;
            ++m_chunks;
            if (!insideMedia(offset, bytes)) {
                fail(offset, "its sample tables point outside its media data");
                return false;
            }
            if (description != 0 && description <= tables.descriptions.size() &&
                !samplesBegin(tables.descriptions[description - 1], offset, samples, chunkSizes))
                return false;
            visit(static_cast<std::uint32_t>(description), offset, bytes, samples, chunkSizes);
        }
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
            if (!check.begins(position, size)) {
                fail(position, "a sample does not begin as its codec's samples do");
                return false;
            }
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

    void fail(std::uint64_t at, const char* reason)
    {
        m_failedAt = at;
        m_reason = reason;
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
    try {
        while (!top.atEnd()) {
            if (top.remaining() < 8)
                return IntegrityOutcome::contradicted(top.position(), "its atoms do not end at its size");
            const Atom atom = nextAtom(top);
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
    try {
        for (const Atom& movie : movies)
            if (!walk.container(movie.body, movie.end, 0))
                return IntegrityOutcome::contradicted(std::min(walk.failedAt(), size), walk.reason());
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its sample tables run past their atoms");
    }
    if (walk.cancelled())
        return IntegrityOutcome::silent("the check was cancelled");
    if (stopped || walk.stopped())
        return IntegrityOutcome::silent("the walk was stopped");
    if (walk.chunks() == 0)
        return fragments ? IntegrityOutcome::silent("its samples are listed in movie fragments")
                         : IntegrityOutcome::silent("its tracks list no samples");
    return IntegrityOutcome::proven();
}

} // namespace FileInf
