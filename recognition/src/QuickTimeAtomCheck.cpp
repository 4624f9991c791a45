/*
 * Judges a QuickTime-style file by setting its tables against its layout. A first pass over the
 * top-level atoms collects the media data ranges and the movie atoms. A second descends through
 * the movies to their sample tables and tests whether the listed chunks fit those ranges. The
 * passes stay separate because media data may follow the movie atom that refers to it. Sizes that
 * do not add up surface as DataAccessError, which the check turns into a contradicted outcome.
 */
#include "recognition/src/QuickTimeAtomCheck.h"

#include "recognition/src/ByteCursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace FileInf {

namespace {

// Containers on the way from the movie atom to a track's sample tables.
constexpr const char* kContainers[] = {"trak", "mdia", "minf", "stbl"};
// Bounds the recursion, so that nested containers in damaged data cannot exhaust the stack.
constexpr int kMaxDepth = 8;

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

// Offsets are positions in the view: begin is the first header byte, body the first byte after the
// header, end one past the atom.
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
    // A size field of 1 announces a 64-bit size after the type. High word 1 and low word 0 give 4
    // GiB. That size counts its own 16-byte header, so less than 16 is impossible.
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
    // The size counts from the atom's first byte, so the cursor returns there before skipping. An
    // 8-byte atom thus ends where its empty body begins.
    cursor.seek(atom.begin);
    cursor.skip(length);
    atom.end = cursor.position();
    return atom;
}

bool isType(const Atom& atom, const char* type)
{
    return std::memcmp(atom.type, type, 4) == 0;
}

// One track's sample tables, as far as the check needs them.
struct SampleTables {
    bool hasOffsets = false;
    std::uint64_t offsetsAt = 0;
    std::uint32_t chunkCount = 0;
    bool wideOffsets = false;
    bool hasSizes = false;
    std::uint64_t sizesAt = 0;
    // 0 when the samples differ in size and a table of sizes follows.
    std::uint32_t fixedSize = 0;
    std::uint32_t sampleCount = 0;
    bool hasChunking = false;
    std::uint64_t chunkingAt = 0;
    std::uint32_t chunkingCount = 0;
    std::uint64_t tablesEnd = 0;
};

class Walk {
public:
    Walk(Utils::DataView& view, std::vector<Range> media) : m_view(view), m_media(std::move(media)) {}

