/*
 * Feeds short XML texts to the translation parser and compares the header fields, strings, log
 * lines and written XML with fixed expectations. Text passes through ParsedXML, whose root element
 * goes to parseHeader when only the header matters or to parse when the strings count too. Where a
 * log line is expected, a LogCapture is created before the call that should produce it.
 * Translations take the address of a TranslationManager, so each test declares the manager first
 * and it outlives them. Lookup tests add translations to the manager instead, and find parents
 * there by ID.
 */
#include "testsupport/LogCapture.h"
#include "settings/src/Translation.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/XMLDocument.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Translation::TranslationInfo;
using Translation::TranslationManager;

// Returns only the opening tag, so a caller has to append the body and "</Translation>" itself.
std::string header(const std::string& attributes)
{
    return "<Translation " + attributes + ">";
}

// The codes are in upper case so that lower-casing shows in the results. There is no ParentID,
// which leaves the parent to be derived. The form name="value" without spaces matters, because one
// test cuts attributes out by searching for the name, "=" and the quotes.
const char* const kFullHeader =
    "ISOLanguageID=\"DE\" ISOCountryID=\"AT\" EnglishLanguageName=\"German\" EnglishCountryName=\"Austria\" "
    "LocalLanguageName=\"Deutsch\" LocalCountryName=\"Österreich\" WindowsLocaleID=\"0x0c07\"";

// Parses XML text into a document whose root element the tests hand on.
struct ParsedXML {
    XML::Document document;
    explicit ParsedXML(const std::string& text) { document.Parse(text.c_str()); }
    // The element belongs to the document, so the pointer is good only while this object lives.
    const XML::Element* root() const { return document.RootElement(); }
};

TEST(TranslationHeader, IdsAreLowerCasedAndCountryImpliesParent)
{
    TranslationInfo info;
    ParsedXML withCountry(header(kFullHeader) + "</Translation>");
    ASSERT_TRUE(Translation::Translation::parseHeader(withCountry.root(), info));
    EXPECT_EQ(info.id, "de/at");
    EXPECT_EQ(info.isoLanguageID, "de");
    EXPECT_EQ(info.isoCountryID, "at");
    EXPECT_EQ(info.parentID, "de");
    EXPECT_EQ(info.windowsLocaleID, 0x0c07);
    EXPECT_EQ(info.localCountryName, "Österreich");

    ParsedXML noCountry(
        "<Translation ISOLanguageID=\"DE\" ISOCountryID=\"\" EnglishLanguageName=\"German\" EnglishCountryName=\"\" "
        "LocalLanguageName=\"Deutsch\" LocalCountryName=\"\" WindowsLocaleID=\"\"/>");
    // The same info is used again and still holds "de/at", "de" and 0x0c07. An empty parent and a
    // locale ID of 0 therefore show that parsing overwrites old values even when the attributes
    // are empty.
    ASSERT_TRUE(Translation::Translation::parseHeader(noCountry.root(), info));
    EXPECT_EQ(info.id, "de");
    EXPECT_EQ(info.parentID, "");
    EXPECT_EQ(info.windowsLocaleID, 0);

    // A written ParentID wins over the derived one: the language "DE" would give "de", but "EN"
    // gives "en", lower-cased like the other IDs.
    ParsedXML explicitParent(header(std::string(kFullHeader) + " ParentID=\"EN\"") + "</Translation>");
    ASSERT_TRUE(Translation::Translation::parseHeader(explicitParent.root(), info));
    EXPECT_EQ(info.parentID, "en");
}

