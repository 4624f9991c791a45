#pragma once

// The card the wizard walks recover from: a 32 MiB image (MBR, FAT16) holding twelve
// ImageMagick JPEGs with Exif written by exiftool (one with the camera model "A&B $[x]"),
// a PNG and a TIFF, an ffmpeg MP4 and a sox WAV, then 512 KiB of zeros and sixteen small
// JPEGs; eight of the twelve, the TIFF and the WAV removed again. The image's file name
// holds a blank and "&".
//
// The small photos make the scan report more events than its queue holds (two a find, 32
// entries), and the filler puts them behind the first finds' completions: once the GUI
// thread has taken the first complete find, the scan has more events to give than the
// queue takes, so it cannot end while the GUI thread takes none (a tick that pauses it,
// WalkFixture::actWithinTick), nor while it is paused.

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
    static constexpr int kPhotoCount = 28;

    // The photos (JPEG, PNG, TIFF), live or deleted; then the video and the sound.
    static std::vector<std::string> photos();
    static std::vector<std::string> others();
    static std::vector<std::string> deleted();
};

// The card, made once per build folder.
KvTest::CardImage walkCard();

} // namespace PageTest
