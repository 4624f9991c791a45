#pragma once

#include <stdexcept>
#include <string>

namespace OEM {

// Raised by the branding tree's look-ups when a group or value is missing, and by the
// index and parent accessors when they have nothing to answer. A missing group or value
// also carries its whole path from the root ("/UI/Graphics/WindowMain/Step"), which the
// fatal-error report names.
class OEMError : public std::runtime_error {
public:
    explicit OEMError(const std::string& message, std::string path = {});
    ~OEMError() override;

    // The missing item's path from the root; empty when the error names no item.
    const std::string& getPath() const { return m_path; }

private:
    std::string m_path;
};

} // namespace OEM
