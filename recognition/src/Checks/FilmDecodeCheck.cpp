#include "recognition/src/Checks/FilmDecodeCheck.h"

#include "recognition/src/Checks/FilmSampleDecoding.h"
#include "recognition/src/Checks/FilmTrackFormats.h"
#include "recognition/src/Checks/QuickTimeAtomCheck.h"
#include "recognition/src/Checks/RiffChunkCheck.h"
#include "recognition/src/Checks/ViewBytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace FileInf {

namespace {

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

// A QuickTime film: its top-level atoms, then each track's samples decoded in the order its
// tables list them.
class QuickTimeDecoding : public QuickTimeSampleVisitor {
public:
    QuickTimeDecoding(Utils::DataView& view, const std::atomic<bool>* cancel) : m_view(view), m_decoding(view, cancel)
    {
    }

    bool topAtom(const char* type, std::uint64_t, std::uint64_t body, std::uint64_t end) override
    {
        if (std::memcmp(type, "mdat", 4) == 0)
            m_media.push_back({body, end});
        else if (std::memcmp(type, "moof", 4) == 0)
            m_decoding.unjudged("its samples are listed in movie fragments");
        else if ((std::memcmp(type, "free", 4) == 0 || std::memcmp(type, "skip", 4) == 0) && !allZeros(m_view, body, end))
            m_decoding.unjudged("its free space holds bytes");
        return true;
    }

    bool beginTrack(std::span<const QuickTimeSampleEntry> entries) override
    {
        m_trackEntries.clear();
        for (const QuickTimeSampleEntry& entry : entries)
            m_trackEntries.push_back(m_decoding.addTrack(FilmTrackFormats::quickTime(m_view, entry)));
        return true;
    }

    bool chunk(std::uint64_t offset, std::uint64_t bytes) override
    {
        if (bytes != 0)
            m_chunks.push_back({offset, offset + bytes});
        return true;
    }

    bool sample(std::uint32_t description, std::uint64_t offset, std::uint64_t size) override
    {
        if (description == 0 || description > m_trackEntries.size()) {
            m_decoding.unjudged("a sample names no description");
            return true;
        }
        return m_decoding.sample(m_trackEntries[description - 1], offset, size);
    }

    bool endTrack() override
    {
        for (const std::size_t track : m_trackEntries)
            if (!m_decoding.finishTrack(track))
                return false;
        m_trackEntries.clear();
        return true;
    }

