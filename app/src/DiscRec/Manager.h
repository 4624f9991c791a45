#pragma once

#include "app/src/DiscRec/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace DiscRec {

// A view on the process-wide drive service: the recorders of its last refresh. Each refresh
// replaces every Device, so a Device pointer is valid only until the next refresh.
class Manager {
public:
    // Whether the back end initialised (no per-thread set-up is needed).
    bool initialize();
    void refresh();
    std::size_t getRecorderCount() const { return m_recorders.size(); }
    Device* getRecorder(std::size_t index) const { return index < m_recorders.size() ? m_recorders[index].get() : nullptr; }
    // The recorder whose ID is byte for byte equal, else null.
    Device* findRecorder(const std::string& id) const;

private:
    std::vector<std::unique_ptr<Device>> m_recorders;
};

// Whether disc recording can be offered: the back end initialises.
bool isIMAPI2Available();

} // namespace DiscRec
