#include "settings/src/OEMError.h"

namespace OEM {

OEMError::OEMError(const std::string& message) : std::runtime_error(message) {}

OEMError::~OEMError() = default;

} // namespace OEM
