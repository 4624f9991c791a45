#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// MPEG transport streams: packets of 188 to 207 bytes, each starting with the sync byte
// 47, possibly after a 4-byte time code.
class ContentRecognizerMTS : public ContentRecognizer {
public:
    explicit ContentRecognizerMTS(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);
    // The bytes mayStartWith looks at: the first packet's sync byte and where the next
    // packet's can be.
    static constexpr std::uint32_t kScreenReach = 212;
    // False when verify is sure to fail on data that starts with these kScreenReach
    // bytes: no sync byte at 0 or 4, or none where the second packet must start.
    static bool mayStartWith(const std::uint8_t* head);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    // Whether the byte at offset is the sync byte; false when it cannot be read.
    bool isSyncAt(std::uint64_t offset);

    // Offset of the first sync byte (0 or 4).
    std::uint64_t m_packetStart = 0;
    // 188 to 207 once verify has found it; 0 before.
    std::uint32_t m_packetSize = 0;
};

} // namespace ContentRecognition
