/*
 * Supplies the default one-line text and lets description collect whatever a derived type's
 * describe writes into a string.
 */
#include "engine/src/FileSystems/Component.h"

#include <sstream>

namespace FileSystems {

void Component::describe(std::ostream& stream) const
{
    stream << "Component " << static_cast<std::uint32_t>(m_kind) << ' ' << m_extent;
}

std::string Component::description() const
{
    std::ostringstream text;
    describe(text);
    return text.str();
}

} // namespace FileSystems
