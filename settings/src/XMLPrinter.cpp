/*
 * Turns a TinyXML tree into text by walking it recursively: print picks the routine for the kind
 * of node, and printElement calls print again for its children, one level deeper. The characters
 * collect in m_buffer, which is written out and emptied at kFlushSize when there is an output
 * file. The last piece stays buffered until flush is called, so printing to a file has to end with
 * flush and a look at its result.
 */
#include "settings/src/XMLPrinter.h"

#include "core/src/File.h"

#include <cstring>

namespace XML {

namespace {

constexpr std::size_t kFlushSize = 64 * 1024;
constexpr const char* kIndent = "    ";

} // namespace

std::string escape(const std::string& text)
{
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

// This printer has no output file, so nothing is flushed and text() still holds the complete
// result.
std::string printToString(const Node& node)
{
    Printer printer;
    printer.print(node, 0);
    return printer.text();
}

Printer::Printer(Files::File& out)
    : m_out(&out)
{
}

void Printer::put(const std::string& text)
{
    m_buffer += text;
    flushIfFull();
}

void Printer::put(const char* text)
{
    m_buffer += text;
    flushIfFull();
}

void Printer::printText(const char* bytes, std::size_t count)
{
    m_buffer.append(bytes, count);
    flushIfFull();
}

// Appends without checking the buffer size; the next put does that. A depth of zero or less adds
// nothing.
void Printer::putIndent(int depth)
{
    for (int i = 0; i < depth; ++i)
        m_buffer += kIndent;
}

void Printer::flushIfFull()
{
    if (m_out && m_buffer.size() >= kFlushSize)
        flush();
}

bool Printer::flush()
{
    if (!m_out)
        return m_ok;
    // After one incomplete write no further piece is written, so the file gets no gap in its
    // middle. The buffer is still emptied below, which keeps it from growing, and m_ok stays false
    // for good.
    if (!m_buffer.empty() && m_ok) {
        const auto count = static_cast<std::uint32_t>(m_buffer.size());
        if (m_out->write(m_buffer.data(), count) != count)
            m_ok = false;
    }
    m_buffer.clear();
    return m_ok;
}

// Nodes do not end their own line, apart from a CDATA section; the caller places the line breaks.
void Printer::print(const Node& node, int depth)
{
    if (const TiXmlDocument* document = node.ToDocument()) {
        printDocument(*document, depth);
    } else if (const Element* element = node.ToElement()) {
        printElement(*element, depth);
    } else if (const Text* text = node.ToText()) {
        printTextNode(*text, depth);
    } else if (const Comment* comment = node.ToComment()) {
        putIndent(depth);
        put("<!--");
        put(comment->ValueStr());
        put("-->");
    } else if (const Unknown* unknown = node.ToUnknown()) {
        // The text of an unknown node, like that of a comment, is written as stored, without
        // escaping, and gets its angle brackets back here.
        putIndent(depth);
        put("<");
        put(unknown->ValueStr());
        put(">");
    } else if (const Declaration* declaration = node.ToDeclaration()) {
        printDeclaration(*declaration, nullptr);
    }
}

void Printer::printDocument(const TiXmlDocument& document, int depth)
{
    for (const Node* child = document.FirstChild(); child; child = child->NextSibling()) {
        print(*child, depth);
        put("\n");
    }
}

void Printer::printElement(const Element& element, int depth)
{
    putIndent(depth);
    put("<");
    put(element.ValueStr());
    for (const Attribute* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next()) {
        put(" ");
        printAttribute(*attribute);
    }
    const Node* first = element.FirstChild();
    if (!first) {
        put(" />");
        return;
    }
    // A single text child stays on the line of its tags, since added line breaks and blanks would
    // become part of the text.
    if (first == element.LastChild() && first->ToText()) {
        put(">");
        print(*first, depth + 1);
        put("</");
        put(element.ValueStr());
        put(">");
        return;
    }
    put(">");
    for (const Node* child = first; child; child = child->NextSibling()) {
        // Text follows directly on what stands before it. An element a with the text x and an
        // empty element b prints "<a>x", then "<b />" indented on a line of its own, then "</a>".
        if (!child->ToText())
            put("\n");
        print(*child, depth + 1);
    }
    put("\n");
    putIndent(depth);
    put("</");
    put(element.ValueStr());
    put(">");
}

void Printer::printAttribute(const Attribute& attribute)
{
    const std::string name = escape(attribute.NameTStr());
    const std::string value = escape(attribute.ValueStr());
    // The raw value decides the quotes, because in the escaped one a double quote has already
    // become "&quot;".
    if (attribute.ValueStr().find('"') != std::string::npos) {
        put(name);
        put("='");
        put(value);
        put("'");
    } else {
        put(name);
        put("=\"");
        put(value);
        put("\"");
    }
}

void Printer::printTextNode(const Text& text, int depth)
{
    if (text.CDATA()) {
        put("\n");
        putIndent(depth);
        put("<![CDATA[");
        put(text.ValueStr());
        put("]]>\n");
    } else {
        put(escape(text.ValueStr()));
    }
}

void Printer::printDeclaration(const Declaration& declaration, std::string* text)
{
    // Built as one string so that the buffer and the caller's text get the same characters. Each
    // part ends in a blank: <?xml version="1.0" encoding="UTF-8" ?>.
    std::string out = "<?xml ";
    if (declaration.Version() && *declaration.Version()) {
        out += "version=\"";
        out += declaration.Version();
        out += "\" ";
    }
    if (declaration.Encoding() && *declaration.Encoding()) {
        out += "encoding=\"";
        out += declaration.Encoding();
        out += "\" ";
    }
    if (declaration.Standalone() && *declaration.Standalone()) {
        out += "standalone=\"";
        out += declaration.Standalone();
        out += "\" ";
    }
    out += "?>";
    put(out);
    if (text)
        *text += out;
}

} // namespace XML
