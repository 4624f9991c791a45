/*
 * Forwards the view operations to the source with offsets and sizes unchanged, which lets a
 * handler stand in for the source when a parser is built on it. The file's true length is only
 * stored here. Unit count and data still come from the source, which may run past that length.
 */
#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

FileTypeHandler::FileTypeHandler(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
    : m_info(info), m_source(&source), m_fileSize(fileSize)
{
}

void FileTypeHandler::setReadAhead(std::uint64_t bytes)
{
    m_source->setReadAhead(bytes);
}

std::uint32_t FileTypeHandler::getUnitSize()
{
    return m_source->getUnitSize();
}

std::uint64_t FileTypeHandler::getUnitCount()
{
    return m_source->getUnitCount();
}

std::uint32_t FileTypeHandler::getChunkSize()
{
    return m_source->getChunkSize();
}

std::uint64_t FileTypeHandler::alignToChunk(std::uint64_t offset)
{
    return m_source->alignToChunk(offset);
}

const std::uint8_t* FileTypeHandler::getData(std::uint64_t offset, std::uint32_t size)
{
    // The pointer is the source's own, so it stays valid only as long as the source keeps it so.
    return m_source->getData(offset, size);
}

std::string formatUtcTime(Utils::Time time)
{
    return Utils::formatBrokenDownTime(Utils::toUTCBrokenDownTime(time), true, false);
}

} // namespace FileInf
