#include "recognition/src/FileTypeRTF.h"

#include "core/src/ByteOrder.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeRTF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeRTF>(source, fileSize, info);
}

namespace {

constexpr std::uint32_t kBlockSize = 512;

} // namespace

bool FileTypeRTF::analyze()
{
    std::uint64_t position = 0;
    std::int64_t depth = 0;
    bool escaped = false;
    const std::uint8_t* block = nullptr;

    // One pass over the view, block by block; it ends at the latest where the view does.
    for (;;) {
        if (position % kBlockSize == 0) {
            block = getData(position, kBlockSize);
            if (block == nullptr)
                break;
        }
        const std::uint8_t byte = block[position % kBlockSize];
        if (byte >= 0x80)
            break; // RTF is 7-bit text: such a byte is not part of it
        if (byte == '\\') {
            // A backslash after a backslash is an escaped backslash: the byte after the
            // pair is ordinary again (\\} closes a group).
            escaped = !escaped;
            ++position;
        } else if (byte == '{') {
            if (!escaped)
                ++depth;
            escaped = false;
            ++position;
        } else if (byte == '}') {
            if (!escaped)
                --depth;
            escaped = false;
            ++position;
            if (depth == 0)
                break;
        } else {
            escaped = false;
            ++position;
        }
    }

    m_info->setFileType(ftRTF);
    m_info->setEstimatedFileSize(position);
    return true;
}

} // namespace FileInf
