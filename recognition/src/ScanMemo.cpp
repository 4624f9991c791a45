#include "recognition/src/ScanMemo.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/FindInDataView.h"

#include <algorithm>

namespace ContentRecognition {

namespace {

constexpr std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};

using Utils::saturatingAdd;

} // namespace

void ScanMemo::startRun(Utils::DataView& source, std::uint64_t runEnd)
{
    endRun();
    m_source = &source;
    m_runEnd = runEnd;
}

void ScanMemo::endRun()
{
    m_source = nullptr;
    m_runEnd = 0;
    m_position = 0;
    m_endKnown = false;
    m_hitAtCleanTo = false;
    for (ChainWalk& walk : m_chains)
        walk = ChainWalk();
}

std::uint64_t ScanMemo::search(std::uint64_t from, std::uint64_t to)
{
    return Utils::findInDataView(*m_source, kEndOfImage, 2, from, to);
}

std::uint64_t ScanMemo::findEndOfImage(std::uint64_t from, std::uint64_t to)
{
    if (!m_source)
        return kNotFound;
    const std::uint64_t a = saturatingAdd(m_position, from);
    const std::uint64_t b = std::min(saturatingAdd(m_position, to), m_runEnd);
    if (a >= b || b - a < 2)
        return kNotFound;
    auto relative = [this](std::uint64_t hit) { return hit == kNotFound ? kNotFound : hit - m_position; };

    if (!m_endKnown || a > m_cleanTo) {
        const std::uint64_t hit = search(a, b);
        m_endKnown = true;
        m_cleanFrom = a;
        m_hitAtCleanTo = hit != kNotFound;
        m_cleanTo = m_hitAtCleanTo ? hit : b - 1;
        return relative(hit);
    }
    if (a < m_cleanFrom) {
        // The bytes in front of what is known: a marker that starts there is the answer.
        const std::uint64_t front = std::min(b, m_cleanFrom + 1);
        const std::uint64_t hit = search(a, front);
        if (hit != kNotFound) {
            m_cleanFrom = a;
            m_cleanTo = hit;
            m_hitAtCleanTo = true;
            return relative(hit);
        }
        if (front < m_cleanFrom + 1)
            return kNotFound; // the whole range lay in front, without a marker
        m_cleanFrom = a;
    }
    // a lies in [m_cleanFrom, m_cleanTo]: no marker starts between a and m_cleanTo.
    if (m_hitAtCleanTo)
        return m_cleanTo + 2 <= b ? relative(m_cleanTo) : kNotFound;
    if (b - 1 <= m_cleanTo)
        return kNotFound;
    const std::uint64_t hit = search(m_cleanTo, b);
    m_hitAtCleanTo = hit != kNotFound;
    m_cleanTo = m_hitAtCleanTo ? hit : b - 1;
    return relative(hit);
}

void ScanMemo::rememberChain(Chain chain, std::uint64_t end, std::uint64_t lastLink, FileInf::FileTypeId fileType)
{
    if (!m_source || end == 0)
        return;
    ChainWalk& walk = m_chains[static_cast<std::size_t>(chain)];
    walk.known = true;
    walk.fails = false;
    walk.cursor = m_position;
    walk.end = saturatingAdd(m_position, end);
    walk.lastLink = saturatingAdd(m_position, std::min(lastLink, end));
    walk.fileType = fileType;
}

void ScanMemo::rememberChainFailure(Chain chain, std::uint64_t lastLink)
{
    if (!m_source)
        return;
    ChainWalk& walk = m_chains[static_cast<std::size_t>(chain)];
    walk.known = true;
    walk.fails = true;
    walk.cursor = m_position;
    walk.lastLink = saturatingAdd(m_position, lastLink);
    walk.end = ~std::uint64_t{0};
    walk.fileType = 0;
}

std::uint64_t ScanMemo::chainEndAt(Chain chain, LinkLength linkLength, FileInf::FileTypeId& fileType)
{
    ChainWalk& walk = m_chains[static_cast<std::size_t>(chain)];
    if (!walk.known || m_position < walk.cursor || m_position > walk.lastLink || m_position >= walk.end)
        return 0;
    // Every link up to the last was read by the walk, so each has a length and the cursor
    // reaches the position in as many steps as there are links between; over a run the
    // cursor passes every link once.
    while (walk.cursor < m_position) {
        const std::uint64_t length = linkLength(*m_source, walk.cursor);
        if (length == 0 || length > walk.lastLink - walk.cursor) {
            walk.known = false;
            return 0;
        }
        walk.cursor += length;
    }
    if (walk.cursor != m_position)
        return 0;
    fileType = walk.fileType;
    return walk.fails ? kChainFails : walk.end - m_position;
}

} // namespace ContentRecognition
