/*
 * Builds and runs the scan page. The constructor makes the bare widgets, CreateControls styles
 * them from the OEM settings, and startScanController then makes the ScanController that the other
 * methods test for before use. Results come in through showMetaInfo, showPreview and
 * getThumbnails, while UpdateContents asks for the scan's state and turns it into a percent and a
 * text. A preview is merely stored and marked stale when it arrives; OnTick lays it out. Button
 * clicks go to the ScanController, which holds a reference to this page and so is released before
 * the page's windows.
 */
#include "pages/src/PageScan.h"

#include "gui/src/BackdropPanel.h"
#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"
#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "core/src/Result.h"
#include "core/src/TextUtils.h"
#include "gui/src/GuiThread.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "gui/src/WXText.h"
#include "gui/src/WXThumbnails.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <wx/dcclient.h>
#include <wx/generic/statbmpg.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>

// Creation by class name goes through the default constructor, so that one has to stay even though
// it builds no window.
wxIMPLEMENT_DYNAMIC_CLASS(PageScan, WXBasePage);

// The handlers are found by button id, so the ids given to the buttons in buildLayout have to stay
// the same as these.
wxBEGIN_EVENT_TABLE(PageScan, WXBasePage)
    EVT_BUTTON(PageScan::kPauseId, PageScan::onPauseClicked)
    EVT_BUTTON(PageScan::kResumeId, PageScan::onResumeClicked)
    EVT_BUTTON(PageScan::kStopId, PageScan::onStopClicked)
wxEND_EVENT_TABLE()

namespace {

// Pairs a folder name below UI/Graphics/PageScan/ with the placeholder table its pictures fill;
// loadPlaceholders walks the list once per file category.
struct PlaceholderTable {
    const char* name;
    KVApp::ScanResult::EPlaceholder table;
};
const PlaceholderTable kPlaceholderTables[] = {
    {"ThumbnailFailed", KVApp::ScanResult::phThumbnailFailed},
    {"ThumbnailGenerating", KVApp::ScanResult::phThumbnailGenerating},
    {"ThumbnailUnsupported", KVApp::ScanResult::phThumbnailUnsupported},
    {"PreviewFailed", KVApp::ScanResult::phPreviewFailed},
    {"PreviewGenerating", KVApp::ScanResult::phPreviewGenerating},
    {"PreviewUnsupported", KVApp::ScanResult::phPreviewUnsupported},
};

// The instance is dereferenced without a test, so the KVController has to exist before the page
// calls any method that uses it.
KVController& controller()
{
    return *KVController::getInstance();
}

// The parent window owns the new panel and deletes it with its other children, which is why the
// page keeps plain pointers and deletes none of them.
wxPanel* makePanel(wxWindow* parent, int id)
{
    return new WXUtils::BackdropPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
}

// A null reference, or a bitmap of another type than WXScanBitmap, gives the invalid bitmap, so
// callers test IsOk(). That bitmap is static because the function returns a reference, which must
// outlive the call.
const wxBitmap& bitmapOf(const KVApp::ScanBitmapRef& ref)
{
    static const wxBitmap none;
    const auto* shown = dynamic_cast<const WXScanBitmap*>(ref.get());
    return shown ? shown->bitmap : none;
}

} // namespace

// One scale for both sides keeps the proportions. Example: 1600 x 900 in a panel of 400 x 300 has
// the ratios 0.25 and 0.33; the smaller one gives 400 x 225. A picture of 10000 x 10 would get a
// height of 0.4, cut to 0, so the lower limit of 1 keeps it visible.
wxSize PageScan::fitPreview(int panelWidth, int panelHeight, int width, int height)
{
    // Rejecting sizes of zero or less also keeps the divisions below from dividing by zero.
    if (panelWidth < 10 || panelHeight < 10 || width <= 0 || height <= 0)
        return wxSize(0, 0);
    if (width <= panelWidth && height <= panelHeight)
        return wxSize(width, height);
    const float scale = std::min(static_cast<float>(panelWidth) / static_cast<float>(width),
                                 static_cast<float>(panelHeight) / static_cast<float>(height));
    return wxSize(std::max(1, static_cast<int>(std::trunc(width * scale))),
                  std::max(1, static_cast<int>(std::trunc(height * scale))));
}

