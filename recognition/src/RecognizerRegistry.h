#pragma once

#include "core/src/DataView.h"
#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/ContentTypeRecord.h"

#include <cstdint>
#include <memory>
#include <span>

namespace ContentRecognition {

// A look at the bytes at a candidate position (the entry's screen reach, 16 unless it
// says more), made before any recognizer is: false when the type's recognizer is sure to
// find no file there (verify false, or size 0). For types whose short signatures match
// at many positions of ordinary data (a single FF or 47 byte), so that those positions
// cost no recognizer. Where fewer bytes are left before the end of the data, the
// screen is not asked and the recognizer decides.
using ContentScreen = bool (*)(const std::uint8_t* head);

// One content type and the factory of its recognizer class. A type whose recognizer is
// not part of this build has no factory: the analyzer lists it but never looks for it.
// The screen is optional.
struct RecognizerRegistryEntry {
    const ContentTypeRecord* record;
    ContentRecognizerFactory factory;
    ContentScreen screen = nullptr;
    std::uint32_t screenReach = 16;
};

// The process-wide pairing of the content types, in index order, with their recognizer
// classes. It is a constant table: nothing to build, safe from any thread.
class RecognizerRegistry {
public:
    static std::span<const RecognizerRegistryEntry> get();

    // A new recognizer of the type at index over view, carrying a copy of the type's
    // properties. The entry must have a factory.
    static std::unique_ptr<ContentRecognizer> createRecognizer(std::uint32_t index, const ContentTypeImpl& type,
                                                               Utils::DataView& view);
};

} // namespace ContentRecognition
