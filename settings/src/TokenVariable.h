#pragma once

#include "settings/src/Token.h"

#include <memory>

namespace Translation {

// "$(" name ")": the value of the variable whose name the inner tree gives; local
// variables first, then the global ones, else "[UDV:" name "]".
class TokenVariable : public Token {
public:
    TokenVariable(TemplateHost* owner, std::unique_ptr<Token> inner) : Token(tkVariable, owner), m_inner(std::move(inner)) {}

    const std::string& evaluate(const VariableSet& locals) const override;
    const Token* getName() const { return m_inner.get(); }

private:
    std::unique_ptr<Token> m_inner;
};

} // namespace Translation
