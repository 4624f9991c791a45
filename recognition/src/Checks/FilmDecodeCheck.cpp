#include "recognition/src/Checks/FilmDecodeCheck.h"

#include "recognition/src/Checks/FilmSampleDecoding.h"
#include "recognition/src/Checks/FilmTrackFormats.h"
#include "recognition/src/Checks/QuickTimeAtomCheck.h"
#include "recognition/src/Checks/RiffChunkCheck.h"
#include "recognition/src/Checks/ViewBytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace FileInf {

namespace {

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

// What a film's decoders hold at once: the tracks that are decoded, as their formats say.
std::uint64_t decodeBytes(const std::vector<FilmTrackFormat>& formats)
{
    std::uint64_t bytes = 0;
    for (const FilmTrackFormat& format : formats)
        if (format.isVideo() && format.pictures && CodecHeaders::withinBounds(*format.pictures))
            bytes += format.pictures->decodeBytes();
    return bytes;
}

// The first walk of a QuickTime film, before anything is decoded: its media data, the chunks
// its tables place in it, each track's formats, and what leaves it unjudged.
class QuickTimePlan : public QuickTimeSampleVisitor {
public:
    explicit QuickTimePlan(Utils::DataView& view) : m_view(view) {}

    bool topAtom(const char* type, std::uint64_t, std::uint64_t body, std::uint64_t end) override
    {
        if (std::memcmp(type, "mdat", 4) == 0)
            m_media.push_back({body, end});
        else if (std::memcmp(type, "moof", 4) == 0)
            note("its samples are listed in movie fragments");
        else if ((std::memcmp(type, "free", 4) == 0 || std::memcmp(type, "skip", 4) == 0) &&
                 !allZeros(m_view, body, end))
            note("its free space holds bytes");
        return true;
    }

    bool beginTrack(std::span<const QuickTimeSampleEntry> entries) override
    {
        std::vector<FilmTrackFormat> formats;
        for (const QuickTimeSampleEntry& entry : entries)
            formats.push_back(FilmTrackFormats::quickTime(m_view, entry));
        // Its decoders are open while its samples are decoded, one track after another.
        m_cost = std::max(m_cost, decodeBytes(formats));
        return true;
    }

    bool chunk(std::uint64_t offset, std::uint64_t bytes) override
    {
        if (bytes != 0)
            m_chunks.push_back({offset, offset + bytes});
        return m_chunks.size() <= FilmDecodeCheck::kMaxSamples;
    }

    bool sample(std::uint32_t, std::uint64_t, std::uint64_t) override
    {
        return ++m_samples <= FilmDecodeCheck::kMaxSamples;
    }

    bool endTrack() override { return true; }

    bool tooMany() const
    {
        return m_samples > FilmDecodeCheck::kMaxSamples || m_chunks.size() > FilmDecodeCheck::kMaxSamples;
    }

