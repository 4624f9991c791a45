/*
 * Tells which positions of a byte block may begin a signature, with a cheap test that leaves few
 * positions for closer work. The add calls record each start twice: exactly in m_pairs, which
 * mayMatch and exactWindow read, and loosely as half-byte masks per first byte. finish joins those
 * masks into at most eight groups and buildTables spreads them into the look-up tables
 * vectorWindow reads, so a pair added after finish is seen by the exact test but not by the vector
 * one. The order is therefore clear, adds, finish, then windows.
 */
#include "recognition/src/SignatureScreen.h"

#include <algorithm>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only says that the compiler can build the vector code. The functions using it carry their own
// target attribute, so the rest of the program needs no AVX2 setting.
#define KV_SCREEN_VECTORS 1
#endif

namespace ContentRecognition {

SignatureScreen::SignatureScreen() : m_pairs(256 * 256, 0), m_vector(vectorsAvailable())
{
    // Room for one group per first byte, so that finishing allocates nothing.
    m_groups.reserve(256);
    m_passes.reserve(256);
}

// The architecture is known when compiling, AVX2 only when running; executing its instructions on
// a processor without them would end the program.
bool SignatureScreen::vectorsAvailable()
{
#ifdef KV_SCREEN_VECTORS
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void SignatureScreen::clear()
{
    std::fill(m_pairs.begin(), m_pairs.end(), 0);
    m_byFirst.fill(Group{});
    m_offsetBytes.clear();
    // mayMatch reads p[0] and p[1] even when no start was added, so the reach never falls below
    // two.
    m_reach = 2;
    m_groups.clear();
    // With no groups the tables become all zero, so vectorWindow names no position until finish
    // has run again.
    buildTables();
}

SignatureScreen::Group& SignatureScreen::groupOf(std::uint8_t first)
{
    Group& group = m_byFirst[first];
    // For first byte 0x4D the low half is 13 and the high half 4, giving masks 0x2000 and 0x0010.
    // Plain assignment is enough because a group in m_byFirst has a single first byte.
    group.firstLow = static_cast<std::uint16_t>(1u << (first & 15));
    group.firstHigh = static_cast<std::uint16_t>(1u << (first >> 4));
    return group;
}

void SignatureScreen::addPair(std::uint8_t first, std::uint8_t second)
{
    m_pairs[(std::uint32_t{first} << 8) | second] = 1;
    Group& group = groupOf(first);
    // The halves are kept apart, which is where false hits come from: after second bytes 0x12 and
    // 0x34, the bytes 0x14 and 0x32 pass too.
    group.secondLow = static_cast<std::uint16_t>(group.secondLow | (1u << (second & 15)));
    group.secondHigh = static_cast<std::uint16_t>(group.secondHigh | (1u << (second >> 4)));
}

void SignatureScreen::addFirstByte(std::uint8_t first)
{
    std::fill_n(m_pairs.begin() + (std::uint32_t{first} << 8), 256, 1);
    Group& group = groupOf(first);
    group.secondLow = 0xFFFF;
    group.secondHigh = 0xFFFF;
}

bool SignatureScreen::addOffsetByte(std::uint32_t offset, std::uint8_t byte)
{
    if (m_offsetBytes.size() >= kMaxOffsetBytes)
        return false;
    m_offsetBytes.push_back({offset, byte});
    // An offset of 9 makes the reach 10; callers must have that many bytes readable behind the
    // last position tested.
    m_reach = std::max(m_reach, offset + 1);
    return true;
}

SignatureScreen::Group SignatureScreen::merged(const Group& a, const Group& b)
{
    return {static_cast<std::uint16_t>(a.firstLow | b.firstLow), static_cast<std::uint16_t>(a.firstHigh | b.firstHigh),
            static_cast<std::uint16_t>(a.secondLow | b.secondLow),
            static_cast<std::uint16_t>(a.secondHigh | b.secondHigh)};
}

std::uint32_t SignatureScreen::passing(const Group& group)
{
    // Bits set in a 16-bit mask, from a table of the nibbles: the processor's own count
    // is not part of the baseline instruction set.
    constexpr std::uint8_t kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const auto count = [&](std::uint16_t mask) {
        return std::uint32_t{kNibbleBits[mask & 15]} + kNibbleBits[(mask >> 4) & 15] + kNibbleBits[(mask >> 8) & 15] +
               kNibbleBits[mask >> 12];
    };
    // The halves are independent, so the counts multiply: a single pair gives 1, a first byte with
    // any second byte 1 * 1 * 16 * 16 = 256.
    return count(group.firstLow) * count(group.firstHigh) * count(group.secondLow) * count(group.secondHigh);
}

void SignatureScreen::finish()
{
    // One group per first byte, with every second byte that follows it in a start.
    m_groups.clear();
    m_passes.clear();
    // Both kinds of add set at least one bit of secondLow, so zero there means that no start has
    // this first byte.
    for (const Group& group : m_byFirst)
        if (group.secondLow != 0) {
            m_groups.push_back(group);
            // m_passes runs parallel to m_groups; both must change together at the same index.
            m_passes.push_back(passing(group));
        }
    // Down to eight groups, each time joining the two whose join lets the fewest more
    // random pairs pass.
    while (m_groups.size() > kGroups) {
        std::size_t bestA = 0;
        std::size_t bestB = 1;
        std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
        for (std::size_t a = 0; a < m_groups.size(); ++a)
            for (std::size_t b = a + 1; b < m_groups.size(); ++b) {
                // Joining the pairs 41 10 and 42 10 costs 2 - 1 - 1 = 0, joining 41 10 and 52 10
                // costs 4 - 1 - 1 = 2. Groups that overlap after earlier joins can give a negative
                // cost, hence the signed type.
                const std::int64_t cost =
                    std::int64_t{passing(merged(m_groups[a], m_groups[b]))} - m_passes[a] - m_passes[b];
                if (cost < bestCost) {
                    bestCost = cost;
                    bestA = a;
                    bestB = b;
                }
            }
        m_groups[bestA] = merged(m_groups[bestA], m_groups[bestB]);
        m_passes[bestA] = passing(m_groups[bestA]);
        // bestB is always greater than bestA, so erasing it leaves the joined group at its index.
        m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(bestB));
        m_passes.erase(m_passes.begin() + static_cast<std::ptrdiff_t>(bestB));
    }
    buildTables();
}

void SignatureScreen::buildTables()
{
    m_firstLow.fill(0);
    m_firstHigh.fill(0);
    m_secondLow.fill(0);
    m_secondHigh.fill(0);
    for (std::size_t g = 0; g < m_groups.size(); ++g) {
        // finish leaves at most eight groups, so the bit fits in a byte.
        const auto bit = static_cast<std::uint8_t>(1u << g);
        for (std::uint32_t half = 0; half < 16; ++half) {
            const auto mark = [&](std::array<std::uint8_t, 32>& table, std::uint16_t values) {
                if (values & (1u << half)) {
                    table[half] = static_cast<std::uint8_t>(table[half] | bit);
                    // The byte shuffle looks up within each 128-bit lane separately, so the upper
                    // lane needs its own copy.
                    table[half + 16] = static_cast<std::uint8_t>(table[half + 16] | bit);
                }
            };
            mark(m_firstLow, m_groups[g].firstLow);
            mark(m_firstHigh, m_groups[g].firstHigh);
            mark(m_secondLow, m_groups[g].secondLow);
            mark(m_secondHigh, m_groups[g].secondHigh);
        }
    }
}

std::uint64_t SignatureScreen::exactWindow(const std::uint8_t* p, std::uint32_t count) const
{
    std::uint64_t bits = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (mayMatch(p + i))
            bits |= std::uint64_t{1} << i;
    return bits;
}

#ifdef KV_SCREEN_VECTORS

namespace {

__attribute__((target("avx2")))
inline __m256i loadBytes(const std::uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The groups a byte of each lane may start (or follow) a pair of: the table entries of
// its two halves, joined.
__attribute__((target("avx2")))
inline __m256i groupsOf(__m256i bytes, __m256i lowTable, __m256i highTable)
{
    const __m256i halves = _mm256_set1_epi8(0x0f);
    const __m256i low = _mm256_and_si256(bytes, halves);
    // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask removes
    // them and keeps the shuffle index within 0 to 15.
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), halves);
    return _mm256_and_si256(_mm256_shuffle_epi8(lowTable, low), _mm256_shuffle_epi8(highTable, high));
}

} // namespace

