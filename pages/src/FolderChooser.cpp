/*
 * Turns the folder a caller would like to start in into one that exists, then hands it to a
 * replaceable dialog function.
 */
#include "pages/src/FolderChooser.h"

#include "gui/src/WXText.h"
#include "gui/src/WindowPlacement.h"

#include <wx/dirdlg.h>
#include <wx/utils.h>

#include <sys/stat.h>

namespace {

wxString chooseWithToolkit(wxWindow* parent, const wxString& message, const wxString& start)
{
    wxDirDialog dialog(parent, message, start, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    WXUtils::WindowPlacement::fitOverFrame(dialog);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

} // namespace

FolderChooser::FolderChooser() : m_choose(chooseWithToolkit) {}

wxString FolderChooser::choose(wxWindow* parent, const wxString& message, const wxString& start) const
{
    const std::string existing = nearestExistingFolder(WXUtils::toUtf8(start));
    return m_choose(parent, message, existing.empty() ? wxGetHomeDir() : WXUtils::fromUtf8(existing));
}

std::string FolderChooser::nearestExistingFolder(std::string path)
{
    // Trailing slashes go first, because the parent is cut at the last slash; a lone "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path.front() != '/')
        return {};
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return path;
        if (path == "/")
            return {};
        const std::size_t slash = path.find_last_of('/');
        // With nothing made below /home, "/home/a/b" is tried, then "/home/a", then "/home". A
        // slash at index 0 must give "/": substr(0, 0) would leave an empty path, which never ends
        // the loop.
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

void FolderChooser::set(Function chooser)
{
    m_choose = chooser ? std::move(chooser) : Function(chooseWithToolkit);
}
