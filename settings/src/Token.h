#pragma once

#include "settings/src/VariableSet.h"

#include <cstdint>
#include <string>

namespace Translation {

class TemplateHost;

enum ETokenKind : std::int32_t {
    tkLiteral = 0,
    tkContainer = 1,
    tkVariable = 2,
    tkCode = 3,
    tkStringID = 4,
};

// One node of a parsed template. Trees are immutable after parsing; every node owns its
// children.
class Token {
public:
    virtual ~Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // The token's text for these local variables. The reference points at a literal's
    // text, an entry of a variable set or a string of the owner's result ring.
    virtual const std::string& evaluate(const VariableSet& locals) const = 0;

    ETokenKind getKind() const { return m_kind; }
    TemplateHost* getOwner() const { return m_owner; }

protected:
    Token(ETokenKind kind, TemplateHost* owner) : m_kind(kind), m_owner(owner) {}

private:
    ETokenKind m_kind;
    TemplateHost* m_owner;
};

} // namespace Translation
