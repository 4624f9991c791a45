/*
 * Keeps the changeable state of one content type beside its constant record. The constructor
 * copies file types and default properties out of the record, so setProperty alters this object
 * alone. A change of the enabled state is passed on through the generation.
 */
#include "recognition/src/ContentTypeImpl.h"

#include <cstring>

namespace ContentRecognition {

ContentTypeImpl::ContentTypeImpl(const ContentTypeRecord& record, EnabledTypesGeneration* generation)
    : m_record(&record), m_generation(generation)
{
    for (std::uint32_t type : record.fileTypes) {
        // A list that fills all its slots has no closing 0; the loop then ends with the array.
        if (type == 0)
            break;
        m_fileTypes.push_back(type);
    }
    for (const ContentTypeProperty& property : record.defaultProperties)
        if (property.key)
            m_properties[property.key] = property.value ? property.value : "";
}

std::uint32_t ContentTypeImpl::getFileType(std::uint32_t index) const
{
    return index < m_fileTypes.size() ? m_fileTypes[index] : 0;
}

void ContentTypeImpl::setEnabled(bool enabled)
{
    // Setting the same state again must not advance the generation, or indexes would be rebuilt
    // for nothing.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (m_generation)
        m_generation->advance();
}

bool ContentTypeImpl::hasProperty(const char* key) const
{
    return key && m_properties.count(key) != 0;
}

bool ContentTypeImpl::getProperty(const char* key, char* buffer, std::uint32_t bufferLength) const
{
    if (!key || !buffer || bufferLength == 0)
        return false;
    const auto found = m_properties.find(key);
    if (found == m_properties.end())
        return false;
    const std::string& value = found->second;
    // With bufferLength 4, "abcdef" is copied as "abcd" and its last byte then overwritten,
    // leaving "abc"; "ab" is followed by two zero bytes.
    const std::size_t copied = value.size() < bufferLength ? value.size() : bufferLength;
    std::memcpy(buffer, value.data(), copied);
    std::memset(buffer + copied, 0, bufferLength - copied);
    buffer[bufferLength - 1] = '\0';
    return true;
}

bool ContentTypeImpl::setProperty(const char* key, const char* value)
{
    if (!key)
        return false;
    const auto found = m_properties.find(key);
    if (found == m_properties.end())
        return false;
    found->second = value ? value : "";
    return true;
}

} // namespace ContentRecognition
