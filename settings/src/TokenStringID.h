#pragma once

#include "settings/src/Token.h"

#include <memory>

namespace Translation {

// "$[" ID "]": the string whose ID the inner tree gives, evaluated with the same
// variables. A string that reaches itself through such references stops after
// kMaxNesting nested references with "[LOOP:" ID "]".
class TokenStringID : public Token {
public:
    static constexpr int kMaxNesting = 32;

    TokenStringID(TemplateHost* owner, std::unique_ptr<Token> inner) : Token(tkStringID, owner), m_inner(std::move(inner)) {}

    const std::string& evaluate(const VariableSet& locals) const override;
    const Token* getStringID() const { return m_inner.get(); }

private:
    std::unique_ptr<Token> m_inner;
};

} // namespace Translation
