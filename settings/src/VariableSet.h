#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Translation {

// Named texts that a translated text may refer to, with an optional parent set consulted
// for names this set lacks. Names are any byte strings, compared byte by byte; values are
// texts (numbers are stored as their decimal text).
class VariableSet {
public:
    using Map = std::map<std::string, std::string>;

    // The parent is not owned and must outlive this set.
    explicit VariableSet(const VariableSet* parent = nullptr) : m_parent(parent) {}

    // The one process-wide empty set, passed where no variables are wanted.
    static const VariableSet& empty();
    // The one process-wide empty text: the answer of a failed lookup.
    static const std::string& emptyText();

    // The value of the first set on the chain (this, parent, ...) holding the name; the
    // shared empty text when none does. Valid until that entry is replaced or its set dies.
    const std::string& find(const std::string& name) const;
    // Whether this set or one up the chain holds the name (an empty value counts).
    bool contains(const std::string& name) const;

    // Stores the value in this set, replacing an existing one; the parent is never written.
    void set(const std::string& name, const std::string& value);
    void setInt(const std::string& name, std::int32_t value);
    void setInt64(const std::string& name, std::int64_t value);
    // Stores the value only when this set does not hold the name yet (the first text
    // stays). True when it was added.
    bool emplace(const std::string& name, std::string value);

    const VariableSet* getParent() const { return m_parent; }
    void setParent(const VariableSet* parent) { m_parent = parent; }
    // This set's own variables, in name order.
    const Map& getVariables() const { return m_variables; }

private:
    const VariableSet* m_parent = nullptr;
    Map m_variables;
};

} // namespace Translation
