#pragma once

#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/QTParser.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// QuickTime and ISO media files (MOV, MP4, M4A, M4V, 3GP, 3G2, SKM): the atoms walked by
// the QuickTime parser, the type from the brands and tracks. The signature is a single
// zero byte, so verify runs at nearly every such byte: it looks at the first atom's
// header before it builds a parser.
class ContentRecognizerQuickTime : public ContentRecognizer {
public:
    explicit ContentRecognizerQuickTime(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    // The screen of the 16 bytes at a position: false where verify is sure to refuse.
    static bool mayStartWith(const std::uint8_t* head);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    std::unique_ptr<FileInf::QTParser> m_parser;
    std::uint64_t m_chainSize = 0; // the size an earlier walk through this position gave
};

} // namespace ContentRecognition
