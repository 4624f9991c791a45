/*
 * Swaps a button's bitmaps to match its state. Images, colours and label arrive through
 * loadFromOEM, setBitmaps or setLabel, which mark the composed images stale; updateButton then
 * redraws the label into them once and assigns them to the button. The mouse handlers only flip
 * m_pushing and call updateButton, so a press reuses the composed images. Images and label may be
 * set before a button is attached, as setButton ends with an update.
 */
#include "gui/src/WXPushButtonController.h"

#include "gui/src/GuiThread.h"
#include "gui/src/LabelPainter.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/UIResources.h"
#include "settings/src/Group.h"

namespace WXUtils {

WXPushButtonController::WXPushButtonController() = default;

// Unbinds the handlers that point at this object. setButton demands the GUI thread, so the
// controller has to be destroyed there too.
WXPushButtonController::~WXPushButtonController()
{
    setButton(nullptr);
}

void WXPushButtonController::setButton(TransparentButton* button)
{
    requireGuiThread("WXPushButtonController::setButton");
    // The old button is released completely before the new one is stored; otherwise its events
    // would go on changing the state shown on the new button. A push in progress is dropped with
    // it.
    if (m_button) {
        m_button->Unbind(wxEVT_LEFT_DOWN, &WXPushButtonController::onLeftDown, this);
        m_button->Unbind(wxEVT_LEFT_UP, &WXPushButtonController::onLeftUp, this);
        m_button->Unbind(wxEVT_LEAVE_WINDOW, &WXPushButtonController::onLeaveWindow, this);
        m_button->Unbind(wxEVT_DESTROY, &WXPushButtonController::onButtonDestroyed, this);
    }
    m_pushing = false;
    m_button = button;
    if (!m_button)
        return;
    m_button->Bind(wxEVT_LEFT_DOWN, &WXPushButtonController::onLeftDown, this);
    m_button->Bind(wxEVT_LEFT_UP, &WXPushButtonController::onLeftUp, this);
    m_button->Bind(wxEVT_LEAVE_WINDOW, &WXPushButtonController::onLeaveWindow, this);
    // A button destroyed before its controller is forgotten, never touched again.
    m_button->Bind(wxEVT_DESTROY, &WXPushButtonController::onButtonDestroyed, this);
    updateButton();
}

void WXPushButtonController::loadFromOEM(const OEM::Group& group)
{
    requireGuiThread("WXPushButtonController::loadFromOEM");
    auto image = [&group](const char* name) {
        // A missing value gives an invalid bitmap, which updateButton skips for that state.
        return group.hasValue(name) ? UIResources::loadBitmap(group.getValue(name)) : wxBitmap();
    };
    auto colour = [&group](const char* name, const wxColour& fallback) {
        return group.hasValue(name) ? UIResources::loadColour(group.getValue(name)) : fallback;
    };
    const wxBitmap normal = image("Normal");
    // The default centre needs the Normal image, which is why that one is loaded first: an image
    // 120 wide gives 60, and without a valid image the centre is 0.
    const std::int32_t centerX = group.hasValue("TextCenterX") ? UIResources::intOf(group.getValue("TextCenterX"))
                                                                : (normal.IsOk() ? normal.GetWidth() / 2 : 0);
    const std::int32_t centerY = group.hasValue("TextCenterY") ? UIResources::intOf(group.getValue("TextCenterY"))
                                                                : (normal.IsOk() ? normal.GetHeight() / 2 : 0);
    const wxColour grey(kDefaultHoverGrey, kDefaultHoverGrey, kDefaultHoverGrey);
    setBitmaps(normal, image("Hover"), image("Pushing"), image("Disabled"), colour("NormalTextColor", *wxBLACK),
               colour("HoverTextColor", grey), colour("PushingTextColor", *wxBLACK),
               colour("DisabledTextColor", *wxBLACK), centerX, centerY);
}

void WXPushButtonController::setBitmaps(const wxBitmap& normal, const wxBitmap& hover, const wxBitmap& pushing,
                                        const wxBitmap& disabled, const wxColour& normalColour,
                                        const wxColour& hoverColour, const wxColour& pushingColour,
                                        const wxColour& disabledColour, std::int32_t textCenterX,
                                        std::int32_t textCenterY)
{
    m_sources = {normal, hover, pushing, disabled};
    m_colours = {normalColour, hoverColour, pushingColour, disabledColour};
    m_textCenterX = textCenterX;
    m_textCenterY = textCenterY;
    // Only marked here: composing needs the button's font and scale, so without a button the work
    // waits until one is attached.
    m_imagesStale = true;
    if (m_button)
        updateButton();
}

void WXPushButtonController::setLabel(const wxString& label)
{
    m_label = label;
    m_imagesStale = true;
    if (m_button)
        updateButton();
}

void WXPushButtonController::updateButton()
{
    requireGuiThread("WXPushButtonController::updateButton");
    if (!m_button)
        return;
    if (m_imagesStale) {
        // Starting again from the sources keeps an earlier label out of the new images. With an
        // empty label the plain sources are what is shown.
        m_displayed = m_sources;
        m_button->setPictureText(wxString(), wxRect());
        if (!m_label.empty()) {
            const wxFont font = m_button->GetFont();
            const wxSize extent = LabelPainter::measure(m_label, font);
            // Moves from the centre of the text to its top left corner: with a centre of 60 and a
            // text 40 wide, it starts at 40.
            const wxPoint position(m_textCenterX - extent.x / 2, m_textCenterY - extent.y / 2);
            m_button->setPictureText(m_label, wxRect(position, extent));
            const double scale = m_button->GetContentScaleFactor();
            for (const EImage which : {imNormal, imPushing, imHover, imDisabled}) {
                if (m_displayed[which].IsOk())
                    m_displayed[which] =
                        LabelPainter::drawLabel(m_sources[which], m_label, font, m_colours[which], position, scale);
            }
        }
        m_imagesStale = false;
    }
    // While pushed, the pushing image fills the label, pressed, focus and current slots alike, so
    // whichever one the toolkit picks looks the same. Without a valid pushing image, the button's
    // pictures stay as they are during the push.
    if (m_pushing && m_displayed[imPushing].IsOk()) {
        const wxBitmap& pushing = m_displayed[imPushing];
        m_button->SetBitmapLabel(pushing);
        m_button->SetBitmapPressed(pushing);
        m_button->SetBitmapFocus(pushing);
        m_button->SetBitmapCurrent(pushing);
    } else if (!m_pushing) {
        if (m_displayed[imNormal].IsOk()) {
            m_button->SetBitmapLabel(m_displayed[imNormal]);
            m_button->SetBitmapPressed(m_displayed[imNormal]);
            m_button->SetBitmapFocus(m_displayed[imNormal]);
        }
        if (m_displayed[imHover].IsOk())
            m_button->SetBitmapCurrent(m_displayed[imHover]);
    }
    if (m_displayed[imDisabled].IsOk())
        m_button->SetBitmapDisabled(m_displayed[imDisabled]);
}

void WXPushButtonController::onLeftDown(wxMouseEvent& event)
{
    // Skipped so that the button still handles the press itself and can send its click.
    event.Skip();
    if (!m_pushing && m_button && m_button->IsEnabled()) {
        m_pushing = true;
        updateButton();
    }
}

void WXPushButtonController::onLeftUp(wxMouseEvent& event)
{
    event.Skip();
    if (m_pushing) {
        m_pushing = false;
        updateButton();
    }
}

// Leaving with the button still held ends the pushed look; coming back does not restore it until
// the next press.
void WXPushButtonController::onLeaveWindow(wxMouseEvent& event)
{
    event.Skip();
    if (m_pushing) {
        m_pushing = false;
        updateButton();
    }
}

void WXPushButtonController::onButtonDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    // Destroy events travel up from child windows, so the sender is compared first. Clearing the
    // pointer also keeps the destructor from unbinding from a button that is gone.
    if (event.GetEventObject() == m_button) {
        m_button = nullptr;
        m_pushing = false;
    }
}

} // namespace WXUtils
