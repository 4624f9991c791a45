#pragma once

#include "settings/src/Token.h"

#include <memory>
#include <vector>

namespace Translation {

// Two or more tokens in text order; evaluates to their results joined.
class TokenContainer : public Token {
public:
    TokenContainer(TemplateHost* owner, std::vector<std::unique_ptr<Token>> tokens);
    ~TokenContainer() override;

    const std::string& evaluate(const VariableSet& locals) const override;
    const std::vector<std::unique_ptr<Token>>& getTokens() const { return m_tokens; }

private:
    std::vector<std::unique_ptr<Token>> m_tokens;
};

} // namespace Translation
