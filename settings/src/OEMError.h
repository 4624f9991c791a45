#pragma once

#include <stdexcept>
#include <string>

namespace OEM {

// Raised by the branding tree's look-ups when a group or value is missing, and by the
// index and parent accessors when they have nothing to answer.
class OEMError : public std::runtime_error {
public:
    explicit OEMError(const std::string& message);
    ~OEMError() override;
};

} // namespace OEM
