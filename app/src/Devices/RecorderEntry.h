#pragma once

#include "settings/src/VariableSet.h"

#include <string>

namespace DiscRec {
class Manager;
}

// One writable recorder of the global controller's list: the manager it was found by, its
// ID and its property map (ID, names, mount points, media state and type).
struct RecorderEntry {
    DiscRec::Manager* manager = nullptr;
    std::string recorderId;
    Translation::VariableSet properties;
};
