#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ContentRecognition {

// The first test of the analyzer's in-memory pass: whether a signature may stand at a
// position, judged from the first two bytes there (the signatures at the position itself)
// and from one byte further on for each signature that stands at an offset.
//
// mayMatch answers exactly for one position. window answers for 64 positions at once and
// may name more positions than mayMatch does, never fewer: on processors with 256-bit
// vectors it sorts the two-byte starts into eight groups and tests every position against
// all groups with table look-ups on the bytes' halves, 32 positions per instruction. The
// few extra positions it names cost a mayMatch each.
class SignatureScreen {
public:
    static constexpr std::uint32_t kWindow = 64;
    static constexpr std::uint32_t kMaxOffsetBytes = 8;

    SignatureScreen();

    // Forget every start; add them again, then finish.
    void clear();
    // A signature at the position that begins with these two bytes.
    void addPair(std::uint8_t first, std::uint8_t second);
    // A one-byte signature at the position: any byte may follow it.
    void addFirstByte(std::uint8_t first);
    // A signature offset bytes past the position whose first byte is this. At most
    // kMaxOffsetBytes are screened; false (nothing added) past that.
    bool addOffsetByte(std::uint32_t offset, std::uint8_t byte);
    // Groups the starts for window; call after the last add.
    void finish();

    // The bytes every test reads from its position on: mayMatch reads [p, p + reach),
    // window [p, p + kWindow - 1 + reach).
    std::uint32_t reach() const { return m_reach; }

    bool mayMatch(const std::uint8_t* p) const
    {
        if (m_pairs[(std::uint32_t{p[0]} << 8) | p[1]])
            return true;
        for (const OffsetByte& check : m_offsetBytes)
            if (p[check.offset] == check.byte)
                return true;
        return false;
    }
    // Bit i set where mayMatch(p + i) may hold; every position where it holds is set.
    std::uint64_t window(const std::uint8_t* p) const { return m_vector ? vectorWindow(p) : exactWindow(p); }
    // Bit i set exactly where mayMatch(p + i) holds, for the first count positions (at most
    // kWindow; a window cut short at the end of a block has fewer).
    std::uint64_t exactWindow(const std::uint8_t* p, std::uint32_t count = kWindow) const;

    // Whether window uses vectors, where the processor has them (tests compare both ways).
    void setUseVectors(bool use) { m_vector = use && vectorsAvailable(); }
    static bool vectorsAvailable();

private:
    struct OffsetByte {
        std::uint32_t offset;
        std::uint8_t byte;
    };
    // The starts of one group: the low and high halves (nibbles) of the first and second
    // bytes, one bit per value. A pair passes a group when each of its four halves does,
    // which every pair put into the group does.
    struct Group {
        std::uint16_t firstLow = 0;
        std::uint16_t firstHigh = 0;
        std::uint16_t secondLow = 0;
        std::uint16_t secondHigh = 0;
    };
    static constexpr std::uint32_t kGroups = 8;

    std::uint64_t vectorWindow(const std::uint8_t* p) const;
    // The group of the starts with this first byte, its first-byte halves set.
    Group& groupOf(std::uint8_t first);
    static Group merged(const Group& a, const Group& b);
    // The share of random pairs a group lets pass, in 65,536ths.
    static std::uint32_t passing(const Group& group);
    // The look-up tables of the groups in m_groups.
    void buildTables();

    std::vector<std::uint8_t> m_pairs; // by (first << 8) | second: 1 where a start pair
    std::vector<OffsetByte> m_offsetBytes;
    // The starts by first byte, as added; and the groups the last finish made of them, with
    // each one's share of passing pairs. Their room is kept, so finishing allocates nothing.
    std::array<Group, 256> m_byFirst{};
    std::vector<Group> m_groups;
    std::vector<std::uint32_t> m_passes;
    std::uint32_t m_reach = 2;
    bool m_vector = false;
    // Per half-byte value, the groups (one bit each) it may belong to; each table twice
    // over, once per 128-bit lane.
    alignas(32) std::array<std::uint8_t, 32> m_firstLow{};
    alignas(32) std::array<std::uint8_t, 32> m_firstHigh{};
    alignas(32) std::array<std::uint8_t, 32> m_secondLow{};
    alignas(32) std::array<std::uint8_t, 32> m_secondHigh{};
};

} // namespace ContentRecognition