TEST(TranslationHeader, WindowsLocaleIDInCIntegerSyntax)
{
    struct Case {
        const char* text;
        bool valid;
        std::int32_t value;
    };
    // Three spellings of one number: 0x0407 is 4*256+7, octal 02007 is 2*512+7, both 1031. An
    // empty text is valid and means 0. Leading space is accepted but trailing space is not, and
    // 99999999999 fails because it does not fit 32 bits.
    const Case cases[] = {
        {"0x0407", true, 1031}, {"1031", true, 1031}, {"02007", true, 1031}, {"", true, 0},
        {" 1031", true, 1031},  {"-1", true, -1},     {"0X407", true, 1031}, {"1031x", false, 0},
        {"1031 ", false, 0},    {"x", false, 0},      {"0x", false, 0},      {"99999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("WindowsLocaleID=\"") + c.text + "\"");
        KvTest::LogCapture log;
        ParsedXML xml(
            "<Translation ISOLanguageID=\"de\" ISOCountryID=\"\" EnglishLanguageName=\"German\" EnglishCountryName=\"\" "
            "LocalLanguageName=\"Deutsch\" LocalCountryName=\"\" WindowsLocaleID=\"" +
            std::string(c.text) + "\"/>");
        TranslationInfo info;
        EXPECT_EQ(Translation::Translation::parseHeader(xml.root(), info), c.valid);
        // The value is compared only for valid texts; the 0 in the failing rows is never looked
        // at. Those rows must log the reason instead.
        if (c.valid)
            EXPECT_EQ(info.windowsLocaleID, c.value);
        else
            EXPECT_TRUE(KvTest::containsLine(log, "Translation node with invalid WindowsLocaleID attribute"));
    }
}

TEST(TranslationHeader, MissingAttributesAndWrongRootFail)
{
    const char* const names[] = {"ISOLanguageID",     "ISOCountryID",     "EnglishLanguageName", "EnglishCountryName",
                                 "LocalLanguageName", "LocalCountryName", "WindowsLocaleID"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string attributes = kFullHeader;
        const std::size_t at = attributes.find(std::string(name) + "=");
        // Removes the attribute up to and including its closing quote. For ISOCountryID the name
        // starts at 19 and the quotes are at 32 and 35, so 35+1-19 = 17 characters go. A name
        // added to the list must occur in kFullHeader, or erase gets an invalid position and
        // throws.
        attributes.erase(at, attributes.find('"', attributes.find('"', at) + 1) + 1 - at);
        KvTest::LogCapture log;
        // The Strings section is present, so the missing attribute is the one reason left for
        // parse to fail.
        ParsedXML xml(header(attributes) + "<Strings/></Translation>");
        TranslationManager manager;
        Translation::Translation translation(&manager);
        EXPECT_FALSE(translation.parse(xml.root()));
        EXPECT_TRUE(KvTest::containsLine(log, std::string("Translation node without ") + name + " attribute"));
        EXPECT_TRUE(KvTest::containsLine(log, "Could not load language XML"));
    }
    KvTest::LogCapture log;
    ParsedXML wrongRoot("<Language/>");
    TranslationInfo info;
    // This root lacks the attributes as well, but the message expected is the one about the root
    // node.
    EXPECT_FALSE(Translation::Translation::parseHeader(wrongRoot.root(), info));
    EXPECT_TRUE(KvTest::containsLine(log, "Invalid Translation root node"));
}

TEST(TranslationParse, BadStringsFailWholeFileAndKeepPreviousContent)
{
    struct Case {
        std::string body;
        std::string logText;
    };
    // The messages name de/at, the ID from the rejected document, although the object still holds
    // "en". The last row is an unterminated variable; its empty logText means that no message is
    // checked.
    const Case cases[] = {
        {"", "Translation de/at contains no strings"},
        {"<Strings><String Value=\"x\"/></Strings>", "String without ID in translation de/at"},
        {"<Strings><String ID=\"A\"/></Strings>", "String A without Value in translation de/at"},
        {"<Strings><String ID=\"A\" Value=\"1\"/><String ID=\"A\" Value=\"2\"/></Strings>", "Duplicate string ID A"},
        {"<Strings><String ID=\"A\" Value=\"1\"/></Strings><Strings/>", "Translation de/at contains multiple Strings sections"},
        {"<Strings><String ID=\"A\" Value=\"$(open\"/></Strings>", ""},
    };
    TranslationManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Translation::Translation translation(&manager);
        ParsedXML good("<Translation ISOLanguageID=\"en\" ISOCountryID=\"\" EnglishLanguageName=\"English\" "
                       "EnglishCountryName=\"\" LocalLanguageName=\"English\" LocalCountryName=\"\" "
                       "WindowsLocaleID=\"1033\"><Strings><String ID=\"Old\" Value=\"kept\"/></Strings></Translation>");
        // Valid content goes in first, so that there is something a failed parse could destroy.
        ASSERT_TRUE(translation.parse(good.root()));
        KvTest::LogCapture log;
        ParsedXML bad(header(kFullHeader) + c.body + "</Translation>");
        EXPECT_FALSE(translation.parse(bad.root()));
        if (!c.logText.empty()) {
            EXPECT_TRUE(KvTest::containsLine(log, c.logText));
        }
        // The bad document has a valid header, so an ID still equal to "en" shows that the header
        // is not taken over before the strings have passed.
        EXPECT_EQ(translation.getID(), "en");
        EXPECT_TRUE(translation.hasOwnString("Old"));
        // In the duplicate row the first A is read before the second one fails; a count of 1 shows
        // that it was not left behind.
        EXPECT_EQ(translation.getStrings().size(), 1u);
    }
}

