#pragma once

#include <stdexcept>
#include <string>

namespace Application {

// How a fatal report leaves the controller chain: start-up failures travel out of the
// chain's construction to the program's entry, which ends the process with exit code 1
// and the message on standard error. A controller that raised it saves nothing.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Application