// Cuts down to whole pixels: width 250 at 33 percent is 82.5, so 82 are filled. A percent outside
// 0 to 100 is clamped first, so 140 fills the whole width and no more.
int PageScan::progressFill(int width, std::int32_t percent)
{
    const double fill = std::trunc(width * (std::clamp(percent, 0, 100) * 0.01));
    // The upper limit is itself kept at 0 or more, because std::clamp needs its low bound not
    // above its high one; a negative width thus gives 0.
    return std::clamp(static_cast<int>(fill), 0, std::max(width, 0));
}

// First half of a two-step creation: the widget pointers stay null, so methods that touch widgets
// must not be called on a page made this way until it has been built.
PageScan::PageScan() = default;

// The window has to be created before buildLayout, since the child windows need an existing
// parent.
PageScan::PageScan(wxWindow* parent, const wxSize& size)
{
    // Keeps command events of the page's children, such as button clicks, from travelling on to
    // the page's parent.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    Create(parent, kPageId, wxDefaultPosition, size,
           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    buildLayout();
    // Destroy events travel up from child windows as command events do; the id narrows them down
    // and the handler checks the sender as well.
    Bind(wxEVT_DESTROY, &PageScan::onWindowDestroy, this, kPageId);
    CentreOnParent(wxBOTH);
}

// The reset has nothing left to do when onWindowDestroy has already released the controller.
PageScan::~PageScan()
{
    // The controller leaves the strip and the result before the windows go.
    m_scanController.reset();
}

