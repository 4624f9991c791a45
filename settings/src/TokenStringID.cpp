#include "settings/src/TokenStringID.h"

#include "core/src/LogEntry.h"
#include "settings/src/TemplateHost.h"

namespace Translation {

namespace {

// String references in progress on this thread, across every translation.
thread_local int t_nesting = 0;

class NestingLevel {
public:
    NestingLevel() { ++t_nesting; }
    ~NestingLevel() { --t_nesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

} // namespace

const std::string& TokenStringID::evaluate(const VariableSet& locals) const
{
    const std::string& stringID = m_inner ? m_inner->evaluate(locals) : VariableSet::emptyText();
    if (t_nesting >= kMaxNesting) {
        // A string that reaches itself would otherwise recurse until the stack overflows.
        KV_LOG("Translation", Log::kError) << "String references nest too deeply at \"" << stringID << "\"";
        std::string loop = "[LOOP:" + stringID + "]";
        std::string& result = getOwner()->nextResultString();
        result.swap(loop);
        return result;
    }
    NestingLevel level;
    return getOwner()->getString(locals, stringID);
}

} // namespace Translation
