/*
 * Holds decoded images by key, gets them from a producer pool and drops the least recently used
 * when the memory budget is exceeded. requestImageData submits a decode or, if the state is
 * already known, only queues a notification; handleImageData later collects the responses, tells
 * the listener and trims to the budget. m_items owns the items, while m_pending and m_recency hold
 * plain pointers to them, so an item must leave both before it is erased. An item is in m_recency
 * exactly while it holds an image, and m_used is the sum of those images' sizes.
 */
#include "app/src/Images/ImageCache.h"

#include "app/src/Images/ImageCacheEventHandler.h"
#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDataResponse.h"
#include "core/src/LogEntry.h"

#include <algorithm>

namespace Image {

namespace {

constexpr const char* kLogTag = "ImageCache";
constexpr std::uint64_t kMinimumBudgetMB = 4;

} // namespace

ImageCache::ImageCache(const std::string& converterPath, std::int32_t maxWidth, std::int32_t maxHeight,
                       bool thumbnailMode, ImageDecoder* decoder)
    : m_maxWidth(maxWidth), m_maxHeight(maxHeight), m_thumbnailMode(thumbnailMode), m_pool(converterPath, decoder)
{
}

ImageCache::~ImageCache()
{
    // This must happen in the body: cancelling needs m_pool, which as the last member is the first
    // to be destroyed afterwards.
    removeAll();
}

void ImageCache::setBudgetMB(std::uint64_t mebibytes)
{
    m_budgetMB = std::max(mebibytes, kMinimumBudgetMB);
}

void ImageCache::setBudgetForImages(std::uint64_t count)
{
    // A negative size counts as 0; cast directly, it would become a huge unsigned number.
    const std::uint64_t width = static_cast<std::uint64_t>(std::max(m_maxWidth, 0));
    const std::uint64_t height = static_cast<std::uint64_t>(std::max(m_maxHeight, 0));
    // Sizes are small; the product is taken in 64 bits so a large count cannot wrap.
    const std::uint64_t bytes = width * height * count * 4;
    // Rounds up to whole MiB: a 160 x 120 box and 100 images need 7,680,000 bytes, about 7.3 MiB,
    // which gives 8. Ten images give 1, which setBudgetMB raises to 4.
    setBudgetMB((bytes + 0xFFFFF) >> 20);
}

void ImageCache::addImage(const std::string& key, const std::string& file, std::uint32_t fileType)
{
    // A known key keeps its file, type and image; setImageFile is the way to change the file.
    if (m_items.count(key))
        return;
    KV_LOG(kLogTag, Log::kDebug) << "addImage " << key << " File " << file << " Type " << fileType;
    auto item = std::make_unique<Item>();
    item->key = key;
    item->file = file;
    item->fileType = fileType;
    m_items.emplace(key, std::move(item));
}

void ImageCache::requestImageData(const std::string& key)
{
    Item* item = findItem(key);
    if (!item)
        return;
    KV_LOG(kLogTag, Log::kDebug) << "requestImageData " << key;
    if (item->image)
        touchItem(*item);
    // Either the result is known or a decode is under way, so no second one is submitted; the key
    // is only queued for the next handleImageData.
    if (item->hasResult || item->pendingRequest) {
        m_notifyKeys.insert(key);
        return;
    }
    ImageDataRequest request;
    request.filePath = item->file;
    request.fileType = item->fileType;
    // Only the size pair of the cache's mode is filled in, matching the half of the response that
    // handleItemImageDataResponse reads.
    if (m_thumbnailMode) {
        request.thumbnailWidth = m_maxWidth;
        request.thumbnailHeight = m_maxHeight;
    } else {
        request.previewWidth = m_maxWidth;
        request.previewHeight = m_maxHeight;
    }
    request.priority = 1;
    // The handle is the address of the request that the response will carry, so m_pending leads
    // from a response back to its item.
    item->pendingRequest = m_pool.submit(request);
    m_pending[item->pendingRequest] = item;
}

void ImageCache::cancelPending(Item& item)
{
    if (!item.pendingRequest)
        return;
    // Without its entry here, a response that still arrives is skipped by handleImageData.
    m_pending.erase(item.pendingRequest);
    m_pool.cancel(item.pendingRequest);
    item.pendingRequest = nullptr;
}

void ImageCache::cancelImageData(const std::string& key)
{
    Item* item = findItem(key);
    if (!item)
        return;
    KV_LOG(kLogTag, Log::kDebug) << "cancelImageData " << key;
    cancelPending(*item);
    // Also withdraws a notification queued for a result that was already stored.
    m_notifyKeys.erase(key);
}

void ImageCache::removeImage(const std::string& key)
{
    auto found = m_items.find(key);
    if (found == m_items.end())
        return;
    Item& item = *found->second;
    cancelPending(item);
    if (item.image) {
        // The size is read while the image still exists. The minimum keeps the unsigned total from
        // wrapping below zero.
        m_used -= std::min<std::uint64_t>(m_used, item.image->getDataSize());
        // The list holds a plain pointer to the item, which would dangle after the erase below.
        if (item.recencyPosition)
            m_recency.erase(*item.recencyPosition);
        item.recencyPosition.reset();
    }
    m_notifyKeys.erase(key);
    // Logged first: the key may be the map's own copy (removeAll), freed by the erase.
    KV_LOG(kLogTag, Log::kDebug) << "removed " << key;
    m_items.erase(found);
}

void ImageCache::setImageFile(const std::string& key, const std::string& file)
{
    Item* item = findItem(key);
    if (!item || item->file == file)
        return;
    item->file = file;
    // A decode of the old file may have failed only because the file moved away (a save
    // moves scratch files): that result is forgotten and a decode under way starts again on
    // the new file, so that the file is decoded when next asked for.
    if (item->hasResult && item->result == Failed) {
        item->hasResult = false;
        item->result = Canceled;
    }
    if (item->pendingRequest) {
        // Cancelling comes first because requestImageData submits nothing while pendingRequest is
        // set.
        cancelPending(*item);
        requestImageData(key);
    }
}

void ImageCache::removeAll()
{
    while (!m_items.empty())
        removeImage(m_items.begin()->first);
}

ImageCache::Item* ImageCache::findItem(const std::string& key)
{
    auto found = m_items.find(key);
    return found == m_items.end() ? nullptr : found->second.get();
}

void ImageCache::touchItem(Item& item)
{
    // Splicing moves the node itself, so the stored iterator stays valid and needs no update.
    if (item.recencyPosition)
        m_recency.splice(m_recency.begin(), m_recency, *item.recencyPosition);
}

void ImageCache::handleItemImageDataResponse(Item& item, ImageDataResponse& response)
{
    std::unique_ptr<ImageData>& image = m_thumbnailMode ? response.thumbnail : response.preview;
    EImageParseResult result = m_thumbnailMode ? response.thumbnailResult : response.previewResult;
    // A success that brought no image (nothing was wanted) is no success to the listener.
    if (result == Success && !image)
        result = Failed;
    if (result != Success)
        image.reset();
    item.result = result;
    item.image = std::move(image);
    KV_LOG(kLogTag, Log::kDebug) << "handleItemImageDataResponse " << item.key << " Result "
                                  << imageParseResultName(result);
    item.hasResult = true;
    item.pendingRequest = nullptr;
    if (item.image) {
        KV_LOG(kLogTag, Log::kDebug) << "Inserting " << item.key << " in front";
        m_recency.push_front(&item);
        // The position is kept so that the item can later be moved or erased without searching the
        // list.
        item.recencyPosition = m_recency.begin();
        m_used += item.image->getDataSize();
    }
    if (result != Canceled)
        m_notifyKeys.insert(item.key);
}

void ImageCache::handleImageData()
{
    // Takes every response that is ready before telling anyone, so the listener calls below see
    // all results of this pass.
    for (;;) {
        std::unique_ptr<ImageDataResponse> response = m_pool.takeResponse();
        if (!response)
            break;
        auto pending = m_pending.find(response->request.get());
        if (pending == m_pending.end()) {
            KV_LOG(kLogTag, Log::kDebug) << "No pending request for " << response->request->filePath;
            continue;
        }
        Item* item = pending->second;
        m_pending.erase(pending);
        if (item->pendingRequest == response->request.get())
            handleItemImageDataResponse(*item, *response);
    }

    std::set<std::string> keys;
    // The set is emptied before the calls: a listener that requests images adds to the new set,
    // which is told on the next pass, and does not change the one being walked.
    keys.swap(m_notifyKeys);
    for (const std::string& key : keys) {
        // Looked up anew for each key, since an earlier listener call may have removed it.
        Item* item = findItem(key);
        if (!item)
            continue;
        if (item->image)
            touchItem(*item);
        KV_LOG(kLogTag, Log::kDebug) << "handleImageData " << key;
        // The listener gets a borrowed pointer, null when there is no image; the cache may drop
        // the image as early as the expire call below.
        if (m_eventHandler)
            m_eventHandler->imageDataAvailable(*this, key, item->result, item->image.get());
    }
    // Trimming comes last, so a new image is announced before it can be dropped: with a 4 MiB
    // budget, a 5 MiB image is told as available and then as expired.
    expire();
}

void ImageCache::expire()
{
    // 64 bits: a budget of 4096 MiB or more must not wrap to a small limit.
    const std::uint64_t limit = m_budgetMB << 20;
    // Use equal to the limit is allowed; with 128 MiB, dropping starts above 134,217,728 bytes.
    while (m_used > limit && !m_recency.empty()) {
        Item* item = m_recency.back();
        KV_LOG(kLogTag, Log::kDebug) << "Expiring " << item->key << " image data - " << (m_recency.size() - 1)
                                      << " items left";
        // List, total and item are all brought up to date before the listener is called, because
        // it may call back into the cache.
        m_recency.pop_back();
        item->recencyPosition.reset();
        m_used -= std::min<std::uint64_t>(m_used, item->image->getDataSize());
        item->image.reset();
        // With the result forgotten, the next requestImageData submits a new decode.
        item->hasResult = false;
        item->result = Canceled;
        // A copy: the listener may remove the key while it is told.
        const std::string key = item->key;
        if (m_eventHandler)
            m_eventHandler->imageDataExpired(*this, key);
    }
}

} // namespace Image
