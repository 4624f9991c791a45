#pragma once

#include "app/src/Scan/ScanImageCache.h"
#include "app/src/Scan/ScanResultItem.h"
#include "core/src/Result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace KVApp {

class ScanResultEventHandler;
class ScanThreadEvent;
class ScanThreadEventFileRecoverable;

// Everything a scan has found, as the GUI thread keeps it: one item per found file, made
// from the scan thread's events, with the thumbnail and preview caches the items' images
// come from, and one listener told of every change. GUI thread only.
//
// Display names are unique ignoring case, and so are the names the save writes: an item in
// doubt holds the name it is saved under (FindName::savedName) too. A whole file found by name
// gets its plain name even when a file in doubt came first with it; a file in doubt never
// takes it from a whole one. Names found on a scanned disk are data: they are made one safe
// file-name component before they are used.
class ScanResult {
public:
    enum EPlaceholder : std::int32_t {
        phPreviewGenerating = 0,
        phPreviewFailed,
        phPreviewUnsupported,
        phThumbnailGenerating,
        phThumbnailFailed,
        phThumbnailUnsupported,
    };
    static constexpr std::size_t kPlaceholderTables = 6;
    static constexpr std::size_t kCategoryCount = 7;

    // The caches may be null (no images); the bitmap maker may be null (no bitmaps:
    // decoded images then count as failed).
    ScanResult(std::unique_ptr<ScanImageCache> thumbnails, std::unique_ptr<ScanImageCache> previews,
               ScanBitmapMaker* bitmaps = nullptr);
    ~ScanResult();
    ScanResult(const ScanResult&) = delete;
    ScanResult& operator=(const ScanResult&) = delete;

    // The cache budgets for images of width x height: a budget too small for 120
    // thumbnails (20 previews) becomes 160 (32) of them; 64-bit arithmetic, bytes.
    static std::uint64_t thumbnailBudgetBytes(std::uint32_t budgetMiB, std::uint32_t width, std::uint32_t height);
    static std::uint64_t previewBudgetBytes(std::uint32_t budgetMiB, std::uint32_t width, std::uint32_t height);
    // Producer threads of the thumbnail cache for a number of usable processors.
    static std::uint32_t thumbnailProducerCount(std::uint32_t processors);

    void handleEvent(ScanThreadEvent& event);
    ScanResultItem* findItem(const std::string& key) const;
    std::size_t getItemCount() const { return m_items.size(); }
    ScanResultItem* getItem(std::size_t index) const { return m_items.at(index).get(); }
    std::size_t countSelectedItems() const;
    void clear();
    // Every item lets go of its scratch file, which stays on disk past the item (the end of
    // a run that keeps its finds for the next start).
    void releaseScratchFiles();
    // Told whenever an item gets the name it would be saved under, or that name changes: as
    // it comes in, is renamed, moves to another name or comes in doubt.
    using NameListener = std::function<void(const ScanResultItem& item)>;
    void setNameListener(NameListener listener) { m_nameListener = std::move(listener); }
    void handleImageData();

    // The caches' deliveries (GUI thread, from handleImageData).
    void imageDataAvailable(ScanImageCache* cache, const std::string& key, std::int32_t outcome,
                            const ScanImageView* image);
    void imageDataExpired(ScanImageCache* cache, const std::string& key);

    void setEventHandler(ScanResultEventHandler* handler) { m_handler = handler; }
    ScanResultEventHandler* getEventHandler() const { return m_handler; }
    ScanImageCache* getThumbnailCache() const { return m_thumbnails.get(); }
    ScanImageCache* getPreviewCache() const { return m_previews.get(); }
    void setPlaceholder(EPlaceholder table, std::uint32_t category, ScanBitmapRef bitmap);
    ScanBitmapRef getPlaceholder(EPlaceholder table, std::uint32_t category) const;
    ScanBitmapMaker* getBitmapMaker() const { return m_bitmaps; }

