#include "recognition/src/ContentRecognizers/ContentRecognizerMTS.h"

#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

namespace {

constexpr std::uint8_t kSync = 0x47;
constexpr std::uint32_t kBasePacketSize = 188;
constexpr std::uint32_t kPacketSizeVariants = 20;
// A tenth of a second of a small clip is some 60 packets; 32 sync bytes at one stride
// are as sure a sign as 200 in data that is not a stream.
constexpr std::uint64_t kVerifiedPackets = 32;

} // namespace

ContentRecognizerMTS::ContentRecognizerMTS(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctMTS))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerMTS::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerMTS>(view);
}

bool ContentRecognizerMTS::mayStartWith(const std::uint8_t* head)
{
    // The first steps of verify, on the same bytes.
    const std::uint32_t packetStart = head[0] == kSync ? 0 : head[4] == kSync ? 4 : kBasePacketSize;
    if (packetStart == kBasePacketSize)
        return false;
    static_assert(4 + kBasePacketSize + kPacketSizeVariants <= kScreenReach);
    for (std::uint32_t i = 0; i < kPacketSizeVariants; ++i)
        if (head[packetStart + kBasePacketSize + i] == kSync)
            return !(packetStart == 4 && i == 0);
    return false;
}

bool ContentRecognizerMTS::isSyncAt(std::uint64_t offset)
{
    const std::uint8_t* byte = m_view.tryGet(offset, 1);
    return byte && *byte == kSync;
}

bool ContentRecognizerMTS::verify()
{
    const std::uint8_t* start = m_view.requireBytes(0, 512);
    if (start[0] == kSync)
        m_packetStart = 0;
    else if (start[4] == kSync)
        m_packetStart = 4;
    else
        return false;
    for (std::uint32_t i = 0; i < kPacketSizeVariants; ++i)
        if (start[m_packetStart + kBasePacketSize + i] == kSync) {
            m_packetSize = kBasePacketSize + i;
            break;
        }
    if (m_packetSize == 0)
        return false;
    // A sync byte 4 bytes on belongs to packets that carry a 4-byte time code in front.
    // Plain 188-byte packets there are a stream that starts 4 bytes later: taken from
    // here it would start with 4 foreign bytes and lose the last 4 bytes of its last
    // packet, so it is left to its own position.
    if (m_packetStart == 4 && m_packetSize == kBasePacketSize) {
        m_packetSize = 0;
        return false;
    }
    for (std::uint64_t n = 0; n < kVerifiedPackets; ++n)
        if (m_view.require<std::uint8_t>(n * m_packetSize + m_packetStart) != kSync)
            return false;
    return true;
}

std::uint64_t ContentRecognizerMTS::getSize()
{
    if (m_packetSize == 0)
        verify();
    if (m_packetSize == 0)
        return 0;
    // Packet by packet: the stream ends at the first packet without its sync byte, or
    // where a read fails. (A probe far ahead that happens to meet a sync byte, in other
    // data or in another stream, would join what lies between to the file; and the
    // blocks are read either way, as packets are smaller than a block.)
    std::uint64_t n = kVerifiedPackets;
    while (isSyncAt(n * m_packetSize + m_packetStart))
        ++n;
    return n * m_packetSize;
}

} // namespace ContentRecognition
