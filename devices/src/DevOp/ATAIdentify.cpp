/*
 * Picks fields out of a raw 512-byte IDENTIFY block and turns ATA numbers into fixed names. Text
 * is built from words that identifyWord assembles byte by byte, so the result does not depend on
 * the host's byte order, and the usability check relies on that text to reject a blank model. The
 * block functions take a bare pointer without a length, so the caller must supply all 512 bytes.
 * Nothing here keeps state, and the name functions return string literals that must not be freed.
 */
#include "devices/src/DevOp/ATAIdentify.h"

#include "core/src/TextUtils.h"

#include <cstring>

namespace DevOp {

std::uint16_t identifyWord(const std::uint8_t* identify, std::uint32_t word)
{
    // The even offset holds the low byte: word 27 comes from bytes 54 and 55. The index is not
    // checked, so it must stay below 256.
    return static_cast<std::uint16_t>(identify[2 * word] | (identify[2 * word + 1] << 8));
}

std::string ataIdentifyString(const std::uint8_t* identify, std::uint32_t firstWord, std::uint32_t wordCount)
{
    std::string text;
    if (firstWord >= 256)
        return text;
    // Comparing with the words left avoids the sum firstWord + wordCount, which could wrap around.
    // With firstWord 250 and wordCount 20, only 6 words are read.
    if (wordCount > 256 - firstWord)
        wordCount = 256 - firstWord;
    text.reserve(static_cast<std::size_t>(wordCount) * 2);
    for (std::uint32_t i = 0; i < wordCount; ++i) {
        const std::uint16_t word = identifyWord(identify, firstWord + i);
        // ATA puts the first character of each pair in the high byte: the stored bytes "BA" form
        // the word 0x4142 and give "AB". Zero bytes become blanks so that trim also removes zero
        // padding at the ends.
        for (std::uint8_t byte : {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)})
            text += byte == 0 ? ' ' : static_cast<char>(byte);
    }
    return Utils::trim(text);
}

bool sameIdentity(const std::uint8_t* a, const std::uint8_t* b)
{
    // Model (words 27 to 46), serial (10 to 19) and firmware revision (23 to 26) are compared as
    // raw bytes, so padding with zeros instead of blanks counts as a difference.
    return std::memcmp(a + 54, b + 54, 40) == 0 && std::memcmp(a + 20, b + 20, 20) == 0 &&
           std::memcmp(a + 46, b + 46, 8) == 0;
}

bool isUsableIdentifyData(const std::uint8_t* identify)
{
    bool anySet = false;
    for (std::size_t i = 0; i < 512 && !anySet; ++i)
        anySet = identify[i] != 0;
    if (!anySet)
        return false;
    if (ataIdentifyString(identify, 27, 20).empty())
        return false;
    // Byte 510 is the low byte of word 255 and marks byte 511 as a checksum that brings the sum of
    // all 512 bytes to 0 modulo 256. If the other bytes add up to 0x1F0, byte 511 must be 0x10. A
    // block without the mark passes unchecked.
    if (identify[510] == 0xA5) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            sum = static_cast<std::uint8_t>(sum + identify[i]);
        if (sum != 0)
            return false;
    }
    return true;
}

const char* ataMajorVersionName(std::uint16_t word80)
{
    static const char* const names[] = {"Obsolete", "ATA/ATAPI-4", "ATA/ATAPI-5", "ATA/ATAPI-6", "ATA/ATAPI-7",
                                        "ATA8-ACS"};
    // Drives set a bit for each version they support, so the search runs from the top: 0x00F0
    // gives names[4], "ATA/ATAPI-7". Bits above 8 are ignored, so 0x0200 alone gives "Unknown".
    // The loop bounds and the table must change together.
    for (int bit = 8; bit >= 3; --bit)
        if (word80 & (1u << bit))
            return names[bit - 3];
    return "Unknown";
}

