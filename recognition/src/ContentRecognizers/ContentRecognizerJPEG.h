#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>

namespace FileInf {
class JPEGParser;
}

namespace ContentRecognition {

// What the recognizers of JPEG files share in measuring one: a phone's photo carries a
// preview behind its primary picture's end of image, named with its offset and size by the
// multi-picture index in the primary's header, and the file ends with the last named image;
// and a picture cut short is found in doubt as far as its data go.
class ContentRecognizerJPEG : public ContentRecognizer {
protected:
    using ContentRecognizer::ContentRecognizer;

    // Follows the index in the segment at `mpfSegment` (0 = none) behind the primary picture,
    // whose end of image a parse reached at getPictureEnd(). Where every named image is there
    // and they end at or past `size`, the measure, the bytes the decode check sees and the
    // proven end go to the end of the last one, and true is answered. Where an image begins
    // at its named place but they do not all parse, the file is damaged and in doubt; where
    // none begins there, the index outlived them (an editor dropped what followed the end of
    // image) and the primary stands alone.
    bool followNamedImages(std::uint64_t mpfSegment, std::uint64_t& size, std::uint64_t limit);

    // The measure of a picture whose parse (over the candidate's bytes) reached no end of
    // image: one whose header parsed through its frame and its first scan is a picture cut
    // short, and its bytes are found in doubt up to where its data stop, never past `limit`.
    // 0 for anything else.
    std::uint64_t endOfCutPicture(const FileInf::JPEGParser& parser, std::uint64_t limit);

    // Zeros as many as this, in a row, are no picture data: an unwritten medium or the
    // slack of a cluster.
    static constexpr std::uint64_t kZeroRun = 512;

private:
    std::uint64_t endOfData(std::uint64_t from, std::uint64_t to);
};

} // namespace ContentRecognition
