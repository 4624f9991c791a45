/*
 * Runs Lua's find, match, gmatch and gsub with a backtracking matcher whose work is charged to the
 * VM's instruction budget. Each call builds a MatchState; grant loads the remaining budget into
 * it, doMatch and its helpers spend from it while they call each other recursively, and settle
 * reports the steps used back to the VM. Grant must come before matching, and settle before
 * results are pushed or a replacement is called. Captures live in the same state and are undone as
 * the matcher backs out of a failed branch.
 */
#include "settings/src/BoundedPatterns.h"

#include "settings/src/LUAVM.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace LUA {

namespace {

constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32; // LUA_MAXCAPTURES of Lua 5.1
// Both markers are negative, so no real capture length can equal them.
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;

// The cctype functions need a value in the unsigned char range, and set ranges must order bytes
// above 127 after the ASCII ones.
unsigned char byteOf(char c)
{
    return static_cast<unsigned char>(c);
}

// One match attempt's state, as Lua 5.1 keeps it, plus the step budget and the depth.
struct MatchState {
    const char* sourceBegin = nullptr;
    const char* sourceEnd = nullptr; // the subject's end; Lua strings have a zero byte there
    lua_State* state = nullptr;
    LUAVM* vm = nullptr;
    // Number of captures begun so far, closed or not; entries of capture at or above it hold
    // nothing usable.
    int level = 0;
    int depth = 0;
    std::uint64_t budget = 0;
    // The budget at the last grant or settle, so granted minus budget is what has not been charged
    // yet.
    std::uint64_t granted = 0;
    struct {
        const char* init;
        std::ptrdiff_t length;
    } capture[kMaxCaptures];
};

// Takes what is left of the VM's budget for the next piece of matching.
void grant(MatchState& ms)
{
    ms.granted = ms.vm->getRemainingInstructions();
    ms.budget = ms.granted;
    ms.level = 0;
    ms.depth = 0;
}

// Charges the steps used since grant.
void settle(MatchState& ms)
{
    // With granted at 1000 and budget at 940 this charges 60. Moving granted down to 940
    // afterwards keeps a second settle from charging the same steps again.
    ms.vm->spendInstructions(ms.state, ms.granted - ms.budget);
    ms.granted = ms.budget;
}

// Fails the call: the run has used its budget (luaL_error does not return).
void exhausted(MatchState& ms)
{
    // One step more than was left, so the VM's own account ends up over its limit as well.
    ms.vm->spendInstructions(ms.state, ms.granted + 1);
    ms.granted = ms.budget = 0;
    luaL_error(ms.state, "instruction limit exceeded (pattern matching)");
}

// The check precedes the subtraction because the unsigned budget would wrap around. Using exactly
// the last step is still allowed.
void spend(MatchState& ms, std::uint64_t steps)
{
    if (steps > ms.budget)
        exhausted(ms);
    ms.budget -= steps;
}

// Keeps the matcher's recursion bounded.
class Descent {
public:
    explicit Descent(MatchState& ms) : m_ms(ms)
    {
        // Each running doMatch holds one Descent, so this counts nested calls and not the length
        // of the pattern.
        if (++m_ms.depth > BoundedPatterns::kMaxDepth)
            luaL_error(m_ms.state, "pattern too complex");
    }
    ~Descent() { --m_ms.depth; }
    Descent(const Descent&) = delete;
    Descent& operator=(const Descent&) = delete;

private:
    MatchState& m_ms;
};

// A lower-case class letter tests for the class and an upper-case one negates it: for '7' and %D,
// isdigit is true and the result is false. A character that is no class letter stands for itself,
// so %. matches a dot.
bool matchClass(int c, int cl)
{
    bool result;
    switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    case 'z': result = c == 0; break;
    default: return cl == c;
    }
    return std::isupper(cl) ? !result : result;
}

