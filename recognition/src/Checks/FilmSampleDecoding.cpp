#include "recognition/src/Checks/FilmSampleDecoding.h"

#include "recognition/src/Checks/FilmDecodeCheck.h"
#include "recognition/src/Checks/NalPayloadCheck.h"
#include "recognition/src/Checks/ViewBytes.h"

#include <algorithm>
#include <limits>

namespace FileInf {

namespace {

constexpr std::uint64_t kPlaceholderBytes = 8;
// Samples sent to a decoder whose pictures it may still hold back (reordering): a fault it
// reports may lie in any of them.
constexpr std::size_t kDecoderDelay = 32;

// The H.264 and HEVC decoders end a slice where its data say (its last macroblock, its end
// flag) without looking at the bytes behind, and do not say where that was: another file's
// piece inside a slice can decode, as it does in about 1 in 50 foreign sectors of a 640x480
// H.264 film. Their samples are decoded, so that a fault they do see contradicts the film,
// and their bytes held to their codec's rules, but they prove nothing.
bool decodeProves(FilmCodec codec)
{
    return codec != FilmCodec::Hevc && codec != FilmCodec::H264;
}

bool isSequenceHeader(FilmCodec codec, const std::uint8_t* unit)
{
    return codec == FilmCodec::H264 ? (unit[0] & 0x1Fu) == 7 : ((unit[0] >> 1) & 0x3Fu) == 33;
}

} // namespace

FilmSampleDecoding::FilmSampleDecoding(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel)
    : m_view(view),
      m_workLeft(size > std::numeric_limits<std::uint64_t>::max() / kMaxSamplesPerByte
                     ? std::numeric_limits<std::uint64_t>::max()
                     : size * kMaxSamplesPerByte),
      m_cancel(cancel)
{
}

std::size_t FilmSampleDecoding::addTrack(const FilmTrackFormat& format)
{
    Track track;
    track.format = format;
    if (format.codec == FilmCodec::None) {
        unjudged(format.unsupported ? format.unsupported : "a track's codec is not decoded");
    } else if (format.isVideo() && !format.pictures) {
        stopTrack(track, "the size of a track's pictures cannot be read");
    } else if (format.isVideo() && !CodecHeaders::withinBounds(*format.pictures)) {
        stopTrack(track, "a track's pictures take more than any camera's film");
    } else if (!decodeProves(format.codec)) {
        unjudged("a track's decoder does not see every byte of its samples");
    }
    m_tracks.push_back(std::move(track));
    return m_tracks.size() - 1;
}

bool FilmSampleDecoding::sample(std::size_t trackIndex, std::uint64_t offset, std::uint64_t size)
{
    if (m_cancel && m_cancel->load(std::memory_order_relaxed)) {
        m_cancelled = true;
        return false;
    }
    if (++m_samples > FilmDecodeCheck::kMaxSamples) {
        unjudged("it holds more samples than are decoded");
        return false;
    }
    if (trackIndex >= m_tracks.size()) {
        unjudged("a sample names no track");
        return true;
    }
    Track& track = m_tracks[trackIndex];
    if (track.format.codec == FilmCodec::None)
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
    m_buffer.resize(size + TrackDecoder::kPadding);
    copyViewBytes(m_view, offset, size, m_buffer.data());
    std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(size), m_buffer.end(), 0);
    if (!sampleHolds(track, offset, static_cast<std::size_t>(size)))
        return !m_contradiction;
    if (track.stopped)
        return true;
    if (track.format.isVideo()) {
        const std::uint64_t pictures = track.format.pictures->lumaSamples();
        if (pictures > m_workLeft) {
            stopTrack(track, "its pictures take more work than its bytes hold");
            return true;
        }
        m_workLeft -= pictures;
    }
    if (!track.decoder) {
        track.decoder = TrackDecoder::open(track.format);
        if (!track.decoder) {
            stopTrack(track, "a track's decoder cannot be opened");
            return true;
        }
    }
    track.recent.push_back(offset);
    if (track.recent.size() > kDecoderDelay)
        track.recent.pop_front();
    if (!track.decoder->decode(m_buffer.data(), size))
        return fail(track);
    return true;
}

bool FilmSampleDecoding::sampleHolds(Track& track, std::uint64_t offset, std::size_t size)
{
    const std::uint8_t* bytes = m_buffer.data();
    const FilmTrackFormat& format = track.format;
    if (format.framing != NalFraming::None) {
        bool within = true;
        const auto unit = [&](const std::uint8_t* data, std::size_t length) {
            if (within && isSequenceHeader(format.codec, data))
                within = withinTrack(track, format.codec == FilmCodec::H264 ? CodecHeaders::avcSequence(data, length)
                                                                            : CodecHeaders::hevcSequence(data, length));
            return true;
        };
        const std::size_t fault = format.framing == NalFraming::LengthPrefixed
                                      ? NalPayloadCheck::lengthPrefixed(bytes, size, format.lengthSize, unit)
                                      : NalPayloadCheck::annexB(bytes, size, unit);
        if (fault != NalPayloadCheck::kNone)
            return contradict(offset + fault, "a sample's units break their codec's rules");
        return within;
    }
    if (format.codec == FilmCodec::Mpeg4Visual) {
        for (std::size_t at = CodecHeaders::mpeg4VisualLayerAt(bytes, size); at < size;
             at = CodecHeaders::mpeg4VisualLayerAt(bytes, size, at + 4))
            if (!withinTrack(track, CodecHeaders::mpeg4VisualLayer(bytes + at, size - at)))
                return false;
        return true;
    }
    if (format.codec == FilmCodec::Mjpeg)
        return withinTrack(track, CodecHeaders::jpegFrame(bytes, size));
    return true;
}

// A header whose pictures keep within the track's passes; one that cannot be read is left
// to the decoder, which refuses what it cannot read and makes no picture larger than the
// track's (TrackDecoder's bound).
bool FilmSampleDecoding::withinTrack(Track& track, const std::optional<PictureFormat>& pictures)
{
    if (!pictures || track.stopped || !track.format.pictures)
        return true;
    PictureFormat admitted = *track.format.pictures;
    if (track.format.codec == FilmCodec::Mjpeg) {
        // A JPEG header says nothing of held pictures; an interlaced film's fields are
        // pictures of half its height.
        admitted.heldPictures = pictures->heldPictures;
        admitted.chromaFormat = 3;
    }
    if (pictures->within(admitted))
        return true;
    stopTrack(track, "a header in a sample asks for more than its track's description");
    return false;
}

void FilmSampleDecoding::stopTrack(Track& track, const char* why)
{
    track.stopped = true;
    track.decoder.reset();
    unjudged(why);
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
    if (m_cancelled)
        return IntegrityOutcome::stopped();
    if (structure.verdict != IntegrityVerdict::Proven)
        return structure;
    if (m_unjudged)
        return IntegrityOutcome::silent(m_unjudged);
    if (m_samples == 0)
        return IntegrityOutcome::silent("it holds no samples");
    return IntegrityOutcome::proven();
}

} // namespace FileInf
