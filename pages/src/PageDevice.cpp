/*
 * Lets the user pick the device to work on from a grid, open an image file as a device, or copy a
 * device into an image file. The controller owns the devices and the selection, and the grid only
 * mirrors them, with each row tied to its device by the identifier in its cell. fillDeviceList
 * rebuilds the rows, UpdateContents marks the selected one, and onDeviceSelected carries the
 * user's choice back; m_updating keeps the first two from setting off the third. Opening a file
 * and a successful copy both end in selectImageFile, which lists the file and selects it.
 */
#include "pages/src/PageDevice.h"

#include "app/src/KVController.h"
#include "app/src/MessageSeam.h"
#include "core/src/Result.h"
#include "devices/src/ImageFileMap.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/DialogSave.h"
#include "gui/src/GridCellRendererDevice.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowPlacement.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/ConfigurationValue.h"
#include "settings/src/VariableSet.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/generic/statbmpg.h>
#include <wx/grid.h>
#include <wx/sizer.h>

namespace {

// Dereferences the instance without a test, so it may be called only while the controller exists.
KVController& controller()
{
    return *KVController::getInstance();
}

wxString translate(const char* key)
{
    return WXUtils::fromWide(controller().translate(key, Translation::VariableSet::empty()));
}

// One setting serves both file dialogs: the folder an image was opened from is where the next copy
// is offered, and the other way round.
Configuration::Value& openFilePath()
{
    return controller().getSettings().getOrCreateValue("OpenFilePath");
}

// Gives no value when the user cancels, which the callers take as the sign to change nothing.
std::optional<PageDevice::FileChoice> chooseWithToolkit(const PageDevice::FileRequest& request)
{
    wxFileDialog dialog(request.parent, request.message, request.folder, request.file, request.wildcard,
                        request.style, wxDefaultPosition, wxDefaultSize, "filedlg");
    WXUtils::WindowPlacement::fitOverFrame(dialog);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    // The whole path: a path typed or pasted into the dialog's location entry is only here,
    // not in the folder the dialog was showing.
    const wxFileName chosen(dialog.GetPath());
    // "/data/disk.img" becomes the folder "/data" and the name "disk.img", with the extension kept
    // in the name. imagePath puts the two together again.
    return PageDevice::FileChoice{chosen.GetPath(), chosen.GetFullName()};
}

bool copyWithDialog(wxWindow* parent, const std::string& path)
{
    DialogSave dialog(parent, "DialogSave", wxSize(400, 300));
    return dialog.startBackup(path);
}

// Holds a callable function at all times: it starts as the toolkit's dialog, and setFileChooser
// puts that back when given an empty one. The callers therefore use it without a test. It is
// shared by all pages of this class.
PageDevice::FileChooser& fileChooser()
{
    static PageDevice::FileChooser chooser = chooseWithToolkit;
    return chooser;
}

// Kept like the file chooser, with setImageCopier replacing an empty function by the default. Its
// answer tells saveImage whether there is a finished copy to select.
PageDevice::ImageCopier& imageCopier()
{
    static PageDevice::ImageCopier copier = copyWithDialog;
    return copier;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(PageDevice, WXBasePage);

wxBEGIN_EVENT_TABLE(PageDevice, WXBasePage)
    EVT_IDLE(PageDevice::onIdle)
    EVT_GRID_SELECT_CELL(PageDevice::onDeviceSelected)
    EVT_BUTTON(PageDevice::idOpenImage, PageDevice::onOpenImageClicked)
    EVT_BUTTON(PageDevice::idSaveImage, PageDevice::onSaveImageClicked)
wxEND_EVENT_TABLE()

void PageDevice::setFileChooser(FileChooser chooser)
{
    fileChooser() = chooser ? std::move(chooser) : FileChooser(chooseWithToolkit);
}

void PageDevice::setImageCopier(ImageCopier copier)
{
    imageCopier() = copier ? std::move(copier) : ImageCopier(copyWithDialog);
}

// Joins with exactly one slash, whether or not the folder ends in one. "/data/" and "a.img" give
// "/data/a.img"; the root "/" is cut to an empty string, so the slash added here gives "/a.img"
// and not "//a.img".
std::string PageDevice::imagePath(const wxString& folder, const wxString& name)
{
    std::string path = WXUtils::toUtf8(folder);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path + "/" + WXUtils::toUtf8(name);
}

// Leaves the page without a window or widgets; the other constructor makes both.
PageDevice::PageDevice() = default;

PageDevice::PageDevice(wxWindow* parent, const wxSize& size)
{
    // Given before Create so that it holds from the start: command events from the page's buttons
    // then end at the page and do not reach the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, kPageId, wxDefaultPosition, size,
           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    buildLayout();
    CentreOnParent(wxBOTH);
}

// The looks are members and go before the base class deletes the child buttons, so they must let
// go of the buttons here.
PageDevice::~PageDevice()
{
    m_openLook.setButton(nullptr);
    m_saveLook.setButton(nullptr);
}

void PageDevice::buildLayout()
{
    auto* page = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(page);
    auto* column = new wxBoxSizer(wxVERTICAL);
    page->Add(column, 1, wxEXPAND | wxALL, 5);
    // The text is a placeholder until UpdateTexts sets the translated one, as with the other
    // "Static text" labels below.
    m_header = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
    column->Add(m_header, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* listRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(listRow, 1, wxEXPAND, 5);
    m_listImage = new wxGenericStaticBitmap(this, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize, 0,
                                            "staticBitmap");
    listRow->Add(m_listImage, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_deviceList = new wxGrid(this, idDeviceList, wxDefaultPosition, wxSize(200, 150),
                              wxVSCROLL | wxHSCROLL | wxBORDER_SUNKEN, "grid");
    m_deviceList->SetDefaultColSize(50);
    m_deviceList->SetDefaultRowSize(25);
    m_deviceList->SetColLabelSize(25);
    m_deviceList->SetRowLabelSize(50);
    // CreateGrid may be called only once for a grid, so it is done here and fillDeviceList changes
    // just the rows. The single column holds the device's identifier.
    m_deviceList->CreateGrid(1, 1, wxGrid::wxGridSelectCells);
    listRow->Add(m_deviceList, 1, wxEXPAND | wxALL, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttonRow, 0, wxALIGN_RIGHT, 5);
    const auto buttonColumn = [&](int id, WXUtils::TransparentButton*& button, WXUtils::TransparentText*& label) {
        auto* box = new wxBoxSizer(wxVERTICAL);
        buttonRow->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        button = new WXUtils::TransparentButton(this, id, "button");
        box->Add(button, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
        label = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
        box->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    };
    buttonColumn(idOpenImage, m_openButton, m_openLabel);
    buttonColumn(idSaveImage, m_saveButton, m_saveLabel);

    auto* footerRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(footerRow, 0, wxEXPAND | wxALL, 5);
    m_footerImage = new wxGenericStaticBitmap(this, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize,
                                              0, "staticBitmap");
    footerRow->Add(m_footerImage, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_footerText = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
    footerRow->Add(m_footerText, 1, wxEXPAND | wxALL, 5);
    m_keptFindsText = new WXUtils::TransparentText(this, "", 0, "staticText");
    column->Add(m_keptFindsText, 0, wxEXPAND | wxALL, 5);
    // Hidden windows take no room in a sizer, so the line leaves no gap until showKeptFinds has
    // something to show.
    m_keptFindsText->Hide();
}

void PageDevice::CreateControls()
{
    KVController& c = controller();
    c.applyStyle("Main", this);

    // The renderer is complete (numbers, styles) before the grid may draw it.
    auto* renderer = new GridCellRendererDevice();
    // Until the grid is configured with it, the renderer's only reference is the one it was
    // created with. If a loading step throws, that reference is dropped here, which frees the
    // renderer, and the error goes on to the caller.
    try {
        renderer->loadMetrics(c);
        renderer->setKeyPrefix("PageDevice.");
        renderer->loadResources(c);
    } catch (...) {
        renderer->DecRef();
        throw;
    }
    // Set only after loading has succeeded, so the member cannot point to a renderer freed above.
    m_renderer = renderer;
    GridCellRenderer::configureGrid(*m_deviceList, renderer);
    c.applyStyle("DeviceList", m_deviceList);

    m_listImage->SetBitmap(UIResources::loadBitmap(c.getOEMValue("UI/Graphics/PageDevice/Image")));
    m_footerImage->SetBitmap(UIResources::loadBitmap(c.getOEMValue("UI/Graphics/PageDevice/DeviceListFooter")));
    c.applyStyle("GenericTitle", m_header);
    c.applyStyle("GenericText", m_footerText);
    c.applyStyle("GenericText", m_keptFindsText);

    m_openLook.loadFromOEM(c.getOEMGroup("UI/Graphics/PageDevice/ButtonOpenFile"));
    m_openLook.setButton(m_openButton);
    m_saveLook.loadFromOEM(c.getOEMGroup("UI/Graphics/PageDevice/ButtonSaveFile"));
    m_saveLook.setButton(m_saveButton);
    c.applyStyle("ButtonLabel", m_openLabel);
    c.applyStyle("ButtonLabel", m_saveLabel);

    const bool showOpen = UIResources::boolOf(c.getOEMValue("Settings/ShowOpenFile"));
    const bool showSave = UIResources::boolOf(c.getOEMValue("Settings/ShowSaveFile"));
    // Visibility is decided once, here. UpdateControlStates only enables or disables the copy
    // button, so one hidden by the settings stays hidden.
    m_openButton->Show(showOpen);
    m_openLabel->Show(showOpen);
    m_saveButton->Show(showSave);
    m_saveLabel->Show(showSave);

    m_footerText->setCentreVertically(true);
    m_footerText->setWordWrap(true);
    m_keptFindsText->setWordWrap(true);
}

void PageDevice::UpdateTexts()
{
    m_header->SetLabel(translate("PageDevice.LabelDeviceListHeader"));
    m_footerText->SetLabel(translate("PageDevice.LabelDeviceListFooter"));
    // The footer's picture goes with its text: without a text it would point at nothing.
    m_footerImage->Show(!m_footerText->GetLabel().empty());
    m_openLabel->SetLabel(translate("PageDevice.LabelOpenFile"));
    m_saveLabel->SetLabel(translate("PageDevice.LabelSaveFile"));
    // This line is translated text as well, so it is fetched again with the others. It may appear
    // or vanish, which is why Layout follows.
    showKeptFinds();
    Layout();
    // The rows are translated texts of the renderer.
    m_deviceList->ForceRefresh();
}

// Rebuilds every row from the controller's list. The selection is not read from the old rows: the
// controller holds it, and UpdateContents puts it back at the end.
void PageDevice::fillDeviceList()
{
    const auto& devices = controller().getListedDevices();
    // Changing the rows can move the grid's cursor and send select events. While this is set,
    // onDeviceSelected ignores them, so a rebuild cannot overwrite the user's choice.
    m_updating = true;
    m_deviceList->ClearSelection();
    if (m_deviceList->GetNumberRows() > 0)
        m_deviceList->DeleteRows(0, m_deviceList->GetNumberRows());
    m_deviceList->AppendRows(static_cast<int>(devices.size()));
    // The cell gets the identifier and not a text for display, because UpdateContents and
    // onDeviceSelected find the device by it.
    for (std::size_t i = 0; i < devices.size(); ++i)
        m_deviceList->SetCellValue(static_cast<int>(i), 0, WXUtils::fromUtf8(devices[i]->getIdentifier()));
    m_updating = false;
    // The listing looked at every volume's work folder: finds of stopped runs kept there
    // are named here, as the first page names those it knew of.
    showKeptFinds();
    Layout();
    // Comes after m_updating is reset, because UpdateContents sets and clears the same flag;
    // called in the middle of the rebuild, it would end the protection too early.
    UpdateContents();
}

// Only sets and shows the text. The caller must call Layout afterwards, since the line takes room
// when visible and none when hidden.
void PageDevice::showKeptFinds()
{
    const std::u16string kept = controller().describeKeptFinds(true);
    m_keptFindsText->SetLabel(WXUtils::fromWide(kept));
    m_keptFindsText->Show(!kept.empty());
}

void PageDevice::UpdateContents()
{
    KVController& c = controller();
    GridCellRenderer::fitColumn(*m_deviceList);
    const std::string selected = c.getSelectedDevice();
    // SetGridCursor sends the same select event as a click. Without the flag, marking the row
    // would set the device in the controller again from inside this refresh.
    m_updating = true;
    m_deviceList->ClearSelection();
    for (int row = 0; row < m_deviceList->GetNumberRows(); ++row) {
        // An empty selection matches no row, not even one with an empty cell. With the rows "A"
        // and "B" and "B" selected, row 0 is passed over and row 1 is marked. If the selected
        // device is not listed, no row is marked and the controller keeps its selection.
        if (!selected.empty() && WXUtils::toUtf8(m_deviceList->GetCellValue(row, 0)) == selected) {
            // The cursor follows, so the arrow keys go on from the selected row.
            m_deviceList->SetGridCursor(row, 0);
            m_deviceList->SelectRow(row);
            m_deviceList->MakeCellVisible(row, 0);
            break;
        }
    }
    m_updating = false;
    // Both CanGoNext and the copy button depend on the selected device, so the states are worked
    // out again once the marking is done.
    c.updateControlStates();
}

void PageDevice::UpdateControlStates()
{
    const KV::DeviceReference* device = controller().findSelectedDevice();
    // Only a ready device with a logical or physical side can be copied. An image file is left out
    // because it is already what a copy would make.
    const bool copyable = device && !device->isImageFile() &&
                          (device->getLogicalDevice() || device->getPhysicalDevice()) && device->isReady();
    m_saveButton->Enable(copyable);
}

bool PageDevice::CanGoNext()
{
    return controller().findSelectedDevice() != nullptr;
}

void PageDevice::onDeviceSelected(wxGridEvent& event)
{
    // The grid selects the row after this event (a keyboard move too), so the event's row
    // is the choice, whether it came from the mouse or the keyboard.
    event.Skip();
    if (m_updating)
        return;
    const int row = event.GetRow();
    // The value may be read only from a row that exists, so an event for row -1 or for a row past
    // the end changes nothing.
    if (row < 0 || row >= m_deviceList->GetNumberRows())
        return;
    controller().setSelectedDevice(WXUtils::toUtf8(m_deviceList->GetCellValue(row, 0)));
}

void PageDevice::onIdle(wxIdleEvent& event)
{
    event.Skip();
    if (!m_openRequested)
        return;
    // Cleared before the dialog opens: a modal dialog runs its own event loop, and idle events
    // reach the page meanwhile. With the request still set, each of them would open another
    // dialog.
    m_openRequested = false;
    openImage();
}

// Only notes the wish, so two clicks before the next idle event open one dialog.
void PageDevice::onOpenImageClicked(wxCommandEvent&)
{
    // The dialog opens on the next idle event, once the click has been handled in full.
    m_openRequested = true;
}

void PageDevice::onSaveImageClicked(wxCommandEvent&)
{
    saveImage();
}

void PageDevice::openImage()
{
    FileRequest request;
    request.parent = wxGetTopLevelParent(this);
    request.message = translate("PageDevice.OpenFileDialogTitle");
    request.folder = WXUtils::fromUtf8(openFilePath().getString());
    // Every file, named in the user's language (the toolkit would name a bare pattern in
    // English); an image file need not have an extension.
    request.wildcard = translate("PageDevice.AllFiles") + " (*)|*";
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    const std::optional<FileChoice> choice = fileChooser()(request);
    if (!choice)
        return;
    // Stored before the file is tried, so the next dialog starts in this folder even when the file
    // turns out not to open. A cancelled dialog has already returned and leaves the old folder.
    openFilePath().setString(WXUtils::toUtf8(choice->folder));
    selectImageFile(imagePath(choice->folder, choice->name));
}

void PageDevice::saveImage()
{
    FileRequest request;
    request.parent = wxGetTopLevelParent(this);
    request.message = translate("PageDevice.SaveFileDialogTitle");
    request.folder = WXUtils::fromUtf8(openFilePath().getString());
    request.file = "Backup.IMG";
    request.wildcard = translate("PageDevice.ImageFiles") + " (*.IMG;*.img)|*.IMG;*.img";
    // The question about replacing an existing file is left to the dialog; nothing here asks again
    // before the copy starts.
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const std::optional<FileChoice> choice = fileChooser()(request);
    if (!choice)
        return;
    openFilePath().setString(WXUtils::toUtf8(choice->folder));
    const std::string path = imagePath(choice->folder, choice->name);
    wxWindow* frame = wxGetTopLevelParent(this);
    // After a successful copy the new image becomes the selected device, so the next steps work on
    // the file and not on the device it was copied from. A false answer leaves the selection as it
    // was.
    if (imageCopier()(frame ? frame : this, path))
        selectImageFile(path);
}

void PageDevice::selectImageFile(const std::string& path)
{
    KVController& c = controller();
    // The device is listed under the file's canonical path, which the selection must name.
    Utils::Result problem = Utils::resOK;
    const KV::DeviceReference* device = c.addImageFileDevice(path, &problem);
    // A file that cannot be opened leaves the device chosen before it chosen.
    if (device)
        c.setSelectedDevice(std::string(device->getIdentifier()));
    // Runs after the selection is set, so that UpdateContents finds the new row and marks it.
    // After a failure it marks the earlier device again, before the message opens over the page.
    fillDeviceList();
    if (!device) {
        tellOpenFailed(path, problem);
        return;
    }
    // The keyboard goes on from the new row (Enter there goes on as Next), not from the
    // button that opened the file dialog, where Enter would open it again.
    m_deviceList->SetFocus();
}

// Sets all the variables whichever text is chosen, so each translation may use the ones it needs.
// resNotSupported gives MessageNotImageFile, resInvalidConfiguration gives MessageMapRefused, and
// any other result gives MessageOpenFailed.
void PageDevice::tellOpenFailed(const std::string& path, Utils::Result problem)
{
    KVController& c = controller();
    Translation::VariableSet variables;
    variables.set("FileName", path);
    Utils::setResultVariable(variables, "ErrorCode", problem);
    // An image refused for the copy map beside it names the map, which the user may move.
    variables.set("MapFileName", Devices::ImageFileMap::pathFor(path));
    const char* message = problem == Utils::resNotSupported           ? "PageDevice.MessageNotImageFile"
                          : problem == Utils::resInvalidConfiguration ? "PageDevice.MessageMapRefused"
                                                                      : "PageDevice.MessageOpenFailed";
    c.showMessage(c.translate(message, variables), c.translate("PageDevice.CaptionOpenFailed", variables),
                  Application::MessageSeam::mbOk, wxGetTopLevelParent(this));
}
