#pragma once

#include "recognition/src/ContentRecognizers/ContentRecognizerJPEG.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ContentRecognition {

// Camera photos: a JPEG whose application segments include an Exif block. The file is
// measured to its true end, which may lie past the first end-of-image marker: a TIFF
// structure larger than the picture (when no other file begins in between), the second
// picture of a multi-picture file, a trailer, or a fixed length for a few cameras whose
// Exif segment no marker follows.
class ContentRecognizerExifJPEG : public ContentRecognizerJPEG {
public:
    explicit ContentRecognizerExifJPEG(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

    // Offset of the APP1 Exif marker found by verify; 0 = none.
    std::uint64_t getExifSegment() const { return m_exifSegment; }

private:
    std::uint64_t sizeOfModelWithoutMarker(const std::string& model, std::uint64_t segmentEnd) const;
    bool beginsAnotherFile(std::uint64_t from, std::uint64_t to) const;
    std::uint64_t secondPicture(std::uint64_t size);
    bool mpfListsImageAt(std::uint64_t start);
    std::uint64_t dynaxPreview(std::uint64_t size);

    std::uint64_t m_exifSegment = 0;
    std::uint64_t m_mpfSegment = 0; // the first picture's MPF segment, 0 when none
};

} // namespace ContentRecognition
