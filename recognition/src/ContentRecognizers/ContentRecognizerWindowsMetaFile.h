#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Enhanced and placeable Windows metafiles: length and type from the metafile parser.
class ContentRecognizerWindowsMetaFile : public ContentRecognizer {
public:
    explicit ContentRecognizerWindowsMetaFile(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
