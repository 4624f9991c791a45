#pragma once

#include "settings/src/ConfigurationGroup.h"

#include <memory>

namespace Configuration {

// Where the user's settings tree is kept between runs. A store is short-lived: made from
// its path, used for one load (start-up) or one save (shut-down), then destroyed.
class Store {
public:
    virtual ~Store() = default;
    // Makes an empty store; true only when this call made it.
    virtual bool create() = 0;
    // A new tree read from the store, or null when it does not exist or does not load.
    virtual std::unique_ptr<Group> load() = 0;
    // Writes the tree, so that the store holds exactly it afterwards.
    virtual bool save(const Group& tree) = 0;
};

} // namespace Configuration
