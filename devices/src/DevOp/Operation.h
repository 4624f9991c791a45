#pragma once

#include <cstdint>

namespace DevOp {

enum EOperationKind : std::uint32_t {
    okATA = 0,
    okSCSI = 1,
};

enum EDataDirection : std::uint32_t {
    ddNone = 0,
    ddOut = 1, // host to device
    ddIn = 2,  // device to host
};

// One low-level command sent to a device and the answer it gets. A run through the front
// calls prepare, the manager's execute, then completed (resOK) or failed (anything else),
// each exactly once.
class Operation {
public:
    explicit Operation(EOperationKind kind) : m_kind(kind) {}
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    EOperationKind getKind() const { return m_kind; }

    // Builds the request from the operation's own state.
    virtual void prepare() {}
    // Copies the answer back.
    virtual void completed() {}
    // Releases what prepare allocated.
    virtual void failed() {}

private:
    EOperationKind m_kind;
};

} // namespace DevOp
