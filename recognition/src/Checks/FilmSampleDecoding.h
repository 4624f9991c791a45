#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/FilmTrackFormat.h"
#include "recognition/src/Checks/IntegrityOutcome.h"
#include "recognition/src/Checks/TrackDecoder.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace FileInf {

// What the decoding of a film's samples found, shared by both containers: each track's
// decoder, opened with its first sample, and the first contradiction, or why the film is
// not judged.
//
// Before a sample goes to its decoder: the cancel flag is read; an H.264 or HEVC sample's
// NAL units are held to the rules of their bytes (NalPayloadCheck) and a sequence header
// among them, an MPEG-4 Visual layer header or a JPEG frame header in it, must keep within
// the pictures its track was admitted with (FilmTrackFormat::pictures); and the pictures
// decoded so far must stay within kMaxSamplesPerByte luma samples per byte of the film. A
// track beyond those bounds is not decoded further, and the film is not judged.
class FilmSampleDecoding {
public:
    // Luma samples of decoded pictures per byte of the film, at most: a film of many tiny
    // samples naming huge pictures costs its decoder far more than its bytes (a 1080p film
    // at 30 kbit/s stands at this bound; cameras record at a hundred times that).
    static constexpr std::uint64_t kMaxSamplesPerByte = std::uint64_t{1} << 14;

    // The film is [0, size) of the view.
    FilmSampleDecoding(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel);

    // A track (or stream) whose codec the format gives; its index.
    std::size_t addTrack(const FilmTrackFormat& format);
    // False stops the walk: the sample does not decode or breaks its codec's rules, or the
    // check was cancelled.
    bool sample(std::size_t trackIndex, std::uint64_t offset, std::uint64_t size);
    // The pictures a track's decoder still holds; false when one fails.
    bool finishTrack(std::size_t trackIndex);
    bool finishAll();

    bool contradict(std::uint64_t at, const char* why);
    void unjudged(const char* why);

    bool cancelled() const { return m_cancelled; }
    std::uint64_t samples() const { return m_samples; }
    const std::optional<IntegrityOutcome>& contradiction() const { return m_contradiction; }
    const char* unjudgedReason() const { return m_unjudged; }
    // The verdict once the structure check has run over the walk the decoding followed.
    IntegrityOutcome verdict(const IntegrityOutcome& structure) const;

private:
    struct Track {
        FilmTrackFormat format;
        std::unique_ptr<TrackDecoder> decoder;
        bool stopped = false;             // not decoded further: its decoder did not open, or it left its bounds
        std::deque<std::uint64_t> recent; // the offsets of the last samples sent
    };

    // Whether the sample in the buffer keeps its codec's rules and its track's bounds; false
    // when the film is contradicted or the track stops.
    bool sampleHolds(Track& track, std::uint64_t offset, std::size_t size);
    bool withinTrack(Track& track, const std::optional<PictureFormat>& pictures);
    void stopTrack(Track& track, const char* why);
    bool fail(Track& track);

    Utils::DataView& m_view;
    std::uint64_t m_workLeft; // luma samples still to be decoded
    const std::atomic<bool>* m_cancel;
    std::vector<Track> m_tracks;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_samples = 0;
    bool m_cancelled = false;
    std::optional<IntegrityOutcome> m_contradiction;
    const char* m_unjudged = nullptr;
};

} // namespace FileInf
