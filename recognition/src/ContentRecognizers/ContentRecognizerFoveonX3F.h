#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Sigma/Foveon X3F raw images: the section directory ("SECd") whose offset the file's last
// four bytes repeat ends the file.
class ContentRecognizerFoveonX3F : public ContentRecognizer {
public:
    explicit ContentRecognizerFoveonX3F(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
