#pragma once

#include "app/src/Images/ImageDataRequest.h"
#include "app/src/Images/ImageParseResult.h"
#include "app/src/Images/ImageProducerPool.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace Image {

class ImageCacheEventHandler;
class ImageData;
class ImageDecoder;
struct ImageDataResponse;

// Decoded images of registered files under string keys, decoded in the background by the
// cache's own producer pool and kept within a memory budget by dropping the least recently
// used ones. One instance works either in thumbnail mode or in preview mode; every image is
// fitted into the cache's box (maxWidth x maxHeight).
//
// Every operation runs on the GUI thread; nothing here waits for a decode. How the scan
// result feeds it:
//   - addImage(key, scratchFile, fileType) once a found file is complete (file type from
//     the identifier's record); setImageFile(key, path) after the file was saved elsewhere;
//   - requestImageData(key) for what is on screen, cancelImageData(key) for what scrolled
//     away, removeImage(key) for items that go;
//   - handleImageData() on every timer tick: it stores finished decodes and calls the
//     listener (imageDataAvailable / imageDataExpired) from inside that call.
class ImageCache {
public:
    struct Item {
        std::string key;
        std::string file;
        std::uint32_t fileType = 0;
        bool hasResult = false;
        std::unique_ptr<ImageData> image;
        ImageRequestHandle pendingRequest = nullptr;
        EImageParseResult result = Canceled;
        std::optional<std::list<Item*>::iterator> recencyPosition;
    };

    // decoder: null for the program's image loader; tests pass their own (it must outlive
    // the cache). Budget 128 MiB.
    ImageCache(const std::string& converterPath, std::int32_t maxWidth, std::int32_t maxHeight, bool thumbnailMode,
               ImageDecoder* decoder = nullptr);
    // Forgets every key, then stops and joins the producers.
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // At least 4 MiB.
    void setBudgetMB(std::uint64_t mebibytes);
    // Room for n images of the full box at 32 bits per pixel, at least 4 MiB.
    void setBudgetForImages(std::uint64_t count);
    std::uint64_t getBudgetMB() const { return m_budgetMB; }
    std::uint64_t getUsedMB() const { return m_used >> 20; }
    std::uint64_t getUsedBytes() const { return m_used; }
    std::int32_t getMaxWidth() const { return m_maxWidth; }
    std::int32_t getMaxHeight() const { return m_maxHeight; }
    bool isThumbnailMode() const { return m_thumbnailMode; }
    void setEventHandler(ImageCacheEventHandler* handler) { m_eventHandler = handler; }
    ImageProducerPool& getPool() { return m_pool; }

    // Registers an image source; nothing when the key exists already.
    void addImage(const std::string& key, const std::string& file, std::uint32_t fileType);
    // Asks for the key's image. A stored result (also Unsupported or Failed) is told again on
    // the next handleImageData without a new decode; so is the present state (Canceled) of a
    // decode still running.
    void requestImageData(const std::string& key);
    // Withdraws a pending request: a queued one is never decoded, the result of a running
    // one is dropped.
    void cancelImageData(const std::string& key);
    // Forgets the key; nobody is told about it any more.
    void removeImage(const std::string& key);
    void setImageFile(const std::string& key, const std::string& file);
    void removeAll();

    Item* findItem(const std::string& key);
    // Moves an item that holds an image to the front of the recency list.
    void touchItem(Item& item);

    // Stores finished decodes, tells the listener, then drops least recently used images
    // while more than the budget is used. Call on every timer tick.
    void handleImageData();

    // The number of items that hold an image.
    std::size_t getImageCount() const { return m_recency.size(); }

private:
    void cancelPending(Item& item);
    void handleItemImageDataResponse(Item& item, ImageDataResponse& response);
    void expire();

    std::int32_t m_maxWidth;
    std::int32_t m_maxHeight;
    bool m_thumbnailMode;
    std::uint64_t m_budgetMB = 128;
    std::uint64_t m_used = 0;
    ImageCacheEventHandler* m_eventHandler = nullptr;
    std::map<std::string, std::unique_ptr<Item>> m_items;
    std::map<ImageRequestHandle, Item*> m_pending;
    std::list<Item*> m_recency;
    std::set<std::string> m_notifyKeys;
    // Last: its destructor joins the producers while the rest still exists.
    ImageProducerPool m_pool;
};

} // namespace Image