    // False when a chunk lies outside the media data.
    bool container(std::uint64_t begin, std::uint64_t end, int depth)
    {
        ByteCursor cursor(m_view, begin, end);
        // Up to 7 bytes left over are ignored here, unlike at the top level, where they contradict
        // the file.
        while (cursor.remaining() >= 8) {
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

private:
    // Collects the tables first and checks afterwards, because they may come in any order and each
    // is needed to place a chunk. If a table occurs twice, the later one replaces the earlier.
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
                // Skipping the whole table makes sure that it fits its own atom before checkChunks
                // reads it with a cursor bounded only by the end of the enclosing atom. The
                // product is formed in 64 bits, so a huge count cannot wrap to a small length.
                body.skip(std::uint64_t{tables.chunkCount} * (tables.wideOffsets ? 8 : 4));
            } else if (isType(atom, "stsz")) {
                body.skip(4);
                tables.hasSizes = true;
                tables.fixedSize = body.be32();
                tables.sampleCount = body.be32();
                tables.sizesAt = body.position();
                if (tables.fixedSize == 0)
                    body.skip(std::uint64_t{tables.sampleCount} * 4);
            } else if (isType(atom, "stsc")) {
                body.skip(4);
                tables.hasChunking = true;
                tables.chunkingCount = body.be32();
                tables.chunkingAt = body.position();
                body.skip(std::uint64_t{tables.chunkingCount} * 12);
            }
        }
        tables.tablesEnd = stbl.end;
        if (!tables.hasOffsets)
            return true;
        return checkChunks(tables);
    }

    // Each chunk, with the bytes of the samples it holds, inside the media data.
    bool checkChunks(const SampleTables& tables)
    {
        // Three cursors advance side by side, one per table. A table that is absent has a count of
        // 0 here, so its cursor is never read.
        ByteCursor offsets(m_view, tables.offsetsAt, tables.tablesEnd);
        ByteCursor sizes(m_view, tables.sizesAt, tables.tablesEnd);
        ByteCursor chunking(m_view, tables.chunkingAt, tables.tablesEnd);
        std::uint32_t entriesLeft = tables.hasChunking ? tables.chunkingCount : 0;
        std::uint64_t perChunk = 0;
        std::uint64_t nextFirst = 0; // the chunk (from 1) where the next entry begins
        // Peeks at the first entry's chunk number and steps back, so that the loop below can
        // consume the entry whole.
        if (entriesLeft != 0) {
            nextFirst = chunking.be32();
            chunking.seek(tables.chunkingAt);
        }
        std::uint64_t samplesLeft = tables.hasSizes ? tables.sampleCount : 0;
        for (std::uint64_t chunk = 1; chunk <= tables.chunkCount; ++chunk) {
            std::uint64_t offset = offsets.be32();
            if (tables.wideOffsets)
                offset = offset << 32 | offsets.be32();
            // An entry holds until the next one's first chunk. Entries (1, 10) and (3, 4) give
            // chunks 1 and 2 ten samples each and chunks from 3 on four each.
            while (entriesLeft != 0 && chunk >= nextFirst) {
                chunking.skip(4);
                perChunk = chunking.be32();
                chunking.skip(4);
                --entriesLeft;
                if (entriesLeft != 0) {
                    nextFirst = chunking.be32();
                    chunking.seek(chunking.position() - 4);
                }
            }
            std::uint64_t bytes = 0;
            // The last chunk may hold fewer samples than its entry says. With 25 samples and the
            // entries above, chunks 1 to 4 take 10, 10, 4 and 1. The limit also keeps the size
            // cursor within its table. Without sizes or chunking only the chunk's offset is
            // tested.
            const std::uint64_t samples = tables.hasSizes ? std::min(perChunk, samplesLeft) : 0;
            if (tables.fixedSize != 0) {
                bytes = samples * tables.fixedSize;
            } else {
                for (std::uint64_t s = 0; s < samples; ++s)
                    bytes += sizes.be32();
            }
            samplesLeft -= samples;
            ++m_chunks;
            if (!insideMedia(offset, bytes)) {
                m_failedAt = std::min(offset, m_failedAt);
                return false;
            }
        }
        return true;
    }

    // The chunk must fit a single range. Comparing with the space left avoids an overflowing
    // offset + bytes: in [100, 200), offset 180 passes with 20 bytes and fails with 21.
    bool insideMedia(std::uint64_t offset, std::uint64_t bytes) const
    {
        return std::any_of(m_media.begin(), m_media.end(), [&](const Range& media) {
            return offset >= media.begin && offset <= media.end && bytes <= media.end - offset;
        });
    }

    Utils::DataView& m_view;
    std::vector<Range> m_media;
    std::uint64_t m_chunks = 0;
    // Starts at the largest value, so that the first failing offset replaces it.
    std::uint64_t m_failedAt = ~std::uint64_t{0};
};

} // namespace

IntegrityOutcome QuickTimeAtomCheck::check(Utils::DataView& view, std::uint64_t size)
{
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
            // The range starts at the body, so a chunk offset that points into the atom's own
            // header fails.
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
    // One walk serves all movie atoms, so its chunk count covers the whole file.
    Walk walk(view, media);
    try {
        // A failing offset may lie beyond the file, so the reported position is capped at the
        // size.
        for (const Atom& movie : movies)
            if (!walk.container(movie.body, movie.end, 0))
                return IntegrityOutcome::contradicted(walk.failedAt() < size ? walk.failedAt() : size,
                                                      "its sample tables point outside its media data");
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its sample tables run past their atoms");
    }
    // With no chunk tested nothing has been shown either way, so the outcome is silent instead of
    // proven.
    if (walk.chunks() == 0)
        return fragments ? IntegrityOutcome::silent("its samples are listed in movie fragments")
                         : IntegrityOutcome::silent("its tracks list no samples");
    return IntegrityOutcome::proven();
}

} // namespace FileInf