TEST(TranslationParse, EmptyValuesAndEmptyStringsAreValid)
{
    TranslationManager manager;
    Translation::Translation translation(&manager);
    ParsedXML xml(header(kFullHeader) + "<Other/><Strings><String ID=\"\" Value=\"\"/><Ignored ID=\"x\"/>"
                  "<String ID=\"E\" Value=\"\"/></Strings></Translation>");
    ASSERT_TRUE(translation.parse(xml.root()));
    // The two are the empty ID and "E". The unknown elements Other and Ignored are skipped without
    // an error.
    EXPECT_EQ(translation.getStrings().size(), 2u);
    // A defined but empty string gives empty text, not the "[UDS:...]" mark of an undefined one.
    EXPECT_EQ(translation.getString(Translation::VariableSet::empty(), "E"), "");

    Translation::Translation none(&manager);
    // An empty Strings section is accepted, whereas a document with no such section is rejected.
    ParsedXML empty(header(kFullHeader) + "<Strings/></Translation>");
    ASSERT_TRUE(none.parse(empty.root()));
    EXPECT_TRUE(none.getStrings().empty());
    EXPECT_EQ(none.getString(Translation::VariableSet::empty(), "Missing.ID"), "[UDS:Missing.ID]");
}

TEST(TranslationLookup, ParentChainAndCycles)
{
    TranslationManager manager;
    // The fields are filled by position, and most are strings, so a changed field order would
    // still compile and put values in the wrong place. The parent ID is the last but one.
    TranslationInfo de{"de", "de", "", "German", "", "Deutsch", "", "", 1031};
    TranslationInfo at{"de/at", "de", "at", "German", "Austria", "Deutsch", "Österreich", "de", 3079};
    ASSERT_TRUE(manager.addTranslation(de));
    ASSERT_TRUE(manager.addTranslation(at));
    EXPECT_FALSE(manager.addTranslation(de));
    Translation::Translation* german = manager.findTranslation("de");
    Translation::Translation* austrian = manager.findTranslation("de/at");
    ASSERT_TRUE(german->setString("Both", "de"));
    // The outer brackets are plain text around the reference $[Both]. The result would be "[at]"
    // if the reference were resolved from de/at again.
    ASSERT_TRUE(german->setString("OnlyDe", "[$[Both]]"));
    ASSERT_TRUE(austrian->setString("Both", "at"));
    EXPECT_FALSE(austrian->setString("Broken", "$[open"));
    EXPECT_FALSE(austrian->hasOwnString("Broken"));

    const auto& none = Translation::VariableSet::empty();
    EXPECT_EQ(austrian->getParent(), german);
    EXPECT_EQ(austrian->getString(none, "Both"), "at");
    // The string from the parent resolves its references from the parent onward.
    EXPECT_EQ(austrian->getString(none, "OnlyDe"), "[de]");
    EXPECT_TRUE(austrian->hasString("OnlyDe"));
    EXPECT_FALSE(austrian->hasOwnString("OnlyDe"));
    EXPECT_EQ(austrian->getString(none, "Nowhere"), "[UDS:Nowhere]");

    // de -> x -> de: a lookup ends and the string counts as undefined.
    TranslationInfo loopA{"xa", "xa", "", "A", "", "A", "", "xb", 0};
    TranslationInfo loopB{"xb", "xb", "", "B", "", "B", "", "xa", 0};
    ASSERT_TRUE(manager.addTranslation(loopA));
    ASSERT_TRUE(manager.addTranslation(loopB));
    Translation::Translation* a = manager.findTranslation("xa");
    ASSERT_TRUE(manager.findTranslation("xb")->setString("InB", "b"));
    // The string is found one step up, before the chain returns to xa.
    EXPECT_EQ(a->getString(none, "InB"), "b");
    EXPECT_FALSE(a->hasString("Unknown"));
    EXPECT_EQ(a->getString(none, "Unknown"), "[UDS:Unknown]");
    // A translation that is its own parent is the shortest possible cycle.
    TranslationInfo self{"xs", "xs", "", "S", "", "S", "", "xs", 0};
    ASSERT_TRUE(manager.addTranslation(self));
    EXPECT_EQ(manager.findTranslation("xs")->getString(none, "Unknown"), "[UDS:Unknown]");
}

