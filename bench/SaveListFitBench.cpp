// The save page's file list: one report-mode list row per saved file, its five columns fitted
// to their contents at rows 1, 21, 41 ... and once at the end. Fitting measures every row
// of the generic list each time, so fitting every 20 rows costs about N^2/40 row
// measurements in all. Compares the append alone, the append with the periodic fitting,
// and the append with one fitting at the end.
//
//   xvfb-run -a build/bin/SaveListFitBench [N ...]    (default 1000 5000 10000)
// Prints, per N and mode, the total time and the time per row.

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum Mode { kAppendOnly, kFitEvery20, kFitAtEnd };

void fitAll(wxListCtrl& list)
{
    for (int column = 0; column < 5; ++column)
        list.SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
}

double run(int count, Mode mode)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 400));
    auto* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT);
    const char* headings[] = {"File name", "Status", "Size", "Properties", "Device"};
    for (int column = 0; column < 5; ++column)
        list->InsertColumn(column, headings[column]);
    frame->Show();
    const auto start = std::chrono::steady_clock::now();
    for (int row = 0; row < count; ++row) {
        const long index = list->InsertItem(list->GetItemCount(), wxString::Format("File%05d.JPG", row + 1));
        list->SetItem(index, 1, "OK");
        list->SetItem(index, 2, wxString::Format("%d", 100000 + row * 37));
        list->SetItem(index, 3, "4000 x 3000");
        list->SetItem(index, 4, "Canon EOS 5D");
        if (mode == kFitEvery20 && list->GetItemCount() % 20 == 1)
            fitAll(*list);
        list->EnsureVisible(index);
    }
    if (mode != kAppendOnly)
        fitAll(*list);
    wxTheApp->Yield(true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frame->Destroy();
    wxTheApp->Yield(true);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp());
    // The toolkit sees only the program name; the row counts are ours.
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
        return 1;
    }
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 5000, 10000};
    const char* names[] = {"append only", "fit every 20 rows", "fit at the end"};
    for (int count : counts) {
        for (Mode mode : {kAppendOnly, kFitEvery20, kFitAtEnd}) {
            const double seconds = run(count, mode);
            std::printf("%6d rows  %-18s %8.3f s  %8.1f us/row\n", count, names[mode], seconds,
                        seconds * 1e6 / count);
            std::fflush(stdout);
        }
    }
    wxEntryCleanup();
    return 0;
}
