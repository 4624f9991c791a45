#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// AutoCAD drawings: the length the drawing parser measures completely; a partial measure
// (a damaged preview image) is not taken.
class ContentRecognizerAutocadDrawing : public ContentRecognizer {
public:
    explicit ContentRecognizerAutocadDrawing(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