TEST(TranslationSave, WritesHeaderAndStringsThatParseBack)
{
    TranslationManager manager;
    TranslationInfo at{"de/at", "de", "at", "German", "Austria", "Deutsch", "Österreich", "de", 3079};
    Translation::Translation source(&manager, at);
    // B is set before A, so that finding A first in the saved element shows sorting by ID.
    ASSERT_TRUE(source.setString("B", "$(x) & \"<b>\""));
    ASSERT_TRUE(source.setString("A", "${return 1}"));

    // The element starts with another name, an attribute and a child, all of which save has to
    // remove.
    XML::Element element("Old");
    element.SetAttribute("Stale", "1");
    element.InsertEndChild(XML::Element("Child"));
    ASSERT_TRUE(source.save(&element));
    EXPECT_EQ(element.ValueStr(), "Translation");
    EXPECT_EQ(element.Attribute("Stale"), nullptr);
    EXPECT_EQ(element.FirstChildElement("Child"), nullptr);
    // 3079 is written as hexadecimal without padding: 0xc07, where the header text above has
    // 0x0c07.
    EXPECT_STREQ(element.Attribute("WindowsLocaleID"), "0xc07");
    EXPECT_STREQ(element.Attribute("ParentID"), "de");
    std::vector<std::string> order;
    for (const XML::Attribute* a = element.FirstAttribute(); a; a = a->Next())
        order.push_back(a->Name());
    EXPECT_EQ(order, (std::vector<std::string>{"ISOLanguageID", "ISOCountryID", "EnglishLanguageName",
                                               "EnglishCountryName", "LocalLanguageName", "LocalCountryName",
                                               "WindowsLocaleID", "ParentID"}));
    const XML::Element* first = element.FirstChildElement("Strings")->FirstChildElement("String");
    EXPECT_STREQ(first->Attribute("ID"), "A");

    Translation::Translation copy(&manager);
    // The element goes to parse directly, without being turned into text in between.
    ASSERT_TRUE(copy.parse(&element));
    EXPECT_EQ(copy.getInfo().id, "de/at");
    EXPECT_EQ(copy.findOwnEntry("B")->getSource(), "$(x) & \"<b>\"");

    TranslationInfo nameless = at;
    nameless.localLanguageName.clear();
    Translation::Translation incomplete(&manager, nameless);
    XML::Element untouched("Keep");
    // A missing required name is noticed before anything is written, so the element keeps its
    // name.
    EXPECT_FALSE(incomplete.writeHeader(&untouched));
    EXPECT_EQ(untouched.ValueStr(), "Keep");
    // No country: no ParentID attribute.
    TranslationInfo en{"en", "en", "", "English", "", "English", "", "", 0x409};
    XML::Element english("x");
    ASSERT_TRUE(Translation::Translation(&manager, en).writeHeader(&english));
    EXPECT_EQ(english.Attribute("ParentID"), nullptr);
    EXPECT_STREQ(english.Attribute("WindowsLocaleID"), "0x409");
}

} // namespace
