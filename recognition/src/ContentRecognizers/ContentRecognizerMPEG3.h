#pragma once

#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/MP3Parser.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// MPEG audio: a chain of at least a few frames, possibly after an ID3v2 tag, measured with
// its trailing tags by the MP3 parser. The signature is a single FF byte, so verify runs
// at nearly every such byte: it looks at the frame headers themselves first and builds a
// parser only where a chain of frames begins.
class ContentRecognizerMPEG3 : public ContentRecognizer {
public:
    explicit ContentRecognizerMPEG3(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    // The screen of the 16 bytes at a position: false where verify is sure to refuse.
    static bool mayStartWith(const std::uint8_t* head);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    std::unique_ptr<FileInf::MP3Parser> m_parser;
};

} // namespace ContentRecognition
