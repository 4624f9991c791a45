#pragma once

#include <string>

namespace Application {

// Where modal questions and the fatal-error box go: the GUI puts its message window
// behind it; without one, texts go to standard error. Button sets and answers use the
// values Yes 2, Ok 4, No 8, Cancel 16; 0x80 makes No the default button.
class MessageSeam {
public:
    enum EButton : int { mbYes = 2, mbOk = 4, mbNo = 8, mbCancel = 16, mbDefaultNo = 0x80 };

    // The words on the buttons of a question that names its answers ("Try again" rather
    // than OK); an empty text keeps the button's generic word.
    struct ButtonTexts {
        std::u16string yes, no, ok, cancel;
    };

    virtual ~MessageSeam() = default;
    // Runs a modal message; the answer is the button chosen.
    virtual int showMessage(const std::u16string& message, const std::u16string& caption, int flags,
                            void* parentWindow) = 0;
    // Runs a modal question whose buttons carry the texts; the answer is the button chosen,
    // as for showMessage. A seam that shows no buttons answers as showMessage does.
    virtual int showQuestion(const std::u16string& message, const std::u16string& caption, int flags,
                             const ButtonTexts& texts, void* parentWindow)
    {
        (void)texts;
        return showMessage(message, caption, flags, parentWindow);
    }
    // The fatal-error box, centred, with an OK button.
    virtual void showFatalError(const std::u16string& message, const std::u16string& caption) = 0;
    // Ends the process after a fatal error. A seam that returns (a test's) lets the
    // controller raise FatalError instead.
    virtual void endProcess(int exitCode) = 0;
};

// The seam used while the GUI has installed none: messages and the fatal box go to
// standard error, questions are answered with Ok (or No when offered), and the process
// ends with std::_Exit after flushing the standard streams.
class StderrMessageSeam : public MessageSeam {
public:
    int showMessage(const std::u16string& message, const std::u16string& caption, int flags,
                    void* parentWindow) override;
    void showFatalError(const std::u16string& message, const std::u16string& caption) override;
    void endProcess(int exitCode) override;
};

} // namespace Application
