/*
 * Shows the chosen categories, device, brand and destination in four boxes and lets the user pick
 * another destination folder. The two-argument constructor builds the window tree, CreateControls
 * then loads pictures and styles into it, UpdateTexts sets the labels, and UpdateContents reads
 * the current choices from the controller. UpdateContents and chooseDestination both judge the
 * folder with destinationRefusal and leave the reason in m_refusal, which showDestination reads.
 * The whole lines stay in m_valueLines and m_destinationLine, so showValueLines can fit them
 * afresh from the full text whenever a value changes its size.
 */
#include "pages/src/PageReview.h"

#include "app/src/Devices/DeviceProperties.h"
#include "app/src/KVController.h"
#include "engine/src/DeviceReference.h"
#include "app/src/Devices/ScannedDeviceGuard.h"
#include "gui/src/BackdropPanel.h"
#include "gui/src/TransparentBitmap.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXDeviceIconDecoder.h"
#include "gui/src/WXText.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/VariableSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/arrstr.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cerrno>
#include <vector>

wxIMPLEMENT_DYNAMIC_CLASS(PageReview, WXBasePage);

wxBEGIN_EVENT_TABLE(PageReview, WXBasePage)
    EVT_BUTTON(PageReview::kDestinationButtonId, PageReview::onDestinationClicked)
wxEND_EVENT_TABLE()

