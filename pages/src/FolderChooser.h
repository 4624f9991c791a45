#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

// The folder dialog a page opens (GTK's folder chooser), or a stand-in a test sets in its
// place. Each page that asks for a folder holds one.
class FolderChooser {
public:
    using Function = std::function<wxString(wxWindow* parent, const wxString& message, const wxString& start)>;

    FolderChooser();
    // Asks with the stand-in, or with the toolkit's dialog without one: the folder chosen,
    // empty when the user cancelled.
    wxString choose(wxWindow* parent, const wxString& message, const wxString& start) const;
    // A stand-in; an empty function brings the toolkit's dialog back.
    void set(Function chooser);

private:
    Function m_choose;
};
