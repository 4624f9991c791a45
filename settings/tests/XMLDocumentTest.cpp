/*
 * Checks loading, printing and saving of XML::Document against exact bytes, error numbers and
 * error rows. Most tests write a small file into a temporary folder, load it, then compare the
 * printed text, single nodes or the first error; others build the tree in memory and save it. The
 * bundled TiXmlDocument serves as the yardstick for parse errors. The hostile cases cover the
 * limits on file size, nesting and attributes, and cut a document at every length. The closing
 * tests deal with saves that fail or that write into a file already open.
 */
#include "core/src/File.h"
#include "core/tests/TestFolders.h"
#include "settings/src/XMLDocument.h"
#include "settings/src/XMLPrinter.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using KvTest::readBytes;
using KvTest::repeat;
using KvTest::writeBytes;

TEST(XMLDocument, PrintsADocumentBuiltInMemoryByteForByte)
{
    // InsertEndChild stores a copy of the node it is given, so each element is filled before it is
    // inserted into its parent. A child added to "mixed" after its insertion would not show up in
    // the output.
    XML::Document document;
    document.InsertEndChild(XML::Declaration("1.0", "UTF-8", "yes"));
    XML::Element root("root");
    root.SetAttribute("a", "1");
    root.SetAttribute("b", "say \"hi\" & 'bye'");
    root.SetAttribute("c", "tab\there &#x41; <");
    root.InsertEndChild(XML::Element("empty"));
    XML::Element text("text");
    text.InsertEndChild(XML::Text("one < two & three"));
    root.InsertEndChild(text);
    XML::Element mixed("mixed");
    mixed.InsertEndChild(XML::Text("t"));
    mixed.InsertEndChild(XML::Element("e"));
    root.InsertEndChild(mixed);
    XML::Element cdata("cdata");
    XML::Text raw("x<y & z");
    // The flag makes the printer write the text raw between CDATA marks, so its < and & stay
    // unescaped.
    raw.SetCDATA(true);
    cdata.InsertEndChild(raw);
    root.InsertEndChild(cdata);
    root.InsertEndChild(XML::Comment(" note "));
    XML::Unknown unknown;
    unknown.SetValue("!DOCTYPE x");
    root.InsertEndChild(unknown);
    document.InsertEndChild(root);

    // Attribute b contains double quotes and is therefore put in single ones, with both kinds of
    // quote escaped inside. An element whose only child is plain text stays on one line, while
    // mixed content keeps its leading text on the start tag's line. The closing tag after CDATA
    // stands at column zero.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
        "<root a=\"1\" b='say &quot;hi&quot; &amp; &apos;bye&apos;' c=\"tab&#x09;here &amp;#x41; &lt;\">\n"
        "    <empty />\n"
        "    <text>one &lt; two &amp; three</text>\n"
        "    <mixed>t\n"
        "        <e />\n"
        "    </mixed>\n"
        "    <cdata>\n"
        "        <![CDATA[x<y & z]]>\n"
        "</cdata>\n"
        "    <!-- note -->\n"
        "    <!DOCTYPE x>\n"
        "</root>\n";
    EXPECT_EQ(XML::printToString(document), expected);

    // The file form writes the same bytes, without a signature for a document built here.
    KvTest::TempFolder folder("xmldoc");
    ASSERT_TRUE(document.saveFile(folder / "golden.xml"));
    EXPECT_EQ(readBytes(folder / "golden.xml"), expected);

    // Debian's encoder escapes the "&" of a text that looks like a reference, so the text
    // reads back as it was written rather than as the character it names.
    XML::Document reread;
    ASSERT_TRUE(reread.loadFile(folder / "golden.xml")) << reread.ErrorDesc();
    EXPECT_EQ(*reread.RootElement()->Attribute(std::string("c")), "tab\there &#x41; <");
    EXPECT_EQ(*reread.RootElement()->Attribute(std::string("b")), "say \"hi\" & 'bye'");
}

TEST(XMLDocument, DeclarationLeavesOutEmptyPartsAndAppendsToText)
{
    // The empty encoding must vanish together with its attribute name, not print as encoding="".
    const XML::Declaration declaration("1.0", "", "no");
    std::string text = "before:";
    XML::Printer printer;
    // The declaration goes to two places in one call: the printer's own buffer and the end of the
    // string passed in, whose earlier content stays.
    printer.printDeclaration(declaration, &text);
    EXPECT_EQ(printer.text(), "<?xml version=\"1.0\" standalone=\"no\" ?>");
    EXPECT_EQ(text, "before:<?xml version=\"1.0\" standalone=\"no\" ?>");
}

