#include "recognition/src/ContentAnalyzerImpl.h"

#include "core/src/DataAccessError.h"
#include "core/src/LogEntry.h"
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/src/ForEachChunk.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ContentRecognition {

namespace {

constexpr const char* kLogTag = "src/ContentAnalyzerImpl";
// Bytes read at every examined position: the longest signature.
constexpr std::uint32_t kHeadBytes = 16;

// How many of the length bytes from p on equal value, counted from p. Whole stretches of
// 32 bytes are compared as four 64-bit words at a time, so that a uniform block (erased
// flash, zeroed space) costs about as much as reading it.
std::uint32_t runLength(const std::uint8_t* p, std::uint32_t length, std::uint8_t value)
{
    const std::uint64_t pattern = 0x0101010101010101ull * value;
    const auto differing = [p, pattern](std::uint32_t at) {
        std::uint64_t word;
        std::memcpy(&word, p + at, sizeof word);
        return word ^ pattern;
    };
    std::uint32_t n = 0;
    while (n + 32 <= length && (differing(n) | differing(n + 8) | differing(n + 16) | differing(n + 24)) == 0)
        n += 32;
    for (; n + 8 <= length; n += 8) {
        const std::uint64_t bits = differing(n);
        if (bits != 0) {
            // The first differing byte is the lowest-addressed one.
            const int zeroBits =
                std::endian::native == std::endian::little ? std::countr_zero(bits) : std::countl_zero(bits);
            return n + static_cast<std::uint32_t>(zeroBits) / 8;
        }
    }
    while (n < length && p[n] == value)
        ++n;
    return n;
}

} // namespace

ContentAnalyzerImpl::ContentAnalyzerImpl()
{
    const std::span<const RecognizerRegistryEntry> registry = RecognizerRegistry::get();
    m_contentTypes.reserve(registry.size());
    for (std::uint32_t index = 0; index < registry.size(); ++index) {
        m_contentTypes.push_back(std::make_unique<ContentTypeImpl>(*registry[index].record, &m_enabledTypes));
        m_typeIndexByName.emplace(registry[index].record->name, index);
        m_screens.push_back(registry[index].screen);
        m_screenReaches.push_back(std::max(registry[index].screenReach, kHeadBytes));
    }
    m_disableCounts.assign(m_contentTypes.size(), 0);
    // The furthest any signature or screen of a type with a recognizer reaches from its
    // position.
    for (const RecognizerRegistryEntry& entry : registry) {
        if (!entry.factory)
            continue;
        if (entry.screen)
            m_maxReach = std::max(m_maxReach, entry.screenReach);
        for (const ContentSignature& signature : entry.record->signatures)
            m_maxReach = std::max(m_maxReach, signature.offset + signature.length);
    }
}

ContentAnalyzerImpl::~ContentAnalyzerImpl()
{
    if (isActive())
        stop();
}

ContentType* ContentAnalyzerImpl::getContentType(std::uint32_t index) const
{
    return index < m_contentTypes.size() ? m_contentTypes[index].get() : nullptr;
}

ContentType* ContentAnalyzerImpl::findContentType(const char* name) const
{
    if (!name)
        return nullptr;
    const auto found = m_typeIndexByName.find(name);
    return found == m_typeIndexByName.end() ? nullptr : m_contentTypes[found->second].get();
}

Utils::Result ContentAnalyzerImpl::setOverlapping(bool overlapping)
{
    if (isActive())
        return Utils::resActive;
    m_overlapping = overlapping;
    return Utils::resOK;
}

Utils::Result ContentAnalyzerImpl::setCancelFlag(const std::atomic<bool>* cancel)
{
    if (isActive())
        return Utils::resActive;
    m_cancel = cancel;
    return Utils::resOK;
}

bool ContentAnalyzerImpl::isFinished() const
{
    return isActive() && m_currentBlock >= m_blockCount;
}

std::uint64_t ContentAnalyzerImpl::getScannedBytes() const
{
    return isActive() ? std::uint64_t{m_unitSize} * m_currentBlock : 0;
}

bool ContentAnalyzerImpl::popFound(FoundContent& out)
{
    if (m_found.empty() || m_found.front().held)
        return false;
    out = m_found.front().found;
    m_found.pop_front();
    return true;
}

void ContentAnalyzerImpl::releaseHeld()
{
    for (QueuedFind& queued : m_found)
        queued.held = false;
}

std::uint64_t ContentAnalyzerImpl::getOldestUncollected() const
{
    std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
    for (const QueuedFind& queued : m_found)
        oldest = std::min(oldest, queued.found.start);
    return oldest;
}

void ContentAnalyzerImpl::releaseHeldBefore(std::uint64_t nextPosition)
{
    for (QueuedFind& queued : m_found)
        if (queued.held && queued.found.end <= nextPosition)
            queued.held = false;
}

// The bytes a search or a header's claim adds behind a file's structure are the file's
// only where nothing else begins there. Another file that begins inside them ends the
// find: at its proven end when the structure closes a whole file there (a picture whose
// end of image the parse reached), else where the other file begins, and then the bytes
// are this file's start but not a whole file. Files that begin before the proven end lie
// inside the file's own structure (a thumbnail in a segment) and are its own.
void ContentAnalyzerImpl::endHeldFindsAt(std::uint64_t position)
{
    for (QueuedFind& queued : m_found) {
        FoundContent& found = queued.found;
        if (!queued.held || position < queued.provenEnd || position <= found.start || position >= found.end)
            continue;
        const std::uint64_t end = queued.provenEndWhole ? queued.provenEnd : position;
        KV_LOG(kLogTag, Log::kWarning) << "File of type " << found.contentType->getName() << " at " << found.start
                                       << " measured to " << found.end << " holds another file at " << position
                                       << "; it ends at " << end;
        for (OpenFind& open : m_openFinds)
            if (open.start == found.start && open.end == found.end)
                open.end = end;
        found.end = end;
        if (!queued.provenEndWhole) {
            const FileInf::FindVerdict cut =
                FileInf::FindVerdict::contradicted(end - found.start, "another file begins inside it; cut where it begins");
            found.verdict = found.verdict.isPending() ? cut.pending() : cut;
        }
        // Its check (if any) still reads what was measured: the cut says why it ends here.
        queued.held = false;
    }
}

Utils::Result ContentAnalyzerImpl::start(Utils::DataView& source, std::uint64_t blockCount, std::uint32_t blockBegin,
                                         std::uint32_t blockEnd)
{
    if (isActive())
        return Utils::resActive;
    if (source.getUnitCount() == 0)
        return Utils::resInvalidParameter;
    const std::uint32_t unitSize = source.getUnitSize();
    if (blockBegin > blockEnd || blockEnd > unitSize || blockBegin >= unitSize)
        return Utils::resInvalidParameter;
    // The run's length in bytes must be a 64-bit offset.
    if (blockCount > std::numeric_limits<std::uint64_t>::max() / unitSize)
        return Utils::resInvalidParameter;

    m_source = &source;
    m_blockCount = blockCount;
    m_blockBegin = blockBegin;
    m_blockEnd = blockEnd;
    m_currentBlock = 0;
    m_furthestEnd = 0;
    m_lastError = Utils::resOK;
    m_unitSize = unitSize;
    m_statistics = ContentAnalyzerStatistics();
    m_sourceExtent = source.getExtent();
    const std::uint64_t runBytes = std::uint64_t{unitSize} * blockCount;
    m_scanEnd = std::min(runBytes, m_sourceExtent);
    m_cancelView = std::make_unique<CancellableDataView>(source, m_cancel);
    m_runView = std::make_unique<Utils::SubsetDataView>(*m_cancelView, 0, runBytes);
    m_memo.startRun(*m_cancelView, runBytes);
    m_openFinds.clear();
    m_runView->setReadAhead(m_runView->getUnitCount() * m_runView->getUnitSize());
    m_indexStale = true;
    return Utils::resOK;
}

Utils::Result ContentAnalyzerImpl::stop()
{
    if (!isActive())
        return Utils::resInactive;
    resetRun();
    return Utils::resOK;
}

void ContentAnalyzerImpl::resetRun()
{
    m_candidates.clear();
    m_currentBlock = 0;
    m_blockCount = 0;
    m_blockBegin = 0;
    m_blockEnd = 0;
    m_runView.reset();
    m_memo.endRun();
    m_cancelView.reset();
    m_openFinds.clear();
    m_furthestEnd = 0;
    m_found.clear();
    m_lastError = Utils::resOK;
    m_signatureTrie.clear();
    m_offsetSignatures.clear();
    m_offsetChecks.clear();
    std::fill(m_disableCounts.begin(), m_disableCounts.end(), 0);
    m_temporaryDisables.clear();
    m_nextReenable = std::numeric_limits<std::uint64_t>::max();
    m_source = nullptr;
    m_indexStale = true;
}

Utils::Result ContentAnalyzerImpl::step()
{
    if (!isActive())
        return Utils::resInactive;
    if (m_lastError != Utils::resOK)
        return m_lastError;
    if (m_currentBlock >= m_blockCount)
        return Utils::resOK;

    const std::uint64_t blockStart = std::uint64_t{m_unitSize} * m_currentBlock;
    const bool readable = fetchBlock(blockStart);
    m_scan.valid = false;
    std::uint32_t offset = m_blockBegin;
    std::uint32_t skipped = 0; // offsets inside a found file, passed over
    while (offset < m_blockEnd) {
        if (readable)
            offset = skipQuietPositions(blockStart, offset);
        if (offset >= m_blockEnd)
            break;
        if (isCancelled()) {
            m_lastError = Utils::resCancelled;
            return m_lastError;
        }
        const std::uint64_t position = blockStart + offset;
        ++m_statistics.positionsRecognized;
        m_runView->setBegin(position);
        m_blockData = nullptr; // recognizers read through the view: fetch the block again
        const Utils::Result result = recognize(position);
        if (result != Utils::resOK) {
            m_lastError = result;
            return result;
        }
        ++offset;
        // Not overlapping: the positions inside a found file are left out. The scan goes
        // on at the file's end when that lies inside this block's range of offsets, so a
        // file that starts right after another one in the same block is still examined
        // when every offset is tried.
        if (!m_overlapping && position < m_furthestEnd) {
            const std::uint64_t next = m_furthestEnd - blockStart;
            if (next >= m_blockEnd)
                break;
            if (next > offset) {
                skipped += static_cast<std::uint32_t>(next) - offset;
                offset = static_cast<std::uint32_t>(next);
            }
        }
    }
    m_statistics.positionsExamined += std::min(offset, m_blockEnd) - m_blockBegin - skipped;
    ++m_currentBlock;
    releaseHeldBefore(m_currentBlock >= m_blockCount ? std::numeric_limits<std::uint64_t>::max()
                                                     : std::uint64_t{m_unitSize} * m_currentBlock + m_blockBegin);
    return Utils::resOK;
}

bool ContentAnalyzerImpl::fetchBlock(std::uint64_t blockStart)
{
    // The bytes of every position of the block's range plus what the furthest signature
    // needs beyond the last one; only where the source itself serves them (the run
    // view's zero filling past the source's end is left to the full way).
    m_blockData = nullptr;
    const std::uint64_t first = blockStart + m_blockBegin;
    const std::uint64_t need = std::uint64_t{m_blockEnd - m_blockBegin} + m_maxReach - 1;
    if (m_blockEnd == m_blockBegin || first > m_sourceExtent || need > m_sourceExtent - first ||
        need > std::numeric_limits<std::uint32_t>::max())
        return false;
    m_blockFirst = first;
    m_blockNeed = static_cast<std::uint32_t>(need);
    m_blockData = m_source->getData(first, m_blockNeed);
    return m_blockData != nullptr;
}

std::uint32_t ContentAnalyzerImpl::skipQuietPositions(std::uint64_t blockStart, std::uint32_t offset)
{
    const std::uint64_t position = blockStart + offset;
    // Positions where something other than a signature match happens go the full way.
    if (isIndexStale() || position >= m_nextReenable || (!m_overlapping && position < m_furthestEnd))
        return offset;
    // The same bytes as before the last examined position: the scan's hits stay valid.
    if (!m_blockData) {
        m_blockData = m_source->getData(m_blockFirst, m_blockNeed);
        if (!m_blockData)
            return offset;
    }
    if (!m_scan.valid || m_scan.generation != m_indexGeneration) {
        m_scan.valid = true;
        m_scan.generation = m_indexGeneration;
        m_scan.hasWindow = false;
    }
    const std::uint32_t span = m_blockEnd - m_blockBegin;
    std::uint32_t k = nextNotQuiet(offset - m_blockBegin, span) + m_blockBegin;
    // A disable that ends inside the block is lifted at its position, the full way.
    if (m_nextReenable - blockStart < k)
        k = static_cast<std::uint32_t>(m_nextReenable - blockStart);
    return k;
}

std::uint32_t ContentAnalyzerImpl::nextNotQuiet(std::uint32_t from, std::uint32_t span)
{
    // The screen names the positions where a signature may stand, a window of 64 at a
    // time; only those are tested one by one. A window's answer is kept across calls
    // within the block, so every byte is screened once per index.
    const std::uint8_t* data = m_blockData;
    if (!m_screenComplete) {
        for (std::uint32_t k = from; k < span; ++k)
            if (!isQuiet(data + k))
                return k;
        return span;
    }
    constexpr std::uint32_t kWindow = SignatureScreen::kWindow;
    std::uint32_t k = from;
    while (k < span) {
        const std::uint32_t base = k - k % kWindow;
        const std::uint64_t bits = screenWindow(k, span) & (~std::uint64_t{0} << (k - base));
        if (bits == 0) {
            k = base + kWindow;
            continue;
        }
        k = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        if (m_screen.mayMatch(data + k) && !isQuiet(data + k))
            return k;
        k = pastSameWindows(k, span);
    }
    return span;
}

std::uint64_t ContentAnalyzerImpl::screenWindow(std::uint32_t k, std::uint32_t span)
{
    constexpr std::uint32_t kWindow = SignatureScreen::kWindow;
    const std::uint32_t base = k - k % kWindow;
    if (m_scan.hasWindow && m_scan.windowBase == base)
        return m_scan.windowBits;
    const std::uint8_t* data = m_blockData + base;
    // The fetched bytes reach m_maxReach - 1 past the span's last position, and the screen
    // reads at most that far past a window's last one; a window cut short by the span's end
    // is tested position by position.
    const std::uint64_t bits = span - base >= kWindow ? m_screen.window(data) : m_screen.exactWindow(data, span - base);
    m_scan.hasWindow = true;
    m_scan.windowBase = base;
    m_scan.windowBits = bits;
    return bits;
}

std::uint32_t ContentAnalyzerImpl::pastSameWindows(std::uint32_t k, std::uint32_t span) const
{
    // Within a run of one byte value (erased flash, zeroed space) the positions whose
    // m_maxReach bytes lie wholly in the run see exactly what position k sees.
    const std::uint8_t* data = m_blockData;
    const std::uint8_t value = data[k];
    const std::uint32_t available = span + m_maxReach - 1;
    if (data[k + m_maxReach - 1] != value)
        return k + 1;
    const std::uint32_t runEnd = k + 1 + runLength(data + k + 1, available - (k + 1), value);
    return runEnd - k >= m_maxReach ? std::max(k + 1, runEnd - m_maxReach + 1) : k + 1;
}

bool ContentAnalyzerImpl::isQuiet(const std::uint8_t* p) const
{
    const SignatureTrieNode* nodes = m_signatureTrie.data();
    std::int32_t node = nodes[0].children[p[0]];
    for (std::uint32_t k = 1; node != 0; ++k) {
        const SignatureTrieNode& reached = nodes[node];
        for (std::int32_t e = 0; e < reached.count; ++e)
            if (passesScreen(reached.entries[e].typeIndex, p))
                return false;
        if (k == kHeadBytes)
            break;
        node = nodes[node].children[p[k]];
    }
    for (const OffsetCheck& check : m_offsetChecks)
        if (p[check.offset] == check.bytes[0] && std::memcmp(p + check.offset, check.bytes, check.length) == 0 &&
            passesScreen(check.typeIndex, p))
            return false;
    return true;
}

bool ContentAnalyzerImpl::passesScreen(std::uint32_t typeIndex, const std::uint8_t* head) const
{
    const ContentScreen screen = m_screens[typeIndex];
    return !screen || screen(head);
}

bool ContentAnalyzerImpl::passesScreenAtView(std::uint32_t typeIndex, const std::uint8_t* head)
{
    const ContentScreen screen = m_screens[typeIndex];
    if (!screen)
        return true;
    const std::uint32_t reach = m_screenReaches[typeIndex];
    if (reach <= kHeadBytes)
        return screen(head);
    const std::uint8_t* wide = m_runView->tryGet(0, reach);
    return !wide || screen(wide);
}

bool ContentAnalyzerImpl::isIndexable(std::uint32_t typeIndex) const
{
    const RecognizerRegistryEntry& entry = RecognizerRegistry::get()[typeIndex];
    const EVerifyMode mode = entry.record->verifyMode;
    return m_contentTypes[typeIndex]->isEnabled() && m_disableCounts[typeIndex] == 0 &&
           (mode == vmSignatureOnly || mode == vmVerify) && entry.factory != nullptr;
}

void ContentAnalyzerImpl::buildSignatureIndex()
{
    // At most one node per signature byte, plus the root: reserved at once, so that the
    // nodes (1 KiB each) are not copied as the trie grows. The capacity stays for the
    // rebuilds that follow.
    std::size_t nodes = 1;
    for (std::uint32_t t = 0; t < m_contentTypes.size(); ++t)
        for (const ContentSignature& signature : m_contentTypes[t]->getRecord().signatures)
            nodes += signature.length;
    m_signatureTrie.clear();
    m_signatureTrie.reserve(nodes);
    m_signatureTrie.emplace_back();
    m_offsetSignatures.clear();
    m_offsetChecks.clear();
    m_screen.clear();
    m_screenComplete = true;
    ++m_indexGeneration;
    for (std::uint32_t t = 0; t < m_contentTypes.size(); ++t) {
        if (!isIndexable(t))
            continue;
        const ContentTypeRecord& record = m_contentTypes[t]->getRecord();
        for (std::uint32_t s = 0; s < kSignaturesPerType; ++s) {
            const ContentSignature& signature = record.signatures[s];
            if (signature.length == 0)
                break;
            if (signature.offset != 0) {
                m_offsetSignatures.push_back({t, s});
                m_offsetChecks.push_back({signature.offset, signature.length, signature.bytes, t});
                if (!m_screen.addOffsetByte(signature.offset, signature.bytes[0]))
                    m_screenComplete = false;
                continue;
            }
            if (signature.length == 1)
                m_screen.addFirstByte(signature.bytes[0]);
            else
                m_screen.addPair(signature.bytes[0], signature.bytes[1]);
            // The links' width bounds the trie; the built-in table stays far below it.
            if (m_signatureTrie.size() + signature.length > SignatureTrieNode::kMaxNodes)
                continue;
            std::int32_t node = 0;
            for (std::uint32_t k = 0; k < signature.length; ++k) {
                std::int32_t child = m_signatureTrie[node].children[signature.bytes[k]];
                if (child == 0) {
                    child = static_cast<std::int32_t>(m_signatureTrie.size());
                    m_signatureTrie[node].children[signature.bytes[k]] = static_cast<std::uint16_t>(child);
                    m_signatureTrie.emplace_back();
                }
                node = child;
            }
            SignatureTrieNode& target = m_signatureTrie[node];
            if (target.count == SignatureTrieNode::kMaxEntries) {
                // The built-in table puts at most two signatures on one node.
                KV_LOG(kLogTag, Log::kError) << "Too many signatures end at one node; " << record.name << " signature "
                                             << s << " is not indexed";
                continue;
            }
            target.entries[target.count++] = {t, s};
        }
    }
    m_screen.finish();
    // Room for every reference one position can gather, so gathering never allocates.
    const std::size_t most = m_offsetSignatures.size() + kHeadBytes * SignatureTrieNode::kMaxEntries;
    m_gathered.reserve(most);
    m_candidates.reserve(most);
    m_indexStale = false;
    m_indexedEnabledTypes = m_enabledTypes.get();
}

std::unique_ptr<ContentRecognizer> ContentAnalyzerImpl::createRecognizer(std::uint32_t typeIndex)
{
    ++m_statistics.recognizersCreated;
    std::unique_ptr<ContentRecognizer> recognizer =
        RecognizerRegistry::createRecognizer(typeIndex, *m_contentTypes[typeIndex], *m_runView);
    recognizer->setMemo(&m_memo);
    return recognizer;
}

Utils::Result ContentAnalyzerImpl::collectCandidates(std::uint64_t position)
{
    if (!m_overlapping && position < m_furthestEnd)
        return Utils::resOK;
    const std::uint8_t* head = m_runView->tryGet(0, kHeadBytes);
    if (!head)
        return unservedRead();
    std::uint8_t bytes[kHeadBytes];
    std::memcpy(bytes, head, kHeadBytes);

    m_gathered.clear();
    m_gathered.insert(m_gathered.end(), m_offsetSignatures.begin(), m_offsetSignatures.end());
    std::int32_t node = 0;
    for (std::uint32_t k = 0; k < kHeadBytes; ++k) {
        node = m_signatureTrie[node].children[bytes[k]];
        if (node == 0)
            break;
        const SignatureTrieNode& reached = m_signatureTrie[node];
        m_gathered.insert(m_gathered.end(), reached.entries.begin(), reached.entries.begin() + reached.count);
    }
    if (m_gathered.empty())
        return Utils::resOK;
    // Lowest priority value first; equal priorities keep the order of gathering. An
    // insertion sort: stable, in place (no allocation) and quick for the few references
    // of one position.
    auto priorityOf = [this](const SignatureRef& ref) { return m_contentTypes[ref.typeIndex]->getRecord().priority; };
    for (std::size_t i = 1; i < m_gathered.size(); ++i) {
        const SignatureRef moving = m_gathered[i];
        std::size_t j = i;
        while (j > 0 && priorityOf(m_gathered[j - 1]) > priorityOf(moving)) {
            m_gathered[j] = m_gathered[j - 1];
            --j;
        }
        m_gathered[j] = moving;
    }

    for (const SignatureRef& ref : m_gathered) {
        const ContentTypeRecord& record = m_contentTypes[ref.typeIndex]->getRecord();
        const ContentSignature& signature = record.signatures[ref.signatureIndex];
        if (signature.offset != 0) {
            const std::uint8_t* there = m_runView->tryGet(signature.offset, signature.length);
            if (!there || std::memcmp(there, signature.bytes, signature.length) != 0)
                continue;
        }
        if (!passesScreenAtView(ref.typeIndex, bytes))
            continue;
        if (record.verifyMode == vmSignatureOnly) {
            m_candidates.push_back({ref.typeIndex, nullptr});
            continue;
        }
        std::unique_ptr<ContentRecognizer> recognizer = createRecognizer(ref.typeIndex);
        try {
            if (recognizer->verify())
                m_candidates.push_back({ref.typeIndex, std::move(recognizer)});
        } catch (const Utils::DataAccessError& error) {
            KV_LOG(kLogTag, Log::kWarning) << "DataAccessError " << error;
        }
        recognizer.reset();
        if (isCancelled())
            return Utils::resCancelled;
        if (!m_runView->tryGet(0, kHeadBytes))
            return unservedRead();
    }
    return Utils::resOK;
}

Utils::Result ContentAnalyzerImpl::unservedRead() const
{
    // The cancel flag may rise on another thread after the step last looked at it; from
    // then on the view serves nothing, and the read it refused is the cancel's, not the
    // medium's.
    return isCancelled() ? Utils::resCancelled : Utils::resDataViewError;
}

Utils::Result ContentAnalyzerImpl::recognize(std::uint64_t position)
{
    reenable(position);
    if (isIndexStale())
        buildSignatureIndex();
    m_candidates.clear();
    m_memo.setPosition(position);
    std::erase_if(m_openFinds, [position](const OpenFind& find) { return find.end <= position; });
    if (m_overlapping && m_openFinds.size() >= kMaxCoveringFinds)
        return Utils::resOK;
    const Utils::Result collected = collectCandidates(position);
    if (collected != Utils::resOK) {
        m_candidates.clear();
        return collected;
    }
    for (Candidate& candidate : m_candidates) {
        const std::uint32_t t = candidate.typeIndex;
        const ContentTypeImpl& type = *m_contentTypes[t];
        std::unique_ptr<ContentRecognizer> recognizer = std::move(candidate.recognizer);
        if (!recognizer)
            recognizer = createRecognizer(t);
        std::uint64_t size = 0;
        try {
            size = recognizer->getSize();
        } catch (const Utils::DataAccessError& error) {
            KV_LOG(kLogTag, Log::kWarning) << "DataAccessError " << error;
            if (isCancelled())
                break;
            continue;
        }
        // A measurement that a cancel cut short is no find.
        if (isCancelled())
            break;
        if (size == 0)
            continue;
        const std::uint64_t minimum = type.getMinimumSize();
        const std::uint64_t maximum = type.getMaximumSize();
        if (size < minimum || size > maximum) {
            KV_LOG(kLogTag, Log::kWarning) << "Calculated size " << size << " outside min/max range " << minimum << "-"
                                           << maximum << " of type " << type.getName();
            continue;
        }
        // A file never reaches past the end of the scanned source: what lies there cannot
        // be copied, and a claimed end out there would only cost scratch space. The file
        // is cut at that end while what remains is still within the type's limits.
        std::uint64_t end = 0;
        if (size > m_scanEnd - position) {
            const std::uint64_t remaining = m_scanEnd - position;
            if (remaining < minimum) {
                KV_LOG(kLogTag, Log::kWarning)
                    << "Calculated size " << size << " of type " << type.getName()
                    << " reaches past the end of the source at " << m_scanEnd << "; the remaining " << remaining
                    << " bytes are below the minimum " << minimum;
                continue;
            }
            KV_LOG(kLogTag, Log::kWarning)
                << "Calculated size " << size << " of type " << type.getName()
                << " reaches past the end of the source at " << m_scanEnd << "; cut to " << remaining;
            end = m_scanEnd;
        } else {
            end = position + size;
        }

        if (isTailOfFound(t, position, end)) {
            KV_LOG(kLogTag, Log::kDebug) << "Candidate of type " << type.getName() << " at " << position
                                         << " is the tail of a file found before; not a file of its own";
            continue;
        }

        std::unique_ptr<Utils::SubsetDataView> measured = std::move(m_runView);
        m_runView = measured->clone();
        m_furthestEnd = std::max(m_furthestEnd, end);
        const std::uint64_t provenEnd = std::min(recognizer->getProvenEnd(), size) + position;
        if (m_overlapping)
            m_openFinds.push_back({position, end, t, provenEnd});
        if (type.getRecord().flags & ctfDisableUntilEnd)
            tempDisable(t, end);
        endHeldFindsAt(position);
        finalize(std::move(measured), t, std::move(recognizer), position, end, provenEnd);
        break;
    }
    m_candidates.clear();
    return isCancelled() ? Utils::resCancelled : Utils::resOK;
}

bool ContentAnalyzerImpl::isTailOfFound(std::uint32_t typeIndex, std::uint64_t start, std::uint64_t end) const
{
    return std::any_of(m_openFinds.begin(), m_openFinds.end(), [&](const OpenFind& find) {
        return find.typeIndex == typeIndex && find.start < start && find.end == end && start < find.provenEnd;
    });
}

void ContentAnalyzerImpl::reenable(std::uint64_t position)
{
    while (!m_temporaryDisables.empty() && m_temporaryDisables.begin()->first <= position) {
        const std::uint32_t t = m_temporaryDisables.begin()->second;
        KV_LOG(kLogTag, Log::kInfo) << "reenable " << m_contentTypes[t]->getName() << " at " << position;
        m_temporaryDisables.erase(m_temporaryDisables.begin());
        if (m_disableCounts[t] != 0 && --m_disableCounts[t] == 0)
            m_indexStale = true;
    }
    m_nextReenable =
        m_temporaryDisables.empty() ? std::numeric_limits<std::uint64_t>::max() : m_temporaryDisables.begin()->first;
}

void ContentAnalyzerImpl::tempDisable(std::uint32_t typeIndex, std::uint64_t end)
{
    KV_LOG(kLogTag, Log::kInfo) << "tempDisable " << m_contentTypes[typeIndex]->getName() << " until " << end;
    ++m_disableCounts[typeIndex];
    m_temporaryDisables.emplace(end, typeIndex);
    m_nextReenable = m_temporaryDisables.begin()->first;
    m_indexStale = true;
}

void ContentAnalyzerImpl::finalize(std::unique_ptr<Utils::SubsetDataView> view, std::uint32_t typeIndex,
                                   std::unique_ptr<ContentRecognizer> recognizer, std::uint64_t start,
                                   std::uint64_t end, std::uint64_t provenEnd)
{
    KV_LOG(kLogTag, Log::kDebug) << "finalize '" << m_contentTypes[typeIndex]->getName() << "' Offset "
                                 << view->getBegin() << " EOF " << end << " Size " << (end - start);
    FoundContent found;
    found.contentType = m_contentTypes[typeIndex].get();
    found.fileType = recognizer->getFileType();
    found.start = start;
    found.end = end;
    if (const char* doubt = recognizer->getDoubt()) {
        found.verdict = FileInf::FindVerdict::contradicted(end - start, doubt);
        KV_LOG(kLogTag, Log::kWarning) << "File of type " << m_contentTypes[typeIndex]->getName() << " at " << start
                                       << " is in doubt: " << doubt;
    }
    // Held while the measure runs past what the structure vouches for; in overlapping mode
    // only, as only then are files looked for inside it.
    const bool held = m_overlapping && provenEnd < end;
    // A find is whole only where the check its kind carries passes: it runs once the find's
    // bytes are copied, and till then its verdict waits. A find already in doubt needs none,
    // but for a picture the recognizer holds the bytes of: the decode may cut it where its
    // data stop decoding.
    const bool checked = !found.verdict.isInDoubt() || recognizer->getPictureEnd() != 0;
    if (const FileInf::IntegrityCheckRow* row =
            checked ? FileInf::IntegrityCheck::rowFor(static_cast<ContentTypeIndex>(typeIndex), found.fileType)
                    : nullptr) {
        const std::uint64_t length = row->span == FileInf::CheckedSpan::Picture
                                         ? std::min(recognizer->getPictureEnd(), end - start)
                                         : end - start;
        if (length != 0) {
            found.check = row;
            found.checkedBytes = length;
            found.verdict = found.verdict.pending();
        }
    }
    QueuedFind& queued = m_found.emplace_back();
    queued.found = found;
    queued.provenEnd = provenEnd;
    queued.provenEndWhole = recognizer->isProvenEndWhole();
    queued.held = held;
    recognizer.reset();
    view.reset();
    ++m_statistics.finds;
}

} // namespace ContentRecognition
