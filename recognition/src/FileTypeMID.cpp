#include "recognition/src/FileTypeMID.h"

#include "recognition/src/MIDIHeader.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeMID::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeMID>(source, fileSize, info);
}

bool FileTypeMID::analyze()
{
    const MIDIHeader header = MIDIHeader::read(*this);
    // At most 65535 chunk headers; a header the file cannot give ends the attempt.
    const std::uint64_t end = walkMIDITracks(*this, header.declaredTracksStart(), header.trackCount);

    m_info->setFileType(ftMID);
    m_info->setByteOrder(boMSB);
    m_info->setAudioChannels(header.trackCount);
    m_info->setEstimatedFileSize(end);
    return true;
}

} // namespace FileInf
