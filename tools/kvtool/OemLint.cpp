/*
 * Checks a branding tree in independent passes that append readable messages to one shared list,
 * so a single run reports the problems of all passes. The required entries come from a text table
 * that loadRequired parses first; the other passes need no table and look at names, fonts, images,
 * brands and icon rules. Absent brand or icon groups are no problem to their own passes, so their
 * presence can be demanded through the table. Fonts and images are judged by the same helpers
 * whether a table entry or the walk over the tree leads to them.
 */
#include "OemLint.h"

#include "core/src/Regex.h"
#include "core/src/TextUtils.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace KvTool {

namespace {

// Indexed by the variant's type number, so the order has to follow Utils::EVariantType. The same
// words are the type names accepted in the table of required entries.
const char* const kTypeWords[] = {"bool", "int", "int64", "float", "double", "string", "list", "blob"};

std::string typeWord(const Utils::Variant& data)
{
    return kTypeWords[data.getType()];
}

// Judges by the leading signature bytes; the rest of the image is not decoded, so a truncated
// picture still passes.
bool isImage(const Utils::Variant& data)
{
    if (data.getType() != Utils::vtBytes)
        return false;
    const auto* bytes = data.getBytes();
    const std::size_t n = data.getByteCount();
    const auto startsWith = [&](const char* signature, std::size_t length) {
        // The length is compared first, so a blob shorter than the signature is refused without
        // reading past its end.
        return n >= length && std::memcmp(bytes, signature, length) == 0;
    };
    return startsWith("\x89PNG\r\n\x1a\n", 8) || startsWith("\xFF\xD8\xFF", 3) || startsWith("GIF87a", 6) ||
           startsWith("GIF89a", 6) || startsWith("/* XPM */", 9);
}

void checkFont(const OEM::Group& font, std::vector<std::string>& problems)
{
    static const std::pair<const char*, Utils::EVariantType> kFontValues[] = {
        {"Name", Utils::vtString}, {"Size", Utils::vtInt32}, {"Bold", Utils::vtBool},
        {"Italics", Utils::vtBool}, {"Underline", Utils::vtBool},
    };
    // Types have to match exactly: a Size stored as int64 is reported, though its number might
    // fit.
    for (const auto& [name, type] : kFontValues) {
        const int index = font.findValue(name);
        if (index < 0)
            problems.push_back("font group '" + font.getPath() + "' lacks '" + name + "'");
        else if (font.getValue(index).getData().getType() != type)
            problems.push_back("font value '" + font.getValue(index).getPath() + "' is " +
                               typeWord(font.getValue(index).getData()) + ", expected " + kTypeWords[type]);
    }
}

// Names, fonts and images, over the whole tree.
void checkTree(const OEM::Group& group, bool isRoot, bool belowUI, std::vector<std::string>& problems)
{
    for (int i = 0; i < group.getValueCount(); ++i) {
        const OEM::Value& value = group.getValue(i);
        // Lookups take paths such as "Settings/Brands", where '/' separates the steps, so a name
        // containing it could not be reached.
        if (value.getName().find('/') != std::string::npos || value.getName() == "..")
            problems.push_back("value name '" + value.getPath() + "' cannot be looked up by path");
        // Blobs outside the UI group may hold other data and are left alone.
        if (belowUI && value.getData().getType() == Utils::vtBytes && !isImage(value.getData()))
            problems.push_back("blob '" + value.getPath() + "' is no PNG, JPEG, GIF or XPM image");
    }
    for (int i = 0; i < group.getGroupCount(); ++i) {
        const OEM::Group& child = group.getGroup(i);
        if (child.getName().find('/') != std::string::npos || child.getName() == "..")
            problems.push_back("group name '" + child.getPath() + "' cannot be looked up by path");
        const std::string& name = child.getName();
        // Matches "TitleFont" as well as plain "Font". The size test keeps the subtraction from
        // wrapping round on names shorter than four characters.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, "Font") == 0)
            checkFont(child, problems);
        // belowUI turns true at the root's own "UI" group and stays true for everything beneath
        // it. A group named "UI" deeper in another branch does not set it, because isRoot is false
        // there.
        checkTree(child, false, belowUI || (isRoot && name == "UI"), problems);
    }
}

void checkBrands(const OEM::Group& root, std::vector<std::string>& problems)
{
    if (!root.hasGroup("Settings/Brands"))
        return;
    const OEM::Group& brands = root.getGroup("Settings/Brands");
    // The IDs from 1 up to kFileTypeCount - 1, offered to each brand below as the candidates to
    // select from; 0 is left out.
    std::vector<FileInf::FileTypeId> types;
    for (FileInf::FileTypeId id = 1; id < FileInf::kFileTypeCount; ++id)
        types.push_back(id);
    for (int i = 0; i < brands.getValueCount(); ++i) {
        const OEM::Value& value = brands.getValue(i);
        const std::string brand = "brand '" + value.getName() + "'";
        // A value of another type has no pattern text to split, so the remaining checks are
        // skipped for it.
        if (value.getData().getType() != Utils::vtString) {
            problems.push_back(brand + " is " + typeWord(value.getData()) + ", expected string");
            continue;
        }
        std::vector<std::string> pieces;
        Utils::split(value.getData().getString(), ";,", Utils::kBlankAndTab, pieces);
        // The pieces are tested one by one so that the message can name the faulty one.
        for (const std::string& piece : pieces) {
            if (piece.empty())
                problems.push_back(brand + " has an empty pattern piece, which selects every file type");
            else if (!Utils::Regex(piece, false).isCompiled())
                problems.push_back(brand + " pattern '" + piece + "' does not compile");
        }
        // Patterns may compile and still match nothing, so the selection is worked out by
        // BrandDefinition itself and its result is tested.
        if (BrandDefinition(value, types).getFileTypes().empty())
            problems.push_back(brand + " selects no file type");
    }
}

void checkIconRules(const OEM::Group& root, std::vector<std::string>& problems)
{
    if (!root.hasGroup("UI/Config/DeviceList/Icons"))
        return;
    const OEM::Group& icons = root.getGroup("UI/Config/DeviceList/Icons");
    for (int r = 0; r < icons.getGroupCount(); ++r) {
        const OEM::Group& rule = icons.getGroup(r);
        const int image = rule.findValue("Image");
        // The index test comes first, as getValue must not be called with the negative index of an
        // absent value.
        if (image < 0 || !isImage(rule.getValue(image).getData()))
            problems.push_back("icon rule '" + rule.getPath() + "' has no image 'Image'");
        // String values of a rule are taken as patterns whatever their names; values of other
        // types, such as the image blob, are passed over.
        for (int i = 0; i < rule.getValueCount(); ++i) {
            const OEM::Value& value = rule.getValue(i);
            if (value.getData().getType() == Utils::vtString && !Utils::Regex(value.getData().getString(), false).isCompiled())
                problems.push_back("icon rule pattern '" + value.getPath() + "' does not compile");
        }
    }
}

void checkRequired(const OEM::Group& root, const OemLint::Required& entry, std::vector<std::string>& problems)
{
    // For "group" mere presence is enough, while "font" also has its values checked. These two
    // words name groups, so they are handled before the value lookup below.
    if (entry.type == "group" || entry.type == "font") {
        if (!root.hasGroup(entry.path)) {
            problems.push_back("missing required group '" + entry.path + "'");
            return;
        }
        if (entry.type == "font")
            checkFont(root.getGroup(entry.path), problems);
        return;
    }
    if (!root.hasValue(entry.path)) {
        problems.push_back("missing required value '" + entry.path + "' (" + entry.type + ")");
        return;
    }
    // Read after the hasValue test above, which returns early for an absent path.
    const Utils::Variant& data = root.getValue(entry.path).getData();
    if (entry.type == "image") {
        if (!isImage(data))
            problems.push_back("required value '" + entry.path + "' is no image");
    } else if (typeWord(data) != entry.type) {
        // The remaining words are compared with the stored type by name, so an entry "int" is not
        // met by an int64 value.
        problems.push_back("required value '" + entry.path + "' is " + typeWord(data) + ", expected " + entry.type);
    }
}

} // namespace

