/*
 * Shows messages in a MessageWindow on the GUI thread and falls back to the base seam while there
 * is no controller or no application object. showMessage is showQuestion with empty button texts;
 * an empty text is left out of the map passed to the window, so only the captions given by the
 * caller are replaced.
 */
#include "gui/src/WXMessageSeam.h"

#include "app/src/ApplicationController.h"
#include "gui/src/BrandStyles.h"
#include "gui/src/GuiThread.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowSplash.h"
#include "settings/src/Definition.h"
#include "settings/src/VariableSet.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <utility>

namespace WXUtils {

int WXMessageSeam::showMessage(const std::u16string& message, const std::u16string& caption, int flags,
                               void* parentWindow)
{
    return showQuestion(message, caption, flags, ButtonTexts{}, parentWindow);
}

int WXMessageSeam::showQuestion(const std::u16string& message, const std::u16string& caption, int flags,
                                const ButtonTexts& texts, void* parentWindow)
{
    requireGuiThread("WXMessageSeam::showQuestion");
    Application::Controller* controller = Application::Controller::getInstance();
    // The qualified name matters: a virtual call would reach this class's showMessage, come back
    // here and never end.
    if (!controller || !wxTheApp)
        return StderrMessageSeam::showMessage(message, caption, flags, parentWindow);
    // A splash that stays on top would cover the question.
    WindowSplash::closeAll();
    const BrandStyles styles(controller->getOEM().getRoot());
    auto translate = [controller](const std::string& key) {
        return fromWide(controller->translate(key, Translation::VariableSet::empty()));
    };
    MessageWindow::ButtonTexts named;
    const std::pair<int, const std::u16string*> byButton[] = {
        {MessageWindow::mbYes, &texts.yes}, {MessageWindow::mbNo, &texts.no},
        {MessageWindow::mbOk, &texts.ok}, {MessageWindow::mbCancel, &texts.cancel}};
    for (const auto& [button, text] : byButton) {
        if (!text->empty())
            named[button] = fromWide(*text);
    }
    MessageWindow window(static_cast<wxWindow*>(parentWindow), styles, translate);
    return window.showModal(fromWide(message), fromWide(caption), flags, named);
}

void WXMessageSeam::showFatalError(const std::u16string& message, const std::u16string& caption)
{
    StderrMessageSeam::showFatalError(message, caption);
    // The base report goes out first, whatever the thread. The box is added only on the main
    // thread, since the toolkit's windows may not be opened from another.
    if (wxTheApp && wxThread::IsMain())
        wxMessageBox(fromWide(message), fromWide(caption), wxOK | wxCENTRE | wxICON_ERROR);
}

} // namespace WXUtils
