#include "recognition/src/Checks/FilmSampleDecoding.h"

#include "recognition/src/Checks/FilmDecodeCheck.h"
#include "recognition/src/Checks/ViewBytes.h"

#include <algorithm>

namespace FileInf {

namespace {

constexpr std::uint64_t kCancelPollSamples = 64;
constexpr std::uint64_t kPlaceholderBytes = 8;
// Samples sent to a decoder whose pictures it may still hold back (reordering): a fault it
// reports may lie in any of them.
constexpr std::size_t kDecoderDelay = 32;

// HEVC's decoder leaves the coding tree units a slice did not reach undecoded and unflagged,
// and ends a slice where its end flag says without looking at the bytes behind: another
// file's piece inside a picture can decode. Its samples are decoded, so that a fault it does
// see contradicts the film, but they prove nothing.
bool decodeProves(FilmCodec codec)
{
    return codec != FilmCodec::Hevc;
}

} // namespace

FilmSampleDecoding::FilmSampleDecoding(Utils::DataView& view, const std::atomic<bool>* cancel)
    : m_view(view), m_cancel(cancel)
{
}

std::size_t FilmSampleDecoding::addTrack(const FilmTrackFormat& format)
{
    Track track;
    track.format = format;
    if (format.codec == FilmCodec::None)
        unjudged(format.unsupported ? format.unsupported : "a track's codec is not decoded");
    else if (!decodeProves(format.codec))
        unjudged("a track's decoder does not see every byte of its samples");
    m_tracks.push_back(std::move(track));
    return m_tracks.size() - 1;
}

bool FilmSampleDecoding::sample(std::size_t trackIndex, std::uint64_t offset, std::uint64_t size)
{
    if (++m_samples > FilmDecodeCheck::kMaxSamples) {
        unjudged("it holds more samples than are decoded");
        return false;
    }
    if (m_samples % kCancelPollSamples == 0 && m_cancel && m_cancel->load(std::memory_order_relaxed)) {
        m_cancelled = true;
        return false;
    }
    if (trackIndex >= m_tracks.size()) {
        unjudged("a sample names no track");
        return true;
    }
    Track& track = m_tracks[trackIndex];
    if (track.format.codec == FilmCodec::None || track.failedToOpen)
        return true;
    // Writers put placeholders of a few bytes where a frame is dropped or repeated
    // (DivX's one-byte chunks); no decoder takes them as a picture, and another file's
    // piece is no smaller than a sector.
    if (size < kPlaceholderBytes)
        return true;
    if (size > FilmDecodeCheck::kMaxSampleSize) {
        unjudged("a sample is larger than those decoded");
        return true;
    }
    if (!track.decoder) {
        track.decoder = TrackDecoder::open(track.format);
        if (!track.decoder) {
            track.failedToOpen = true;
            unjudged("a track's decoder cannot be opened");
            return true;
        }
    }
    track.recent.push_back(offset);
    if (track.recent.size() > kDecoderDelay)
        track.recent.pop_front();
    m_buffer.resize(size + TrackDecoder::kPadding);
    copyViewBytes(m_view, offset, size, m_buffer.data());
    std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(size), m_buffer.end(), 0);
    if (!track.decoder->decode(m_buffer.data(), size))
        return fail(track);
    return true;
}

bool FilmSampleDecoding::finishTrack(std::size_t trackIndex)
{
    if (trackIndex >= m_tracks.size())
        return true;
    Track& track = m_tracks[trackIndex];
    if (track.decoder && !track.decoder->finish())
        return fail(track);
    track.decoder.reset();
    return true;
}

bool FilmSampleDecoding::finishAll()
{
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
        if (!finishTrack(i))
            return false;
    return true;
}

bool FilmSampleDecoding::contradict(std::uint64_t at, const char* why)
{
    m_contradiction = IntegrityOutcome::contradicted(at, why);
    return false;
}

void FilmSampleDecoding::unjudged(const char* why)
{
    if (!m_unjudged)
        m_unjudged = why;
}

bool FilmSampleDecoding::fail(Track& track)
{
    const std::uint64_t at = *std::min_element(track.recent.begin(), track.recent.end());
    m_contradiction = IntegrityOutcome::contradicted(at, "a sample does not decode");
    return false;
}

IntegrityOutcome FilmSampleDecoding::verdict(const IntegrityOutcome& structure) const
{
    if (m_contradiction)
        return *m_contradiction;
    if (structure.verdict != IntegrityVerdict::Proven)
        return structure;
    if (m_cancelled)
        return IntegrityOutcome::silent("the check was cancelled");
    if (m_unjudged)
        return IntegrityOutcome::silent(m_unjudged);
    if (m_samples == 0)
        return IntegrityOutcome::silent("it holds no samples");
    return IntegrityOutcome::proven();
}

} // namespace FileInf
