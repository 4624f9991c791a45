#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// RIFF and RIFX containers: the chunk size, and the file type from the form type.
class ContentRecognizerResourceInterchangeFileFormat : public ContentRecognizer {
public:
    explicit ContentRecognizerResourceInterchangeFileFormat(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    std::uint64_t provenEnd(std::uint64_t declared);
    void findBreakInList(std::uint64_t pos, std::uint64_t end, bool littleEndian);
    void markBreak(std::uint64_t previous);
};

} // namespace ContentRecognition
