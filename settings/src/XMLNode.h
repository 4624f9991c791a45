#pragma once

// The XML document model is TinyXML's (Debian's libtinyxml, built with its STL strings).
// The program names its classes in the namespace XML; XML::Document (XMLDocument.h) adds
// file I/O through Files::File and the program's own printer (XMLPrinter.h).
#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

namespace XML {

using Node = TiXmlNode;
using Element = TiXmlElement;
using Attribute = TiXmlAttribute;
using Text = TiXmlText;
using Comment = TiXmlComment;
using Unknown = TiXmlUnknown;
using Declaration = TiXmlDeclaration;

} // namespace XML
