/*
 * Gives each decode outcome its name as text; a value outside the enumerators passes the switch,
 * so 7 yields "(EImageParseResult) 7".
 */
#include "app/src/Images/ImageParseResult.h"

namespace Image {

std::string imageParseResultName(EImageParseResult result)
{
    switch (result) {
    case Success:
        return "Success";
    case Unsupported:
        return "Unsupported";
    case Failed:
        return "Failed";
    case Canceled:
        return "Canceled";
    }
    return "(EImageParseResult) " + std::to_string(static_cast<std::int32_t>(result));
}

} // namespace Image
