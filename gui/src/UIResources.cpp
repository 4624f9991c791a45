/*
 * Turns stored branding values into wxWidgets objects and puts them on controls. Typed readers
 * check a value's type and fall back to a fixed default, loaders decode pictures straight from the
 * value's bytes, and setters apply a result only if it is valid, so a picture that fails to decode
 * leaves the control as it was. wxImage decodes only formats whose handlers are registered, so
 * registerImageHandlers belongs before the first load.
 */
#include "gui/src/UIResources.h"

#include "gui/src/GuiThread.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/WXText.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"

#include <wx/anybutton.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>

namespace UIResources {

using WXUtils::requireGuiThread;

namespace {

// Returns null with length 0 for a wrong type, an empty blob or a null pointer. The bytes are not
// copied here, so use the pointer only while the value lives unchanged.
const std::uint8_t* blobBytes(const OEM::Value& value, std::uint32_t& length)
{
    const Utils::Variant& data = value.getData();
    length = 0;
    if (data.getType() != Utils::vtBytes || data.getByteCount() == 0 || !data.getBytes())
        return nullptr;
    length = data.getByteCount();
    return data.getBytes();
}

// The setters of a button with the bitmap-button surface, for either kind of button.
template <typename Button>
int setStateBitmaps(Button& button, const OEM::Group& group)
{
    requireGuiThread("UIResources::setButtonStateBitmaps");
    // getValue raises on a missing name, so hasValue is asked first; a missing image and an
    // undecodable one both end as an invalid bitmap.
    auto load = [&group](const char* name) {
        return group.hasValue(name) ? loadBitmap(group.getValue(name)) : wxBitmap();
    };
    int count = 0;
    const wxBitmap normal = load("Default");
    if (normal.IsOk()) {
        button.SetBitmapLabel(normal);
        ++count;
    }
    const wxBitmap disabled = load("Disabled");
    if (disabled.IsOk()) {
        button.SetBitmapDisabled(disabled);
        ++count;
    }
    const wxBitmap hover = load("Hover");
    const wxBitmap selected = load("Selected");
    const wxBitmap focus = load("Focus");
    // These three states borrow the normal image when they lack their own, but only their own
    // images are counted. A group with just "Default" and "Hover" returns 2, although the pressed
    // and focused states are set as well.
    const std::pair<const wxBitmap*, int> states[] = {{&hover, 0}, {&selected, 1}, {&focus, 2}};
    for (const auto& [bitmap, which] : states) {
        const wxBitmap& chosen = bitmap->IsOk() ? *bitmap : normal;
        if (bitmap->IsOk())
            ++count;
        // With neither an own image nor a normal one, the button keeps what it had for this state.
        if (!chosen.IsOk())
            continue;
        if (which == 0)
            button.SetBitmapCurrent(chosen);
        else if (which == 1)
            button.SetBitmapPressed(chosen);
        else
            button.SetBitmapFocus(chosen);
    }
    return count;
}

// A template because both kinds of button offer SetBitmapLabel but share no base class that
// declares it.
template <typename Button>
bool setNormalBitmap(Button& button, const OEM::Value& value)
{
    const wxBitmap bitmap = loadBitmap(value);
    if (!bitmap.IsOk())
        return false;
    button.SetBitmapLabel(bitmap);
    return true;
}

} // namespace

void registerImageHandlers()
{
    requireGuiThread("UIResources::registerImageHandlers");
    // The lookup keeps a repeated call from adding a second handler for the same format. wxImage
    // takes ownership of the added handlers and deletes them itself.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_XPM))
        wxImage::AddHandler(new wxXPMHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
}

// A stored -1 cannot be told apart from a value of the wrong type.
std::int32_t intOf(const OEM::Value& value)
{
    const Utils::Variant& data = value.getData();
    return data.getType() == Utils::vtInt32 ? data.getInt32() : -1;
}

bool boolOf(const OEM::Value& value)
{
    const Utils::Variant& data = value.getData();
    return data.getType() == Utils::vtBool && data.getBool();
}

std::string stringOf(const OEM::Value& value)
{
    const Utils::Variant& data = value.getData();
    return data.getType() == Utils::vtString ? data.getString() : std::string();
}

wxColour colourFromInt(std::int32_t value)
{
    // Unsigned, so that shifting a negative value brings in no sign bits. 0x00FF8000 gives red 0,
    // green 128, blue 255.
    const auto bits = static_cast<std::uint32_t>(value);
    return wxColour(static_cast<unsigned char>(bits & 0xFF), static_cast<unsigned char>((bits >> 8) & 0xFF),
                    static_cast<unsigned char>((bits >> 16) & 0xFF));
}

wxColour loadColour(const OEM::Value& value)
{
    return colourFromInt(intOf(value));
}

int fontPointSize(std::int32_t size, double resolutionX, double resolutionY)
{
    // Not merely a shortcut: 1/96 in single precision lies slightly above the true value, so at 96
    // the division would turn size 12 into 11.99 and truncate it to 11.
    if (resolutionX == 96.0 && resolutionY == 96.0)
        return size;
    const double f = static_cast<double>(1.0f / 96.0f);
    // Only the vertical resolution scales the size. Size 12 at 120 gives 12 / 1.25 = 9.6, so 9; at
    // 144 the divisor is just above 1.5 and the result is 7, not 8.
    const double divisor = resolutionY * f;
    // Written as a negation so that NaN is caught along with zero and negative resolutions, none
    // of which yield a usable quotient.
    if (!(divisor > 0.0))
        return size;
    return static_cast<int>(static_cast<double>(size) / divisor);
}

wxBitmap loadBitmap(const OEM::Value& value)
{
    requireGuiThread("UIResources::loadBitmap");
    std::uint32_t length = 0;
    const std::uint8_t* bytes = blobBytes(value, length);
    if (!bytes)
        return wxBitmap();
    wxMemoryInputStream stream(bytes, length);
    wxImage image;
    {
        wxLogNull quiet; // an undecodable picture is an invalid bitmap, not a message
        // The format is found from the data itself, by trying the registered handlers.
        if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk())
            return wxBitmap();
    }
    return wxBitmap(image);
}

wxAnimation loadAnimation(const OEM::Value& value)
{
    requireGuiThread("UIResources::loadAnimation");
    std::uint32_t length = 0;
    const std::uint8_t* bytes = blobBytes(value, length);
    wxAnimation animation;
    if (!bytes)
        return animation;
    wxMemoryInputStream stream(bytes, length);
    wxLogNull quiet;
    // The result of Load is not checked here; callers test IsOk on the returned animation.
    animation.Load(stream, wxANIMATION_TYPE_ANY);
    return animation;
}

wxFont loadFont(const OEM::Group& group)
{
    return loadFont(group, ScreenMetrics::display());
}

wxFont loadFont(const OEM::Group& group, const ScreenMetrics& metrics)
{
    requireGuiThread("UIResources::loadFont");
    // None of these reads asks hasValue first, so one missing value raises before any font is
    // made, while a wrong type just yields its default.
    const std::string name = stringOf(group.getValue("Name"));
    const std::int32_t size = intOf(group.getValue("Size"));
    const bool bold = boolOf(group.getValue("Bold"));
    const bool italic = boolOf(group.getValue("Italics"));
    const bool underline = boolOf(group.getValue("Underline"));
    const ScreenMetrics::Resolution resolution = metrics.getTextResolution();
    const int pointSize = fontPointSize(size, resolution.x, resolution.y);
    return wxFont(pointSize, wxFONTFAMILY_DEFAULT, italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL,
                  bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, underline, WXUtils::fromUtf8(name),
                  wxFONTENCODING_DEFAULT);
}

bool setStaticBitmap(wxStaticBitmapBase& control, const OEM::Value& value)
{
    const wxBitmap bitmap = loadBitmap(value);
    if (!bitmap.IsOk())
        return false;
    control.SetBitmap(bitmap);
    return true;
}

bool setStaticBitmapFromGroup(wxStaticBitmapBase& control, const OEM::Group& group)
{
    // The test comes first so that a group without an image returns false instead of raising.
    return group.hasValue("Image") && setStaticBitmap(control, group.getValue("Image"));
}

bool setButtonBitmap(wxAnyButton& button, const OEM::Value& value)
{
    return setNormalBitmap(button, value);
}

bool setButtonBitmap(WXUtils::TransparentButton& button, const OEM::Value& value)
{
    return setNormalBitmap(button, value);
}

int setButtonStateBitmaps(wxAnyButton& button, const OEM::Group& group)
{
    return setStateBitmaps(button, group);
}

int setButtonStateBitmaps(WXUtils::TransparentButton& button, const OEM::Group& group)
{
    return setStateBitmaps(button, group);
}

bool setAnimation(wxAnimationCtrlBase& control, const OEM::Value& value)
{
    const wxAnimation animation = loadAnimation(value);
    if (!animation.IsOk())
        return false;
    control.SetAnimation(animation);
    return true;
}

int setAnimationFromGroup(wxAnimationCtrlBase& control, const OEM::Group& group)
{
    // The two parts are independent: a group with only a valid "Idle" returns 1 and leaves the
    // animation alone.
    int count = 0;
    if (group.hasValue("Animation") && setAnimation(control, group.getValue("Animation")))
        ++count;
    if (group.hasValue("Idle")) {
        const wxBitmap idle = loadBitmap(group.getValue("Idle"));
        if (idle.IsOk()) {
            control.SetInactiveBitmap(idle);
            ++count;
        }
    }
    return count;
}

bool loadImageList(wxImageList& list, std::map<std::string, int>& indices, const OEM::Group& group)
{
    requireGuiThread("UIResources::loadImageList");
    bool all = true;
    // The map is walked in name order, and images are appended to whatever the list already holds.
    // With an empty list and names a, b, c, of which b has no image, the indices become 0, -1, 1
    // and the result is false. An empty map gives true.
    for (auto& [name, index] : indices) {
        index = -1;
        if (group.hasValue(name)) {
            const wxBitmap bitmap = loadBitmap(group.getValue(name));
            if (bitmap.IsOk())
                index = list.Add(bitmap);
        }
        // Covers a missing value, an undecodable image and a bitmap the list refused, since Add
        // returns -1 on failure. The loop goes on, so the remaining names still load.
        if (index < 0)
            all = false;
    }
    return all;
}

} // namespace UIResources
