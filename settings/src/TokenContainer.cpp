#include "settings/src/TokenContainer.h"

#include "settings/src/TemplateHost.h"

#include <deque>

namespace Translation {

namespace {

// One scratch text per nesting level of containers being evaluated on this thread. A
// container builds its text there and copies it into a ring string only at the end, so
// the ring strings its inner tokens take (however many) cannot overwrite it. The scratch
// texts keep their capacity, so warm evaluations do not allocate.
thread_local std::deque<std::string> t_scratch;
thread_local std::size_t t_depth = 0;

class ScratchLevel {
public:
    ScratchLevel()
    {
        if (t_scratch.size() <= t_depth)
            t_scratch.emplace_back();
        m_text = &t_scratch[t_depth++];
        m_text->clear();
    }
    ~ScratchLevel() { --t_depth; }
    ScratchLevel(const ScratchLevel&) = delete;
    ScratchLevel& operator=(const ScratchLevel&) = delete;
    std::string& text() { return *m_text; }

private:
    std::string* m_text;
};

} // namespace

TokenContainer::TokenContainer(TemplateHost* owner, std::vector<std::unique_ptr<Token>> tokens)
    : Token(tkContainer, owner), m_tokens(std::move(tokens))
{
}

TokenContainer::~TokenContainer()
{
    // Destroyed in sequence order.
    for (auto& token : m_tokens)
        token.reset();
}

const std::string& TokenContainer::evaluate(const VariableSet& locals) const
{
    ScratchLevel scratch;
    for (const auto& token : m_tokens)
        if (token)
            scratch.text() += token->evaluate(locals);
    std::string& result = getOwner()->nextResultString();
    result.assign(scratch.text());
    return result;
}

} // namespace Translation
