#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>

namespace FileInf {

// Whether a JPEG picture's entropy-coded data decode from its start of image to its end of
// image without an error: the check that tells a whole picture from one whose data hold a
// piece of another file, a sector of zeros, or stop short. The marker stream alone cannot:
// entropy-coded data carry no lengths, and any bytes with their FFs stuffed pass for them.
//
// A phone's photo carries a preview behind its primary picture, named with its offset and
// size by the multi-picture index in the primary's header: each named image is decoded too.
//
// Each picture is decoded with libjpeg as far as its DCT coefficients (no inverse DCT, no
// colours), every error and every warning of corrupt data caught through its error
// manager. A sequential picture keeps no coefficients (each block is decoded into one
// scratch row); a progressive one keeps them between its scans, at most
// kMaxCoefficientBytes. Time is bounded by the bytes (a block takes at least two bits of a
// sequential scan) and, for progressive pictures, whose end-of-band runs skip blocks for a
// few bits, by kMaxScans and kMaxPasses (scans that each go over every block, as camera
// and web pictures have about ten). What the decoder does not support (12-bit or lossless
// coding) and a picture beyond the bounds leave the check silent.
class JpegDecodeCheck {
public:
    static constexpr std::uint64_t kMaxCoefficientBytes = std::uint64_t{128} << 20;
    static constexpr int kMaxScans = 1000;
    static constexpr std::uint64_t kMaxPasses = 64;

    // The file [0, length) of the view, a picture at byte 0; no byte at or past length is
    // read (a picture that needs more is cut short). Proven when every byte was seen: the
    // picture decodes to its end of image at length (fill bytes or a repeated end of image
    // aside), or, where bytes follow it, its
    // multi-picture index (MpfIndex) names images that cover them, each decoding at its
    // offset within its size, the last ending at length (fill bytes between them aside).
    // Contradicted, with the offset where the decoder stood, when a picture's data fail
    // to decode or end first, or a named image reaches past length. Bytes behind the end
    // of image that no index names leave it silent. Once cancel (may be null) is raised
    // the check ends silent.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t length,
                                  const std::atomic<bool>* cancel = nullptr);
};

} // namespace FileInf
