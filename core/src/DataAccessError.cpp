/*
 * Writes a failed read's place and length, such as [512,4].
 */
#include "core/src/DataAccessError.h"

namespace Utils {

std::ostream& operator<<(std::ostream& stream, const DataAccessError& error)
{
    return stream << '[' << error.getOffset() << ',' << error.getSize() << ']';
}

} // namespace Utils
