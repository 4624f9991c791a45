/*
 * Reads picture size and camera from a tagged directory whose byte order and position come from
 * the 12-byte header. analyze() checks the signature, walks the entries once, and turns to the
 * table of format codes only if no entry supplied a model.
 */
#include "recognition/src/FileTypePhaseOneRawTIF.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/FieldBytes.h"

#include <cstring>
#include <string>

namespace FileInf {

namespace {

// A directory that claims more entries is rejected before any property is set, which also bounds
// the walk.
constexpr std::uint32_t kMaxEntries = 512;
constexpr std::uint32_t kEntrySize = 16;

enum PhaseOneTag : std::uint32_t {
    kFormatTag = 0x0109,
    kWidthTag = 0x010C,
    kHeightTag = 0x010D,
    kModelTag = 0x0301,
};

// Backs that name no model of their own, known by their format code.
struct PhaseOneBack {
    std::uint32_t formatCode;
    const char* model;
};

constexpr PhaseOneBack kBacks[] = {
    {2060, "LightPhase"},
    {2682, "H10"},
    {4128, "H20"},
    {5488, "H25"},
};

} // namespace

std::unique_ptr<FileTypeHandler> FileTypePhaseOneRawTIF::create(Utils::DataView& source, std::uint64_t fileSize,
                                                                FileInfo* info)
{
    return std::make_unique<FileTypePhaseOneRawTIF>(source, fileSize, info);
}

bool FileTypePhaseOneRawTIF::analyze()
{
    const std::uint8_t* header = requireBytes(0, 12);
    // The signature is one 32-bit word stored in the file's own order, so its three letters read
    // "waR" at offset 5 or "Raw" at offset 4. The remaining byte of the word is not checked.
    const bool littleEndian = header[0] == 'I';
    if (littleEndian ? std::memcmp(header + 5, "waR", 3) != 0 : std::memcmp(header + 4, "Raw", 3) != 0)
        return false;
    const std::uint32_t order = littleEndian ? boLSB : boMSB;
    const std::uint64_t directory = Utils::readOrdered32(header + 8, order);
    const std::uint32_t count = Utils::readOrdered32(requireBytes(directory, 4), order);
    if (count > kMaxEntries)
        return false;

    m_info->setByteOrder(order);
    m_info->setBitsPerPixel(24);
    m_info->setFileType(ftPhaseOneRawTIF);
    // Zero matches no row of kBacks, so a directory without a format tag yields no model from the
    // table.
    std::uint32_t formatCode = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries begin 8 bytes after the directory start: the count, then four bytes that are not
        // read. With the directory at 100, entry 2 lies at 100 + 8 + 32 = 140. The sum is 64-bit,
        // so a large offset cannot wrap.
        const std::uint8_t* entry = requireBytes(directory + 8 + std::uint64_t{kEntrySize} * i, kEntrySize);
        const std::uint32_t tag = Utils::readOrdered32(entry, order);
        const std::uint32_t size = Utils::readOrdered32(entry + 8, order);
        const std::uint32_t data = Utils::readOrdered32(entry + 12, order);
        switch (tag) {
        case kFormatTag: formatCode = data; break;
        case kWidthTag: m_info->setWidth(data); break;
        case kHeightTag: m_info->setHeight(data); break;
        case kModelTag:
            m_info->setDeviceBrand("Phase One");
            // The model text is as long as the entry says, but never beyond the file.
            m_info->setDeviceModel(std::string(upToFirstZero(readFieldBytes(*this, data, size, m_fileSize))));
            break;
        default: break;
        }
    }
    // This waits for the end of the loop because the format and model tags may come in either
    // order.
    if (m_info->isPresent(fipDeviceModel))
        return true;
    for (const PhaseOneBack& back : kBacks) {
        if (back.formatCode == formatCode) {
            m_info->setDeviceBrand("Phase One");
            m_info->setDeviceModel(back.model);
            break;
        }
    }
    return true;
}

} // namespace FileInf
