#pragma once

// A stand-in for the translation (and its manager) that template tokens evaluate against:
// global variables, a result ring, strings by ID parsed from templates, and code run in a
// LUAVM after the preludes of the global and the local variables.

#include "settings/src/LUAVM.h"
#include "settings/src/ResultRing.h"
#include "settings/src/StringEntry.h"
#include "settings/src/TemplateHost.h"
#include "settings/src/TemplateParser.h"
#include "settings/src/TokenCode.h"
#include "settings/src/TokenContainer.h"
#include "settings/src/TokenLiteral.h"
#include "settings/src/TokenStringID.h"
#include "settings/src/TokenVariable.h"
#include "settings/src/VariablePrelude.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace KvTest {

class TemplateTestHost : public Translation::TemplateHost {
public:
    Translation::VariableSet globals;
    LUA::LUAVM vm;
    std::vector<std::string> codeSeen;
    int ringStringsHandedOut = 0;

    const Translation::VariableSet& getGlobalVariables() const override { return globals; }

    std::string& nextResultString() override
    {
        ++ringStringsHandedOut;
        return m_ring.next();
    }

    const std::string& evaluateCode(const Translation::VariableSet& locals, const std::string& code) override
    {
        codeSeen.push_back(code);
        std::ostringstream program;
        Translation::writeVariablePrelude(globals, program);
        Translation::writeVariablePrelude(locals, program);
        program << code << "\n";
        std::string& result = nextResultString();
        std::string text;
        if (!vm.executeOneShot(program.str(), text))
            text = "[LUA:" + text + "]";
        result = text;
        return result;
    }

    const std::string& getString(const Translation::VariableSet& locals, const std::string& stringID) override
    {
        const auto it = m_strings.find(stringID);
        if (it != m_strings.end())
            return it->second->evaluate(locals);
        std::string& result = nextResultString();
        result = "[UDS:" + stringID + "]";
        return result;
    }

    // Parses and stores a string; false when the template is malformed.
    bool addString(const std::string& stringID, const std::string& source)
    {
        const char* end = nullptr;
        auto root = Translation::templateParser(this, source.c_str(), '\0', end);
        if (!root)
            return false;
        m_strings[stringID] =
            std::make_unique<Translation::StringEntry>(this, stringID.c_str(), source.c_str(), std::move(root));
        return true;
    }

    // Parses and evaluates one template; "<malformed>" when it does not parse.
    std::string expand(const std::string& source, const Translation::VariableSet& locals = Translation::VariableSet::empty())
    {
        const char* end = nullptr;
        auto root = Translation::templateParser(this, source.c_str(), '\0', end);
        if (!root)
            return "<malformed>";
        return root->evaluate(locals);
    }

private:
    Translation::ResultRing m_ring;
    std::map<std::string, std::unique_ptr<Translation::StringEntry>> m_strings;
};

// Writes a token tree back as template text; for a tree parsed from text this gives the
// text again, byte for byte.
inline std::string serializeTemplate(const Translation::Token* token)
{
    using namespace Translation;
    if (!token)
        return "<null>";
    switch (token->getKind()) {
    case tkLiteral: return static_cast<const TokenLiteral*>(token)->getText();
    case tkContainer: {
        std::string out;
        for (const auto& child : static_cast<const TokenContainer*>(token)->getTokens())
            out += serializeTemplate(child.get());
        return out;
    }
    case tkVariable: return "$(" + serializeTemplate(static_cast<const TokenVariable*>(token)->getName()) + ")";
    case tkCode: return "${" + serializeTemplate(static_cast<const TokenCode*>(token)->getCode()) + "}";
    case tkStringID: return "$[" + serializeTemplate(static_cast<const TokenStringID*>(token)->getStringID()) + "]";
    }
    return "<bad kind>";
}

// The tree's shape: L"text", C(...), V(...), X(...) for code, S(...) for a string ID.
inline std::string describeTemplate(const Translation::Token* token)
{
    using namespace Translation;
    if (!token)
        return "null";
    switch (token->getKind()) {
    case tkLiteral: return "L\"" + static_cast<const TokenLiteral*>(token)->getText() + "\"";
    case tkContainer: {
        std::string out = "C(";
        const auto& tokens = static_cast<const TokenContainer*>(token)->getTokens();
        for (std::size_t i = 0; i < tokens.size(); ++i)
            out += (i ? "," : "") + describeTemplate(tokens[i].get());
        return out + ")";
    }
    case tkVariable: return "V(" + describeTemplate(static_cast<const TokenVariable*>(token)->getName()) + ")";
    case tkCode: return "X(" + describeTemplate(static_cast<const TokenCode*>(token)->getCode()) + ")";
    case tkStringID: return "S(" + describeTemplate(static_cast<const TokenStringID*>(token)->getStringID()) + ")";
    }
    return "?";
}

} // namespace KvTest