// Whether c is in the set [...] from p (its "[") to end (its "]").
bool matchBracketClass(int c, const char* p, const char* end)
{
    bool found = true;
    // A leading caret swaps the two answers, so the loop below can return found on a hit in either
    // kind of set.
    if (*(p + 1) == '^') {
        found = false;
        ++p;
    }
    while (++p < end) {
        if (*p == kEscape) {
            ++p;
            if (matchClass(c, byteOf(*p)))
                return found;
        } else if (*(p + 1) == '-' && p + 2 < end) {
            // A range needs a character between the dash and the closing bracket. In [a-] that
            // place is end itself, so the dash is taken literally.
            p += 2;
            if (byteOf(*(p - 2)) <= c && c <= byteOf(*p))
                return found;
        } else if (byteOf(*p) == c) {
            return found;
        }
    }
    return !found;
}

// The end of the single-character class that starts at p.
const char* classEnd(MatchState& ms, const char* p)
{
    // The result points just past the class: one character on for a plain one, two for an escape,
    // past the "]" for a set. The zero-byte tests stop a malformed pattern with an error before it
    // is read past its end.
    switch (*p++) {
    case kEscape:
        if (*p == '\0')
            luaL_error(ms.state, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            ++p;
        // The first character is consumed before the test for "]", so []] is a set that holds a
        // closing bracket.
        do {
            if (*p == '\0')
                luaL_error(ms.state, "malformed pattern (missing ']')");
            // Skips the escaped character too, so that %] does not close the set.
            if (*(p++) == kEscape && *p != '\0')
                ++p;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// Here ep must be what classEnd returned for p, since ep - 1 is taken as the closing bracket.
// Callers first make sure that c lies inside the subject.
bool singleMatch(int c, const char* p, const char* ep)
{
    switch (*p) {
    case '.': return true;
    case kEscape: return matchClass(c, byteOf(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return byteOf(*p) == c;
    }
}

const char* doMatch(MatchState& ms, const char* s, const char* p);

const char* matchBalance(MatchState& ms, const char* s, const char* p)
{
    if (*p == '\0' || *(p + 1) == '\0')
        luaL_error(ms.state, "unbalanced pattern");
    // At the subject's end this reads the zero byte, which cannot equal the non-zero opening
    // delimiter.
    if (*s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int count = 1;
    while (++s < ms.sourceEnd) {
        spend(ms, 1);
        // The closing delimiter is tested first, so a pair of equal characters ends at the next
        // one instead of nesting. For (a(b)c) the count runs 1, 2, 1, 0.
        if (*s == close) {
            if (--count == 0)
                return s + 1;
        } else if (*s == open) {
            ++count;
        }
    }
    return nullptr;
}

// Greedy repetition: takes as many characters as fit, then gives them back one by one until the
// rest of the pattern matches. For a*ab on "aaab" it takes three, fails at "b", and succeeds with
// two.
const char* maxExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    std::ptrdiff_t i = 0;
    while (s + i < ms.sourceEnd && singleMatch(byteOf(*(s + i)), p, ep)) {
        // This scan runs outside doMatch, so it has to pay for its own steps.
        spend(ms, 1);
        ++i;
    }
    while (i >= 0) {
        if (const char* result = doMatch(ms, s + i, ep + 1))
            return result;
        --i;
    }
    return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more character after each
// failure. The steps are paid inside doMatch.
const char* minExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        if (const char* result = doMatch(ms, s, ep + 1))
            return result;
        if (s < ms.sourceEnd && singleMatch(byteOf(*s), p, ep))
            ++s;
        else
            return nullptr;
    }
}

// Matches the whole rest of the pattern from inside the call, so a failure can be undone here.
const char* startCapture(MatchState& ms, const char* s, const char* p, std::ptrdiff_t what)
{
    const int level = ms.level;
    if (level >= kMaxCaptures)
        luaL_error(ms.state, "too many captures");
    ms.capture[level].init = s;
    ms.capture[level].length = what;
    ms.level = level + 1;
    const char* result = doMatch(ms, s, p);
    // Gives the slot back, so that the next alternative starts with the captures it would have had
    // without this one.
    if (!result)
        --ms.level;
    return result;
}

int captureToClose(MatchState& ms)
{
    // Searches from the top to find the innermost open capture: in (a(b)) the first ")" closes
    // index 1, the second index 0.
    for (int level = ms.level - 1; level >= 0; --level)
        if (ms.capture[level].length == kCaptureUnfinished)
            return level;
    return luaL_error(ms.state, "invalid pattern capture");
}

const char* endCapture(MatchState& ms, const char* s, const char* p)
{
    const int l = captureToClose(ms);
    ms.capture[l].length = s - ms.capture[l].init;
    const char* result = doMatch(ms, s, p);
    // Reopens the capture, because backtracking may reach the same ")" again at another position.
    if (!result)
        ms.capture[l].length = kCaptureUnfinished;
    return result;
}

int checkCapture(MatchState& ms, int l)
{
    // Turns the digit into a zero-based index: %1 gives 0, while %0 gives -1 and is rejected.
    l -= '1';
    if (l < 0 || l >= ms.level || ms.capture[l].length == kCaptureUnfinished)
        return luaL_error(ms.state, "invalid capture index");
    return l;
}

const char* matchCapture(MatchState& ms, const char* s, int l)
{
    l = checkCapture(ms, l);
    const auto length = static_cast<std::size_t>(ms.capture[l].length);
    // Charged before comparing, since the cost of memcmp grows with the captured length.
    spend(ms, length);
    if (static_cast<std::size_t>(ms.sourceEnd - s) >= length && std::memcmp(ms.capture[l].init, s, length) == 0)
        return s + length;
    return nullptr;
}

// Lua 5.1's match, step for step: the end of the match of pattern p at s, or null.
const char* doMatch(MatchState& ms, const char* s, const char* p)
{
    // Plain items advance s and p within the loop. Recursion is kept for captures and repetitions,
    // which must be able to back out, so a long literal pattern uses a single level.
    const Descent descent(ms);
    for (;;) {
        spend(ms, 1);
        switch (*p) {
        case '(':
            // An empty pair of parentheses records the position and needs no closing step.
            if (*(p + 1) == ')')
                return startCapture(ms, s, p + 2, kCapturePosition);
            return startCapture(ms, s, p + 1, kCaptureUnfinished);
        case ')':
            return endCapture(ms, s, p + 1);
        case '\0':
            return s;
        case '$':
            // The dollar sign is an anchor just at the pattern's end; elsewhere it goes on below
            // as an ordinary character.
            if (*(p + 1) == '\0')
                return s == ms.sourceEnd ? s : nullptr;
            break;
        case kEscape:
            if (*(p + 1) == 'b') {
                s = matchBalance(ms, s, p + 2);
                if (!s)
                    return nullptr;
                // Skips the percent sign, the "b" and the two delimiters.
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[')
                    luaL_error(ms.state, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(ms, p);
                // Outside the subject both sides count as a zero byte, so a frontier can match at
                // the very start or end. With %f[%w] on "hi there" it matches before "h" and
                // before "t".
                const char previous = s == ms.sourceBegin ? '\0' : *(s - 1);
                if (matchBracketClass(byteOf(previous), p, ep - 1) || !matchBracketClass(byteOf(*s), p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (std::isdigit(byteOf(*(p + 1)))) {
                s = matchCapture(ms, s, byteOf(*(p + 1)));
                if (!s)
                    return nullptr;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        // A single-character class, perhaps followed by a repetition.
        const char* ep = classEnd(ms, p);
        // The bounds check keeps sets such as [^a] from matching the zero byte behind the subject.
        const bool matched = s < ms.sourceEnd && singleMatch(byteOf(*s), p, ep);
        switch (*ep) {
        case '?':
            // Tries with the character first, then without it: a?ab on "ab" fails after taking the
            // "a" and matches once it is skipped.
            if (matched)
                if (const char* result = doMatch(ms, s + 1, ep + 1))
                    return result;
            p = ep + 1;
            continue;
        case '*':
            return maxExpand(ms, s, p, ep);
        case '+':
            // The first character is mandatory; the remaining ones are handled as for the star.
            return matched ? maxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
            return minExpand(ms, s, p, ep);
        default:
            if (!matched)
                return nullptr;
            ++s;
            p = ep;
            continue;
        }
    }
}

// memmem with its comparisons charged to the budget.
const char* plainFind(MatchState& ms, const char* s1, std::size_t l1, const char* s2, std::size_t l2)
{
    // Must come first, because the loop reads the first byte of s2 and computes l2 - 1.
    if (l2 == 0)
        return s1;
    // Keeps l1 - l2 from wrapping around.
    if (l2 > l1)
        return nullptr;
    const char* last = s1 + (l1 - l2);
    for (const char* at = s1; at <= last; ++at) {
        spend(ms, 1);
        if (*at == *s2) {
            // Finding "ab" in "aab" costs 6 steps: one per position and two for each of the two
            // comparisons.
            spend(ms, l2);
            if (std::memcmp(at + 1, s2 + 1, l2 - 1) == 0)
                return at;
        }
    }
    return nullptr;
}

void pushOneCapture(MatchState& ms, int i, const char* s, const char* e)
{
    // Without captures, index 0 stands for the whole match, which is why %1 works in a replacement
    // for a pattern that has none.
    if (i >= ms.level) {
        if (i == 0)
            lua_pushlstring(ms.state, s, static_cast<std::size_t>(e - s));
        else
            luaL_error(ms.state, "invalid capture index");
        return;
    }
    const std::ptrdiff_t length = ms.capture[i].length;
    // A pattern such as (a can match to its end with the capture still open; the mistake shows up
    // here.
    if (length == kCaptureUnfinished)
        luaL_error(ms.state, "unfinished capture");
    if (length == kCapturePosition)
        lua_pushinteger(ms.state, ms.capture[i].init - ms.sourceBegin + 1);
    else
        lua_pushlstring(ms.state, ms.capture[i].init, static_cast<std::size_t>(length));
}

int pushCaptures(MatchState& ms, const char* s, const char* e)
{
    // A null s means that the whole match is not wanted: find has already pushed its positions and
    // adds just the real captures.
    const int count = (ms.level == 0 && s) ? 1 : ms.level;
    luaL_checkstack(ms.state, count, "too many captures");
    for (int i = 0; i < count; ++i)
        pushOneCapture(ms, i, s, e);
    return count;
}

std::ptrdiff_t relativePosition(std::ptrdiff_t position, std::size_t length)
{
    // Negative positions count from the end: with length 5, -1 becomes 5, and -9 becomes -3 and
    // then 0.
    if (position < 0)
        position += static_cast<std::ptrdiff_t>(length) + 1;
    return position >= 0 ? position : 0;
}

// Works in the closures made by install, which hold the VM as upvalue 1; gmatchStep keeps it in
// upvalue 4 and reads it itself.
LUAVM& vmOf(lua_State* state)
{
    return *static_cast<LUAVM*>(lua_touserdata(state, lua_upvalueindex(1)));
}

// The budget is still zero here, so grant must run before any matching.
MatchState startState(lua_State* state, LUAVM& vm, const char* subject, std::size_t length)
{
    MatchState ms;
    ms.sourceBegin = subject;
    ms.sourceEnd = subject + length;
    ms.state = state;
    ms.vm = &vm;
    return ms;
}

int findOrMatch(lua_State* state, bool find)
{
    std::size_t l1 = 0;
    std::size_t l2 = 0;
    const char* s = luaL_checklstring(state, 1, &l1);
    const char* p = luaL_checklstring(state, 2, &l2);
    std::ptrdiff_t init = relativePosition(luaL_optinteger(state, 3, 1), l1) - 1;
    // Position 0 gives -1 and is raised to the start. A position past the end is lowered to the
    // end, where an empty match is still possible.
    if (init < 0)
        init = 0;
    else if (static_cast<std::size_t>(init) > l1)
        init = static_cast<std::ptrdiff_t>(l1);
    MatchState ms = startState(state, vmOf(state), s, l1);
    grant(ms);
    if (find && (lua_toboolean(state, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
        const char* found = plainFind(ms, s + init, l1 - static_cast<std::size_t>(init), p, l2);
        settle(ms);
        if (found) {
            lua_pushinteger(state, found - s + 1);
            // Lua positions are one-based and the end is inclusive: "lo" in "hello" has offset 3
            // and gives 4 and 5.
            lua_pushinteger(state, static_cast<lua_Integer>(found - s + static_cast<std::ptrdiff_t>(l2)));
            return 2;
        }
    } else {
        const bool anchor = *p == '^';
        if (anchor)
            ++p;
        const char* s1 = s + init;
        // The comparison uses s1 before its increment, so the end of the subject gets a try too
        // and an empty match there is found.
        do {
            ms.level = 0;
            const char* e = doMatch(ms, s1, p);
            if (e) {
                // Charged before anything is pushed, since pushCaptures can leave through an
                // error.
                settle(ms);
                if (find) {
                    lua_pushinteger(state, s1 - s + 1);
                    lua_pushinteger(state, e - s);
                    return pushCaptures(ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(ms, s1, e);
            }
        } while (s1++ < ms.sourceEnd && !anchor);
        settle(ms);
    }
    lua_pushnil(state);
    return 1;
}

void addReplacementText(MatchState& ms, luaL_Buffer& buffer, const char* s, const char* e)
{
    std::size_t length = 0;
    const char* text = lua_tolstring(ms.state, 3, &length);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != kEscape) {
            luaL_addchar(&buffer, text[i]);
            continue;
        }
        ++i; // the character after the escape (the string's zero byte at the end)
        if (!std::isdigit(byteOf(text[i]))) {
            luaL_addchar(&buffer, text[i]);
        } else if (text[i] == '0') {
            luaL_addlstring(&buffer, s, static_cast<std::size_t>(e - s));
        } else {
            // The pushed capture is moved from the stack into the buffer by luaL_addvalue. For the
            // match "abc" with "b" captured, the text %1-%0 gives "b-abc".
            pushOneCapture(ms, text[i] - '1', s, e);
            luaL_addvalue(&buffer);
        }
    }
}

void addReplacement(MatchState& ms, luaL_Buffer& buffer, const char* s, const char* e)
{
    lua_State* state = ms.state;
    switch (lua_type(state, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        addReplacementText(ms, buffer, s, e);
        return;
    case LUA_TFUNCTION: {
        // The function goes below its arguments, as lua_call expects, and leaves one result.
        lua_pushvalue(state, 3);
        const int count = pushCaptures(ms, s, e);
        lua_call(state, count, 1);
        break;
    }
    case LUA_TTABLE:
        // The key is the first capture, or the whole match if the pattern has none.
        pushOneCapture(ms, 0, s, e);
        lua_gettable(state, 3);
        break;
    default:
        break;
    }
    // A false or nil result keeps the matched text unchanged. Each path ends with exactly one
    // value on the stack, which luaL_addvalue removes; the buffer may keep its own pieces below
    // it.
    if (!lua_toboolean(state, -1)) {
        lua_pop(state, 1);
        lua_pushlstring(state, s, static_cast<std::size_t>(e - s));
    } else if (!lua_isstring(state, -1)) {
        luaL_error(state, "invalid replacement value (a %s)", luaL_typename(state, -1));
    }
    luaL_addvalue(&buffer);
}

} // namespace

void BoundedPatterns::install(lua_State* state, LUAVM& vm)
{
    // The string library must already be open in this state, because its table is changed in
    // place.
    lua_getfield(state, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    const std::pair<const char*, lua_CFunction> functions[] = {
        {"find", &BoundedPatterns::find},
        {"match", &BoundedPatterns::match},
        {"gmatch", &BoundedPatterns::gmatch},
        {"gsub", &BoundedPatterns::gsub},
    };
    for (const auto& [name, function] : functions) {
        // The closures hold a bare pointer, so the VM must outlive their use.
        lua_pushlightuserdata(state, &vm);
        lua_pushcclosure(state, function, 1);
        lua_setfield(state, -2, name);
    }
    // Lua 5.1 still offers gfind as the old name of gmatch.
    lua_getfield(state, -1, "gmatch");
    lua_setfield(state, -2, "gfind");
    lua_pop(state, 1);
}

int BoundedPatterns::find(lua_State* state)
{
    return findOrMatch(state, true);
}

int BoundedPatterns::match(lua_State* state)
{
    return findOrMatch(state, false);
}

int BoundedPatterns::gmatch(lua_State* state)
{
    // Checking both arguments now raises a type error at the call itself and lets gmatchStep read
    // them unchecked.
    luaL_checkstring(state, 1);
    luaL_checkstring(state, 2);
    // Drops extra arguments, so the upvalues are the subject, the pattern, the next offset and the
    // VM, in that order.
    lua_settop(state, 2);
    lua_pushinteger(state, 0);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_pushcclosure(state, &BoundedPatterns::gmatchStep, 4);
    return 1;
}

int BoundedPatterns::gmatchStep(lua_State* state)
{
    std::size_t length = 0;
    const char* s = lua_tolstring(state, lua_upvalueindex(1), &length);
    const char* p = lua_tostring(state, lua_upvalueindex(2));
    auto* vm = static_cast<LUAVM*>(lua_touserdata(state, lua_upvalueindex(4)));
    MatchState ms = startState(state, *vm, s, length);
    grant(ms);
    // A leading caret is not stripped here and so matches a literal one. After an empty match at
    // the end the stored offset is one past the length, the loop does not run, and returning
    // nothing ends the iteration.
    for (const char* src = s + lua_tointeger(state, lua_upvalueindex(3)); src <= ms.sourceEnd; ++src) {
        ms.level = 0;
        const char* e = doMatch(ms, src, p);
        if (e) {
            settle(ms);
            lua_Integer next = e - s;
            if (e == src)
                ++next; // an empty match: go on at the next position at least
            lua_pushinteger(state, next);
            lua_replace(state, lua_upvalueindex(3));
            return pushCaptures(ms, src, e);
        }
    }
    settle(ms);
    return 0;
}

int BoundedPatterns::gsub(lua_State* state)
{
    std::size_t sourceLength = 0;
    const char* src = luaL_checklstring(state, 1, &sourceLength);
    const char* p = luaL_checkstring(state, 2);
    const int replacementType = lua_type(state, 3);
    // The default leaves room for an empty match before each character and one at the end: 4 for
    // "abc".
    const int maxReplacements = luaL_optint(state, 4, static_cast<int>(sourceLength) + 1);
    const bool anchor = *p == '^';
    if (anchor)
        ++p;
    luaL_argcheck(state,
                  replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                      replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                  3, "string/function/table expected");
    luaL_Buffer buffer;
    luaL_buffinit(state, &buffer);
    MatchState ms = startState(state, vmOf(state), src, sourceLength);
    int count = 0;
    while (count < maxReplacements) {
        // A replacement function or a table's metamethod may have run Lua code since the last
        // round, so the remaining budget is read afresh.
        grant(ms);
        const char* e = doMatch(ms, src, p);
        // Settled before the replacement runs, so that code it calls does not see these steps as
        // still available.
        settle(ms);
        if (e) {
            ++count;
            addReplacement(ms, buffer, src, e);
        }
        // Copying one character after an empty match or a failure guarantees progress. Replacing
        // b* by "-" in "abc" gives "-a--c-" with a count of 4.
        if (e && e > src)
            src = e;
        else if (src < ms.sourceEnd)
            luaL_addchar(&buffer, *src++);
        else
            break;
        if (anchor)
            break;
    }
    // Copies what is left when the replacement limit or the anchor ended the loop early.
    luaL_addlstring(&buffer, src, static_cast<std::size_t>(ms.sourceEnd - src));
    luaL_pushresult(&buffer);
    lua_pushinteger(state, count);
    return 2;
}

} // namespace LUA
