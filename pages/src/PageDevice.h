#pragma once

#include "core/src/Result.h"

#include "gui/src/WXPushButtonController.h"
#include "pages/src/WXBasePage.h"

#include <functional>
#include <optional>

class GridCellRendererDevice;
class wxGenericStaticBitmap;
class wxGrid;
class wxGridEvent;

namespace WXUtils {
class TransparentButton;
class TransparentText;
} // namespace WXUtils

// Page 2: the devices the application lists (disks, volumes, image files), one row each;
// the selected row is the setting "SelectedDevice". The user can open an image file as a
// device, and copy the selected disk or volume into a new image file, which then becomes
// the selected device. Next waits for a selected device that exists.
class PageDevice : public WXBasePage {
public:
    static constexpr int kPageId = 10021;
    enum EId { idDeviceList = 10018, idOpenImage = 10060, idSaveImage = 10107 };

    // One file dialog as the page asks for it, and the answer: the folder and the file
    // name chosen, or nothing when the dialog was cancelled.
    struct FileRequest {
        wxWindow* parent = nullptr;
        wxString message;
        wxString folder;
        wxString file;
        wxString wildcard;
        long style = 0;
    };
    struct FileChoice {
        wxString folder;
        wxString name;
    };
    using FileChooser = std::function<std::optional<FileChoice>(const FileRequest&)>;
    // The GTK file chooser by default; tests answer the dialogs themselves. An empty
    // chooser restores the default.
    static void setFileChooser(FileChooser chooser);
    // Runs the copy of the selected device into the image file (the device image dialog
    // by default); true when the copy ended with resOK.
    using ImageCopier = std::function<bool(wxWindow* parent, const std::string& path)>;
    static void setImageCopier(ImageCopier copier);

    // The image path of a chosen folder and file name: folder + "/" + name, one "/"
    // between them.
    static std::string imagePath(const wxString& folder, const wxString& name);

    PageDevice();
    PageDevice(wxWindow* parent, const wxSize& size);
    ~PageDevice() override;

    void CreateControls() override;
    void UpdateTexts() override;
    void UpdateControlStates() override;
    void UpdateContents() override;
    bool CanGoNext() override;
    void fillDeviceList() override;
    void requestOpenImage() override { m_openRequested = true; }

    wxGrid* getDeviceList() const { return m_deviceList; }
    GridCellRendererDevice* getRenderer() const { return m_renderer; }
    WXUtils::TransparentButton* getOpenButton() const { return m_openButton; }
    WXUtils::TransparentButton* getSaveButton() const { return m_saveButton; }
    WXUtils::TransparentText* getOpenLabel() const { return m_openLabel; }
    WXUtils::TransparentText* getSaveLabel() const { return m_saveLabel; }
    WXUtils::TransparentText* getHeader() const { return m_header; }
    WXUtils::TransparentText* getFooter() const { return m_footerText; }
    // Where the listing of the devices kept finds of stopped runs; hidden when it kept none.
    WXUtils::TransparentText* getKeptFindsText() const { return m_keptFindsText; }
    bool isOpenRequested() const { return m_openRequested; }

    // The two flows, as the buttons run them.
    void openImage();
    void saveImage();

private:
    void buildLayout();
    // Names the finds of stopped runs the listing of the devices kept.
    void showKeptFinds();
    // Says why an image file could not be opened as a device.
    void tellOpenFailed(const std::string& path, Utils::Result problem);
    void selectImageFile(const std::string& path);
    void onIdle(wxIdleEvent& event);
    void onDeviceSelected(wxGridEvent& event);
    void onOpenImageClicked(wxCommandEvent& event);
    void onSaveImageClicked(wxCommandEvent& event);

    WXUtils::TransparentText* m_header = nullptr;
    wxGenericStaticBitmap* m_listImage = nullptr;
    wxGrid* m_deviceList = nullptr;
    WXUtils::TransparentButton* m_openButton = nullptr;
    WXUtils::TransparentText* m_openLabel = nullptr;
    WXUtils::TransparentButton* m_saveButton = nullptr;
    WXUtils::TransparentText* m_saveLabel = nullptr;
    wxGenericStaticBitmap* m_footerImage = nullptr;
    WXUtils::TransparentText* m_footerText = nullptr;
    WXUtils::TransparentText* m_keptFindsText = nullptr;
    // Owned by the grid once it is the default renderer.
    GridCellRendererDevice* m_renderer = nullptr;
    WXUtils::WXPushButtonController m_openLook;
    WXUtils::WXPushButtonController m_saveLook;
    bool m_openRequested = false;
    // Set while the page itself changes the list's selection.
    bool m_updating = false;

    wxDECLARE_DYNAMIC_CLASS(PageDevice);
    wxDECLARE_EVENT_TABLE();
};
