#include "pages/src/FolderChooser.h"

#include <wx/dirdlg.h>

namespace {

wxString chooseWithToolkit(wxWindow* parent, const wxString& message, const wxString& start)
{
    return wxDirSelector(message, start, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, wxDefaultPosition, parent);
}

} // namespace

FolderChooser::FolderChooser() : m_choose(chooseWithToolkit) {}

wxString FolderChooser::choose(wxWindow* parent, const wxString& message, const wxString& start) const
{
    return m_choose(parent, message, start);
}

void FolderChooser::set(Function chooser)
{
    m_choose = chooser ? std::move(chooser) : Function(chooseWithToolkit);
}
