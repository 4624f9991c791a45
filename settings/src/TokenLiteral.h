/*
 * Holds template text without constructs and returns it by reference, so evaluating it needs
 * neither variables nor a ring string.
 */
#pragma once

#include "settings/src/Token.h"

namespace Translation {

// Plain bytes, copied as they stand.
class TokenLiteral : public Token {
public:
    TokenLiteral(TemplateHost* owner, std::string text) : Token(tkLiteral, owner), m_text(std::move(text)) {}

    const std::string& evaluate(const VariableSet&) const override { return m_text; }
    const std::string& getText() const { return m_text; }

private:
    std::string m_text;
};

} // namespace Translation
