#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// RAR archives: length from the RAR parser.
class ContentRecognizerRoshalArchive : public ContentRecognizer {
public:
    explicit ContentRecognizerRoshalArchive(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