TEST(XMLDocument, LineEndVariantsAndSignatureParseAlike)
{
    const std::string lf = "<?xml version=\"1.0\" ?>\n<a x=\"1\">\n  <b>t u</b>\n  <!-- c -->\n  <c y='2' />\n</a>\n";
    // Copies the sample with each line feed replaced by the given line end.
    auto withEnds = [&](const std::string& end) {
        std::string out;
        for (char c : lf)
            out += c == '\n' ? end : std::string(1, c);
        return out;
    };
    KvTest::TempFolder folder("xmlends");
    XML::Document reference;
    writeBytes(folder / "lf.xml", lf);
    ASSERT_TRUE(reference.loadFile(folder / "lf.xml"));
    // Variants are compared with this printed form, not with the source text, because printing
    // normalises: y='2' comes out in double quotes.
    const std::string printed = XML::printToString(reference);

    // The mixed variant switches between CR LF, CR and LF within one document, so the line end
    // cannot be settled once from the first line.
    const struct {
        const char* name;
        std::string bytes;
        bool signature;
    } variants[] = {
        {"crlf", withEnds("\r\n"), false},
        {"cr", withEnds("\r"), false},
        {"mixed", "<?xml version=\"1.0\" ?>\r\n<a x=\"1\">\r  <b>t u</b>\n  <!-- c -->\r\n  <c y='2' />\r</a>\n", false},
        {"signature", "\xEF\xBB\xBF" + lf, true},
        {"signature-crlf", "\xEF\xBB\xBF" + withEnds("\r\n"), true},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.name);
        const std::string path = folder / (std::string(variant.name) + ".xml");
        writeBytes(path, variant.bytes);
        XML::Document document;
        ASSERT_TRUE(document.loadFile(path)) << document.ErrorDesc();
        EXPECT_EQ(document.ValueStr(), path);
        EXPECT_EQ(XML::printToString(document), printed);
        // The signature is kept as a flag beside the tree. It does not appear in the printed text
        // above, and the save below has to put it back.
        EXPECT_EQ(document.hasSignature(), variant.signature);

        // Saved back: the signature survives, no carriage return is written.
        ASSERT_TRUE(document.saveFile());
        const std::string saved = readBytes(path);
        EXPECT_EQ(saved.rfind("\xEF\xBB\xBF", 0) == 0, variant.signature);
        EXPECT_EQ(saved.find('\r'), std::string::npos);
        EXPECT_EQ(saved, (variant.signature ? "\xEF\xBB\xBF" : "") + printed);
    }
}

TEST(XMLDocument, ShorterDocumentReplacesALongerFileWholly)
{
    KvTest::TempFolder folder("xmlshort");
    const std::string path = folder / "over.xml";
    // The new text is 11 bytes long. Writing it over the old file without cutting would leave 89
    // of the x bytes behind it.
    writeBytes(path, std::string(100, 'x'));
    XML::Document document;
    document.InsertEndChild(XML::Element("abcdef"));
    const std::string printed = XML::printToString(document);
    ASSERT_EQ(printed, "<abcdef />\n");
    ASSERT_TRUE(document.saveFile(path));
    EXPECT_EQ(readBytes(path), printed);
}