// Stacks the strip, a main row and the buttons. Only the main row has a proportion, so it takes
// the spare height; inside it the preview side grows while the splitter and the meta panel keep
// their widths. Texts, colours and pictures come later, from CreateControls and UpdateTexts.
void PageScan::buildLayout()
{
    auto* page = new wxBoxSizer(wxVERTICAL);
    SetSizer(page);
    m_strip = new WXUtils::WXThumbnails(this);
    page->Add(m_strip, 0, wxEXPAND | wxALL, 5);

    auto* mainRow = new wxBoxSizer(wxHORIZONTAL);
    page->Add(mainRow, 1, wxEXPAND | wxALL, 5);
    auto* left = new wxBoxSizer(wxVERTICAL);
    mainRow->Add(left, 1, wxEXPAND | wxALL, 0);

    m_previewPanel = makePanel(this, kPreviewPanelId);
    left->Add(m_previewPanel, 1, wxEXPAND | wxALL, 5);
    auto* previewRow = new wxBoxSizer(wxHORIZONTAL);
    auto* previewColumn = new wxBoxSizer(wxVERTICAL);
    m_previewPanel->SetSizer(previewColumn);
    // Equal stretch spacers above and below, and left and right in the inner row, keep a picture
    // smaller than the panel in its middle.
    previewColumn->AddStretchSpacer(1);
    previewColumn->Add(previewRow, 0, wxEXPAND);
    previewColumn->AddStretchSpacer(1);
    // The generic picture control: the native GTK one cannot show the panel's background.
    m_previewImage = new wxGenericStaticBitmap(m_previewPanel, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition,
                                               wxDefaultSize, 0, "staticBitmap");
    previewRow->AddStretchSpacer(1);
    previewRow->Add(m_previewImage, 0, wxALIGN_CENTER_VERTICAL);
    previewRow->AddStretchSpacer(1);

    m_progressPanel = makePanel(this, kProgressPanelId);
    // With this style the background is not erased before a paint event, which avoids flicker but
    // obliges paintProgress to cover the whole client area.
    m_progressPanel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    left->Add(m_progressPanel, 0, wxEXPAND | wxALL, 5);
    auto* progressRow = new wxBoxSizer(wxHORIZONTAL);
    m_progressPanel->SetSizer(progressRow);
    // Without automatic resizing the label keeps the width the sizer gave it when the state's text
    // changes, and the text stays centred over the bar.
    m_progressText = new WXUtils::TransparentText(m_progressPanel, "Progress", wxALIGN_CENTRE | wxST_NO_AUTORESIZE,
                                                  "LabelProgress");
    progressRow->Add(m_progressText, 1, wxEXPAND | wxALL, 5);
    // The event belongs to the panel but the page handles it, so the handler has to draw on
    // m_progressPanel and not on the page.
    m_progressPanel->Bind(wxEVT_PAINT, &PageScan::onProgressPaint, this);

    mainRow->AddSpacer(10);
    m_splitter = makePanel(this, kSplitterId);
    m_splitter->SetMinSize(wxSize(2, -1));
    mainRow->Add(m_splitter, 0, wxEXPAND | wxALIGN_CENTER_HORIZONTAL);
    mainRow->AddSpacer(10);

    m_metaPanel = makePanel(this, kMetaInfoPanelId);
    mainRow->Add(m_metaPanel, 0, wxEXPAND | wxALL, 5);
    auto* metaColumn = new wxBoxSizer(wxVERTICAL);
    m_metaPanel->SetSizer(metaColumn);
    m_metaHeader = new WXUtils::TransparentText(m_metaPanel, "", 0, "LabelInfoHeader");
    metaColumn->Add(m_metaHeader, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* grid = new wxFlexGridSizer(2);
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(1);
    metaColumn->Add(grid, 1, wxEXPAND | wxALL, 5);
    // Each line takes two neighbouring slots, prefix at 2n and value at 2n + 1. The names count
    // from 1: n = 0 fills slots 0 and 1 as LabelInfoPrefix1 and LabelInfo1, and n = 7 fills 14 and
    // 15 with names ending in 8.
    for (std::size_t n = 0; n < kMetaInfoLines; ++n) {
        const std::string number = std::to_string(n + 1);
        m_metaLabels[2 * n] = new WXUtils::TransparentText(m_metaPanel, "", 0, "LabelInfoPrefix" + number);
        m_metaLabels[2 * n + 1] = new WXUtils::TransparentText(m_metaPanel, "", 0, "LabelInfo" + number);
        grid->Add(m_metaLabels[2 * n], 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
        grid->Add(m_metaLabels[2 * n + 1], 0, wxALIGN_CENTER_VERTICAL | wxEXPAND | wxALL, 2);
    }

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    page->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    m_pause = new WXUtils::TransparentButton(this, kPauseId, "button");
    m_resume = new WXUtils::TransparentButton(this, kResumeId, "button");
    m_stop = new WXUtils::TransparentButton(this, kStopId, "button");
    for (WXUtils::TransparentButton* button : {m_pause, m_resume, m_stop})
        buttons->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

// Expects the widgets from buildLayout. Pairs up the meta labels, applies styles and button looks,
// then loads the placeholders and the strip's look.
void PageScan::CreateControls()
{
    KVController& c = controller();
    c.applyStyle("Main", this);
    // Emptied first so that a second call does not append the same labels again.
    m_labelPairs.clear();
    for (std::size_t n = 0; n < kMetaInfoLines; ++n) {
        m_labelPairs.emplace_back(m_metaLabels[2 * n], m_metaLabels[2 * n + 1]);
        c.applyStyle("MetaInfoPrefix", m_metaLabels[2 * n]);
        c.applyStyle("MetaInfo", m_metaLabels[2 * n + 1]);
    }
    c.applyStyle("GenericTitle", m_metaHeader);
    c.applyStyle("ProgressBar", m_progressText);
    c.applyStyle("ProgressBar", m_progressPanel);
    m_pauseLook.setButton(m_pause);
    m_pauseLook.loadFromOEM(c.getOEMGroup("UI/Graphics/PageScan/ButtonPause"));
    m_resumeLook.setButton(m_resume);
    m_resumeLook.loadFromOEM(c.getOEMGroup("UI/Graphics/PageScan/ButtonResume"));
    m_stopLook.setButton(m_stop);
    m_stopLook.loadFromOEM(c.getOEMGroup("UI/Graphics/PageScan/ButtonStop"));
    c.applyStyle("Splitter", m_splitter);
    c.applyStyle("Main", m_previewPanel);
    c.applyStyle("Main", m_metaPanel);
    const std::int32_t width = UIResources::intOf(c.getOEMValue("UI/Config/MetaInfo/AreaWidth"));
    m_metaPanel->SetSize(width, m_metaPanel->GetSize().GetHeight());
    // Equal minimum and maximum widths pin the panel to the configured width, whatever the length
    // of its texts; -1 leaves the height to the sizer.
    m_metaPanel->SetMinSize(wxSize(width, -1));
    m_metaPanel->SetMaxSize(wxSize(width, -1));
    loadPlaceholders();
    loadStripLook();
    // Has to follow the filling of m_labelPairs, because the number of lines it writes is taken
    // from there.
    showMetaInfo(nullptr);
}

// Gives the scan result one placeholder for each pair of category and table, so a found file has a
// picture to show while its own is generating, failed or is unsupported.
void PageScan::loadPlaceholders()
{
    KVController& c = controller();
    KVApp::ScanResult& result = c.getScanResult();
    for (std::uint32_t category = 0; category < KVApp::ScanResult::kCategoryCount; ++category) {
        const std::string name = FileInf::getFileCategoryName(category);
        for (const PlaceholderTable& table : kPlaceholderTables) {
            const std::string base = std::string("UI/Graphics/PageScan/") + table.name + "/";
            // A category without a picture of its own falls back to the table's Generic one.
            const std::string path = c.hasOEMValue(base + name) ? base + name : base + "Generic";
            const wxBitmap bitmap = UIResources::loadBitmap(c.getOEMValue(path));
            // A picture that does not load is stored as null rather than as an invalid bitmap, and
            // bitmapOf turns null back into "nothing to draw".
            result.setPlaceholder(table.table, category,
                                  bitmap.IsOk() ? std::make_shared<WXScanBitmap>(bitmap) : nullptr);
        }
    }
}

// Starts from the strip's current appearance, so fields not set here keep their values, and hands
// the whole set back in one call.
void PageScan::loadStripLook()
{
    KVController& c = controller();
    const auto number = [&c](const char* key) {
        return UIResources::intOf(c.getOEMValue(std::string("UI/Config/Thumbnails/") + key));
    };
    const auto colour = [&c](const char* key) {
        return UIResources::loadColour(c.getOEMValue(std::string("UI/Config/Thumbnails/") + key));
    };
    WXUtils::WXThumbnailsAppearance look = m_strip->getAppearance();
    // The cache's image size goes first, so that the strip's cells match the thumbnails it holds;
    // without a cache the configured limits stand in.
    const KVApp::ScanImageCache* cache = c.getScanResult().getThumbnailCache();
    if (cache) {
        look.sizes.thumbnailWidth = static_cast<std::int32_t>(cache->getImageWidth());
        look.sizes.thumbnailHeight = static_cast<std::int32_t>(cache->getImageHeight());
    } else {
        look.sizes.thumbnailWidth = c.getImageLimits().thumbnailWidth;
        look.sizes.thumbnailHeight = c.getImageLimits().thumbnailHeight;
    }
    look.sizes.labelHeight = number("LabelHeight");
    look.sizes.buttonToImage = number("ButtonToImage");
    look.sizes.imageSpacing = number("ImageSpacing");
    look.sizes.outerFrame = number("OuterFrame");
    look.sizes.selectionFrame = number("SelectionFrame");
    look.imageBackground = colour("ColorImageBackground");
    look.imageBackgroundHover = colour("ColorImageBackgroundHover");
    look.frame = colour("ColorFrame");
    look.frameHover = colour("ColorFrameHover");
    look.frameSelected = colour("ColorFrameSelected");
    look.frameSelectedHover = colour("ColorFrameSelectedHover");
    look.label = colour("ColorLabel");
    look.labelHover = colour("ColorLabelHover");
    look.labelInvalidName = colour("ColorLabelInvalidName");
    look.backgroundLeft = colour("ColorBackgroundGradientLeft");
    look.backgroundRight = colour("ColorBackgroundGradientRight");
    look.font = UIResources::loadFont(c.getOEMGroup("UI/Config/Thumbnails/Font"));
    m_strip->setAppearance(look);
    // A wrong type reads -1: no scrolling by the buttons then.
    m_strip->setScrollSpeed(static_cast<std::uint32_t>(std::max(number("ScrollPixelsPerSecond"), 0)));

    const auto image = [&c](const std::string& path) { return UIResources::loadBitmap(c.getOEMValue(path)); };
    // Builds paths such as UI/Graphics/PageScan/ButtonThumbnailLeft/Normal, four pictures for each
    // side.
    for (const bool left : {true, false}) {
        const std::string group =
            std::string("UI/Graphics/PageScan/ButtonThumbnail") + (left ? "Left" : "Right") + "/";
        const wxBitmap normal = image(group + "Normal"), hover = image(group + "Hover"),
                       pushing = image(group + "Pushing"), disabled = image(group + "Disabled");
        if (left)
            m_strip->setLeftButtonBitmaps(normal, hover, pushing, disabled);
        else
            m_strip->setRightButtonBitmaps(normal, hover, pushing, disabled);
    }
    const std::string boxes = "UI/Graphics/PageScan/CheckboxThumbnail/";
    m_strip->setCheckboxBitmaps(image(boxes + "NormalUnchecked"), image(boxes + "NormalChecked"),
                                image(boxes + "HoverUnchecked"), image(boxes + "HoverChecked"));
    // wxWidgets caches a window's best size. The strip sits in the sizer without a proportion, so
    // its height comes from that size, which has to be dropped before Layout for the new measures
    // to count.
    m_strip->InvalidateBestSize();
    Layout();
}

// The prefixes and the header are emptied, not translated, because their texts depend on the file
// shown and are written by showMetaInfo. The value labels are left as they are.
void PageScan::UpdateTexts()
{
    for (auto& pair : m_labelPairs)
        pair.first->SetLabel(wxEmptyString);
    m_metaHeader->SetLabel(wxEmptyString);
    KVController& c = controller();
    const auto text = [&c](const char* key) {
        return WXUtils::fromWide(c.translate(key, Translation::VariableSet::empty()));
    };
    m_pauseLook.setLabel(text("PageScan.LabelButtonPause"));
    m_resumeLook.setLabel(text("PageScan.LabelButtonResume"));
    m_stopLook.setLabel(text("PageScan.LabelButtonStop"));
}

// Without a controller, or once it has finished, all three buttons are off. A paused scan offers
// Resume and Stop, any other unfinished state Pause and Stop.
void PageScan::UpdateControlStates()
{
    bool pause = false, resume = false, stop = false;
    KVController& c = controller();
    if (m_scanController && !m_scanController->isFinished()) {
        if (c.isScanning() && c.isScanPaused()) {
            resume = true;
            stop = true;
        } else {
            pause = true;
            stop = true;
        }
    }
    // Pause and Resume take turns: the keyboard's focus goes from the one pressed to the
    // other. (When the scan ends, the frame gives it to Next.)
    wxWindow* focus = wxWindow::FindFocus();
    // The focus was read before this point because disabling the focused button can move the focus
    // away from it.
    m_pause->Enable(pause);
    m_resume->Enable(resume);
    m_stop->Enable(stop);
    // Focus moves only when the counterpart is enabled; when both go off at the end of a scan, it
    // is not touched here.
    if (focus == m_pause && !pause && resume)
        m_resume->SetFocus();
    else if (focus == m_resume && !resume && pause)
        m_pause->SetFocus();
    for (WXUtils::WXPushButtonController* look : {&m_pauseLook, &m_resumeLook, &m_stopLook})
        look->updateButton();
    for (WXUtils::TransparentButton* button : {m_pause, m_resume, m_stop})
        button->Refresh();
}

// The order of the tests matters: finished is checked before paused, and paused before checking
// files. The state returned is the tail of a translation key that updateProgress completes.
PageScan::Progress PageScan::computeProgress() const
{
    KVController& c = controller();
    if (!m_scanController)
        return {"ScanInactive", 0};
    const std::int32_t percent = m_scanController->getProgressPercent();
    if (m_scanController->isFinished()) {
        const Utils::Result outcome = c.getScanResult().getScanOutcome();
        // Success shows 100 whatever the controller last counted, while a cancelled or failed scan
        // keeps the percent it had reached.
        if (outcome == Utils::resOK)
            return {c.getScanResult().getItemCount() == 0 ? "ScanCompletedNothing" : "ScanCompleted", 100};
        if (outcome == Utils::resCancelled)
            return {"ScanCanceled", percent};
        return {"ScanFailed", percent};
    }
    if (c.isScanning() && c.isScanPaused()) {
        // The pause message the controller has shown picks the reason named in the text; any other
        // value gives the plain paused state.
        switch (m_scanController->getPauseMessageShown()) {
        case 3:
            return {"ScanPausedRecord", percent};
        case 2:
            return {"ScanPausedAccess", percent};
        case 1:
            return {"ScanPausedSpace", percent};
        default:
            return {"ScanPaused", percent};
        }
    }
    // The medium is read; what was found is still being checked (a card of films).
    if (c.isScanning() && c.isScanReadDone() && c.getScanFilesBeingChecked() > 0)
        return {"ScanChecking", percent};
    return {"ScanActive", percent};
}

// The header is updated only when the description key differs from the one last noted. The noted
// key starts empty, as does the key of a running scan, so the first change comes when the scan
// finishes.
void PageScan::UpdateContents()
{
    const Progress progress = computeProgress();
    updateProgress(progress.percent, progress.state);
    const std::string description = getDescriptionKey();
    if (description != m_descriptionKey) {
        m_descriptionKey = description;
        if (MainWindowInterface* frame = controller().getMainWindow())
            frame->updatePageHeader();
    }
}

std::string PageScan::getDescriptionKey()
{
    return m_scanController && m_scanController->isFinished() ? "PageScan.PageDescriptionEnded" : std::string();
}

// Completes the key from the state: "ScanPaused" becomes "PageScan.ProgressScanPaused". The
// variables are set for every state, and each translation uses those it needs.
void PageScan::updateProgress(std::int32_t percent, const std::string& stateName)
{
    KVController& c = controller();
    Translation::VariableSet variables;
    variables.setInt("Progress", percent);
    variables.setInt("FilesChecking", static_cast<std::int32_t>(c.getScanFilesBeingChecked()));
    // A pause for the finds' record says why it could not be written; an ended scan, how.
    Utils::setResultVariable(variables, "ErrorCode",
                             stateName == "ScanPausedRecord" && m_scanController
                                 ? m_scanController->getPauseRecordResult()
                                 : c.getScanResult().getScanOutcome());
    std::u16string state = c.translate("PageScan.Progress" + stateName, variables);
    // An ended scan of a device that ends before its volume says by how much.
    if (const std::uint64_t past = c.getScanResult().getBytesPastEnd();
        past > 0 && m_scanController && m_scanController->isFinished()) {
        // The text translated so far becomes a variable of a second, enclosing text, so it is
        // converted to UTF-8 first.
        Translation::VariableSet shortfall;
        shortfall.set("State", Utils::wideToUtf8(state));
        shortfall.setInt64("BytesPastEnd", static_cast<std::int64_t>(past));
        state = c.translate("PageScan.ProgressEndsBeforeVolume", shortfall);
    }
    const wxString text = WXUtils::fromWide(state);
    // The panel is repainted and the label set only when something changed, which spares needless
    // redrawing when this is called repeatedly with the same values.
    if (percent != m_progressPercent) {
        m_progressPercent = percent;
        m_progressPanel->Refresh();
    }
    if (m_progressText->GetLabel() != text)
        m_progressText->SetLabel(text);
}

// Two rectangles side by side cover the panel exactly: at a width of 200 and 25 percent, 50 pixels
// in the progress colour and 150 in the background colour. Taking a wxDC lets the same drawing go
// to something other than the screen.
void PageScan::paintProgress(wxDC& dc)
{
    const wxSize size = m_progressPanel->GetClientSize();
    const int filled = progressFill(size.GetWidth(), m_progressPercent);
    const wxColour progressColour =
        UIResources::loadColour(controller().getOEMValue("UI/Styles/ProgressBar/ProgressColor"));
    // Without a pen the rectangles get no outline, so no border line shows where they meet.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(progressColour));
    if (filled > 0)
        dc.DrawRectangle(0, 0, filled, size.GetHeight());
    dc.SetBrush(wxBrush(m_progressPanel->GetBackgroundColour()));
    if (size.GetWidth() - filled > 0)
        dc.DrawRectangle(filled, 0, size.GetWidth() - filled, size.GetHeight());
}

// wxWidgets requires a wxPaintDC to be created in the paint handler, even if nothing were drawn,
// or the region stays marked for painting.
void PageScan::onProgressPaint(wxPaintEvent&)
{
    wxPaintDC dc(m_progressPanel);
    paintProgress(dc);
}

// Asks the KVController and not the page's own controller, so a scan that has not started does not
// block Next by itself.
bool PageScan::CanGoNext()
{
    return !controller().isScanning();
}

// Several previews arriving between two ticks cost one layout, that of the last one, which spares
// scaling pictures nobody would see.
void PageScan::OnTick()
{
    if (m_scanController)
        m_scanController->checkPauseState();
    if (m_previewStale)
        layoutPreview();
}

// Later calls do nothing, even after the scan has finished, so a page makes one controller in its
// life. The buttons are updated at the end because they depend on the controller being there.
void PageScan::startScanController()
{
    if (m_scanController)
        return;
    m_scanController = std::make_unique<ScanController>(controller(), *this);
    m_progressPercent = 0;
    UpdateControlStates();
}

// A null item empties the header, yet the controller is still asked for the lines and decides what
// they say. Without a controller, the pairs stay empty and wipe the previous texts.
void PageScan::showMetaInfo(KVApp::ScanResultItem* item)
{
    WXUtils::requireGuiThread("PageScan::showMetaInfo");
    KVController& c = controller();
    if (item) {
        Translation::VariableSet variables;
        variables.set("Filename", item->getDisplayName());
        m_metaHeader->SetLabel(WXUtils::fromWide(c.translate("PageScan.MetaInfoHeader", variables)));
    } else {
        m_metaHeader->SetLabel(wxEmptyString);
    }
    std::vector<std::pair<std::u16string, std::u16string>> pairs(m_labelPairs.size());
    if (m_scanController) {
        m_scanController->buildMetaInfo(pairs, item);
    }
    // Indexing by the number of labels relies on buildMetaInfo leaving at least that many entries
    // in pairs.
    for (std::size_t i = 0; i < m_labelPairs.size(); ++i) {
        m_labelPairs[i].first->SetLabel(WXUtils::fromWide(pairs[i].first));
        m_labelPairs[i].second->SetLabel(WXUtils::fromWide(pairs[i].second));
    }
    Layout();
}

// The preview is marked stale even when the bitmap is the one already held, so showing it again
// fits it to the panel's present size.
void PageScan::showPreview(const KVApp::ScanBitmapRef& bitmap)
{
    WXUtils::requireGuiThread("PageScan::showPreview");
    if (bitmap != m_previewBitmap)
        m_previewBitmap = bitmap;
    m_previewStale = true;
}

// The strip belongs to the page as a child window; the reference must not be used after the page's
// windows are gone.
KVApp::ThumbnailStrip& PageScan::getThumbnails()
{
    WXUtils::requireGuiThread("PageScan::getThumbnails");
    return *m_strip;
}

// An invalid bitmap, or a panel too small for fitPreview, leaves the picture empty, which clears
// the previous preview.
void PageScan::layoutPreview()
{
    m_previewStale = false;
    const wxSize panel = m_previewPanel->GetClientSize();
    const wxBitmap& bitmap = bitmapOf(m_previewBitmap);
    wxBitmap shown;
    if (bitmap.IsOk()) {
        const wxSize fitted = fitPreview(panel.GetWidth(), panel.GetHeight(), bitmap.GetWidth(), bitmap.GetHeight());
        // A bitmap that fits is used directly, sparing the conversion to an image and back.
        if (fitted == bitmap.GetSize())
            shown = bitmap;
        else if (fitted.GetWidth() > 0)
            shown = wxBitmap(bitmap.ConvertToImage().Rescale(fitted.GetWidth(), fitted.GetHeight(),
                                                             wxIMAGE_QUALITY_NORMAL));
    }
    m_previewImage->SetBitmap(shown);
    // The sizer reads the minimum size, so it has to be set before the panel's Layout for the
    // picture to be centred at its new size; 0 x 0 keeps an empty picture from taking room.
    m_previewImage->SetMinSize(shown.IsOk() ? shown.GetSize() : wxSize(0, 0));
    m_previewPanel->Layout();
    m_previewPanel->Refresh();
}

// Skipping the event lets other handlers of the click run too. The buttons' states are not changed
// here; UpdateControlStates derives them from the scan.
void PageScan::onPauseClicked(wxCommandEvent& event)
{
    event.Skip();
    if (m_scanController)
        m_scanController->pause();
}

void PageScan::onResumeClicked(wxCommandEvent& event)
{
    event.Skip();
    if (m_scanController)
        m_scanController->resume();
}

// Goes through the controller's confirmation, so a click alone does not end the scan.
void PageScan::onStopClicked(wxCommandEvent& event)
{
    event.Skip();
    if (m_scanController)
        m_scanController->confirmCancel();
}

// With no unfinished run of its own the page has nothing to ask, and closing is allowed unless the
// KVController still reports a scan. Otherwise the controller's answer decides.
bool PageScan::confirmStopScanToClose()
{
    if (!m_scanController || m_scanController->isFinished())
        return !controller().isScanning();
    return m_scanController->confirmCancelToClose();
}

void PageScan::onWindowDestroy(wxWindowDestroyEvent& event)
{
    event.Skip();
    // The destruction of a child window must not end the run, so the controller is released only
    // when the page itself is the sender.
    if (event.GetEventObject() == this)
        m_scanController.reset();
}
