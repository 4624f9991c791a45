#pragma once

// Turning branding values into toolkit objects: bitmaps, animations, fonts, image lists
// and button state bitmaps. A value of the wrong type never fails (an integer reads -1,
// a boolean false, a text empty, a blob an invalid bitmap); a missing group or value
// raises OEM::OEMError, which these functions let through. GUI thread only.

#include "gui/src/ScreenMetrics.h"

#include <wx/animate.h>
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>

#include <cstdint>
#include <map>
#include <string>

class wxAnimationCtrlBase;
class wxAnyButton;
class wxImageList;
class wxStaticBitmapBase;

namespace OEM {
class Group;
class Value;
} // namespace OEM

namespace WXUtils {
class TransparentButton;
}

namespace UIResources {

// Registers the PNG, JPEG, GIF and XPM image handlers once (later calls find them).
void registerImageHandlers();

// Typed reads with the fixed defaults of a wrong type.
std::int32_t intOf(const OEM::Value& value);
bool boolOf(const OEM::Value& value);
std::string stringOf(const OEM::Value& value);

// A branding colour: red in bits 0-7, green 8-15, blue 16-23, the top byte ignored,
// always opaque. A value of another type reads -1, which is white.
wxColour colourFromInt(std::int32_t value);
wxColour loadColour(const OEM::Value& value);

// The point size a branding font gets at a text resolution: the stored size at 96 x 96,
// else the size divided by (vertical resolution x f), f being 1/96 in single precision,
// truncated toward zero.
int fontPointSize(std::int32_t size, double resolutionX, double resolutionY);

wxBitmap loadBitmap(const OEM::Value& value);
wxAnimation loadAnimation(const OEM::Value& value);
// The five font values "Name", "Size", "Bold", "Italics", "Underline" must all exist.
wxFont loadFont(const OEM::Group& group);
wxFont loadFont(const OEM::Group& group, const ScreenMetrics& metrics);

bool setStaticBitmap(wxStaticBitmapBase& control, const OEM::Value& value);
bool setStaticBitmapFromGroup(wxStaticBitmapBase& control, const OEM::Group& group);
bool setButtonBitmap(wxAnyButton& button, const OEM::Value& value);
bool setButtonBitmap(WXUtils::TransparentButton& button, const OEM::Value& value);
// "Default", "Disabled", "Hover", "Selected", "Focus"; the count of states set from their
// own value. A state without its own image takes "Default" (not the disabled state).
int setButtonStateBitmaps(wxAnyButton& button, const OEM::Group& group);
int setButtonStateBitmaps(WXUtils::TransparentButton& button, const OEM::Group& group);
bool setAnimation(wxAnimationCtrlBase& control, const OEM::Value& value);
// "Animation" (the animation) and "Idle" (its inactive bitmap); how many were set.
int setAnimationFromGroup(wxAnimationCtrlBase& control, const OEM::Group& group);
// Every name's index becomes -1, then its position in the list when the group holds a
// decodable image of that name. True only when every name was loaded.
bool loadImageList(wxImageList& list, std::map<std::string, int>& indices, const OEM::Group& group);

} // namespace UIResources