bool OemLint::loadRequired(const std::string& tablePath, std::vector<Required>& table, std::string& error)
{
    std::ifstream in(tablePath);
    if (!in) {
        error = tablePath + ": cannot open";
        return false;
    }
    std::string line;
    // The number rises for blank and comment lines too, since continue still runs the increment,
    // so messages give the true line in the table.
    for (int number = 1; std::getline(in, line); ++number) {
        // Without a '#', find() gives npos and the whole line is kept. Trimming '\r' lets tables
        // with Windows line ends load.
        const std::string text = Utils::trim(line.substr(0, line.find('#')), " \t\r");
        if (text.empty())
            continue;
        std::istringstream words(text);
        Required entry;
        std::string extra;
        // Words are split at white space, so a path containing a blank cannot be written in the
        // table.
        words >> entry.path >> entry.type;
        bool known = entry.type == "group" || entry.type == "font" || entry.type == "image";
        for (const char* word : kTypeWords)
            known = known || entry.type == word;
        // Refuses a line with one word, with more than two, or with an unknown type. Loading stops
        // there, and the entries read so far remain in the table.
        if (entry.type.empty() || (words >> extra) || !known) {
            error = tablePath + ":" + std::to_string(number) + ": expected PATH and a type word";
            return false;
        }
        table.push_back(std::move(entry));
    }
    return true;
}

std::vector<std::string> OemLint::check(const OEM::Group& root, const std::vector<Required>& table)
{
    std::vector<std::string> problems;
    // Required entries come first in the result, followed by the findings of the tree walk, the
    // brands and the icon rules. An empty result means that no problem was found.
    for (const Required& entry : table)
        checkRequired(root, entry, problems);
    checkTree(root, true, false, problems);
    checkBrands(root, problems);
    checkIconRules(root, problems);
    return problems;
}

} // namespace KvTool
