/*
 * Parses template text into a token tree by recursive descent. parseLevel collects literal runs
 * and constructs up to its terminator and calls itself for the inside of each construct, with that
 * construct's closer as the new terminator. A failure at any depth returns null through all
 * levels, and the tokens collected so far are destroyed on the way.
 */
#include "settings/src/TemplateParser.h"

#include "settings/src/TokenCode.h"
#include "settings/src/TokenContainer.h"
#include "settings/src/TokenLiteral.h"
#include "settings/src/TokenStringID.h"
#include "settings/src/TokenVariable.h"

#include <vector>

namespace Translation {

namespace {

char closerOf(int kind)
{
    switch (kind) {
    case 1: return ')';
    case 2: return '}';
    default: return ']';
    }
}

std::unique_ptr<Token> wrap(int kind, TemplateHost* owner, std::unique_ptr<Token> inner)
{
    switch (kind) {
    case 1: return std::make_unique<TokenVariable>(owner, std::move(inner));
    case 2: return std::make_unique<TokenCode>(owner, std::move(inner));
    default: return std::make_unique<TokenStringID>(owner, std::move(inner));
    }
}

// "Hi $(name)!" gives a container of the literal "Hi ", a variable token around the literal
// "name", and the literal "!".
std::unique_ptr<Token> parseLevel(TemplateHost* owner, const char* text, char terminator, const char*& end, int depth)
{
    end = nullptr;
    // The whole text is depth 0, so 64 nested constructs still parse and the 65th fails.
    if (depth > kMaxTemplateNesting)
        return nullptr;
    std::vector<std::unique_ptr<Token>> tokens;
    const char* runStart = text;
    const char* cursor = text;
    while (*cursor != terminator) {
        if (*cursor == '\0')
            return nullptr; // the collected tokens die with the vector
        const int kind = openerKind(cursor);
        if (kind == 0) {
            ++cursor;
            continue;
        }
        if (cursor > runStart)
            tokens.push_back(std::make_unique<TokenLiteral>(owner, std::string(runStart, cursor)));
        const char* innerEnd = nullptr;
        // Parsing resumes behind the two opener bytes; innerEnd comes back at the closer, which is
        // skipped below.
        std::unique_ptr<Token> inner = parseLevel(owner, cursor + 2, closerOf(kind), innerEnd, depth + 1);
        if (!inner)
            return nullptr;
        tokens.push_back(wrap(kind, owner, std::move(inner)));
        cursor = innerEnd + 1;
        runStart = cursor;
    }
    if (cursor > runStart)
        tokens.push_back(std::make_unique<TokenLiteral>(owner, std::string(runStart, cursor)));
    end = cursor;
    if (tokens.empty())
        return std::make_unique<TokenLiteral>(owner, std::string());
    if (tokens.size() == 1)
        return std::move(tokens.front());
    return std::make_unique<TokenContainer>(owner, std::move(tokens));
}

} // namespace

int openerKind(const char* text)
{
    // The second byte is read only after a "$", so the test never passes the ending zero.
    if (text[0] != '$')
        return 0;
    switch (text[1]) {
    case '(': return 1;
    case '{': return 2;
    case '[': return 3;
    default: return 0;
    }
}

std::unique_ptr<Token> templateParser(TemplateHost* owner, const char* text, char terminator, const char*& end)
{
    return parseLevel(owner, text, terminator, end, 0);
}

} // namespace Translation
