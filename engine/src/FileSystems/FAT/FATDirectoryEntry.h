/*
 * Gives typed access to one raw directory entry by assembling its fields from the byte array on
 * each call, so neither host byte order nor struct alignment matters. The same 32 bytes can be
 * read as a short entry or a long-name part. No accessor checks which one it is, so callers look
 * at attributes() first.
 */
#pragma once

#include "core/src/ByteOrder.h"

#include <array>
#include <cstdint>

namespace FileSystems {

// One 32-byte FAT directory entry exactly as stored on the medium (little-endian fields).
// The accessors read the bytes; nothing here trusts what they hold.
struct FATDirectoryEntry {
    std::array<std::uint8_t, 32> bytes{};

    static constexpr std::uint8_t kAttributeReadOnly = 0x01;
    static constexpr std::uint8_t kAttributeHidden = 0x02;
    static constexpr std::uint8_t kAttributeSystem = 0x04;
    static constexpr std::uint8_t kAttributeVolumeLabel = 0x08;
    static constexpr std::uint8_t kAttributeDirectory = 0x10;
    static constexpr std::uint8_t kAttributeArchive = 0x20;
    // The read-only, hidden, system and label bits together, so a test of the label bit alone also
    // matches long-name parts.
    static constexpr std::uint8_t kAttributeLongName = 0x0F;
    static constexpr std::uint8_t kDeletedMark = 0xE5;
    // Stored as the first name byte where the name really begins with 0xE5, which would otherwise
    // read as deleted; nameByte returns it untranslated.
    static constexpr std::uint8_t kEscapedE5 = 0x05;

    std::uint8_t nameByte(int index) const { return bytes[static_cast<std::size_t>(index)]; }
    std::uint8_t extensionByte(int index) const { return bytes[8 + static_cast<std::size_t>(index)]; }
    std::uint8_t attributes() const { return bytes[11]; }
    std::uint8_t reserved() const { return bytes[12]; }
    std::uint8_t creationTenths() const { return bytes[13]; }
    std::uint16_t creationTime() const { return word(14); }
    std::uint16_t creationDate() const { return word(16); }
    std::uint16_t accessDate() const { return word(18); }
    std::uint16_t clusterHigh() const { return word(20); }
    std::uint16_t writeTime() const { return word(22); }
    std::uint16_t writeDate() const { return word(24); }
    std::uint16_t clusterLow() const { return word(26); }
    std::uint32_t fileSize() const { return Utils::readLittleEndian32(bytes.data() + 28); }
    std::uint32_t firstCluster() const
    {
        return (std::uint32_t{clusterHigh()} << 16) | clusterLow();
    }
    bool isDeleted() const { return bytes[0] == kDeletedMark; }

    // Long-name view: sequence byte, checksum, and the 13 UTF-16 units in name order.
    std::uint8_t longNameSequence() const { return bytes[0]; }
    std::uint8_t longNameChecksum() const { return bytes[13]; }
    // The checksum a long name's entries carry of their short entry's 11 name bytes.
    std::uint8_t shortNameChecksum() const
    {
        std::uint8_t sum = 0;
        // Rotates the sum right by one bit, then adds the next byte modulo 256: 0x41 becomes 0xA0,
        // and adding 0x42 gives 0xE2. A deleted entry's overwritten first byte goes in as it
        // stands, which changes the result.
        for (std::size_t i = 0; i < 11; ++i)
            sum = static_cast<std::uint8_t>(((sum & 1u) << 7) + (sum >> 1) + bytes[i]);
        return sum;
    }
    // The gaps skip the attribute, reserved and checksum bytes (11 to 13) and the cluster word at
    // 26; index 5 thus reads bytes 14 and 15.
    static constexpr std::array<int, 13> kLongNameUnitOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    char16_t longNameUnit(int index) const
    {
        return static_cast<char16_t>(word(kLongNameUnitOffsets[static_cast<std::size_t>(index)]));
    }

private:
    std::uint16_t word(int offset) const { return Utils::readLittleEndian16(bytes.data() + offset); }
};

static_assert(sizeof(FATDirectoryEntry) == 32);

} // namespace FileSystems
