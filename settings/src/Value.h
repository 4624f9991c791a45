#pragma once

#include "core/src/Variant.h"

#include <memory>
#include <string>

namespace Utils {
class SequentialInStream;
class SequentialOutStream;
} // namespace Utils

namespace OEM {

class Group;
class RecordReader;
class RecordWriter;

// A named, typed value of the branding tree. Its group holds it; the pointer back is set
// when the group adopts it.
class Value {
public:
    Value(std::string name, Group* group, std::string annotation, const Utils::Variant& data);

    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    const std::string& getName() const { return m_name; }
    const std::string& getAnnotation() const { return m_annotation; }
    const Utils::Variant& getData() const { return m_data; }
    Utils::Variant& getData() { return m_data; }
    Group* getGroup() const { return m_group; }
    // The holding group's path, "/", the name (the name alone without a group).
    std::string getPath() const;

    void setName(std::string name) { m_name = std::move(name); }

    // One value record of the branding file; null when the stream does not hold a whole,
    // well-formed record. The value has no group yet.
    static std::unique_ptr<Value> read(Utils::SequentialInStream& in);
    static std::unique_ptr<Value> read(RecordReader& reader);
    // False at the first incomplete write, and without writing anything for a value the
    // format cannot carry back unchanged (see RecordWriter).
    bool write(Utils::SequentialOutStream& out) const;
    bool write(RecordWriter& writer) const;
    // Whether write would accept the value.
    bool isWritable() const;

private:
    friend class Group;

    std::string m_name;
    Group* m_group;
    std::string m_annotation;
    Utils::Variant m_data;
};

} // namespace OEM
