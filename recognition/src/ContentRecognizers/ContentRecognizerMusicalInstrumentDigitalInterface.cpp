/*
 * Measures a MIDI file by reading its header for the track count and then walking that many track
 * chunks; the walk's result is the length.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerMusicalInstrumentDigitalInterface.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/MIDIHeader.h"

namespace ContentRecognition {


ContentRecognizerMusicalInstrumentDigitalInterface::ContentRecognizerMusicalInstrumentDigitalInterface(
    Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctMusicalInstrumentDigitalInterface))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerMusicalInstrumentDigitalInterface::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerMusicalInstrumentDigitalInterface>(view);
}

std::uint64_t ContentRecognizerMusicalInstrumentDigitalInterface::getSize()
{
    // The tracks are measured from where a standard 6-byte header chunk ends.
    const FileInf::MIDIHeader header = FileInf::MIDIHeader::read(m_view);
    // Four bytes of chunk name, four of length and six of data put the first track at 14. The
    // start is this constant, whatever length the header chunk declares.
    return FileInf::walkMIDITracks(m_view, FileInf::MIDIHeader::kStandardTracksStart, header.trackCount);
}

} // namespace ContentRecognition
