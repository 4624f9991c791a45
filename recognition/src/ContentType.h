#pragma once

#include <cstdint>

namespace ContentRecognition {

// One kind of file the content scan can find, as the recovery engine sees it: it reads
// the file types the kind can yield and enables or disables it before and between scan
// steps.
class ContentType {
public:
    virtual const char* getName() const = 0;
    virtual std::uint32_t getFileTypeCount() const = 0;
    // The file-type id at index; 0 when index is not below the count.
    virtual std::uint32_t getFileType(std::uint32_t index) const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual std::uint64_t getMaximumSize() const = 0;
    virtual std::uint64_t getMinimumSize() const = 0;
    virtual std::uint32_t getPriority() const = 0;
    virtual bool hasProperty(const char* key) const = 0;
    // Copies the value into buffer (bufferLength ≥ 1 bytes), NUL-padded and always
    // NUL-terminated, cut to bufferLength − 1 characters; false, buffer untouched, when
    // the key is not there.
    virtual bool getProperty(const char* key, char* buffer, std::uint32_t bufferLength) const = 0;
    // Replaces the value of an existing key; false when the key is not there (keys are
    // never added).
    virtual bool setProperty(const char* key, const char* value) = 0;
    virtual ~ContentType() = default;
};

} // namespace ContentRecognition
