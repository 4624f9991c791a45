/*
 * Converts between a tree of groups and typed values and an XML file. Loading parses the whole
 * document, then readElement and readChild call each other down the elements to fill a new tree;
 * one bad element discards that tree and the file is renamed out of the way. Saving runs in the
 * opposite direction: writeGroup builds the complete document in memory, and only then is a
 * replacement file begun, written and committed. The same Format should be used for both
 * directions, since it decides how floats are written and read.
 */
#include "settings/src/SettingsFile.h"

#include "core/src/AtomicFileReplace.h"
#include "core/src/HeldFolder.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "core/src/Time.h"
#include "settings/src/ConfigurationText.h"
#include "settings/src/XMLDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Configuration {

namespace {

const char* const kLogTag = "SettingsFile";

// Points into the parsed document, so it is usable only while that document exists.
struct NamedElement {
    std::string name;
    const XML::Element* element;
};

// Declared ahead because readChild recurses into it for groups.
bool readElement(Group& group, const XML::Element& parent, SettingsFile::Format format);

// One child element: a group or a typed value.
bool readChild(Group& group, const XML::Element& child, SettingsFile::Format format)
{
    const std::string* type = child.Attribute(std::string("Type"));
    if (!type)
        return false;
    if (*type == "Group")
        return readElement(group.getOrCreateGroup(child.ValueStr()), child, format);
    const std::string* value = child.Attribute(std::string("Value"));
    if (!value)
        return false;
    if (*type == "Integer") {
        group.getOrCreateValue(child.ValueStr()).setInt(readInt(*value));
    } else if (*type == "String") {
        group.getOrCreateValue(child.ValueStr()).setString(*value);
    } else if (*type == "Float") {
        // Reading straight to float rounds once; going through double rounds twice, which can miss
        // the exact value.
        const float real = format.exactFloats ? readFloatExact(*value) : static_cast<float>(readDouble(*value));
        group.getOrCreateValue(child.ValueStr()).setFloat(real);
    } else {
        return false;
    }
    return true;
}

// An element without "Type" counts as a value here, and readChild then rejects it.
bool isGroupElement(const XML::Element& element)
{
    const std::string* type = element.Attribute(std::string("Type"));
    return type && *type == "Group";
}

bool readElement(Group& group, const XML::Element& parent, SettingsFile::Format format)
{
    // In document order, groups and values are handled as they come, and the first bad child ends
    // the reading with group partly filled.
    if (!format.sortedNames) {
        for (const XML::Element* child = parent.FirstChildElement(); child; child = child->NextSiblingElement())
            if (!readChild(group, *child, format))
                return false;
        return true;
    }
    // As a registry key enumerates: values in byte order of their names, then subkeys.
    std::vector<NamedElement> values;
    std::vector<NamedElement> groups;
    for (const XML::Element* child = parent.FirstChildElement(); child; child = child->NextSiblingElement())
        (isGroupElement(*child) ? groups : values).push_back({child->ValueStr(), child});
    const auto byName = [](const NamedElement& a, const NamedElement& b) { return a.name < b.name; };
    // The sort is stable, so elements with the same name are still applied in document order.
    std::stable_sort(values.begin(), values.end(), byName);
    std::stable_sort(groups.begin(), groups.end(), byName);
    for (const auto* list : {&values, &groups})
        for (const NamedElement& child : *list)
            if (!readChild(group, *child.element, format))
                return false;
    return true;
}

// Depth counts the element levels above this group's element; a tree deeper than the
// loader accepts is refused rather than saved unreadable.
bool writeGroup(const Group& group, XML::Element& element, SettingsFile::Format format, int depth)
{
    // save passes 0 for the root element and each nested group adds one.
    if (depth >= XML::Document::kMaxDepth)
        return false;
    element.SetAttribute("Type", "Group");
    for (int i = 0; i < group.getGroupCount(); ++i) {
        const Group& child = *group.getGroupAt(static_cast<unsigned>(i));
        if (!SettingsFile::isXmlName(child.getName()))
            return false;
        auto* childElement = element.InsertEndChild(XML::Element(child.getName()))->ToElement();
        if (!writeGroup(child, *childElement, format, depth + 1))
            return false;
    }
    for (int i = 0; i < group.getValueCount(); ++i) {
        const Value& value = *group.getValueAt(static_cast<unsigned>(i));
        // Skipped before the name check, so a value without a type cannot make the save fail
        // through its name.
        if (value.getType() == vtNone)
            continue;
        if (!SettingsFile::isXmlName(value.getName()))
            return false;
        auto* valueElement = element.InsertEndChild(XML::Element(value.getName()))->ToElement();
        switch (value.getType()) {
        case vtInteger:
            valueElement->SetAttribute("Type", "Integer");
            valueElement->SetAttribute(std::string("Value"), intToString(value.getInt()));
            break;
        case vtString:
            valueElement->SetAttribute("Type", "String");
            valueElement->SetAttribute(std::string("Value"), value.getString());
            break;
        case vtFloat:
            valueElement->SetAttribute("Type", "Float");
            valueElement->SetAttribute(std::string("Value"), format.exactFloats ? floatToExactString(value.getFloat())
                                                                                : floatToString(value.getFloat()));
            break;
        case vtNone:
            break;
        }
    }
    return true;
}

// Only ENOENT counts as missing. Any other error, such as a denied folder, answers true, so load
// treats the file as one that fails to load. lstat also makes a dangling link count as existing.
bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::string utcStamp()
{
    const Utils::BrokenDownTime now = Utils::toUTCBrokenDownTime(Utils::getTimeMicroseconds());
    char text[32];
    // The month is counted from 0, so January's 0 is printed as 01.
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", now.year, now.month + 1, now.day, now.hour,
                  now.minute, now.second);
    return text;
}

} // namespace

