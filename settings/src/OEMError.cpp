/*
 * Passes the message to std::runtime_error and moves the path into the object.
 */
#include "settings/src/OEMError.h"

#include <utility>

namespace OEM {

OEMError::OEMError(const std::string& message, std::string path)
    : std::runtime_error(message), m_path(std::move(path))
{
}

OEMError::~OEMError() = default;

} // namespace OEM
