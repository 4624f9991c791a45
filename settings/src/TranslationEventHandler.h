#pragma once

namespace Translation {

// Told by the translation manager when its texts change: after a folder has loaded and
// after every attempt to select a language.
class TranslationEventHandler {
public:
    virtual ~TranslationEventHandler() = default;
    virtual void translationsLoaded() = 0;
    virtual void languageChanged() = 0;
};

} // namespace Translation