TEST(XMLDocument, EmptyMissingAndFirstErrorStays)
{
    KvTest::TempFolder folder("xmlerr");
    writeBytes(folder / "empty.xml", "");
    writeBytes(folder / "zero.xml", std::string(1, '\0'));
    writeBytes(folder / "good.xml", "<a />");

    XML::Document empty;
    EXPECT_FALSE(empty.loadFile(folder / "empty.xml"));
    EXPECT_EQ(empty.ErrorId(), 13);
    EXPECT_STREQ(empty.ErrorDesc(), "Error document empty.");
    // No text was parsed, so there is no position to report and both values are -1.
    EXPECT_EQ(empty.ErrorRow(), -1);
    EXPECT_EQ(empty.ErrorCol(), -1);

    XML::Document missing;
    EXPECT_FALSE(missing.loadFile(folder / "missing.xml"));
    EXPECT_EQ(missing.ErrorId(), 2);
    EXPECT_STREQ(missing.ErrorDesc(), "Failed to open file");
    // The document takes the path as its value even though the file could not be opened.
    EXPECT_EQ(missing.ValueStr(), folder / "missing.xml");

    // The first error stays: a later empty file does not replace "Failed to open file".
    EXPECT_FALSE(missing.loadFile(folder / "empty.xml"));
    EXPECT_EQ(missing.ErrorId(), 2);
    // A parse starts afresh, as the library's does.
    EXPECT_TRUE(missing.loadFile(folder / "good.xml"));
    EXPECT_FALSE(missing.Error());

    // A file holding only a zero byte is empty text for the parser.
    XML::Document zero;
    // The file is one byte long, so a check for size zero alone would not give this result.
    EXPECT_FALSE(zero.loadFile(folder / "zero.xml"));
    EXPECT_EQ(zero.ErrorId(), 13);

    XML::Document noFile;
    // The cast picks the overload that takes an open file; a null pointer is reported like a file
    // that failed to open.
    EXPECT_FALSE(noFile.loadFile(static_cast<Files::File*>(nullptr)));
    EXPECT_EQ(noFile.ErrorId(), 2);
}

TEST(XMLDocument, ParseErrorsUseTheProgramsNumbering)
{
    // Debian's TinyXML has no "out of memory" error; from 3 on the program's numbers are one higher.
    const char* texts[] = {"<a>", "<a></b>", "<a x=>", "<a><!-- c", "<a><![CDATA[x", "<a x='1' x>"};
    KvTest::TempFolder folder("xmlparse");
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Parses the same text straight from memory to get the expected error. Below, a library
        // number of 3 or more must come back one higher, so 12 would become 13, while description
        // and row must match unchanged.
        TiXmlDocument library;
        library.Parse(text);
        // Makes sure the sample really is broken; otherwise the comparisons below would test
        // nothing.
        ASSERT_TRUE(library.Error());
        writeBytes(folder / "bad.xml", text);
        XML::Document document;
        EXPECT_FALSE(document.loadFile(folder / "bad.xml"));
        EXPECT_EQ(document.ErrorId(), library.ErrorId() >= 3 ? library.ErrorId() + 1 : library.ErrorId());
        EXPECT_STREQ(document.ErrorDesc(), library.ErrorDesc());
        EXPECT_EQ(document.ErrorRow(), library.ErrorRow());
    }
}

TEST(XMLDocument, BytesAfterAZeroByteAreIgnored)
{
    KvTest::TempFolder folder("xmlnul");
    // The length counts 8 bytes of document, the zero, 15 bytes of a second element and 3 stray
    // brackets: 27. Without it the string would end at the zero and the test would lose its point.
    // Parsed, the tail would be an error.
    writeBytes(folder / "nul.xml", std::string("<a>t</a>\0<b>not read</b><<<", 27));
    XML::Document document;
    ASSERT_TRUE(document.loadFile(folder / "nul.xml")) << document.ErrorDesc();
    EXPECT_EQ(XML::printToString(document), "<a>t</a>\n");
}

TEST(XMLDocument, StrayAmpersandsReadAsThemselves)
{
    KvTest::TempFolder folder("xmlamp");
    writeBytes(folder / "amp.xml",
               "<a n=\"Save & exit\" m='&foo; &#65;&#x42;&amp;&lt;&#;&#xZ;'>t & u<!-- c & d -->"
               "<![CDATA[e & f]]><?pi g & h?></a>");
    XML::Document document;
    ASSERT_TRUE(document.loadFile(folder / "amp.xml")) << document.ErrorDesc();
    const XML::Element* root = document.RootElement();
    EXPECT_EQ(*root->Attribute(std::string("n")), "Save & exit");
    // Known and numeric references are decoded, so &#65;&#x42; gives AB. An unknown name such as
    // &foo; and malformed numbers such as &#; and &#xZ; stay as written.
    EXPECT_EQ(*root->Attribute(std::string("m")), "&foo; AB&<&#;&#xZ;");
    EXPECT_STREQ(root->FirstChild()->ToText()->Value(), "t & u");
    EXPECT_STREQ(root->FirstChild()->NextSibling()->ToComment()->Value(), " c & d ");
    EXPECT_STREQ(root->FirstChild()->NextSibling()->NextSibling()->ToText()->Value(), "e & f");
}