    // Every byte of the media data in one chunk of samples: where two chunks share bytes,
    // the place of the second (the film is then contradicted); media data that no chunk
    // holds leave it unjudged.
    std::optional<std::uint64_t> sharedBytes()
    {
        std::sort(m_chunks.begin(), m_chunks.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::sort(m_media.begin(), m_media.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        for (std::size_t i = 1; i < m_chunks.size(); ++i)
            if (m_chunks[i].begin < m_chunks[i - 1].end)
                return m_chunks[i].begin;
        std::size_t next = 0;
        for (const Range& media : m_media) {
            std::uint64_t covered = media.begin;
            while (next < m_chunks.size() && m_chunks[next].begin < media.end) {
                if (m_chunks[next].begin != covered)
                    note("its media data holds bytes no sample holds");
                covered = m_chunks[next++].end;
            }
            if (covered != media.end)
                note("its media data holds bytes no sample holds");
        }
        return std::nullopt;
    }

    const char* unjudged() const { return m_unjudged; }
    std::uint64_t cost() const { return m_cost; }

private:
    void note(const char* why)
    {
        if (!m_unjudged)
            m_unjudged = why;
    }

    Utils::DataView& m_view;
    std::vector<Range> m_media;
    std::vector<Range> m_chunks;
    std::uint64_t m_samples = 0;
    std::uint64_t m_cost = 0;
    const char* m_unjudged = nullptr;
};

// The second walk of a QuickTime film: each track's samples decoded in the order its tables
// list them.
class QuickTimeDecoding : public QuickTimeSampleVisitor {
public:
    QuickTimeDecoding(Utils::DataView& view, FilmSampleDecoding& decoding) : m_view(view), m_decoding(decoding) {}

    bool topAtom(const char*, std::uint64_t, std::uint64_t, std::uint64_t) override { return true; }

    bool beginTrack(std::span<const QuickTimeSampleEntry> entries) override
    {
        m_trackEntries.clear();
        for (const QuickTimeSampleEntry& entry : entries)
            m_trackEntries.push_back(m_decoding.addTrack(FilmTrackFormats::quickTime(m_view, entry)));
        return true;
    }

    bool chunk(std::uint64_t, std::uint64_t) override { return true; }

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

private:
    Utils::DataView& m_view;
    FilmSampleDecoding& m_decoding;
    std::vector<std::size_t> m_trackEntries;
};

// Writers reserve room in a JUNK chunk for headers they may write later; its first fields
// may be filled in.
constexpr std::uint64_t kReservedHead = 32;

bool isFramesList(const char* holder)
{
    return std::memcmp(holder, "movi", 4) == 0 || std::memcmp(holder, "rec ", 4) == 0;
}

// The stream a chunk of a frames list belongs to (its name's two digits), for a stream's
// frames (compressed or not) and sound; -1 for a chunk of no stream (a palette change
// carries none).
int streamOf(const char* name)
{
    const int tens = name[0] - '0';
    const int units = name[1] - '0';
    const bool sample = std::memcmp(name + 2, "dc", 2) == 0 || std::memcmp(name + 2, "db", 2) == 0 ||
                        std::memcmp(name + 2, "wb", 2) == 0;
    if (tens < 0 || tens > 9 || units < 0 || units > 9 || !sample)
        return -1;
    return tens * 10 + units;
}

// The first walk of an AVI, before anything is decoded: its streams' formats, its padding,
// and how many frames its lists hold.
class AviPlan : public RiffChunkVisitor {
public:
    explicit AviPlan(Utils::DataView& view) : m_view(view) {}

    bool chunk(const char* name, std::uint64_t at, std::uint64_t length, const char* holder) override
    {
        const std::uint64_t data = at + 8;
        if (std::memcmp(name, "JUNK", 4) == 0) {
            // Writers pad the room they reserve with zeros past its first fields: other bytes
            // there are another file's.
            const std::uint64_t end = data + length;
            const std::uint64_t nonZero =
                length > kReservedHead ? firstNonZeroByte(m_view, data + kReservedHead, end) : end;
            if (nonZero != end) {
                m_contradiction = IntegrityOutcome::contradicted(nonZero, "its padding holds bytes other than zeros");
                return false;
            }
            return true;
        }
        if (std::memcmp(holder, "strl", 4) == 0) {
            streamPart(name, data, length);
            return true;
        }
        if (isFramesList(holder) && std::memcmp(name, "LIST", 4) != 0 && !(name[0] == 'i' && name[1] == 'x'))
            return ++m_samples <= FilmDecodeCheck::kMaxSamples;
        return true;
    }

    const std::vector<FilmTrackFormat>& formats() const { return m_formats; }
    const std::optional<IntegrityOutcome>& contradiction() const { return m_contradiction; }
    bool tooMany() const { return m_samples > FilmDecodeCheck::kMaxSamples; }

private:
    void streamPart(const char* name, std::uint64_t data, std::uint64_t length)
    {
        if (std::memcmp(name, "strh", 4) == 0) {
            const std::uint8_t* header = length >= 8 ? m_view.getData(data, 8) : nullptr;
            m_type.fill(0);
            if (header)
                std::memcpy(m_type.data(), header, 4);
            m_pending = true;
        } else if (std::memcmp(name, "strf", 4) == 0 && m_pending) {
            m_pending = false;
            m_formats.push_back(FilmTrackFormats::avi(m_view, m_type.data(), data, length));
        }
    }

    Utils::DataView& m_view;
    std::vector<FilmTrackFormat> m_formats;
    std::array<char, 4> m_type{};
    bool m_pending = false;
    std::uint64_t m_samples = 0;
    std::optional<IntegrityOutcome> m_contradiction;
};

// The second walk of an AVI: each frame and sound chunk of its frames lists decoded with its
// stream's decoder, in file order.
class AviDecoding : public RiffChunkVisitor {
public:
    AviDecoding(FilmSampleDecoding& decoding, const std::vector<FilmTrackFormat>& formats) : m_decoding(decoding)
    {
        for (const FilmTrackFormat& format : formats)
            m_streams.push_back(m_decoding.addTrack(format));
    }

    bool chunk(const char* name, std::uint64_t at, std::uint64_t length, const char* holder) override
    {
        if (!isFramesList(holder) || std::memcmp(name, "LIST", 4) == 0 || (name[0] == 'i' && name[1] == 'x'))
            return true; // headers, lists and indexes: their structure is checked
        const int stream = streamOf(name);
        if (stream < 0) {
            m_decoding.unjudged("its frames list holds a chunk of no stream");
            return true;
        }
        if (static_cast<std::size_t>(stream) >= m_streams.size()) {
            m_decoding.unjudged("a chunk names no stream");
            return true;
        }
        return m_decoding.sample(m_streams[static_cast<std::size_t>(stream)], at + 8, length);
    }

private:
    FilmSampleDecoding& m_decoding;
    std::vector<std::size_t> m_streams;
};

bool isAvi(Utils::DataView& view, std::uint64_t size)
{
    if (size < 12)
        return false;
    const std::uint8_t* header = view.getData(0, 12);
    return header && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "AVI ", 4) == 0;
}

const char* const kTooMany = "it holds more samples than are decoded";

} // namespace

IntegrityOutcome FilmDecodeCheck::quickTime(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
{
    try {
        QuickTimePlan plan(view);
        const IntegrityOutcome structure = QuickTimeAtomCheck::check(view, size, cancel, &plan);
        if (plan.tooMany() && structure.verdict != IntegrityVerdict::Contradicted)
            return IntegrityOutcome::silent(kTooMany);
        if (structure.verdict != IntegrityVerdict::Proven)
            return structure;
        if (const std::optional<std::uint64_t> shared = plan.sharedBytes())
            return IntegrityOutcome::contradicted(*shared, "its sample tables name bytes twice");
        FilmSampleDecoding decoding(view, size, cancel);
        if (plan.unjudged())
            decoding.unjudged(plan.unjudged());
        QuickTimeDecoding walk(view, decoding);
        return decoding.verdict(QuickTimeAtomCheck::check(view, size, cancel, &walk));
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
    try {
        AviPlan plan(view);
        const IntegrityOutcome structure = RiffChunkCheck::check(view, size, &plan);
        if (plan.contradiction())
            return *plan.contradiction();
        if (plan.tooMany() && structure.verdict != IntegrityVerdict::Contradicted)
            return IntegrityOutcome::silent(kTooMany);
        if (structure.verdict != IntegrityVerdict::Proven)
            return structure;
        FilmSampleDecoding decoding(view, size, cancel);
        AviDecoding walk(decoding, plan.formats());
        const IntegrityOutcome decoded = RiffChunkCheck::check(view, size, &walk);
        if (decoded.verdict == IntegrityVerdict::Proven && !decoding.finishAll())
            return *decoding.contradiction();
        return decoding.verdict(decoded);
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its frames cannot be read");
    }
}

std::uint64_t FilmDecodeCheck::quickTimeCost(Utils::DataView& view, std::uint64_t size)
{
    try {
        QuickTimePlan plan(view);
        if (QuickTimeAtomCheck::check(view, size, nullptr, &plan).verdict != IntegrityVerdict::Proven ||
            plan.sharedBytes())
            return 0;
        return plan.cost();
    } catch (const Utils::DataAccessError&) {
        return 0;
    }
}

std::uint64_t FilmDecodeCheck::riffCost(Utils::DataView& view, std::uint64_t size)
{
    if (!isAvi(view, size))
        return 0;
    try {
        AviPlan plan(view);
        if (RiffChunkCheck::check(view, size, &plan).verdict != IntegrityVerdict::Proven || plan.contradiction())
            return 0;
        // Its streams' decoders are open together, their samples interleaved.
        return decodeBytes(plan.formats());
    } catch (const Utils::DataAccessError&) {
        return 0;
    }
}

} // namespace FileInf