    Utils::Result getScanOutcome() const { return m_scanOutcome; }
    void setScanOutcome(Utils::Result result) { m_scanOutcome = result; }
    // How many blocks of the device the scan could not read (read as zeros): the files that
    // touch them are kept as not verified. Set when the scan ends.
    std::uint64_t getUnreadableBlocks() const { return m_unreadableBlocks; }
    void setUnreadableBlocks(std::uint64_t blocks) { m_unreadableBlocks = blocks; }
    // How many bytes of the volumes (or partitions) the device holds lie past its end (an
    // image copied short of its card): the files that lay there are not found. Set when the
    // scan ends.
    std::uint64_t getBytesPastEnd() const { return m_bytesPastEnd; }
    void setBytesPastEnd(std::uint64_t bytes) { m_bytesPastEnd = bytes; }

    // Names, used by the items.
    bool isNameTaken(const std::string& name) const;
    // The item that holds the name (ignoring case), or null.
    ScanResultItem* getNameHolder(const std::string& name) const;
    void addName(const std::string& name, ScanResultItem* item);
    void removeName(const std::string& name);
    // The item's display name and, when it is in doubt, that name with the suffix.
    void holdNames(ScanResultItem* item);
    void releaseNames(ScanResultItem* item);
    // The item has just come in doubt: it holds its name with the suffix too, or, when
    // another file has that name, moves to the next free name of its series.
    void holdSavedName(ScanResultItem* item);
    void registerItem(ScanResultItem* item);
    void updateItem(ScanResultItem* item);
    void removeItem(ScanResultItem* item);

private:
    struct SeriesEntry {
        std::string series;
        std::uint32_t number;
    };
    // "File%03i" from 1 (fileCounter), else base with " (%i)" from 1 after the plain name;
    // then "." and the extension when there is one.
    struct NameSeries {
        std::string base;
        std::string extension;
        bool fileCounter = false;
        std::string nameAt(std::uint32_t number) const;
    };

    void addItem(ScanThreadEventFileRecoverable& event);
    NameSeries seriesOf(const ScanResultItem& item) const;
    // The first name of the item's series that is free, with the suffix too when the item
    // is in doubt.
    std::string makeItemName(const ScanResultItem& item);
    // The first free name of the series; for an item in doubt the name it is saved under
    // must be free as well.
    std::string takeSeriesName(const NameSeries& series, bool inDoubt);
    // A name found on the disk is the file's own, while an item in doubt only made its
    // saved name by adding the suffix: such an item moves out of the way. A whole file
    // (whole) takes its plain name from an item in doubt that shows it, so that the name
    // the user looks for is the whole file's. An item already saved, or named by the user,
    // keeps its name.
    void giveWayTo(const std::string& foundName, bool whole);
    void moveToNextFreeName(ScanResultItem* item);

    std::vector<std::unique_ptr<ScanResultItem>> m_items;
    std::unordered_map<std::string, ScanResultItem*> m_keyIndex;
    std::unordered_map<std::string, ScanResultItem*> m_nameIndex;
    // Per name series (lower-cased base and extension), the lowest number that may be free;
    // every lower number was taken when it was passed. Freed series names step it back.
    std::unordered_map<std::string, std::uint32_t> m_seriesNext;
    std::unordered_map<std::string, SeriesEntry> m_seriesOfName;
    ScanResultEventHandler* m_handler = nullptr;
    NameListener m_nameListener;
    Utils::Result m_scanOutcome = Utils::resOK;
    std::uint64_t m_unreadableBlocks = 0;
    std::uint64_t m_bytesPastEnd = 0;
    std::unique_ptr<ScanImageCache> m_thumbnails;
    std::unique_ptr<ScanImageCache> m_previews;
    ScanBitmapMaker* m_bitmaps;
    std::array<std::array<ScanBitmapRef, kCategoryCount>, kPlaceholderTables> m_placeholders;
};

} // namespace KVApp
