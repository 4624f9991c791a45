#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// PDF and PostScript documents: length and type (PDF, AI or EPS) from the document parser.
class ContentRecognizerPDF : public ContentRecognizer {
public:
    explicit ContentRecognizerPDF(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;

private:
    static bool updateFollows(Utils::DataView& view, std::uint64_t end);
};

} // namespace ContentRecognition
