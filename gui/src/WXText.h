#pragma once

// Text crossing into the GUI toolkit. Narrow text is UTF-8 and wide text UTF-16 in this
// program; the toolkit's strings hold UTF-32 here. wxString::FromUTF8 answers an empty
// string for ill-formed input, which would blank a name read from a medium, so every
// conversion goes through the program's own decoders: each ill-formed piece becomes
// U+FFFD and the rest of the text stays.

#include <wx/string.h>

#include <string>
#include <string_view>

namespace WXUtils {

wxString fromUtf8(std::string_view text);
wxString fromWide(std::u16string_view text);
std::string toUtf8(const wxString& text);

} // namespace WXUtils