const char* ataMinorVersionName(std::uint16_t word81)
{
    switch (word81) {
    case 0x0000:
    case 0xFFFF: return "Minor version is not reported";
    case 0x000D: return "ATA/ATAPI-4 X3T13 1153D version 6";
    case 0x000E: return "ATA/ATAPI-4 T13 1153D version 13";
    case 0x000F: return "ATA/ATAPI-4 X3T13 1153D version 7";
    case 0x0010: return "ATA/ATAPI-4 T13 1153D version 18";
    case 0x0011: return "ATA/ATAPI-4 T13 1153D version 15";
    case 0x0012: return "ATA/ATAPI-4 published, ANSI INCITS 317-1998";
    case 0x0013: return "ATA/ATAPI-5 T13 1321D version 3";
    case 0x0014: return "ATA/ATAPI-4 T13 1153D version 14";
    case 0x0015: return "ATA/ATAPI-5 T13 1321D version 1";
    case 0x0016: return "ATA/ATAPI-5 published, ANSI INCITS 340-2000";
    case 0x0017: return "ATA/ATAPI-4 T13 1153D version 17";
    case 0x0018: return "ATA/ATAPI-6 T13 1410D version 0";
    case 0x0019: return "ATA/ATAPI-6 T13 1410D version 3a";
    case 0x001A: return "ATA/ATAPI-7 T13 1532D version 1";
    case 0x001B: return "ATA/ATAPI-6 T13 1410D version 2";
    case 0x001C: return "ATA/ATAPI-6 T13 1410D version 1";
    case 0x001D: return "ATA/ATAPI-7 published ANSI INCITS 397-2005";
    case 0x001E: return "ATA/ATAPI-7 T13 1532D version 0";
    case 0x0021: return "ATA/ATAPI-7 T13 1532D version 4a";
    case 0x0022: return "ATA/ATAPI-6 published ANSI INCITS 361-2002";
    case 0x0027: return "ATA8-ACS version 3c";
    case 0x0028: return "ATA8-ACS version 6";
    case 0x0029: return "ATA8-ACS version 4";
    case 0x0033: return "ATA8-ACS version 3e";
    case 0x0039: return "ATA8-ACS version 4c";
    case 0x0042: return "ATA8-ACS version 3f";
    case 0x0052: return "ATA8-ACS version 3b";
    case 0x0107: return "ATA8-ACS version 2d";
    default: break;
    }
    // 0x0000 was answered above, so the range starts at 1. Values in the gaps of the table, such
    // as 0x001F, end up as "Reserved".
    if (word81 >= 0x0001 && word81 <= 0x000C)
        return "Obsolete";
    return "Reserved";
}

// Never returns null, so ATACommand::describe can stream the result for whatever id was set.
const char* getATACommandName(std::uint32_t commandId)
{
    switch (commandId) {
    case 0x06: return "DATA SET MANAGEMENT";
    case 0x08: return "DEVICE RESET";
    case 0x20: return "READ SECTORS";
    case 0x24: return "READ SECTORS EXT";
    case 0x25: return "READ DMA EXT";
    case 0x29: return "READ MULTIPLE EXT";
    case 0x2F: return "READ LOG EXT";
    case 0x30: return "WRITE SECTORS";
    case 0x34: return "WRITE SECTORS EXT";
    case 0x35: return "WRITE DMA EXT";
    case 0x39: return "WRITE MULTIPLE EXT";
    case 0x47: return "READ LOG DMA EXT";
    case 0x84: return "DATA SET MANAGEMENT (INTEL)";
    case 0x90: return "EXECUTE DEVICE DIAGNOSTIC";
    case 0x92: return "DOWNLOAD MICROCODE";
    case 0x93: return "DOWNLOAD MICROCODE DMA";
    case 0xA1: return "IDENTIFY PACKET DEVICE";
    case 0xB0: return "SMART";
    case 0xC3: return "WRITE MULTIPLE";
    case 0xC4: return "READ MULTIPLE";
    case 0xC8: return "READ DMA";
    case 0xCA: return "WRITE DMA";
    case 0xD6: return "SMART WRITE LOG";
    case 0xEC: return "IDENTIFY DEVICE";
    case 0xF3: return "SECURITY ERASE PREPARE";
    case 0xF4: return "SECURITY ERASE UNIT";
    default: return "<UNKNOWN>";
    }
}

} // namespace DevOp
