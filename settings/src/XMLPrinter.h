#pragma once

#include "settings/src/XMLNode.h"

#include <string>

namespace Files {
class File;
}

namespace XML {

// Prints a document or any node with the program's fixed layout: four spaces of
// indentation per depth level, line feeds only, attribute values in double quotes unless
// the value holds a double quote (then single quotes), an element with one text child on
// one line, an element without children as "<name ... />", a CDATA section on a line of
// its own. Names, attribute values and texts are escaped with TinyXML's entity encoder.
//
// The printed bytes collect in a buffer; with an output file they are written to it in
// pieces as the buffer fills, and ok() tells whether every write took all its bytes.
class Printer {
public:
    Printer() = default;
    explicit Printer(Files::File& out);

    // Prints the node and its subtree at the given depth (0 at top level).
    void print(const Node& node, int depth);
    void printAttribute(const Attribute& attribute);
    // Appends the same characters to text when it is given.
    void printDeclaration(const Declaration& declaration, std::string* text);
    void printText(const char* bytes, std::size_t count);

    // Writes what is still buffered to the output file; true when every write so far was
    // complete. Without an output file it only answers ok().
    bool flush();
    bool ok() const { return m_ok; }
    // The printed text (without an output file: everything printed so far).
    const std::string& text() const { return m_buffer; }

private:
    void put(const std::string& text);
    void put(const char* text);
    void putIndent(int depth);
    void printDocument(const TiXmlDocument& document, int depth);
    void printElement(const Element& element, int depth);
    void printTextNode(const Text& text, int depth);
    void flushIfFull();

    Files::File* m_out = nullptr;
    std::string m_buffer;
    bool m_ok = true;
};

// The escaped form of a text (TinyXML's encoder: the five predefined entities, characters
// below 32 as hexadecimal references, an existing "&#x" reference passed through).
std::string escape(const std::string& text);

// Prints a node at depth 0 into a text.
std::string printToString(const Node& node);

} // namespace XML
