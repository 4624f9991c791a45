#pragma once

#include <cstdint>
#include <string>

namespace DevOp {

// Functions over a 512-byte IDENTIFY DEVICE block (256 little-endian words).

// wordCount words from firstWord as text: each word's high byte, then its low byte, zero
// bytes as blanks, leading and trailing blanks and tabs removed. Model: 27, 20; serial:
// 10, 10; firmware revision: 23, 4.
std::string ataIdentifyString(const std::uint8_t* identify, std::uint32_t firstWord, std::uint32_t wordCount);

// Byte-equal model, serial and firmware revision.
bool sameIdentity(const std::uint8_t* a, const std::uint8_t* b);

// Whether the block is worth believing: not all zero, a model that is not blank, and a
// correct checksum where word 255 carries one (low byte 0xA5).
bool isUsableIdentifyData(const std::uint8_t* identify);

// The name of the highest of bits 8 down to 3 of word 80; "Unknown" when none is set.
const char* ataMajorVersionName(std::uint16_t word80);
// The name of word 81's value.
const char* ataMinorVersionName(std::uint16_t word81);
// "<UNKNOWN>" for a command outside the table.
const char* getATACommandName(std::uint32_t commandId);

std::uint16_t identifyWord(const std::uint8_t* identify, std::uint32_t word);

} // namespace DevOp
