#pragma once

// For tests of the content analyzer alone: the verdict a find's check gives it, run at once
// over the scanned view, as the engine's checks give it once the find's bytes are copied.

#include "core/src/SubsetDataView.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/FoundContent.h"

namespace KvTest {

// Runs the check a pending find waits for over its bytes in source, and settles its verdict
// (a picture the check contradicts is cut where its data stop decoding).
inline void settleCheck(ContentRecognition::FoundContent& found, Utils::DataView& source)
{
    if (!found.check || !found.verdict.isPending())
        return;
    Utils::SubsetDataView bytes(source, found.start, found.start + found.checkedBytes);
    const FileInf::IntegrityOutcome outcome = FileInf::IntegrityCheck::check(*found.check, bytes, found.checkedBytes);
    std::uint64_t length = 0;
    found.verdict = found.verdict.afterContentCheck(outcome, found.check->span == FileInf::CheckedSpan::Picture,
                                                    found.end - found.start, length);
    found.end = found.start + length;
    found.check = nullptr;
}

} // namespace KvTest
