#include "settings/src/XMLDocument.h"

#include "core/src/AtomicFileReplace.h"
#include "core/src/File.h"
#include "settings/src/XMLPrescan.h"
#include "settings/src/XMLPrinter.h"

#include <cstring>
#include <memory>
#include <vector>

namespace XML {

namespace {

const char* const kSignature = "\xEF\xBB\xBF";
const char* const kDoctypePlaceholder = "!DOCTYPE";

// Debian's TinyXML has no "out of memory" error, so its numbers from 3 on are one lower.
int programErrorNumber(int libraryNumber)
{
    return libraryNumber >= 3 ? libraryNumber + 1 : libraryNumber;
}

// A DOCTYPE with an internal subset ends TinyXML's parse at its first ">". It is replaced
// by an unknown node "<!DOCTYPE>" (keeping its line breaks, so error rows stay right)
// before the parse, and the node gets the declaration's text back afterwards.
std::string takeDoctype(std::string& text)
{
    const auto range = findDoctype(text);
    if (!range)
        return {};
    std::string doctype = text.substr(range->begin + 1, range->end - range->begin - 2);
    std::string placeholder = std::string("<") + kDoctypePlaceholder;
    for (char c : doctype)
        if (c == '\n')
            placeholder += '\n';
    placeholder += '>';
    text.replace(range->begin, range->end - range->begin, placeholder);
    return doctype;
}

bool isPlaceholder(const std::string& value)
{
    if (value.compare(0, std::strlen(kDoctypePlaceholder), kDoctypePlaceholder) != 0)
        return false;
    return value.find_first_not_of('\n', std::strlen(kDoctypePlaceholder)) == std::string::npos;
}

void restoreDoctype(TiXmlDocument& document, const std::string& doctype)
{
    for (Node* child = document.FirstChild(); child; child = child->NextSibling()) {
        if (Unknown* unknown = child->ToUnknown(); unknown && isPlaceholder(unknown->ValueStr())) {
            unknown->SetValue(doctype);
            return;
        }
    }
}

} // namespace

Document::Document(const std::string& name)
    : TiXmlDocument(name)
{
}

void Document::ClearError()
{
    TiXmlDocument::ClearError();
    m_errorId = errNone;
    m_errorDesc.clear();
    m_errorRow = 0;
    m_errorCol = 0;
}

void Document::setError(int id, const char* description, int row, int column)
{
    if (Error())
        return;
    m_errorId = id;
    m_errorDesc = description;
    m_errorRow = row;
    m_errorCol = column;
}

bool Document::loadFile(int encoding)
{
    return loadFile(ValueStr(), encoding);
}

bool Document::loadFile(const char* path, int encoding)
{
    return loadFile(std::string(path ? path : ""), encoding);
}

bool Document::loadFile(const std::string& path, int encoding)
{
    SetValue(path);
    Files::File file(path);
    if (!file.open(false)) {
        setError(errOpeningFile, "Failed to open file");
        return false;
    }
    const bool loaded = loadFile(&file, encoding);
    file.close();
    return loaded;
}

bool Document::loadFile(Files::File* file, int encoding)
{
    if (!file) {
        setError(errOpeningFile, "Failed to open file");
        return false;
    }
    Clear();
    const std::uint64_t size = file->getSize();
    if (size > static_cast<std::uint64_t>(kMaxFileSize)) {
        setError(errGeneric, "Error document too large.");
        return false;
    }
    if (size == 0) {
        setError(errDocumentEmpty, "Error document empty.");
        return false;
    }
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    const auto count = static_cast<std::uint32_t>(size);
    if (file->read(buffer.data(), count) != count) {
        setError(errOpeningFile, "Failed to open file");
        return false;
    }
    std::string text;
    normalizeLineEnds(buffer.data(), count, text);
    return parseText(text, encoding);
}

bool Document::parseText(std::string& text, int encoding)
{
    m_signature = text.compare(0, 3, kSignature) == 0;
    const std::string doctype = takeDoctype(text);
    escapeStrayAmpersands(text);
    switch (exceedsElementLimits(text, kMaxDepth, kMaxAttributes)) {
    case ElementLimit::depth:
        setError(errGeneric, "Error document nested too deeply.");
        return false;
    case ElementLimit::attributes:
        setError(errGeneric, "Error element has too many attributes.");
        return false;
    case ElementLimit::none:
        break;
    }
    // The library clears its error record when a parse starts; so does this layer.
    ClearError();
    // The library steps over a UTF-8 sequence by the length its lead byte announces, so a
    // lead byte in the last bytes makes it step past the ending zero and read beyond the
    // text. Zero bytes after the end catch every such step (sequences are at most 4 long).
    text.append(8, '\0');
    TiXmlDocument::Parse(text.c_str(), nullptr, static_cast<TiXmlEncoding>(encoding));
    if (TiXmlDocument::Error()) {
        setError(programErrorNumber(TiXmlDocument::ErrorId()), TiXmlDocument::ErrorDesc(),
                 TiXmlDocument::ErrorRow(), TiXmlDocument::ErrorCol());
        return false;
    }
    if (!doctype.empty())
        restoreDoctype(*this, doctype);
    return true;
}

bool Document::saveFile() const
{
    return saveFile(ValueStr());
}

bool Document::saveFile(const char* path) const
{
    return saveFile(std::string(path ? path : ""));
}

bool Document::saveFile(const std::string& path) const
{
    Files::AtomicFileReplace replace(path);
    if (!replace.begin())
        return false;
    if (!saveFile(replace.file()))
        return false;
    return replace.commit();
}

bool Document::saveFile(Files::File& file) const
{
    Printer printer(file);
    if (m_signature)
        printer.printText(kSignature, 3);
    printer.print(*this, 0);
    return printer.flush();
}

} // namespace XML
