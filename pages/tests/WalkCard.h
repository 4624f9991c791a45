#pragma once

// The card the wizard walks recover from: a 32 MiB image (MBR, FAT16) holding twelve
// ImageMagick JPEGs with Exif written by exiftool (one with the camera model "A&B $[x]"),
// a PNG and a TIFF, an ffmpeg MP4 and a sox WAV; half of the sixteen removed again. The
// image's file name holds a blank and "&".

#include "testsupport/CardImage.h"

#include <string>
#include <vector>

namespace PageTest {

struct WalkCard {
    static constexpr const char* kImageName = "Card of Ann & Bob.img";
    static constexpr const char* kModel = "A&B $[x]";
    // The JPEG that carries kModel.
    static constexpr const char* kModelPhoto = "IMG_0003.JPG";

    // The photos (JPEG, PNG, TIFF), live or deleted; then the video and the sound.
    static std::vector<std::string> photos();
    static std::vector<std::string> others();
    static std::vector<std::string> deleted();
};

// The card, made once per build folder.
KvTest::CardImage walkCard();

} // namespace PageTest