TEST(XMLDocument, DoctypeWithInternalSubsetIsKeptAndPrintedBack)
{
    // The subset holds > in places that must not end the DOCTYPE: after each inner declaration, in
    // a comment and in a quoted default value. Only the bracket pair at the end closes it.
    const std::string doctype = "<!DOCTYPE r [\n\t<!ELEMENT r (e*)>\n\t<!-- a > b -->\n\t<!ATTLIST e\n\t\tn CDATA \"x>y\"\n\t>\n]>";
    const std::string text = "<?xml version=\"1.0\" ?>\n<!-- head -->\n" + doctype + "\n<r>\n    <e n=\"1\" />\n</r>\n";
    KvTest::TempFolder folder("xmldoctype");
    writeBytes(folder / "d.xml", text);
    XML::Document document;
    ASSERT_TRUE(document.loadFile(folder / "d.xml")) << document.ErrorDesc();
    ASSERT_NE(document.RootElement(), nullptr);
    EXPECT_EQ(document.RootElement()->ValueStr(), "r");
    // The sample already uses the printer's own layout, so the output must equal the input byte
    // for byte, line breaks and tabs of the DOCTYPE included.
    EXPECT_EQ(XML::printToString(document), text);

    // An error after the DOCTYPE is still reported on its own line.
    writeBytes(folder / "e.xml", "<?xml version=\"1.0\" ?>\n" + doctype + "\n<r>\n<e n=></r>\n");
    XML::Document broken;
    EXPECT_FALSE(broken.loadFile(folder / "e.xml"));
    EXPECT_EQ(broken.ErrorRow(), 10);
}

// Hostile input: sizes and nesting that would exhaust memory or the parser's stack.
TEST(XMLDocumentHostile, RefusesHugeFilesAndDeepNesting)
{
    KvTest::TempFolder folder("xmlhostile");
    const std::string huge = folder / "huge.xml";
    writeBytes(huge, "<a />");
    // Extends the file with zero bytes to one byte over the limit. Since bytes after a zero are
    // ignored, the content would load as <a />, so only the size can be the reason for the
    // refusal.
    ASSERT_EQ(::truncate(huge.c_str(), XML::Document::kMaxFileSize + 1), 0);
    XML::Document document;
    EXPECT_FALSE(document.loadFile(huge));
    EXPECT_EQ(document.ErrorId(), 1);

    // The limit is 256 open levels. An empty element such as <b /> may still stand inside the
    // deepest one, and tag-like text in comments or CDATA adds no level: counted, the last case
    // would pass 256 long before its 200 real levels. The quoted /> must not be taken for the end
    // of a tag, or 257 levels would look flat.
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"256 levels", repeat("<a>", 256) + repeat("</a>", 256), true},
        {"257 levels", repeat("<a>", 257) + repeat("</a>", 257), false},
        {"100000 unclosed", repeat("<a>", 100000), false},
        {"quoted '/>' does not close", repeat("<a x=\"/>\">", 257) + repeat("</a>", 257), false},
        {"self-closing at depth 256", repeat("<a>", 256) + repeat("<b />", 1000) + repeat("</a>", 256), true},
        {"comments and CDATA skipped", repeat("<a><!-- <b><b><b> --><![CDATA[<c><c>]]>", 200) + repeat("</a>", 200), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "deep.xml", c.text);
        XML::Document deep;
        EXPECT_EQ(deep.loadFile(folder / "deep.xml"), c.loads) << deep.ErrorDesc();
        if (!c.loads) {
            EXPECT_EQ(deep.ErrorId(), 1);
        }
    }
}

