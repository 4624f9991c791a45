#include "recognition/src/ContentRecognizers/ContentRecognizerBitmap.h"

#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

namespace ContentRecognition {


namespace {

constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
// The version 4 and 5 headers that most programs write today extend the information
// header and keep its fields where they are.
constexpr std::uint32_t kV4Header = 108;
constexpr std::uint32_t kV5Header = 124;

bool isInfoHeader(std::uint32_t size)
{
    return size == kInfoHeader || size == kV4Header || size == kV5Header;
}

bool isBitCount(std::uint16_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24;
}

} // namespace

ContentRecognizerBitmap::ContentRecognizerBitmap(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctBitmap))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerBitmap::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerBitmap>(view);
}

bool ContentRecognizerBitmap::verify()
{
    const std::uint8_t* fileHeader = m_view.requireBytes(0, 14);
    if (Utils::readLittleEndian16(fileHeader + 6) != 0 || Utils::readLittleEndian16(fileHeader + 8) != 0)
        return false;
    const std::uint32_t fileSize = Utils::readLittleEndian32(fileHeader + 2);
    const std::uint32_t dataOffset = Utils::readLittleEndian32(fileHeader + 10);
    if (fileSize != 0 && dataOffset >= fileSize)
        return false;
    const std::uint32_t headerSize = Utils::readLittleEndian32(m_view.requireBytes(14, 4));
    if (headerSize == kCoreHeader) {
        const std::uint8_t* core = m_view.requireBytes(22, 4);
        return Utils::readLittleEndian16(core) == 1 && isBitCount(Utils::readLittleEndian16(core + 2));
    }
    if (isInfoHeader(headerSize)) {
        const std::uint8_t* info = m_view.requireBytes(26, 8);
        return Utils::readLittleEndian16(info) == 1 && isBitCount(Utils::readLittleEndian16(info + 2)) && Utils::readLittleEndian32(info + 4) == 0;
    }
    return false;
}

std::uint64_t ContentRecognizerBitmap::getSize()
{
    m_fileType = m_view.require<std::uint8_t>(1) == 'R' ? FileInf::ftBMPRaw : FileInf::ftBMP;
    const std::uint8_t* fileHeader = m_view.requireBytes(0, 14);
    const std::uint32_t declared = Utils::readLittleEndian32(fileHeader + 2);
    if (declared != 0)
        return declared;
    const std::uint32_t dataOffset = Utils::readLittleEndian32(fileHeader + 10);
    const std::uint32_t headerSize = Utils::readLittleEndian32(m_view.requireBytes(14, 4));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitCount = 0;
    if (isInfoHeader(headerSize)) {
        const std::uint8_t* info = m_view.requireBytes(18, 12);
        width = Utils::readLittleEndian32(info);
        height = Utils::readLittleEndian32(info + 4);
        bitCount = Utils::readLittleEndian16(info + 10);
    } else if (headerSize == kCoreHeader) {
        const std::uint8_t* core = m_view.requireBytes(18, 8);
        // Signed 16-bit values, widened with their sign.
        width = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(Utils::readLittleEndian16(core))));
        height = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(Utils::readLittleEndian16(core + 2))));
        bitCount = Utils::readLittleEndian16(core + 6);
    } else {
        return 0;
    }
    // 32-bit arithmetic that wraps: a negative height gives a huge size, which the
    // type's maximum rejects.
    const std::uint32_t rowBytes = ((bitCount * width + 31) / 32) * 4;
    return rowBytes * height + dataOffset;
}

} // namespace ContentRecognition
