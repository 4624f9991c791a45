#pragma once

#include "recognition/src/FindVerdict.h"

#include <cstdint>

namespace FileInf {
struct IntegrityCheckRow;
}

namespace ContentRecognition {

class ContentType;

// One file found by the content analyzer: [start, end) in bytes from the start of the
// scanned source, with what its measure says of its bytes.
struct FoundContent {
    // The analyzer's content type; not owned.
    ContentType* contentType = nullptr;
    // The file-type id the recognizer reported; 0 when it determined none.
    std::uint32_t fileType = 0;
    std::uint64_t start = 0;
    // One past the file's last byte.
    std::uint64_t end = 0;
    // Whole as measured, or in doubt where the measure or another file that begins inside
    // it ended it short (contradicted, with where and why); pending while its check is to
    // run (check below).
    FileInf::FindVerdict verdict;
    // The check its kind carries, to run over its first checkedBytes once its bytes are
    // copied; null when none is to run.
    const FileInf::IntegrityCheckRow* check = nullptr;
    std::uint64_t checkedBytes = 0;
};

} // namespace ContentRecognition
