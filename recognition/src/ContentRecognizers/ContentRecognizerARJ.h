#pragma once

#include "recognition/src/ARJParser.h"
#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// ARJ archives: verified by walking them with the ARJ parser, whose length getSize then
// answers.
class ContentRecognizerARJ : public ContentRecognizer {
public:
    explicit ContentRecognizerARJ(Utils::DataView& view);
    ~ContentRecognizerARJ() override;
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    std::unique_ptr<FileInf::ARJParser> m_parser;
};

} // namespace ContentRecognition
