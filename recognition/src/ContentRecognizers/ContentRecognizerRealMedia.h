#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// RealMedia (RMV, RMA): the chunks walked by the RealMedia parser.
class ContentRecognizerRealMedia : public ContentRecognizer {
public:
    explicit ContentRecognizerRealMedia(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
