#pragma once

// The card the wizard walks recover from: a 32 MiB image (MBR, FAT16) holding twelve
// ImageMagick JPEGs with Exif written by exiftool (one with the camera model "A&B $[x]"),
// a PNG and a TIFF, an ffmpeg MP4 and a sox WAV, then thirty-six small JPEGs; eight of the
// twelve, the TIFF and the WAV removed again. The image's file name holds a blank and "&".
//
// The scan cannot end while the GUI thread takes none of its events (a tick that pauses
// it, WalkFixture::actWithinTick), nor while it is paused, whatever order its events come
// in: the scan thread's body returns only after a tick has found nothing left to deliver,
// and a tick's listeners run before its events, so a listener that pauses on what the
// previous tick delivered always finds the scan on. The small photos give the scan fifty
// finds.

#include "testsupport/CardImage.h"

#include <string>
#include <vector>

namespace PageTest {

struct WalkCard {
    static constexpr const char* kImageName = "Card of Ann & Bob.img";
    static constexpr const char* kModel = "A&B $[x]";
    // The JPEG that carries kModel.
    static constexpr const char* kModelPhoto = "IMG_0003.JPG";
    // IMG_0001.JPG to IMG_0012.JPG as described, then the small ones.
    static constexpr int kPhotoCount = 48;

    // The photos (JPEG, PNG, TIFF), live or deleted; then the video and the sound.
    static std::vector<std::string> photos();
    static std::vector<std::string> others();
    static std::vector<std::string> deleted();
};

// The card, made once per build folder.
KvTest::CardImage walkCard();

} // namespace PageTest
