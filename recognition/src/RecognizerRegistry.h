#pragma once

#include "core/src/DataView.h"
#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/ContentTypeRecord.h"

#include <cstdint>
#include <memory>
#include <span>

namespace ContentRecognition {

// One content type and the factory of its recognizer class. A type whose recognizer is
// not part of this build has no factory: the analyzer lists it but never looks for it.
struct RecognizerRegistryEntry {
    const ContentTypeRecord* record;
    ContentRecognizerFactory factory;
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
