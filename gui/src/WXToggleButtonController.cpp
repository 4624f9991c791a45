/*
 * Shows a two-state button by giving a TransparentButton a different set of pictures whenever the
 * down flag, the pressed flag, the label or the branding changes. loadFromOEM and setLabel fill
 * the inputs, updateButton draws the label into the source images and hands the pictures for the
 * present state to the button, and the mouse and click handlers change the flags and call
 * updateButton again. Branding, label and button can arrive in any order, because nothing is drawn
 * until a button is set and setButton then builds everything.
 */
#include "gui/src/WXToggleButtonController.h"

#include "core/src/LogEntry.h"
#include "gui/src/GuiThread.h"
#include "gui/src/LabelPainter.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/UIResources.h"
#include "settings/src/Group.h"

#include <string>

namespace WXUtils {

namespace {

constexpr const char* kLogTag = "WXToggleButtonController";

// The order must follow EState, since the state number is the index. The names double as branding
// keys, so renaming one changes which entry loadFromOEM reads.
constexpr const char* kStateNames[] = {"UpNormal",   "UpHover",     "UpPushing", "DownNormal",
                                       "DownHover",  "DownPushing", "Disabled"};

} // namespace

const char* WXToggleButtonController::getStateName(int state)
{
    return state >= 0 && state < stCount ? kStateNames[state] : "Unknown";
}

WXToggleButtonController::WXToggleButtonController()
{
    // A state whose branding gives no text colour draws its label in black.
    m_colours.fill(*wxBLACK);
}

WXToggleButtonController::~WXToggleButtonController()
{
    // The button can outlive this controller, so its handlers are removed before the object they
    // would call is gone.
    setButton(nullptr);
}

void WXToggleButtonController::setButton(TransparentButton* button)
{
    requireGuiThread("WXToggleButtonController::setButton");
    // The old button is let go before m_button is overwritten; each Bind below needs its matching
    // Unbind here.
    if (m_button) {
        m_button->Unbind(wxEVT_LEFT_DOWN, &WXToggleButtonController::onLeftDown, this);
        m_button->Unbind(wxEVT_LEFT_UP, &WXToggleButtonController::onLeftUp, this);
        m_button->Unbind(wxEVT_LEAVE_WINDOW, &WXToggleButtonController::onLeaveWindow, this);
        m_button->Unbind(wxEVT_DESTROY, &WXToggleButtonController::onButtonDestroyed, this);
        m_button->Unbind(wxEVT_BUTTON, &WXToggleButtonController::onClick, this);
    }
    // A press begun on the old button ends here, since its release no longer reaches this
    // controller.
    m_pushing = false;
    m_button = button;
    if (!m_button)
        return;
    m_button->Bind(wxEVT_LEFT_DOWN, &WXToggleButtonController::onLeftDown, this);
    m_button->Bind(wxEVT_LEFT_UP, &WXToggleButtonController::onLeftUp, this);
    m_button->Bind(wxEVT_LEAVE_WINDOW, &WXToggleButtonController::onLeaveWindow, this);
    // A button destroyed before its controller is forgotten, never touched again.
    m_button->Bind(wxEVT_DESTROY, &WXToggleButtonController::onButtonDestroyed, this);
    m_button->Bind(wxEVT_BUTTON, &WXToggleButtonController::onClick, this);
    m_imagesStale = true;
    updateButton();
}

void WXToggleButtonController::loadFromOEM(const OEM::Group& group)
{
    requireGuiThread("WXToggleButtonController::loadFromOEM");
    for (int state = 0; state < stCount; ++state) {
        const std::string name = kStateNames[state];
        if (group.hasValue(name))
            m_sources[state] = UIResources::loadBitmap(group.getValue(name));
        if (group.hasValue(name + "TextColor"))
            m_colours[state] = UIResources::loadColour(group.getValue(name + "TextColor"));
        // State 4 (DownHover) looks for "DownHoverFont", then "DownFont", then "Font"; Disabled
        // belongs to neither side, so it goes from "DisabledFont" straight to "Font".
        const char* shared = state <= stUpPushing ? "UpFont" : state <= stDownPushing ? "DownFont" : "Font";
        if (group.hasGroup(name + "Font"))
            m_fonts[state] = UIResources::loadFont(group.getGroup(name + "Font"));
        else if (group.hasGroup(shared))
            m_fonts[state] = UIResources::loadFont(group.getGroup(shared));
        else if (group.hasGroup("Font"))
            m_fonts[state] = UIResources::loadFont(group.getGroup("Font"));
        else
            m_fonts[state] = wxFont();
    }
    m_imagesStale = true;
    if (m_button)
        updateButton();
}

void WXToggleButtonController::setDown(bool down)
{
    if (down == m_down)
        return;
    m_down = down;
    if (m_button)
        updateButton();
}

void WXToggleButtonController::setLabel(const wxString& label)
{
    m_label = label;
    m_imagesStale = true;
    if (m_button)
        updateButton();
}

void WXToggleButtonController::updateButton()
{
    requireGuiThread("WXToggleButtonController::updateButton");
    if (!m_button)
        return;
    if (m_imagesStale) {
        // The flag stays set: every later update rebuilds the images.
        const double scale = m_button->GetContentScaleFactor();
        // Cleared first, so the button keeps no old text when the label is empty or the UpNormal
        // image is invalid.
        m_button->setPictureText(wxString(), wxRect());
        for (int state = 0; state < stCount; ++state) {
            m_displayed[state] = m_sources[state];
            if (m_label.empty() || !m_sources[state].IsOk())
                continue;
            const wxSize extent = LabelPainter::measure(m_label, m_fonts[state]);
            const wxSize size = m_sources[state].GetScaledSize();
            // Centres the label in the image: a 41 x 15 text on an 80 x 30 image starts at (40 -
            // 20, 15 - 7) = (20, 8). A text wider than the image gets a negative x.
            const wxPoint position(size.x / 2 - extent.x / 2, size.y / 2 - extent.y / 2);
            if (state == stUpNormal)
                m_button->setPictureText(m_label, wxRect(position, extent));
            m_displayed[state] =
                LabelPainter::drawLabel(m_sources[state], m_label, m_fonts[state], m_colours[state], position, scale);
        }
    }
    // An invalid image changes nothing: the button keeps the bitmaps it already has in those
    // roles.
    auto give = [this](int state, bool normal, bool pressed, bool focused, bool current) {
        const wxBitmap& image = m_displayed[state];
        if (!image.IsOk())
            return;
        if (normal)
            m_button->SetBitmapLabel(image);
        if (pressed)
            m_button->SetBitmapPressed(image);
        if (focused)
            m_button->SetBitmapFocus(image);
        if (current)
            m_button->SetBitmapCurrent(image);
    };
    // While pressed, one image fills all four roles, so neither hover nor focus can show another
    // picture.
    if (m_down && m_pushing) {
        give(stDownPushing, true, true, true, true);
    } else if (m_down) {
        give(stDownNormal, true, true, true, false);
        give(stDownHover, false, false, false, true);
    } else if (m_pushing) {
        give(stUpPushing, true, true, true, true);
    } else {
        // At rest the hover image goes to the current role alone, which the button shows under the
        // pointer.
        give(stUpNormal, true, true, true, false);
        give(stUpHover, false, false, false, true);
    }
    if (m_displayed[stDisabled].IsOk())
        m_button->SetBitmapDisabled(m_displayed[stDisabled]);
}

void WXToggleButtonController::onLeftDown(wxMouseEvent& event)
{
    // The event must go on to the button's own handling, which turns press and release into the
    // click that onClick waits for.
    event.Skip();
    KV_LOG(kLogTag, Log::kDebug) << "OnLeftDown";
    if (!m_pushing && m_button && m_button->IsEnabled()) {
        m_pushing = true;
        updateButton();
    }
}

void WXToggleButtonController::onLeftUp(wxMouseEvent& event)
{
    event.Skip();
    KV_LOG(kLogTag, Log::kDebug) << "OnLeftUp";
    if (m_pushing) {
        m_pushing = false;
        updateButton();
    }
}

void WXToggleButtonController::onLeaveWindow(wxMouseEvent& event)
{
    event.Skip();
    KV_LOG(kLogTag, Log::kDebug) << "OnLeaveWindow";
    // Coming back with the mouse button still held does not restore the pressed look; only a new
    // press sets the flag.
    if (m_pushing) {
        m_pushing = false;
        updateButton();
    }
}

void WXToggleButtonController::onClick(wxCommandEvent& event)
{
    // The click, not the mouse release, flips the state: GTK raises a keyboard click with
    // no mouse events, and a release off the button raises no click.
    event.Skip();
    m_down = !m_down;
    updateButton();
}

void WXToggleButtonController::onButtonDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    // Destroy events travel up from child windows too, so the sender is compared before the
    // pointer is dropped.
    if (event.GetEventObject() == m_button) {
        m_button = nullptr;
        m_pushing = false;
    }
}

} // namespace WXUtils
