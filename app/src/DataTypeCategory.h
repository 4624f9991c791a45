#pragma once

#include "recognition/src/FileTypes.h"

#include <cstdint>

namespace KVApp {

// The categories the user switches on and off; category n is bit n of the setting
// "EnabledDataTypeCategories".
enum DataTypeCategory : std::int32_t {
    dtcNone = -1,
    dtcImage = 0,
    dtcVideo = 1,
    dtcAudio = 2,
    dtcOther = 3,
};

// Image, Video and Audio map to themselves; Text, Document, Archive and Other to Other.
inline DataTypeCategory dataTypeCategoryOf(FileInf::FileCategory category)
{
    switch (category) {
    case FileInf::fcImage:
        return dtcImage;
    case FileInf::fcVideo:
        return dtcVideo;
    case FileInf::fcAudio:
        return dtcAudio;
    default:
        return dtcOther;
    }
}

} // namespace KVApp
