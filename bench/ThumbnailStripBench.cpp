// Memory of the thumbnail strip with 10,000 items, scrolled from end to end on a virtual X
// server (xvfb-run -a build/bin/ThumbnailStripBench). Thumbnails come from a stand-in cache
// that keeps at most a budget of bitmaps (least recently used dropped, its item back on the
// shared placeholder), as the scan result's thumbnail cache does. Reports the peak resident
// memory after filling the strip and after the scroll; the growth stays within the
// cache's budget plus a constant (the strip keeps only the owner's shared bitmaps and one
// back buffer of its own size).

#include "gui/src/WXScanBitmapMaker.h"
#include "gui/src/WXThumbnails.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kThumbWidth = 96;
constexpr int kThumbHeight = 72;
constexpr std::uint64_t kBudgetBytes = 32ull << 20;

std::uint64_t residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

class BoundedThumbnails {
public:
    explicit BoundedThumbnails(WXUtils::WXThumbnails& strip) : m_strip(strip)
    {
        wxImage grey(kThumbWidth, kThumbHeight);
        grey.SetRGB(wxRect(0, 0, kThumbWidth, kThumbHeight), 128, 128, 128);
        m_placeholder = std::make_shared<WXScanBitmap>(wxBitmap(grey));
    }
    const KVApp::ScanBitmapRef& placeholder() const { return m_placeholder; }
    // Gives the visible items their bitmaps, expiring the least recently used beyond the budget.
    void showVisible()
    {
        for (int i = m_strip.getFirstVisibleIndex(); i < m_strip.getVisibleEnd(); ++i) {
            auto found = m_held.find(i);
            if (found != m_held.end()) {
                m_recency.splice(m_recency.begin(), m_recency, found->second.second);
                continue;
            }
            wxImage image(kThumbWidth, kThumbHeight);
            image.SetRGB(wxRect(0, 0, kThumbWidth, kThumbHeight), i % 256, (i / 256) % 256, 200);
            auto bitmap = std::make_shared<WXScanBitmap>(wxBitmap(image));
            m_recency.push_front(i);
            m_held[i] = {bitmap, m_recency.begin()};
            m_strip.item(i)->setBitmap(bitmap);
            m_used += std::uint64_t{kThumbWidth} * kThumbHeight * 4;
            while (m_used > kBudgetBytes) {
                const int oldest = m_recency.back();
                m_recency.pop_back();
                m_held.erase(oldest);
                m_strip.item(oldest)->setBitmap(m_placeholder);
                m_used -= std::uint64_t{kThumbWidth} * kThumbHeight * 4;
            }
        }
    }

private:
    WXUtils::WXThumbnails& m_strip;
    KVApp::ScanBitmapRef m_placeholder;
    std::map<int, std::pair<KVApp::ScanBitmapRef, std::list<int>::iterator>> m_held;
    std::list<int> m_recency;
    std::uint64_t m_used = 0;
};

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "ThumbnailStripBench: run under xvfb-run\n");
        return 1;
    }
    wxDisableAsserts();
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    wxInitAllImageHandlers();
    // The item count: 10,000 unless given.
    const int kItems = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const std::uint64_t start = residentKiB("VmHWM:");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1280, 400));
    auto* strip = new WXUtils::WXThumbnails(frame);
    WXUtils::WXThumbnailsAppearance look = strip->getAppearance();
    look.sizes.thumbnailWidth = kThumbWidth;
    look.sizes.thumbnailHeight = kThumbHeight;
    strip->setAppearance(look);
    strip->SetSize(0, 0, 1200, 200);
    frame->Show();
    BoundedThumbnails cache(*strip);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kItems; ++i) {
        WXUtils::WXThumbnailsItem* item = strip->insertThumbnail(i, "File" + std::to_string(i) + ".jpg");
        item->setBitmap(cache.placeholder());
    }
    strip->render();
    const std::uint64_t filled = residentKiB("VmHWM:");
    int renders = 0;
    const auto pass = [&] {
        for (std::int64_t position = 0; position <= strip->getMaximumScroll();
             position += strip->getItemPitch() * 2) {
            strip->setScrollPosition(position);
            cache.showVisible();
            strip->render();
            ++renders;
        }
    };
    pass();
    const std::uint64_t scrolled = residentKiB("VmHWM:");
    // A second pass: a strip that kept anything per item would grow again.
    pass();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::uint64_t second = residentKiB("VmHWM:");
    std::printf("items %d, renders %d, %.2f s\n", kItems, renders, seconds);
    std::printf("peak resident KiB: start %llu, filled %llu, after scroll %llu\n",
                static_cast<unsigned long long>(start), static_cast<unsigned long long>(filled),
                static_cast<unsigned long long>(scrolled));
    std::printf("growth while scrolling %llu KiB, in a second pass %llu KiB, cache budget %llu KiB\n",
                static_cast<unsigned long long>(scrolled - filled),
                static_cast<unsigned long long>(second - scrolled),
                static_cast<unsigned long long>(kBudgetBytes >> 10));
    frame->Destroy();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
