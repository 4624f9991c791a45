#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// ZIP archives and the documents built on them: length and type from the ZIP parser.
class ContentRecognizerZIP : public ContentRecognizer {
public:
    explicit ContentRecognizerZIP(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
