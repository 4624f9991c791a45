#pragma once

#include "settings/src/Token.h"

#include <memory>

namespace Translation {

// "${" code "}": the text result of the Lua code the inner tree gives.
class TokenCode : public Token {
public:
    TokenCode(TemplateHost* owner, std::unique_ptr<Token> inner) : Token(tkCode, owner), m_inner(std::move(inner)) {}

    const std::string& evaluate(const VariableSet& locals) const override;
    const Token* getCode() const { return m_inner.get(); }

private:
    std::unique_ptr<Token> m_inner;
};

} // namespace Translation