__attribute__((target("avx2")))
std::uint64_t SignatureScreen::vectorWindow(const std::uint8_t* p) const
{
    const __m256i firstLow = loadBytes(m_firstLow.data());
    const __m256i firstHigh = loadBytes(m_firstHigh.data());
    const __m256i secondLow = loadBytes(m_secondLow.data());
    const __m256i secondHigh = loadBytes(m_secondHigh.data());
    const __m256i zero = _mm256_setzero_si256();
    // The scan goes forward through bytes another thread has just read in: ask for the
    // lines 16 windows on now, so that they are at hand when their turn comes (a
    // prefetch past the end of the data is harmless).
    _mm_prefetch(reinterpret_cast<const char*>(p + 1024), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + 1024 + 64), _MM_HINT_T0);
    std::uint64_t bits = 0;
    for (std::uint32_t half = 0; half < kWindow; half += 32) {
        const std::uint8_t* q = p + half;
        // The same group bit must survive for byte i as first and byte i + 1 as second, so halves
        // that belong to different groups do not add up to a hit.
        const __m256i both = _mm256_and_si256(groupsOf(loadBytes(q), firstLow, firstHigh),
                                              groupsOf(loadBytes(q + 1), secondLow, secondHigh));
        // The comparison marks the lanes left without a group; inverted, the mask has a bit for
        // each position that passed.
        auto hits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, zero)));
        for (const OffsetByte& check : m_offsetBytes)
            hits |= static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(loadBytes(q + check.offset), _mm256_set1_epi8(static_cast<char>(check.byte)))));
        // Widened before the shift, since the second half moves its 32 bits up by 32.
        bits |= std::uint64_t{hits} << half;
    }
    return bits;
}

#else

// window refers to this function on every platform, so it must exist even where setUseVectors
// can't turn vectors on.
std::uint64_t SignatureScreen::vectorWindow(const std::uint8_t* p) const
{
    return exactWindow(p);
}

#endif

} // namespace ContentRecognition