    // Every byte of the media data in one chunk of samples, no two chunks sharing one.
    void checkTiling()
    {
        std::sort(m_chunks.begin(), m_chunks.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::sort(m_media.begin(), m_media.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::size_t next = 0;
        for (const Range& media : m_media) {
            std::uint64_t covered = media.begin;
            while (next < m_chunks.size() && m_chunks[next].begin < media.end) {
                if (m_chunks[next].begin != covered) {
                    m_decoding.unjudged(m_chunks[next].begin < covered ? "its samples overlap"
                                                                         : "its media data holds bytes no sample holds");
                    return;
                }
                covered = m_chunks[next++].end;
            }
            if (covered != media.end) {
                m_decoding.unjudged("its media data holds bytes no sample holds");
                return;
            }
        }
    }

    FilmSampleDecoding& decoding() { return m_decoding; }

private:
    Utils::DataView& m_view;
    FilmSampleDecoding m_decoding;
    std::vector<std::size_t> m_trackEntries;
    std::vector<Range> m_media;
    std::vector<Range> m_chunks;
};

// Writers reserve room in a JUNK chunk for headers they may write later; its first fields
// may be filled in.
constexpr std::uint64_t kReservedHead = 32;

// An AVI: its streams' headers and formats, then each frame and sound chunk of its frames
// lists decoded with its stream's decoder, in file order.
class AviDecoding : public RiffChunkVisitor {
public:
    AviDecoding(Utils::DataView& view, const std::atomic<bool>* cancel) : m_view(view), m_decoding(view, cancel) {}

    bool chunk(const char* name, std::uint64_t at, std::uint64_t length, const char* holder) override
    {
        const std::uint64_t data = at + 8;
        if (std::memcmp(name, "JUNK", 4) == 0) {
            // Writers reserve room for headers they may write later (an OpenDML index's or
            // extended header's), their first fields filled in, and pad the rest with zeros:
            // other bytes there are another file's.
            const std::uint64_t end = data + length;
            const std::uint64_t nonZero = length > kReservedHead ? firstNonZeroByte(m_view, data + kReservedHead, end) : end;
            if (nonZero != end)
                return m_decoding.contradict(nonZero, "its padding holds bytes other than zeros");
            return true;
        }
        if (std::memcmp(holder, "strl", 4) == 0)
            return streamPart(name, data, length);
        const bool frames = std::memcmp(holder, "movi", 4) == 0 || std::memcmp(holder, "rec ", 4) == 0;
        if (!frames)
            return true; // headers, lists and indexes: their structure is checked
        if (std::memcmp(name, "LIST", 4) == 0 || (name[0] == 'i' && name[1] == 'x'))
            return true;
        const int tens = name[0] - '0';
        const int units = name[1] - '0';
        // A stream's frames (compressed or not) and sound; a palette change carries none.
        const bool sample = std::memcmp(name + 2, "dc", 2) == 0 || std::memcmp(name + 2, "db", 2) == 0 ||
                            std::memcmp(name + 2, "wb", 2) == 0;
        if (tens < 0 || tens > 9 || units < 0 || units > 9 || !sample) {
            m_decoding.unjudged("its frames list holds a chunk of no stream");
            return true;
        }
        const std::size_t stream = static_cast<std::size_t>(tens * 10 + units);
        if (stream >= m_streams.size()) {
            m_decoding.unjudged("a chunk names no stream");
            return true;
        }
        return m_decoding.sample(m_streams[stream], data, length);
    }

    FilmSampleDecoding& decoding() { return m_decoding; }

private:
    bool streamPart(const char* name, std::uint64_t data, std::uint64_t length)
    {
        if (std::memcmp(name, "strh", 4) == 0) {
            const std::uint8_t* header = length >= 8 ? m_view.getData(data, 8) : nullptr;
            m_type.fill(0);
            if (header)
                std::memcpy(m_type.data(), header, 4);
            m_pending = true;
            return true;
        }
        if (std::memcmp(name, "strf", 4) != 0 || !m_pending)
            return true;
        m_pending = false;
        m_streams.push_back(m_decoding.addTrack(FilmTrackFormats::avi(m_view, m_type.data(), data, length)));
        return true;
    }

    Utils::DataView& m_view;
    FilmSampleDecoding m_decoding;
    std::vector<std::size_t> m_streams;
    std::array<char, 4> m_type{};
    bool m_pending = false;
};

bool isAvi(Utils::DataView& view, std::uint64_t size)
{
    if (size < 12)
        return false;
    const std::uint8_t* header = view.getData(0, 12);
    return header && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "AVI ", 4) == 0;
}

} // namespace

IntegrityOutcome FilmDecodeCheck::quickTime(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
{
    QuickTimeDecoding decoding(view, cancel);
    try {
        const IntegrityOutcome structure = QuickTimeAtomCheck::check(view, size, cancel, &decoding);
        if (structure.verdict == IntegrityVerdict::Proven)
            decoding.checkTiling();
        return decoding.decoding().verdict(structure);
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its samples cannot be read");
    }
}

IntegrityOutcome FilmDecodeCheck::riff(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
{
    if (!isAvi(view, size)) {
        const IntegrityOutcome structure = RiffChunkCheck::check(view, size);
        if (structure.verdict == IntegrityVerdict::Proven)
            return IntegrityOutcome::silent("its chunks hold, but nothing holds the bytes inside them");
        return structure;
    }
    AviDecoding decoding(view, cancel);
    try {
        const IntegrityOutcome structure = RiffChunkCheck::check(view, size, &decoding);
        if (structure.verdict == IntegrityVerdict::Proven && !decoding.decoding().finishAll())
            return *decoding.decoding().contradiction();
        return decoding.decoding().verdict(structure);
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its frames cannot be read");
    }
}

} // namespace FileInf
