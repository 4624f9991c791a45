#pragma once

#include "settings/src/XMLNode.h"

#include <cstdint>
#include <string>

namespace Files {
class File;
}

namespace XML {

// A TinyXML document read from and written to disk through Files::File, printed by the
// program's own printer (XMLPrinter.h).
//
// The document keeps its own error record, numbered as the program has always numbered
// XML errors (Debian's TinyXML leaves out "out of memory" and so numbers its later errors
// one lower): the library's Error, ErrorId, ErrorDesc, ErrorRow, ErrorCol and ClearError
// are hidden by the versions here. The first error stays until a parse starts or
// ClearError is called.
//
// Loading is bounded: files over kMaxFileSize bytes, elements nested deeper than
// kMaxDepth (the library's parser recurses) and elements with more than kMaxAttributes
// attributes (it checks each against all earlier ones) are refused before the library's
// parser sees them. A DOCTYPE
// declaration with an internal subset, which the library cannot read, is kept as one
// unknown node and printed back unchanged.
class Document : public TiXmlDocument {
public:
    enum ErrorNumber : int {
        errNone = 0,
        errGeneric = 1,
        errOpeningFile = 2,
        errOutOfMemory = 3,
        errDocumentEmpty = 13,
    };
    static constexpr std::int64_t kMaxFileSize = 64 * 1024 * 1024;
    static constexpr int kMaxDepth = 256;
    static constexpr std::size_t kMaxAttributes = 1024;

    Document() = default;
    explicit Document(const std::string& name);

    // Loads the file at the path (the document's own value when omitted); the document's
    // value becomes the path. Encoding 0 lets the library detect it.
    bool loadFile(int encoding = 0);
    bool loadFile(const char* path, int encoding = 0);
    bool loadFile(const std::string& path, int encoding = 0);
    // Replaces the content with the parsed content of the open file from its current
    // position: CR LF and lone CR become LF, a zero byte ends the text.
    bool loadFile(Files::File* file, int encoding = 0);

    // Replaces the file at the path (the document's own value when omitted) as a whole
    // (Files::AtomicFileReplace): false, with the old file unchanged, when any step fails.
    bool saveFile() const;
    bool saveFile(const char* path) const;
    bool saveFile(const std::string& path) const;
    // Writes the UTF-8 signature when the document was read with one, then the printed
    // document, at the file's current position; neither cuts nor closes the file. False
    // when a write took fewer bytes than it was given.
    bool saveFile(Files::File& file) const;

    // The library's own file I/O (C streams, its printer, no size or depth bounds) is not
    // used: these names are hidden.
    template <class... Arguments>
    bool LoadFile(Arguments&&...) = delete;
    template <class... Arguments>
    bool SaveFile(Arguments&&...) const = delete;

    // Whether the text this document was read from began with the UTF-8 signature.
    bool hasSignature() const { return m_signature; }
    void setSignature(bool signature) { m_signature = signature; }

    bool Error() const { return m_errorId != errNone; }
    int ErrorId() const { return m_errorId; }
    const char* ErrorDesc() const { return m_errorDesc.c_str(); }
    int ErrorRow() const { return m_errorRow; }
    int ErrorCol() const { return m_errorCol; }
    void ClearError();

private:
    void setError(int id, const char* description, int row = -1, int column = -1);
    bool parseText(std::string& text, int encoding);

    bool m_signature = false;
    int m_errorId = errNone;
    std::string m_errorDesc;
    int m_errorRow = 0;
    int m_errorCol = 0;
};

} // namespace XML
