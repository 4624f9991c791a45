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
class FilmSampleDecoding {
public:
    FilmSampleDecoding(Utils::DataView& view, const std::atomic<bool>* cancel);

    // A track (or stream) whose codec the format gives; its index.
    std::size_t addTrack(const FilmTrackFormat& format);
    // False stops the walk: the sample does not decode, too many samples, or cancelled.
    bool sample(std::size_t trackIndex, std::uint64_t offset, std::uint64_t size);
    // The pictures a track's decoder still holds; false when one fails.
    bool finishTrack(std::size_t trackIndex);
    bool finishAll();

    bool contradict(std::uint64_t at, const char* why);
    void unjudged(const char* why);

    bool cancelled() const { return m_cancelled; }
    const std::optional<IntegrityOutcome>& contradiction() const { return m_contradiction; }
    const char* unjudgedReason() const { return m_unjudged; }
    std::uint64_t samples() const { return m_samples; }
    // The verdict once the structure check has run over the walk the decoding followed.
    IntegrityOutcome verdict(const IntegrityOutcome& structure) const;

private:
    struct Track {
        FilmTrackFormat format;
        std::unique_ptr<TrackDecoder> decoder;
        bool failedToOpen = false;
        std::deque<std::uint64_t> recent; // the offsets of the last samples sent
    };

    bool fail(Track& track);

    Utils::DataView& m_view;
    const std::atomic<bool>* m_cancel;
    std::vector<Track> m_tracks;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_samples = 0;
    bool m_cancelled = false;
    std::optional<IntegrityOutcome> m_contradiction;
    const char* m_unjudged = nullptr;
};

} // namespace FileInf