// The library checks each new attribute against every earlier one of its element: 80,000
// attributes took half a minute. More than kMaxAttributes in one start tag are refused
// before it parses; "=" inside quoted values does not count.
TEST(XMLDocumentHostile, RefusesElementsWithTooManyAttributes)
{
    // Numbered names keep the attributes distinct, and the leading space lets the result follow an
    // element name directly.
    const auto attributes = [](std::size_t count, const char* form) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + form;
        return text;
    };
    const std::size_t limit = XML::Document::kMaxAttributes;
    // The count is kept per start tag: four elements with half the limit each load, although
    // together they hold more than one element may.
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"80000 attributes", "<r><e" + attributes(80000, "=\"v\"") + " /></r>", false},
        {"at the limit", "<e" + attributes(limit, "=\"v\"") + "></e>", true},
        {"one over", "<e" + attributes(limit + 1, "='v'") + "></e>", false},
        {"unquoted values count", "<e" + attributes(limit + 1, "=v") + " />", false},
        {"'=' in values does not count", "<e a=\"" + repeat("=", 5000) + "\" b='" + repeat("=", 5000) + "' />", true},
        {"spread over elements", "<r>" + repeat("<e" + attributes(limit / 2, "=\"v\"") + " />", 4) + "</r>", true},
    };
    KvTest::TempFolder folder("xmlattributes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "attributes.xml", c.text);
        XML::Document document;
        EXPECT_EQ(document.loadFile(folder / "attributes.xml"), c.loads) << document.ErrorDesc();
        if (!c.loads) {
            EXPECT_EQ(document.ErrorId(), 1);
            // The number 1 is shared with the refusals for size and depth, so the text is what
            // tells this case apart.
            EXPECT_STREQ(document.ErrorDesc(), "Error element has too many attributes.");
        }
    }
}

// Hostile input: every prefix of a document with every construct loads or fails cleanly.
TEST(XMLDocumentHostile, EveryTruncationLoadsOrFailsCleanly)
{
    // Packs a signature, declaration, DOCTYPE, comment, references, CDATA, processing instruction
    // and empty element into one text, so that some cut falls inside each of them.
    const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" ?>\r\n<!DOCTYPE r [ <!ELEMENT r ANY> ]>\n<!-- c -->"
                             "<r a='&quot;' b=\"&#x41;&#65;\"><e>t&amp;</e><![CDATA[<x>]]><?pi x?><u/></r>";
    KvTest::TempFolder folder("xmltrunc");
    // Runs from the empty file up to and including the whole text.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        writeBytes(folder / "t.xml", text.substr(0, length));
        XML::Document document;
        // Either outcome is accepted; what counts is that the return value and the error state
        // agree.
        if (document.loadFile(folder / "t.xml")) {
            EXPECT_FALSE(document.Error());
        } else {
            EXPECT_NE(document.ErrorId(), 0);
        }
    }
}

TEST(XMLDocument, SavingIntoAFullFileReportsTheShortWrite)
{
    // This Linux device can be opened, but writing to it fails for lack of space, so the error
    // shows up only during the save and has to reach its return value.
    Files::File full("/dev/full");
    if (!full.open(true))
        GTEST_SKIP() << "/dev/full cannot be opened here";
    XML::Document document;
    document.InsertEndChild(XML::Element("a"));
    EXPECT_FALSE(document.saveFile(full));
}

TEST(XMLDocument, SaveIntoAnOpenFileWritesAtItsPositionWithoutCutting)
{
    KvTest::TempFolder folder("xmlopen");
    const std::string path = folder / "open.xml";
    writeBytes(path, "HEAD" + std::string(40, '-'));
    Files::File file(path);
    ASSERT_TRUE(file.open(true));
    // Places the write behind HEAD. Saving into an open file starts at the current position and
    // does not go back to the beginning.
    file.seek(4, Utils::RandomAccessStream::seekBegin);
    XML::Document document;
    document.InsertEndChild(XML::Element("a"));
    document.setSignature(true);
    EXPECT_TRUE(document.saveFile(file));
    file.close();
    // The signature takes 3 bytes and the element with its line feed 6, so 9 of the 40 dashes are
    // overwritten and 31 remain.
    EXPECT_EQ(readBytes(path), "HEAD\xEF\xBB\xBF<a />\n" + std::string(40 - 9, '-'));
}

TEST(XMLDocument, FailedSaveLeavesTheOldFile)
{
    KvTest::TempFolder folder("xmlfail");
    XML::Document document;
    document.InsertEndChild(XML::Element("a"));
    // A folder that does not exist: the temporary file cannot be made.
    EXPECT_FALSE(document.saveFile(folder / "missing/x.xml"));
    // A folder in the way of the file: the rename fails, nothing is left behind.
    ::mkdir((folder / "dir.xml").c_str(), 0700);
    // Here the folder is writable, so unlike above the temporary file can be made, and it must be
    // removed again when the rename fails.
    EXPECT_FALSE(document.saveFile(folder / "dir.xml"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    // The one entry is the folder dir.xml itself; a second would be a leftover temporary file.
    EXPECT_EQ(entries, 1);
}

} // namespace
