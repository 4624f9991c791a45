#pragma once

#include "app/src/MessageSeam.h"

namespace WXUtils {

// The message seam of the GUI program: questions and notices open the program's own
// message window (styled by the branding, buttons translated by the running controller);
// the fatal-error report is the system's message box. The process ends as without a GUI.
class WXMessageSeam : public Application::StderrMessageSeam {
public:
    int showMessage(const std::u16string& message, const std::u16string& caption, int flags,
                    void* parentWindow) override;
    int showQuestion(const std::u16string& message, const std::u16string& caption, int flags,
                     const ButtonTexts& texts, void* parentWindow) override;
    void showFatalError(const std::u16string& message, const std::u16string& caption) override;
};

} // namespace WXUtils
