#include "recognition/src/Checks/WholeFileMeasure.h"

#include "core/src/DataView.h"
#include "core/src/DataViewDelegate.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/RecognizerRegistry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace FileInf {

namespace {

using ContentRecognition::RecognizerRegistry;
using ContentRecognition::RecognizerRegistryEntry;

// The content types as the recognizers need them, with their default properties; built
// once and only read afterwards.
const std::vector<std::unique_ptr<ContentRecognition::ContentTypeImpl>>& contentTypes()
{
    static const std::vector<std::unique_ptr<ContentRecognition::ContentTypeImpl>> types = [] {
        std::vector<std::unique_ptr<ContentRecognition::ContentTypeImpl>> made;
        for (const RecognizerRegistryEntry& entry : RecognizerRegistry::get())
            made.push_back(std::make_unique<ContentRecognition::ContentTypeImpl>(*entry.record, nullptr));
        return made;
    }();
    return types;
}

bool signatureMatches(const ContentRecognition::ContentTypeRecord& record, const std::uint8_t* head,
                      std::uint64_t headLength)
{
    for (const ContentRecognition::ContentSignature& signature : record.signatures) {
        if (signature.length == 0)
            break;
        if (signature.offset > headLength || signature.length > headLength - signature.offset)
            continue;
        if (std::memcmp(head + signature.offset, signature.bytes, signature.length) == 0)
            return true;
    }
    return false;
}

// The view as a recognizer reads it, keeping how far its reads of the file's bytes reached:
// a look past the end (for what follows) is none, nor a look at one byte, which recognizers
// take only to see that a claimed extent is there.
class ReachRecorder : public Utils::DataViewDelegate {
public:
    ReachRecorder(Utils::DataView& view, std::uint64_t end) : Utils::DataViewDelegate(view), m_end(end) {}
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        const std::uint8_t* data = Utils::DataViewDelegate::getData(offset, size);
        if (data && offset < m_end && size > 1)
            reach = std::max(reach, std::min(m_end, offset + size));
        return data;
    }
    std::uint64_t reach = 0;

private:
    std::uint64_t m_end;
};

} // namespace

WholeFileMeasure::Verdict WholeFileMeasure::measure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail,
                                                    const std::atomic<bool>* cancel)
{
    const Deferred deferred = measureStructure(view, size, tail);
    // Every check the kinds carry, over the whole file, until one proves it.
    std::vector<IntegrityOutcome> outcomes;
    for (const IntegrityCheckRow* row : deferred.checks) {
        outcomes.push_back(IntegrityCheck::check(*row, view, size, cancel));
        if (outcomes.back().verdict == IntegrityVerdict::Proven)
            break;
    }
    return settle(deferred, outcomes);
}

WholeFileMeasure::Verdict WholeFileMeasure::settle(const Deferred& deferred, std::span<const IntegrityOutcome> outcomes)
{
    if (deferred.checks.empty())
        return deferred.verdict;
    bool silent = deferred.verdict == Verdict::Silent;
    for (const IntegrityOutcome& outcome : outcomes) {
        if (outcome.verdict == IntegrityVerdict::Proven)
            return Verdict::Proven;
        silent = silent || outcome.verdict == IntegrityVerdict::Silent;
    }
    // A check that did not run (its outcome missing) proved nothing.
    silent = silent || outcomes.size() < deferred.checks.size();
    return silent ? Verdict::Silent : Verdict::Contradicted;
}

WholeFileMeasure::Deferred WholeFileMeasure::measureStructure(Utils::DataView& view, std::uint64_t size,
                                                              std::uint64_t tail)
{
    Deferred deferred;
    const std::uint64_t extent = view.getUnitCount() * view.getUnitSize();
    const std::uint64_t headLength = std::min<std::uint64_t>({extent, size, kHeadBytes});
    if (headLength == 0)
        return deferred;
    const std::uint8_t* found = view.tryGet(0, static_cast<std::uint32_t>(headLength));
    if (!found)
        return deferred;
    // The view's window may move while recognizers read: the head is kept apart.
    std::uint8_t head[kHeadBytes];
    std::memcpy(head, found, static_cast<std::size_t>(headLength));
    const std::span<const RecognizerRegistryEntry> registry = RecognizerRegistry::get();
    const auto& types = contentTypes();
    bool measured = false;
    bool unchecked = false;
    for (std::uint32_t index = 0; index < registry.size(); ++index) {
        const RecognizerRegistryEntry& entry = registry[index];
        if (!entry.factory || !signatureMatches(*entry.record, head, headLength))
            continue;
        ReachRecorder recorded(view, size);
        std::unique_ptr<ContentRecognition::ContentRecognizer> recognizer =
            RecognizerRegistry::createRecognizer(index, *types[index], recorded);
        std::uint64_t length = 0;
        try {
            if (entry.record->verifyMode == ContentRecognition::vmVerify && !recognizer->verify())
                continue;
            length = recognizer->getSize();
        } catch (const Utils::DataAccessError&) {
            continue;
        }
        if (length == 0)
            continue;
        measured = true;
        if (length != size)
            continue;
        // The structure must have been read into its last tail bytes: a size taken from a
        // header alone (a WAV's data chunk) says nothing of the bytes between, neither for
        // the file nor against it; unless the kind's check reads every byte itself.
        const auto type = static_cast<ContentRecognition::ContentTypeIndex>(index);
        const IntegrityCheckRow* row = IntegrityCheck::rowFor(type, recognizer->getFileType());
        const bool readsEveryByte =
            row && row->reach == CheckReach::EveryByte && row->span == CheckedSpan::WholeFile;
        if (!row || (recorded.reach <= size - std::min(size, tail) && !readsEveryByte)) {
            unchecked = true;
            continue;
        }
        // Then every check the kind carries, over the whole file: later.
        if (std::find(deferred.checks.begin(), deferred.checks.end(), row) == deferred.checks.end())
            deferred.checks.push_back(row);
    }
    deferred.verdict = unchecked || !measured ? Verdict::Silent : Verdict::Contradicted;
    return deferred;
}

} // namespace FileInf