namespace {

KVController& controller()
{
    return *KVController::getInstance();
}

// The page's folder dialog, or a test's stand-in.
FolderChooser& folderChooser()
{
    // One chooser serves every PageReview object, so setFolderChooser changes the dialog for all
    // of them, including pages built earlier.
    static FolderChooser chooser;
    return chooser;
}

wxPanel* makePanel(wxWindow* parent, int id)
{
    return new WXUtils::BackdropPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
}

// The nearest folder at or above path that exists, where a missing folder would be made.
std::string existingFolderOf(std::string path)
{
    struct stat info {};
    // Climbs one folder per round: with only /data present, "/data/a/b" becomes "/data/a" and then
    // "/data", which is returned. If the first thing found is not a folder, the result is empty,
    // since no folder can be made beneath it.
    while (!path.empty()) {
        if (::stat(path.c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) ? path : std::string();
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return {};
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
        // The root has no shorter parent: without this return, a failing stat would keep the loop
        // on "/" for good.
        if (path == "/")
            return ::stat("/", &info) == 0 ? path : std::string();
    }
    return {};
}

} // namespace

void PageReview::setFolderChooser(FolderChooser::Function chooser)
{
    folderChooser().set(std::move(chooser));
}

namespace {

using Measure = std::function<int(const wxString&)>;

// Where the path of a line lies: from the start of the word holding its first "/" to the
// next ", " or ")" after it (or the end of the line). False without a "/".
bool findPath(const wxString& line, std::size_t& start, std::size_t& end)
{
    const std::size_t slash = line.find('/');
    if (slash == wxString::npos)
        return false;
    // Steps back to the character after a space or "(", so a path that does not begin with "/" is
    // taken whole. In "Disk (/dev/sda, 5 GB)" the range covers "/dev/sda" exactly.
    start = slash;
    while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '(')
        --start;
    end = line.length();
    const std::size_t comma = line.find(", ", slash);
    if (comma != wxString::npos)
        end = comma;
    // The closing bracket counts only when it comes before the comma already found; the nearer of
    // the two ends the path.
    const std::size_t paren = line.find(')', slash);
    if (paren != wxString::npos && paren < end)
        end = paren;
    return true;
}

// The line with whole folders left out of its path's middle, longest first.
std::vector<wxString> shortenedForms(const wxString& line, std::size_t keepLast)
{
    std::size_t start = 0;
    std::size_t end = 0;
    if (!findPath(line, start, end))
        return {};
    // The '\0' turns off wxSplit's escape character, which is a backslash by default, so a
    // backslash in a folder name stays an ordinary character.
    const wxArrayString parts = wxSplit(line.Mid(start, end - start), '/', '\0');
    std::size_t first = 0;
    // A leading "/" yields an empty first part; first moves on to the first real name. A path of
    // slashes alone has none and gives no forms.
    while (first < parts.size() && parts[first].empty())
        ++first;
    if (parts.empty() || first >= parts.size())
        return {};
    const std::size_t last = parts.size() - 1;
    // The head keeps the text before the path, the leading slashes and the first folder. Joining
    // the empty part and "data" with "/" gives back "/data".
    wxString head = line.Left(start);
    for (std::size_t i = 0; i <= first; ++i)
        head += (i > 0 ? "/" : "") + parts[i];
    // For "/data/a/b/c" the parts are "", "data", "a", "b", "c", so first is 1 and last is 4. With
    // keepLast 1, from runs over 3 and 4 and gives "/data/.../b/c" and "/data/.../c"; with
    // keepLast 2 only the first of these remains. A path too short to lose a part gives an empty
    // list.
    std::vector<wxString> forms;
    const std::size_t keep = std::max<std::size_t>(keepLast, 1);
    // At least one part left out, and the last keepLast parts kept.
    for (std::size_t from = first + 2; from + keep <= last + 1 && from <= last; ++from) {
        wxString tail;
        for (std::size_t i = from; i <= last; ++i)
            tail += "/" + parts[i];
        forms.push_back(head + "/..." + tail + line.Mid(end));
    }
    return forms;
}

// A single word wider than the width: its start, "..." and its end, equal shares.
wxString cutWord(const wxString& word, int width, const Measure& measure)
{
    const std::size_t length = word.length();
    // Each round drops one more character from the middle, so the first candidate that fits is the
    // longest. For "abcdefghij", cut 1 gives a head of 5 and a tail of 4: "abcde...ghij". When
    // nothing fits, the bare "..." is returned even if it is wider than the width.
    for (std::size_t cut = 1; cut <= length; ++cut) {
        const std::size_t headLength = (length - cut + 1) / 2;
        const wxString candidate = word.Left(headLength) + "..." + word.Right(length - cut - headLength);
        if (measure(candidate) <= width)
            return candidate;
    }
    return "...";
}

// The text wrapped onto lines at its word boundaries (after a space) and folder boundaries
// (before a "/"), each line as full as the width allows.
wxString wrap(const wxString& text, int width, const Measure& measure)
{
    // Each piece keeps its trailing space or leading "/", so joining the pieces gives the text
    // back unchanged. "to /data/a" becomes "to ", "/data" and "/a".
    std::vector<wxString> pieces;
    wxString piece;
    for (const wxUniChar ch : text) {
        if (ch == '/' && !piece.empty() && piece.Last() != ' ') {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += ch;
        if (ch == ' ') {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    std::vector<wxString> lines;
    wxString current;
    for (const wxString& next : pieces) {
        const wxString joined = current + next;
        // Measured without the outer spaces, because a space at the line's end is stripped before
        // it is shown. An empty line takes the next piece whatever its width; otherwise a piece
        // that is too wide would leave an empty line in front of it.
        if (current.empty() || measure(joined.Strip(wxString::both)) <= width) {
            current = joined;
            continue;
        }
        lines.push_back(current.Strip(wxString::both));
        current = next;
    }
    if (!current.empty())
        lines.push_back(current.Strip(wxString::both));
    wxString result;
    for (const wxString& line : lines) {
        if (!result.empty())
            result += "\n";
        // A line can still be too wide here only when it holds a single piece, and that piece is
        // then cut in its middle.
        result += measure(line) <= width ? line : cutWord(line, width, measure);
    }
    return result;
}

} // namespace

// Tries the whole line first, then the forms with folders left out, and wraps only when none of
// them fits on one line. The forms come longest first, so the first match loses the fewest
// folders. Wrapping starts from the shortest form, or from the whole line when its path has
// nothing to leave out. The result may contain line breaks.
wxString PageReview::fitLine(const wxString& line, int width, const Measure& measure, std::size_t keepLast)
{
    if (measure(line) <= width)
        return line;
    const std::vector<wxString> forms = shortenedForms(line, keepLast);
    for (const wxString& form : forms)
        if (measure(form) <= width)
            return form;
    return wrap(forms.empty() ? line : forms.back(), width, measure);
}

bool PageReview::isShortened(const wxString& shown, const wxString& whole)
{
    // Spaces and line breaks are ignored because wrap moves or strips them without losing any
    // text. Only a "..." put in place of folders or characters makes the two differ.
    const auto bare = [](wxString text) {
        text.Replace("\n", "");
        text.Replace(" ", "");
        return text;
    };
    return bare(shown) != bare(whole);
}

// Returns an empty string for a usable folder, otherwise "device" or "access", which
// showDestination turns into a message. A null check skips the device test. The device test runs
// before the access test, so a folder failing both is reported as "device".
std::string PageReview::destinationRefusal(const std::string& folder, const ScannedDeviceCheck* scanned)
{
    if (folder.empty() || folder.front() != '/')
        return "access";
    // A device that cannot be examined cannot be told apart from the folder's disk: the
    // check then finds every place on it.
    if (scanned && scanned->isOnScannedDevice(folder))
        return "device";
    // The folder itself need not exist yet. Its nearest existing ancestor must allow both writing
    // and searching, as making an entry in a folder needs the two permissions together.
    const std::string existing = existingFolderOf(folder);
    if (existing.empty() || ::access(existing.c_str(), W_OK | X_OK) != 0)
        return "access";
    return {};
}

// Needed by wxWidgets to create the class by name. It creates no window and does not run
// buildLayout, so CreateControls and the update methods cannot work on a page made this way alone.
PageReview::PageReview() = default;

PageReview::PageReview(wxWindow* parent, const wxSize& size)
{
    // Adds the flag to the extra styles already set. It keeps command events of the controls
    // inside from travelling on to the page's parent.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    Create(parent, kPageId, wxDefaultPosition, size,
           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    buildLayout();
    CentreOnParent(wxBOTH);
}

wxPanel* PageReview::buildBox(wxWindow* parent, int id, WXUtils::TransparentText*& prefix, wxStaticText*& value,
                              wxBoxSizer*& symbols, int)
{
    wxPanel* box = makePanel(parent, id);
    // The page paints the boxes itself: this one handler serves all four and finds its box through
    // the event object.
    box->Bind(wxEVT_PAINT, &PageReview::onBoxPaint, this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    box->SetSizer(row);
    // The prefix and the symbols take what they need; the value takes the rest of the row.
    prefix = new WXUtils::TransparentText(box, "Prefix", 0, "staticText");
    row->Add(prefix, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    symbols = new wxBoxSizer(wxHORIZONTAL);
    row->Add(symbols, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    symbols->Add(1, 1, 1, wxALIGN_CENTER_VERTICAL);
    // No auto-resize, together with the minimum width of 1 below, lets the sizer alone decide the
    // width. Otherwise a long path would push the box wider instead of being shortened by
    // showFitted.
    value = new wxStaticText(box, wxID_STATIC, "Value", wxDefaultPosition, wxDefaultSize,
                             wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "staticText");
    value->SetMinSize(wxSize(1, -1));
    row->Add(value, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return box;
}

void PageReview::buildLayout()
{
    auto* page = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(page);
    m_left = makePanel(this, kLeftAreaId);
    m_left->SetBackgroundColour(wxColour(227, 237, 103));
    page->Add(m_left, 0, wxEXPAND, 0);
    m_centre = makePanel(this, kCentreAreaId);
    m_centre->SetBackgroundColour(wxColour(165, 253, 128));
    page->Add(m_centre, 1, wxEXPAND | wxALL, 5);
    // The one area with a control: a plain panel, the others are no Tab stops.
    m_right = new wxPanel(this, kRightAreaId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    m_right->SetBackgroundColour(wxColour(146, 254, 254));
    page->Add(m_right, 0, wxEXPAND | wxALL, 5);

    auto* centre = new wxBoxSizer(wxVERTICAL);
    m_centre->SetSizer(centre);
    centre->Add(5, 5, 0, wxEXPAND | wxALL, 5);
    const auto symbol = [](wxWindow* parent, wxBoxSizer* symbols) {
        auto* bitmap = new WXUtils::TransparentBitmap(parent, "staticBitmap");
        symbols->Add(bitmap, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
        return bitmap;
    };
    const auto closeSymbols = [](wxBoxSizer* symbols) { symbols->Add(1, 1, 1, wxALIGN_CENTER_VERTICAL); };
    // Each buildBox call points this at the new box's own sizer, so a box's pictures and its
    // closing spacer must be added before the next box is built.
    wxBoxSizer* symbols = nullptr;
    m_boxes[0] = buildBox(m_centre, kCategoryBoxId, m_categoryPrefix, m_categoryValue, symbols, 10);
    for (auto& categorySymbol : m_categorySymbols)
        categorySymbol = symbol(m_boxes[0], symbols);
    closeSymbols(symbols);
    m_boxes[1] = buildBox(m_centre, kDeviceBoxId, m_devicePrefix, m_deviceValue, symbols, 10);
    m_deviceSymbol = symbol(m_boxes[1], symbols);
    closeSymbols(symbols);
    m_boxes[2] = buildBox(m_centre, kBrandBoxId, m_brandPrefix, m_brandValue, symbols, 10);
    m_brandSymbol = symbol(m_boxes[2], symbols);
    closeSymbols(symbols);
    m_boxes[3] = buildBox(m_centre, kDestinationBoxId, m_destinationPrefix, m_destinationValue, symbols, 1);
    m_destinationSymbol = symbol(m_boxes[3], symbols);
    closeSymbols(symbols);
    // A value that changes its width fits its line again.
    for (wxStaticText* value : {m_categoryValue, m_deviceValue, m_brandValue, m_destinationValue})
        value->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            // Skip lets the text control handle its own resize as well. Whichever value changed,
            // all four lines are fitted again.
            event.Skip();
            showValueLines();
        });
    for (wxPanel* box : m_boxes)
        centre->Add(box, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    centre->Add(5, 5, 0, wxEXPAND | wxALL, 5);

    auto* right = new wxBoxSizer(wxVERTICAL);
    m_right->SetSizer(right);
    right->Add(5, 5, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_destinationButton = new WXUtils::TransparentButton(m_right, kDestinationButtonId, "button");
    right->Add(m_destinationButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_destinationLabel =
        new WXUtils::TransparentText(m_right, "Destination", wxALIGN_CENTRE | wxST_NO_AUTORESIZE, "staticText");
    right->Add(m_destinationLabel, 0, wxEXPAND | wxALL, 5);
}

void PageReview::CreateControls()
{
    KVController& c = controller();
    for (wxWindow* window : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_left),
                             static_cast<wxWindow*>(m_centre), static_cast<wxWindow*>(m_right)})
        c.applyStyle("Main", window);
    for (wxPanel* box : m_boxes)
        c.applyStyle("ReviewBox", box);
    m_destinationLook.setButton(m_destinationButton);
    m_destinationLook.loadFromOEM(c.getOEMGroup("UI/Graphics/PageReview/ButtonDestination"));
    // The order must match the category numbers 0 to 3 that UpdateContents uses for both the
    // pictures and the names.
    const char* const symbols[] = {"Image", "Video", "Music", "Other"};
    for (std::size_t i = 0; i < m_categorySymbols.size(); ++i)
        m_categorySymbols[i]->SetBitmap(
            UIResources::loadBitmap(c.getOEMValue(std::string("UI/Graphics/PageReview/") + symbols[i])));
    m_destinationSymbol->SetBitmap(UIResources::loadBitmap(c.getOEMValue("UI/Graphics/PageReview/Destination")));
    // Equal minimum and maximum widths pin a side area, so the centre, the only one with a stretch
    // factor, takes up every change of the page's width. The height stays free.
    const auto fixWidth = [&c](wxWindow* area, const char* path) {
        const int width = UIResources::intOf(c.getOEMValue(path));
        area->SetSize(width, area->GetSize().GetHeight());
        area->SetMinSize(wxSize(width, -1));
        area->SetMaxSize(wxSize(width, -1));
    };
    fixWidth(m_left, "UI/Config/Review/LeftAreaWidth");
    fixWidth(m_right, "UI/Config/Review/RightAreaWidth");
    for (wxWindow* text : {static_cast<wxWindow*>(m_categoryPrefix), static_cast<wxWindow*>(m_devicePrefix),
                           static_cast<wxWindow*>(m_brandPrefix), static_cast<wxWindow*>(m_destinationPrefix),
                           static_cast<wxWindow*>(m_categoryValue), static_cast<wxWindow*>(m_deviceValue),
                           static_cast<wxWindow*>(m_brandValue), static_cast<wxWindow*>(m_destinationValue)})
        c.applyStyle("GenericText", text);
    c.applyStyle("ButtonLabel", m_destinationLabel);
    Layout();
}

void PageReview::UpdateTexts()
{
    KVController& c = controller();
    const auto text = [&c](const char* key) {
        return WXUtils::fromWide(c.translate(key, Translation::VariableSet::empty()));
    };
    m_categoryPrefix->SetLabel(text("PageReview.LabelCategoryPrefix"));
    m_devicePrefix->SetLabel(text("PageReview.LabelDevicePrefix"));
    m_brandPrefix->SetLabel(text("PageReview.LabelBrandPrefix"));
    m_destinationPrefix->SetLabel(text("PageReview.LabelDestinationPrefix"));
    m_destinationLabel->SetLabel(text("PageReview.LabelButtonDestination"));
    // Must follow the new labels, since the common width depends on their length in the current
    // language.
    alignPrefixes();
}

void PageReview::alignPrefixes()
{
    const std::array<WXUtils::TransparentText*, 4> prefixes = {m_categoryPrefix, m_devicePrefix, m_brandPrefix,
                                                               m_destinationPrefix};
    int widest = 0;
    for (WXUtils::TransparentText* prefix : prefixes) {
        // The old minimum and the cached best size are dropped before measuring; otherwise the
        // column could not become narrower again after a change to shorter labels.
        prefix->SetMinSize(wxDefaultSize);
        prefix->InvalidateBestSize();
        widest = std::max(widest, prefix->GetBestSize().GetWidth());
    }
    // All four get the widest width, so the symbols of each box start in the same column: 60, 85,
    // 70 and 40 all become 85.
    for (WXUtils::TransparentText* prefix : prefixes)
        prefix->SetMinSize(wxSize(widest, -1));
    m_centre->Layout();
}

void PageReview::UpdateContents()
{
    KVController& c = controller();
    const auto text = [&c](const char* key, const Translation::VariableSet& variables) {
        return WXUtils::fromWide(c.translate(key, variables));
    };
    const char* const names[] = {"PageReview.CategoryImage", "PageReview.CategoryVideo", "PageReview.CategoryMusic",
                                 "PageReview.CategoryOther"};
    wxString categories;
    for (int category = 0; category < 4; ++category) {
        const bool enabled = c.isCategoryEnabled(category);
        m_categorySymbols[category]->Show(enabled);
        if (!enabled)
            continue;
        if (!categories.empty())
            categories += ", ";
        categories += text(names[category], Translation::VariableSet::empty());
    }
    m_valueLines[0] = categories;

    KV::DeviceReference* device = c.findSelectedDevice();
    if (device) {
        const auto icon = c.getDeviceIcon(*device);
        // The cast gives null both for a missing icon and for one of another type, and either way
        // the symbol is left empty.
        const auto* bitmap = dynamic_cast<const WXDeviceIconBitmap*>(icon.get());
        m_deviceSymbol->SetBitmap(bitmap ? bitmap->getBitmap() : wxBitmap());
        Translation::VariableSet properties;
        KVApp::getDeviceProperties(*device, properties);
        const char* key = nullptr;
        switch (device->getDeviceClass()) {
        case Devices::dcPhysical:
            key = "PageReview.LabelPhysicalDevice";
            break;
        case Devices::dcLogical:
            key = "PageReview.LabelLogicalDevice";
            break;
        case Devices::dcVirtual:
            key = "PageReview.LabelVirtualDevice";
            break;
        default:
            break;
        }
        if (key)
            m_valueLines[1] = text(key, properties);
    } else {
        // The device went away since it was chosen: nothing to name.
        m_deviceSymbol->SetBitmap(wxBitmap());
        m_valueLines[1].clear();
    }

    const std::string brand = c.getSelectedBrand();
    const std::string brandPicture = "UI/Graphics/Brands/" + brand;
    // All three conditions are tested before the picture is read, so a brand without one shows an
    // empty symbol.
    m_brandSymbol->SetBitmap(!brand.empty() && c.findBrand(brand) && c.hasOEMValue(brandPicture)
                                 ? UIResources::loadBitmap(c.getOEMValue(brandPicture))
                                 : wxBitmap());
    // The brand as the type-and-brand page names it, so the catch-all reads in the user's
    // language; a brand the language files do not name shows its own name.
    const std::string brandKey = "PageTypeBrand.Brands." + brand + "Line1";
    const Translation::TranslationManager* translations = c.getTranslations();
    m_valueLines[2] = !brand.empty() && translations && translations->hasString(brandKey)
                          ? text(brandKey.c_str(), Translation::VariableSet::empty())
                          : WXUtils::fromUtf8(brand);

    const std::string folder = c.getSaveDirectory();
    // The pointer from get() is valid for this call only, while the returned object still lives;
    // it must not be kept. m_refusal has to be set before showDestination, which reads it.
    m_refusal = destinationRefusal(folder, c.getSelectedDeviceCheck().get());
    showDestination(folder);
    // After the centre's layout, against the values' laid-out widths.
    showValueLines();
    c.updateControlStates();
}

void PageReview::showDestination(const std::string& folder)
{
    KVController& c = controller();
    // Remembers the folder on show, which after a refused choice differs from the stored save
    // directory.
    m_shownDestination = folder;
    m_destinationLine = WXUtils::fromUtf8(folder);
    if (!m_refusal.empty()) {
        // Shown as refused: the reason in front of the folder; the line as a whole is fitted.
        const char* key =
            m_refusal == "device" ? "PageReview.DestinationOnScannedDevice" : "PageReview.DestinationNotWritable";
        Translation::VariableSet variables;
        variables.set("Path", folder);
        m_destinationLine = WXUtils::fromWide(c.translate(key, variables));
    }
    // Only the last folder has to survive shortening here, so that the target's own name stays
    // readable. The line is stored before this Layout because a size event may fit it again from
    // the member.
    if (showFitted(*m_destinationValue, m_destinationLine, 1))
        m_centre->Layout();
}

// Returns true when the value's minimum height changed, up or down; the caller must then lay the
// centre out again.
bool PageReview::showFitted(wxStaticText& value, const wxString& whole, std::size_t keepLast)
{
    // Text can be measured only on a device context with a bitmap selected, and the value's own
    // font makes the widths match what is drawn.
    wxBitmap probe(1, 1, 32);
    wxMemoryDC dc(probe);
    dc.SetFont(value.GetFont());
    const auto measure = [&dc](const wxString& line) { return dc.GetTextExtent(line).GetWidth(); };
    const wxString shown = fitLine(whole, value.GetClientSize().GetWidth(), measure, keepLast);
    // The LabelText calls treat "&" as a plain character, so a folder named "a&b" is shown as it
    // is. An unchanged text is not set again.
    if (value.GetLabelText() != shown)
        value.SetLabelText(shown);
    if (!isShortened(shown, whole))
        value.UnsetToolTip();
    else if (value.GetToolTipText() != whole)
        value.SetToolTip(whole);
    // A wrapped line makes its box higher.
    const int height = dc.GetMultiLineTextExtent(shown.empty() ? wxString("X") : shown).GetHeight();
    if (value.GetMinSize().GetHeight() == height)
        return false;
    value.SetMinSize(wxSize(1, height));
    return true;
}

void PageReview::showValueLines()
{
    // The value lines are fitted again whenever a value changes its size; laying the centre
    // out again for a changed height resizes them once more.
    if (m_fitting)
        return;
    m_fitting = true;
    const std::array<wxStaticText*, 3> values = {m_categoryValue, m_deviceValue, m_brandValue};
    bool higher = false;
    for (std::size_t i = 0; i < values.size(); ++i)
        higher = showFitted(*values[i], m_valueLines[i], 2) || higher;
    higher = showFitted(*m_destinationValue, m_destinationLine, 1) || higher;
    // Size events that arrive during this Layout find m_fitting set and return at once, which ends
    // the cycle of fitting and laying out.
    if (higher)
        m_centre->Layout();
    m_fitting = false;
}

void PageReview::chooseDestination()
{
    KVController& c = controller();
    const wxString chosen = folderChooser().choose(
        wxGetTopLevelParent(this),
        WXUtils::fromWide(c.translate("PageReview.DestinationDialogTitle", Translation::VariableSet::empty())),
        WXUtils::fromUtf8(c.getSaveDirectory()));
    // An empty answer leaves both the stored folder and the one on show untouched.
    if (chosen.empty())
        return;
    const std::string folder = WXUtils::toUtf8(chosen);
    const std::string refusal = destinationRefusal(folder, c.getSelectedDeviceCheck().get());
    if (!refusal.empty()) {
        // Nothing is stored; the refused folder stays on show until another is chosen.
        m_refusal = refusal;
        // Only the display changes: the next UpdateContents reads the stored directory and shows
        // that one again.
        showDestination(folder);
        c.updateControlStates();
        return;
    }
    // Cleared before showDestination, which would otherwise put the reason of an earlier refusal
    // in front of the new folder.
    m_refusal.clear();
    c.setSaveDirectory(folder);
    // Reads the folder back from the controller, so the page shows what the setting now holds.
    showDestination(c.getSaveDirectory());
    c.updateControlStates();
}

void PageReview::onDestinationClicked(wxCommandEvent&)
{
    chooseDestination();
}

void PageReview::paintBox(wxWindow& box, wxDC& dc)
{
    const wxRect rect(box.GetClientSize());
    dc.SetPen(*wxTRANSPARENT_PEN);
    const wxWindow* parent = box.GetParent();
    // The whole area is filled with the parent's colour first, so the corners left outside the
    // rounded shape blend into the surroundings. Without a parent the box's own colour is used,
    // and the corners look square.
    dc.SetBrush(wxBrush(parent ? parent->GetBackgroundColour() : box.GetBackgroundColour()));
    dc.DrawRectangle(rect);
    dc.SetBrush(wxBrush(box.GetBackgroundColour()));
    dc.DrawRoundedRectangle(rect, 10);
}

void PageReview::onBoxPaint(wxPaintEvent& event)
{
    auto* box = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (!box)
        return;
    // A paint context must belong to the window being painted, so it is made for the box and not
    // for the page that handles the event.
    wxPaintDC dc(box);
    paintBox(*box, dc);
}
