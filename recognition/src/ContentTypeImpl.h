#pragma once

#include "recognition/src/ContentType.h"
#include "recognition/src/ContentTypeRecord.h"
#include "recognition/src/EnabledTypesGeneration.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ContentRecognition {

using PropertyMap = std::map<std::string, std::string>;

// A content type as one analyzer holds it: the constant record plus whether the engine
// wants the type looked for.
class ContentTypeImpl : public ContentType {
public:
    // The record and the generation are not owned; the generation advances whenever the
    // enabled state changes, so that what was built from the states (the analyzer's
    // signature index) is rebuilt. generation may be null (nothing is built from them).
    ContentTypeImpl(const ContentTypeRecord& record, EnabledTypesGeneration* generation);

    const char* getName() const override { return m_record->name; }
    std::uint32_t getFileTypeCount() const override { return static_cast<std::uint32_t>(m_fileTypes.size()); }
    std::uint32_t getFileType(std::uint32_t index) const override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return m_enabled; }
    std::uint64_t getMaximumSize() const override { return m_record->maximumSize; }
    std::uint64_t getMinimumSize() const override { return m_record->minimumSize; }
    std::uint32_t getPriority() const override { return m_record->priority; }
    bool hasProperty(const char* key) const override;
    bool getProperty(const char* key, char* buffer, std::uint32_t bufferLength) const override;
    bool setProperty(const char* key, const char* value) override;

    const ContentTypeRecord& getRecord() const { return *m_record; }
    const PropertyMap& getProperties() const { return m_properties; }

private:
    const ContentTypeRecord* m_record;
    EnabledTypesGeneration* m_generation;
    bool m_enabled = true;
    std::vector<std::uint32_t> m_fileTypes;
    PropertyMap m_properties;
};

} // namespace ContentRecognition