bool SettingsFile::isXmlName(const std::string& name)
{
    if (name.empty())
        return false;
    // Digits, "-" and "." are accepted from the second character on: "a-1" passes, "1a" does not.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (c >= 0x80)
            continue; // multi-byte characters: checked as UTF-8 below
        if (!letter && !(i > 0 && other))
            return false;
    }
    return Utils::isValidUtf8(name);
}

std::unique_ptr<Group> SettingsFile::load(const std::string& path, Format format)
{
    // A missing file is an ordinary case: nothing is moved or logged.
    if (path.empty() || !exists(path))
        return nullptr;
    XML::Document document;
    std::unique_ptr<Group> tree;
    if (document.loadFile(path)) {
        if (const XML::Element* root = document.RootElement()) {
            tree = std::make_unique<Group>();
            // A partly filled tree is dropped, so callers get either the whole file or null.
            if (!readElement(*tree, *root, format))
                tree.reset();
        }
    }
    if (tree)
        return tree;
    // Moved before the warning is logged, so that the message can name the new path. The move also
    // leaves the path free for a later save with replaceExisting false.
    const std::string keptAs = moveAside(path);
    KV_LOG(kLogTag, Log::kWarning) << "Settings file " << path << " does not load ("
                                   << (document.Error() ? document.ErrorDesc() : "not a settings file") << "); "
                                   << (keptAs.empty() ? std::string("could not move it aside") : "kept as " + keptAs);
    return nullptr;
}

bool SettingsFile::save(const std::string& path, const Group& tree, Format format, bool replaceExisting)
{
    XML::Document document;
    auto* root = document.InsertEndChild(XML::Element("Config"))->ToElement();
    // Names and depth are checked while the document is built, so a tree that cannot be stored
    // fails before any file is touched.
    if (!writeGroup(tree, *root, format, 0))
        return false;
    Files::AtomicFileReplace replace(path);
    if (!replace.begin())
        return false;
    if (!document.saveFile(replace.file()))
        return false;
    // Until this commit the file at path keeps its old content; a failure above returns without
    // reaching it.
    return replace.commit(replaceExisting);
}

std::string SettingsFile::moveAside(const std::string& path)
{
    // The stamp is taken once, so the attempts differ only in their suffix: base, then base-1 up
    // to base-99.
    const std::string base = path + ".bad-" + utcStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // Testing for a free name and renaming are one operation, so a file that appears in
        // between is not overwritten.
        const int error = Files::HeldFolder::renameNoReplace(AT_FDCWD, path, AT_FDCWD, target);
        if (error == 0)
            return target;
        // Only a taken name is worth another attempt; any other error would not be cured by a new
        // suffix.
        if (error != EEXIST)
            return {};
    }
    return {};
}

} // namespace Configuration
