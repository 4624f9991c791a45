#pragma once

#include <wx/string.h>

#include <functional>
#include <string>

class wxWindow;

// The folder dialog a page opens (GTK's folder chooser), or a stand-in a test sets in its
// place. Each page that asks for a folder holds one.
class FolderChooser {
public:
    using Function = std::function<wxString(wxWindow* parent, const wxString& message, const wxString& start)>;

    FolderChooser();
    // Asks with the stand-in, or with the toolkit's dialog without one: the folder chosen,
    // empty when the user cancelled. The dialog opens on the nearest existing folder at or
    // above start (a save folder is made only when the first file is saved, and GTK's
    // chooser shows "Recent" for a folder that does not exist), else on the home folder.
    wxString choose(wxWindow* parent, const wxString& message, const wxString& start) const;
    // A stand-in; an empty function brings the toolkit's dialog back.
    void set(Function chooser);
    // The nearest folder at or above path that exists; empty when there is none (a
    // relative path, or nothing of it exists).
    static std::string nearestExistingFolder(std::string path);

private:
    Function m_choose;
};
