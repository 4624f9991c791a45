/*
 * Converts text by way of UTF-16 in both directions, passing lengths along rather than relying on
 * a terminating zero when building the toolkit's string.
 */
#include "gui/src/WXText.h"

#include "core/src/TextUtils.h"

namespace WXUtils {

wxString fromUtf8(std::string_view text)
{
    return fromWide(Utils::utf8ToWide(text));
}

wxString fromWide(std::u16string_view text)
{
    const std::wstring wide = Utils::wideToWString(text);
    return wxString(wide.data(), wide.size());
}

std::string toUtf8(const wxString& text)
{
    const std::wstring wide = text.ToStdWstring();
    return Utils::wideToUtf8(Utils::wStringToWide(wide));
}

} // namespace WXUtils
